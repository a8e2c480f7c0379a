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

# zt_test(<name> SOURCES <files...> [DEPS <targets...>] [TIMEOUT <seconds>] [LABELS <labels...>])
# One GoogleTest program, registered with ctest. Tests find the source tree through ZT_SOURCE_DIR.
# The label `process` marks a program whose tests start other programs (the agent, the Python
# stand-ins, proxies, daemons, openssl), so that `ctest -LE process` leaves them out.
function(zt_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE ZT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # A test's own code is GoogleTest's macros and templates, which take an optimising compiler two
  # to three times as long; the code under test keeps the build's optimisation in its libraries.
  target_compile_options(${name} PRIVATE -O0)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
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
