# Shared build helpers.

set(ZOVE_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/include)

# zove_add_library(<name> [SOURCES ...] [DEPS ...])
# One static library per library directory; public headers live under include/.
# Without SOURCES every .cpp below the directory (but test/ and bench/) is built.
function(zove_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB_RECURSE A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER A_SOURCES EXCLUDE REGEX "/(test|bench)/")
  endif()
  if(NOT A_SOURCES)
    return()
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  set_property(GLOBAL APPEND PROPERTY ZOVE_ALL_LIBS ${name})
  target_include_directories(${name} PUBLIC ${ZOVE_INCLUDE_DIR} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
  # Every test below the library's folder carries the library's name as its
  # ctest label: `ctest -L '^<name>$'` runs that library's tests alone.
  set_property(DIRECTORY PROPERTY LABELS ${name})
  if(ZOVE_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test/CMakeLists.txt)
    add_subdirectory(test)
  endif()
endfunction()

# zove_label_tests(<dir> <label>): the ctest label of every test below an
# already added folder (a stand-in's, whose folder is no library's).
function(zove_label_tests dir label)
  set_property(DIRECTORY ${dir} PROPERTY LABELS ${label})
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subs)
    zove_label_tests(${sub} ${label})
  endforeach()
endfunction()

# Tests that touch System V IPC run in a private IPC namespace when the
# machine allows it (root), so they never meet another test's keys.
execute_process(COMMAND unshare --ipc true RESULT_VARIABLE ZOVE_UNSHARE_RC
                OUTPUT_QUIET ERROR_QUIET)
if(ZOVE_UNSHARE_RC EQUAL 0)
  set(ZOVE_HAVE_IPC_NS ON)
else()
  set(ZOVE_HAVE_IPC_NS OFF)
  message(STATUS "unshare --ipc not permitted: IPC tests share the host namespace")
endif()

# Helpers shared by every test binary and benchmark (log capture, running a
# command, heap allocation counting, failing allocations).
set(ZOVE_TEST_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/../BASE/src/lib/Util/test/support)

# zove_add_test(<name> [SOURCES ...] [LIBS ...] [IPC_NS] [LOCK <resource>])
# Without SOURCES every .cpp of the calling test/ folder is built. Tests that
# share a LOCK never run at the same time (e.g. tests that pick loopback
# ports of their own).
function(zove_add_test name)
  cmake_parse_arguments(A "IPC_NS" "LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT A_SOURCES)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${ZOVE_TEST_SUPPORT_DIR})
  target_compile_definitions(${name} PRIVATE ZOVE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(A_IPC_NS AND ZOVE_HAVE_IPC_NS)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "unshare;--ipc")
  endif()
  # A test takes under 60 s on a quiet machine; the limit only catches a
  # hang, and a loaded CI machine runs tests several times slower.
  set(props TIMEOUT 300)
  if(A_LOCK)
    list(APPEND props RESOURCE_LOCK ${A_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# zove_add_bench(<name> SOURCES ... [LIBS ...])
function(zove_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${ZOVE_TEST_SUPPORT_DIR})
endfunction()

find_package(Threads REQUIRED)
