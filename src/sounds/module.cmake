# The built-in sounds are carried inside the executable, in a fixed order: each pack's files in
# ascending number. A missing file stops the configuration.
set(tamboro_sound_packs sexy:60 halo:9 pain:10 combo_hit:5 evil_laugh:4 fart:4)
set(sound_files "")
foreach(pack IN LISTS tamboro_sound_packs)
  string(REPLACE ":" ";" parts ${pack})
  list(GET parts 0 key)
  list(GET parts 1 count)
  foreach(n RANGE 1 ${count})
    set(file "${CMAKE_SOURCE_DIR}/sounds/${key}/${key}-sound-${n}.mp3")
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "missing built-in sound ${file}")
    endif()
    list(APPEND sound_files ${file})
  endforeach()
endforeach()
tamboro_embed_files(TARGET tamboro_sounds FUNCTION builtin_sound_files
                    BASE ${CMAKE_SOURCE_DIR}/sounds FILES ${sound_files})
