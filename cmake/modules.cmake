# The modules of src/: one static library each, whose link dependencies are the modules its code
# includes. A module sees the headers of itself and of the modules it links (PUBLIC ones passed on
# to whoever links it) and of no other, so an include that goes the wrong way does not compile.
#
# tamboro_include_root(<target> <folder>)
#   Gives <target> (PUBLIC) an include root that holds src/<folder> alone, as a link named <folder>
#   in a folder of the build: "<folder>/x.h" is found through it, "<other>/y.h" is not. src/ itself is
#   never an include path. <folder> may be nested ("platform/linux/tray"): the root then holds that
#   path and nothing beside it.
#
# tamboro_module(<name> [PUBLIC <dependency>...] [PRIVATE <dependency>...])
#   The library tamboro_<name> of every .cpp under src/<name>, with its include root and its
#   dependencies: PUBLIC for what its headers include, PRIVATE for what only its sources include.
#   A module links only modules declared before it, so the order of the declarations is the order
#   of the layers and the modules cannot form a cycle. Each one is listed in the global property
#   TAMBORO_MODULES for the checks of tests/core_library.
#
# tamboro_check_every_folder_is_a_module()
#   Stops the configuration when a folder of src/ (platform/ aside) is not declared as a module.
#
# tamboro_platform_facility(<name> [TARGET <target>] [EXCLUDE <regex>] [PUBLIC <dependency>...]
#                           [PRIVATE <dependency>...])
#   The same for a facility of the Linux platform layer: the library tamboro_platform_<name> (or
#   <target>) of the .cpp files of src/platform/linux/<name> (less those matching EXCLUDE), whose
#   include root holds that folder alone, so "platform/linux/<name>/x.h" is found only by what
#   links it. Links only the core and facilities declared before it. The folder is listed in the
#   global property TAMBORO_PLATFORM_FACILITIES and the library in TAMBORO_PLATFORM_TARGETS, for
#   the top library and the checks of tests/core_library.
#
# tamboro_check_every_platform_folder_is_a_facility()
#   Stops the configuration when a folder of src/platform/linux is not declared as a facility.

function(tamboro_include_root target folder)
  string(REPLACE "/" "_" root_name ${folder})
  set(root ${CMAKE_BINARY_DIR}/include_roots/${root_name})
  get_filename_component(link_parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()

function(tamboro_module name)
  cmake_parse_arguments(MODULE "" "" "PUBLIC;PRIVATE" ${ARGN})
  foreach(dependency IN LISTS MODULE_PUBLIC MODULE_PRIVATE)
    if(dependency MATCHES "^tamboro_" AND NOT TARGET ${dependency})
      message(FATAL_ERROR "module ${name} links ${dependency}, which is not a module declared before it")
    endif()
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  add_library(tamboro_${name} STATIC ${sources})
  tamboro_include_root(tamboro_${name} ${name})
  target_link_libraries(tamboro_${name} PUBLIC ${MODULE_PUBLIC} PRIVATE ${MODULE_PRIVATE})
  set_property(GLOBAL APPEND PROPERTY TAMBORO_MODULES ${name})
endfunction()

# Every folder of src/ but platform/ must be declared as a module: one left out would be built by
# nobody and its code would be missing at the link.
function(tamboro_check_every_folder_is_a_module)
  file(GLOB folders CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/src
       ${CMAKE_SOURCE_DIR}/src/*)
  get_property(modules GLOBAL PROPERTY TAMBORO_MODULES)
  foreach(folder IN LISTS folders)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${folder} AND NOT folder STREQUAL "platform"
       AND NOT folder IN_LIST modules)
      message(FATAL_ERROR "src/${folder} is no module: declare it with tamboro_module() in "
                          "CMakeLists.txt, after the modules it uses")
    endif()
  endforeach()
endfunction()

function(tamboro_platform_facility name)
  cmake_parse_arguments(FACILITY "" "TARGET;EXCLUDE" "PUBLIC;PRIVATE" ${ARGN})
  set(target tamboro_platform_${name})
  if(FACILITY_TARGET)
    set(target ${FACILITY_TARGET})
  endif()
  foreach(dependency IN LISTS FACILITY_PUBLIC FACILITY_PRIVATE)
    if(dependency MATCHES "^tamboro_" AND NOT TARGET ${dependency})
      message(FATAL_ERROR "facility ${name} links ${dependency}, which is not declared before it")
    endif()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/linux/${name}/*.cpp)
  if(FACILITY_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${FACILITY_EXCLUDE}")
  endif()
  add_library(${target} STATIC ${sources})
  tamboro_include_root(${target} platform/linux/${name})
  target_link_libraries(${target} PUBLIC ${FACILITY_PUBLIC} PRIVATE ${FACILITY_PRIVATE})
  set_property(GLOBAL APPEND PROPERTY TAMBORO_PLATFORM_FACILITIES ${name})
  set_property(GLOBAL APPEND PROPERTY TAMBORO_PLATFORM_TARGETS ${target})
endfunction()

# A folder left out would be built by nobody, or by the top library that sees every facility.
function(tamboro_check_every_platform_folder_is_a_facility)
  set(base ${CMAKE_SOURCE_DIR}/src/platform/linux)
  file(GLOB folders CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${base} ${base}/*)
  get_property(facilities GLOBAL PROPERTY TAMBORO_PLATFORM_FACILITIES)
  foreach(folder IN LISTS folders)
    if(IS_DIRECTORY ${base}/${folder} AND NOT folder IN_LIST facilities)
      message(FATAL_ERROR "src/platform/linux/${folder} is no facility: declare it with "
                          "tamboro_platform_facility() in src/platform/linux/CMakeLists.txt, "
                          "after the facilities it uses")
    endif()
  endforeach()
endfunction()
