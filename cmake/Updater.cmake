# The build's layers, from the bottom: the board interface (targets/include, the INTERFACE library
# `board_interface`) -> the portable firmware (lib/, applications/: `firmware_library`) -> a target that
# implements the interface (targets/host/) -> the host's models and tools (`updater_library`). A firmware
# library sees only the public headers of what it links; it never links an implementation of the board:
# executables and tests choose one.

# Every firmware library, for the device build and the checks of the layering.
define_property(GLOBAL PROPERTY UPDATER_FIRMWARE_LIBRARIES BRIEF_DOCS "firmware libraries"
  FULL_DOCS "Every library made by firmware_library, in the order they were defined.")

# firmware_library(NAME SOURCES... [DEPS ...] [FOLDER dir] [PREFIX path | BARE_NAMES] [SUBFOLDERS name...])
#
# A static library of portable firmware code. Its public folder is FOLDER (default: the current source
# folder); the headers there are public except the internal ones (`*_i.h`, `*_internal.h`). Consumers see the
# public headers under PREFIX: by default the folder's path below lib/ ("core/check.h",
# "toolbox/stream/stream.h"), bare names for applications/ ("storage.h") and with BARE_NAMES ("lvgl.h").
# The library itself sees its own folder, internal headers included. The public headers are symbolic links in <build>/include/<NAME>/, made
# again at every configure, so that nothing else of the tree is on the include path. SUBFOLDERS are public
# as a whole (a library whose public header includes its own tree by relative paths).
function(firmware_library name)
  cmake_parse_arguments(ARG "BARE_NAMES" "FOLDER;PREFIX" "SOURCES;DEPS;SUBFOLDERS" ${ARGN})
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(ARG_BARE_NAMES)
    set(ARG_PREFIX "")
  elseif(NOT DEFINED ARG_PREFIX)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/lib ${ARG_FOLDER})
    if(rel MATCHES "^\\.\\.")
      set(ARG_PREFIX "")
    else()
      set(ARG_PREFIX ${rel})
    endif()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  set(stage ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${stage})
  file(MAKE_DIRECTORY ${stage}/${ARG_PREFIX})
  file(GLOB headers CONFIGURE_DEPENDS ${ARG_FOLDER}/*.h)
  foreach(header ${headers})
    get_filename_component(header_name ${header} NAME)
    if(NOT header_name MATCHES "_(i|internal)\\.h$")
      file(CREATE_LINK ${header} ${stage}/${ARG_PREFIX}/${header_name} SYMBOLIC)
    endif()
  endforeach()
  foreach(subfolder ${ARG_SUBFOLDERS})
    file(CREATE_LINK ${ARG_FOLDER}/${subfolder} ${stage}/${ARG_PREFIX}/${subfolder} SYMBOLIC)
  endforeach()
  target_include_directories(${name} PUBLIC ${stage} PRIVATE ${ARG_FOLDER})
  set_target_properties(${name} PROPERTIES UPDATER_INTERNAL_FOLDER ${ARG_FOLDER})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY UPDATER_FIRMWARE_LIBRARIES ${name})
endfunction()

# firmware_internals(TARGET LIBRARY...) : a white-box test (or a host tool) also sees the internal headers
# of the firmware libraries it names.
function(firmware_internals target)
  foreach(library ${ARGN})
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${library},UPDATER_INTERNAL_FOLDER>)
  endforeach()
endfunction()

# updater_library(NAME SOURCES... [DEPS ...]) : a static library of the host: the host target, its models
# and the tools. It exports its own folder.
function(updater_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# updater_test(NAME LABEL label SOURCES... [DEPS ...] [INTERNALS library...] [TIMEOUT s]) : one GoogleTest
# binary under ctest.
function(updater_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS;INTERNALS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(ARG_INTERNALS)
    firmware_internals(${name} ${ARG_INTERNALS})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "UPDATER_SOURCE_DIR=${CMAKE_SOURCE_DIR};UPDATER_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

find_package(Threads REQUIRED)

# Adds every immediate subfolder of the current source folder that has a CMakeLists.txt.
function(updater_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Fails the configure when a firmware library's link closure reaches a library of the project that is not
# firmware or the board interface (the host target, a model, a tool). Outside libraries (cJSON, zlib) are
# allowed: the device build has its own copies of them.
function(firmware_check_link_closure)
  get_property(firmware GLOBAL PROPERTY UPDATER_FIRMWARE_LIBRARIES)
  foreach(library ${firmware})
    set(pending ${library})
    set(seen "")
    while(pending)
      list(POP_FRONT pending current)
      if(current IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${current})
      get_target_property(links ${current} LINK_LIBRARIES)
      get_target_property(interface_links ${current} INTERFACE_LINK_LIBRARIES)
      foreach(link ${links} ${interface_links})
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        if(NOT TARGET ${link})
          continue()
        endif()
        get_target_property(aliased ${link} ALIASED_TARGET)
        if(aliased)
          set(link ${aliased})
        endif()
        get_target_property(imported ${link} IMPORTED)
        get_target_property(outside ${link} UPDATER_OUTSIDE_LIBRARY)
        if(imported OR outside)
          continue()
        endif()
        if(NOT link IN_LIST firmware AND NOT link STREQUAL "board_interface")
          message(FATAL_ERROR "firmware library ${library} links ${link} (through ${current}), which is "
            "not firmware: firmware libraries link only firmware libraries and board_interface")
        endif()
        list(APPEND pending ${link})
      endforeach()
    endwhile()
  endforeach()
endfunction()
