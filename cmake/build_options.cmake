# The compile and link options of the project's own targets: the warnings (errors with
# TAMBORO_WARNINGS_AS_ERRORS), a sanitizer (TAMBORO_SANITIZE) and the fuzzers' instrumentation
# (TAMBORO_FUZZ). They are the usage requirements of one interface target, tamboro_build_options;
# tamboro_use_build_options(<folder>) links it into every library and program defined in that folder
# and the folders below it, so a new test or tool gets them without asking, while the imported
# libraries (GTest, the pkg-config ones) and the assembler files of embedded data get none.

set(TAMBORO_SANITIZE "" CACHE STRING
    "Build with a sanitizer: thread, address, undefined, address,undefined or empty for none")
set(tamboro_sanitizers thread address undefined "address,undefined")
set_property(CACHE TAMBORO_SANITIZE PROPERTY STRINGS "" ${tamboro_sanitizers})
# A build folder configured when this was a yes/no option keeps its value, as a string.
set_property(CACHE TAMBORO_SANITIZE PROPERTY TYPE STRING)
if(TAMBORO_SANITIZE AND NOT TAMBORO_SANITIZE IN_LIST tamboro_sanitizers)
  list(JOIN tamboro_sanitizers ", " names)
  message(FATAL_ERROR "TAMBORO_SANITIZE is \"${TAMBORO_SANITIZE}\"; it takes one of ${names}, or nothing")
endif()
if(TAMBORO_SANITIZE AND TAMBORO_FUZZ)
  message(FATAL_ERROR "TAMBORO_FUZZ brings its own sanitizers; leave TAMBORO_SANITIZE empty")
endif()

add_library(tamboro_build_options INTERFACE)
set(c_or_cxx "$<COMPILE_LANGUAGE:C,CXX>")
target_compile_options(tamboro_build_options INTERFACE
  "$<${c_or_cxx}:-Wall;-Wextra;-Wpedantic>"
  "$<$<AND:${c_or_cxx},$<BOOL:${TAMBORO_WARNINGS_AS_ERRORS}>>:-Werror>")
if(TAMBORO_SANITIZE)
  target_compile_options(tamboro_build_options INTERFACE
    "$<${c_or_cxx}:-fsanitize=${TAMBORO_SANITIZE};-fno-omit-frame-pointer>")
  target_link_options(tamboro_build_options INTERFACE -fsanitize=${TAMBORO_SANITIZE})
endif()
# libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer (clang), every source instrumented
# for coverage; the fuzz targets add libFuzzer's main at their own link.
if(TAMBORO_FUZZ)
  target_compile_options(tamboro_build_options INTERFACE
    "$<${c_or_cxx}:-fsanitize=fuzzer-no-link,address,undefined;-fno-sanitize-recover=undefined;-fno-omit-frame-pointer>")
  target_link_options(tamboro_build_options INTERFACE -fsanitize=address,undefined)
endif()

function(tamboro_use_build_options folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_link_libraries(${target} PRIVATE tamboro_build_options)
    endif()
  endforeach()
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    tamboro_use_build_options(${subfolder})
  endforeach()
endfunction()
