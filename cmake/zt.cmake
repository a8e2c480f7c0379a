# Helpers shared by the component CMakeLists files.

# zt_library(<name> SOURCES <files...> [DEPS <targets...>])
function(zt_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  # One compiler run for all the sources of a component: their shared headers are read and their
  # templates instantiated once.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# zt_test(<name> SOURCES <files...> [DEPS <targets...>] [ENV <NAME=value...>]
#         [RUNS <targets...>] [TIMEOUT <seconds>] [LABELS <labels...>])
# One ctest entry, <name>, for the GoogleTest suites of the given sources. The entries of a folder
# share one program, built in one compiler run so that GoogleTest's headers are read once per
# folder; each entry runs only the suites its own sources define, so a failure still names it.
# RUNS names the programs the tests start, built before them; ENV gives the entry's environment
# (such as their paths), and every entry finds the source tree in ZT_SOURCE_DIR. Paths go through
# the environment, not the compiler, so that clones in different places share compiled tests in
# the compiler cache (peers::TestSetting reads them). The label `process` marks an entry whose tests start other programs (the agent,
# the Python stand-ins, proxies, daemons, openssl), so that `ctest -LE process` leaves them out.
function(zt_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;ENV;RUNS;LABELS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" program ${folder})
  if(NOT TARGET ${program})
    add_executable(${program})
    target_link_libraries(${program} PRIVATE GTest::gmock GTest::gtest_main Threads::Threads)
    # A test's own code is GoogleTest's macros and templates, which take an optimising compiler two
    # to three times as long; the code under test keeps the build's optimisation in its libraries.
    target_compile_options(${program} PRIVATE -O0)
    set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  target_sources(${program} PRIVATE ${A_SOURCES})
  target_link_libraries(${program} PRIVATE ${A_DEPS})
  if(A_RUNS)
    add_dependencies(${program} ${A_RUNS})
  endif()

  # The suites of TEST and TEST_F in the sources; a suite belongs to one entry of the program.
  set(suites)
  foreach(src ${A_SOURCES})
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${src} lines REGEX "^[ \t]*TEST(_F)?\\(")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*TEST(_F)?\\([ \t]*([A-Za-z0-9_]+).*$" "\\2" suite "${line}")
      if(NOT suite MATCHES "^[A-Za-z0-9_]+$")
        message(FATAL_ERROR "zt_test(${name}): no suite name on the line '${line}' of ${src}")
      endif()
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  if(NOT suites)
    message(FATAL_ERROR "zt_test(${name}): no TEST or TEST_F in ${A_SOURCES}")
  endif()
  get_target_property(taken ${program} ZT_SUITES)
  foreach(suite ${suites})
    if(taken AND suite IN_LIST taken)
      message(FATAL_ERROR "zt_test(${name}): suite ${suite} is another entry's in ${folder}")
    endif()
  endforeach()
  set_property(TARGET ${program} APPEND PROPERTY ZT_SUITES ${suites})
  list(TRANSFORM suites APPEND ".*")
  list(JOIN suites ":" filter)

  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_test(NAME ${name} COMMAND ${program} --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}"
                       ENVIRONMENT "ZT_SOURCE_DIR=${PROJECT_SOURCE_DIR};${A_ENV}")
endfunction()

# zt_bench(<name> SOURCES <files...> [DEPS <targets...>])
function(zt_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark_main)
endfunction()

# Adds every folder below the given roots that holds a CMakeLists.txt, in sorted order.
function(zt_add_components)
  foreach(root ${ARGN})
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${root}/CMakeLists.txt)
    list(SORT lists)
    foreach(file ${lists})
      get_filename_component(dir ${file} DIRECTORY)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
      string(REPLACE "/" "_" bin ${rel})
      add_subdirectory(${dir} ${PROJECT_BINARY_DIR}/components/${bin})
    endforeach()
  endforeach()
endfunction()
