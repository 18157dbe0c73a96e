# Windows part of the build (cross-compiled with mingw-w64 through
# cmake/mingw-w64-x86_64.cmake): WcTAV32.dll, TAVcFW32.exe, the example
# clients and the tests that need no serial line, which run under Wine. The
# emulator, the tests that talk to it and the benchmarks are Linux-only.

# RegQueryValueExA and RegCloseKey for the port list.
target_link_libraries(tavplatform PUBLIC advapi32)
# "WcTAV32.dll" as the updater loads it; clients link "WcTAV32.dll.a".
set_target_properties(WcTAV32 PROPERTIES PREFIX "" IMPORT_PREFIX "")

if(EXISTS ${CMAKE_SOURCE_DIR}/examples/CMakeLists.txt)
  add_subdirectory(examples)
endif()

if(NOT TAV_BUILD_TESTS)
  return()
endif()
enable_testing()

# GoogleTest from the sources of Debian's googletest package.
set(TAV_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${TAV_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Unit tests that need no serial line: one program per test file, each run
# whole by ctest (through Wine when the build is cross-compiled).
set(TAV_WINDOWS_TESTS catalogue config ffq files framing ini logger packet snode stream_records updater_unit)
# Left out here: the messages of the C library differ ("File name too long"),
# and its printf drops the sign of a negative NaN, which the logger writes as
# "-nan" on every system (so survey files stay the same).
set(TAV_WINDOWS_TEST_FILTER_logger --gtest_filter=-DataLogger.OpenRefusals:DataLogger.PairValuesAsPrintfPrintsThem)
foreach(area ${TAV_WINDOWS_TESTS})
  add_executable(tav_test_${area} tests/test_${area}.cpp)
  target_include_directories(tav_test_${area} PRIVATE tests/support)
  target_link_libraries(tav_test_${area} PRIVATE tavcore tavupdater gtest_main)
  # Wine maps the Linux file system to drive Z:.
  target_compile_definitions(tav_test_${area} PRIVATE TAV_TEST_DATA="Z:${CMAKE_SOURCE_DIR}/tests/data")
  add_test(NAME ${area} COMMAND tav_test_${area} ${TAV_WINDOWS_TEST_FILTER_${area}})
  set_tests_properties(${area} PROPERTIES TIMEOUT 300)
endforeach()

# The Windows backend itself.
add_executable(tav_test_platform_win32 tests/windows/test_platform_win32.cpp)
target_link_libraries(tav_test_platform_win32 PRIVATE tavplatform gtest_main)
add_dependencies(tav_test_platform_win32 WcTAV32) # loaded from the program's folder
add_test(NAME platform_win32 COMMAND tav_test_platform_win32)

# What the DLL exports, read from its export table.
add_test(NAME exports COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/check_exports.sh ${CMAKE_OBJDUMP}
  $<TARGET_FILE:WcTAV32>)
