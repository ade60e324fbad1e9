# The built-in sounds are carried inside the executable: an assembler file pulls each MP3 in with
# .incbin and a generated table names them. Both are rebuilt when a sound file changes.
enable_language(ASM)

set(tamboro_sound_packs sexy:Sexy:60 halo:Halo:9 pain:Pain:10 combo_hit:ComboHit:5
    evil_laugh:EvilLaugh:4 fart:Fart:4)
set(sounds_asm "\t.section .rodata\n")
set(sounds_decls "")
set(sounds_rows "")
set(sounds_files "")
set(index 0)
foreach(pack IN LISTS tamboro_sound_packs)
  string(REPLACE ":" ";" parts ${pack})
  list(GET parts 0 key)
  list(GET parts 1 kind)
  list(GET parts 2 count)
  foreach(n RANGE 1 ${count})
    set(name "${key}-sound-${n}.mp3")
    set(file "${CMAKE_SOURCE_DIR}/sounds/${key}/${name}")
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "missing built-in sound ${file}")
    endif()
    list(APPEND sounds_files ${file})
    string(APPEND sounds_asm "\t.balign 16\n\t.globl tamboro_sound_${index}_begin\n"
           "tamboro_sound_${index}_begin:\n\t.incbin \"${file}\"\n"
           "\t.globl tamboro_sound_${index}_end\ntamboro_sound_${index}_end:\n")
    string(APPEND sounds_decls
           "extern \"C\" const char tamboro_sound_${index}_begin[], tamboro_sound_${index}_end[];\n")
    string(APPEND sounds_rows
           "    {\"${name}\", SoundMode::Kind::${kind}, bytes(tamboro_sound_${index}_begin, tamboro_sound_${index}_end)},\n")
    math(EXPR index "${index} + 1")
  endforeach()
endforeach()
string(APPEND sounds_asm "\t.section .note.GNU-stack,\"\",@progbits\n")

set(sounds_gen_dir ${CMAKE_BINARY_DIR}/generated/sounds)
# Written through a copy so an unchanged table does not rebuild the core.
function(tamboro_write_if_changed path content)
  file(WRITE ${path}.tmp "${content}")
  configure_file(${path}.tmp ${path} COPYONLY)
endfunction()
tamboro_write_if_changed(${sounds_gen_dir}/builtin_sounds_data.S "${sounds_asm}")
tamboro_write_if_changed(${sounds_gen_dir}/builtin_sounds_table.cpp
"// Generated from src/sounds/module.cmake: the table of the built-in sounds.
#include \"sounds/builtin_sounds.h\"

#include <array>

${sounds_decls}
namespace tamboro {
namespace {
std::string_view bytes(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}
}  // namespace

std::span<const BuiltinSound> builtin_sounds() {
  static const std::array<BuiltinSound, ${index}> table = {{
${sounds_rows}  }};
  return table;
}

}  // namespace tamboro
")
set_source_files_properties(${sounds_gen_dir}/builtin_sounds_data.S PROPERTIES
  OBJECT_DEPENDS "${sounds_files}")
target_sources(tamboro_core PRIVATE ${sounds_gen_dir}/builtin_sounds_data.S
  ${sounds_gen_dir}/builtin_sounds_table.cpp)
