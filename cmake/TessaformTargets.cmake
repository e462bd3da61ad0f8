# Helpers shared by every folder of the tree.

# tessaform_sources(<out-var> <dir>...)
# Collects the *.cpp and *.c files of the given folders (not recursive),
# leaving out the tests (*_test.cpp).
function(tessaform_sources out)
  set(_all)
  foreach(_dir ${ARGN})
    file(GLOB _found CONFIGURE_DEPENDS
         "${_dir}/*.cpp" "${_dir}/*.c")
    list(APPEND _all ${_found})
  endforeach()
  list(FILTER _all EXCLUDE REGEX "_test\\.cpp$")
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# tessaform_folder_tests([LIBS <lib>...] [DIRS <dir>...])
# Builds one test executable from the *_test.cpp files of the current folder
# (and of the extra DIRS, relative to it) and registers its tests with CTest,
# labelled with the folder's path below the project root, '/' -> '_'
# (common, engine_core, components_storage, ...). Every test runs in its own
# process, so process-wide registries start fresh in each test; the whole
# executable also runs once as one process (<exe>.whole), so that a test
# which depends on the order of the others shows.
function(tessaform_folder_tests)
  if(NOT TESSAFORM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS;DIRS" ${ARGN})
  file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" _label "${_rel}")
  set(_tests)
  foreach(_dir "." ${T_DIRS})
    file(GLOB _found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*_test.cpp")
    list(APPEND _tests ${_found})
  endforeach()
  if(NOT _tests)
    return()
  endif()
  set(_exe "${_label}_tests")
  add_executable(${_exe} ${_tests})
  target_link_libraries(${_exe} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${_exe}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES LABELS "${_label}"
               ENVIRONMENT "TESSAFORM_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  add_test(NAME ${_exe}.whole COMMAND ${_exe} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  set_tests_properties(${_exe}.whole PROPERTIES LABELS "${_label}"
                       ENVIRONMENT "TESSAFORM_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# tessaform_list_linked_files(<file>)
# Writes to <file> the path of every program and shared library that the
# build links (the targets of every folder of the tree), one a line, for
# scripts/check-runpaths.
function(tessaform_list_linked_files file)
  set(_files)
  set(_dirs "${PROJECT_SOURCE_DIR}")
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_targets DIRECTORY "${_dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target ${_targets})
      get_target_property(_type ${_target} TYPE)
      if(_type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
        list(APPEND _files "$<TARGET_FILE:${_target}>")
      endif()
    endforeach()
    get_property(_subdirs DIRECTORY "${_dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_subdirs})
  endwhile()
  list(JOIN _files "\n" _text)
  file(GENERATE OUTPUT "${file}" CONTENT "${_text}\n")
endfunction()
