# Tests of the simulated phone's Windows face (windows tree): the real adb.exe
# and sndcpy.bat under Wine against the relay of the host tree's Linux adb.
# One ctest per behaviour, each with a state directory and a relay of its
# own; all share one Wine prefix (the environment's WINEPREFIX, else one made
# in this tree by the devicesim_windows_prefix fixture).
set(_dir ${CMAKE_SOURCE_DIR}/tests/tools/devicesim/windows)
set(_prefix ${CMAKE_CURRENT_BINARY_DIR}/devicesim-wineprefix)

add_executable(devicesim_windows_tests ${_dir}/tst_windows.cpp ${_dir}/winchild.h
  ${CMAKE_SOURCE_DIR}/tools/devicesim/relayproto.cpp ${CMAKE_SOURCE_DIR}/tools/devicesim/win/localpaths.cpp)
target_include_directories(devicesim_windows_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/tools/devicesim ${CMAKE_SOURCE_DIR}/tools/devicesim/win)
include(${CMAKE_SOURCE_DIR}/cmake/setupdeps.cmake)
target_link_libraries(devicesim_windows_tests PRIVATE setup_thirdparty_headers ws2_32)
target_compile_definitions(devicesim_windows_tests PRIVATE
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_options(devicesim_windows_tests PRIVATE -static -static-libgcc -static-libstdc++)
add_dependencies(devicesim_windows_tests devicesim)

add_test(NAME devicesim_windows_prefix COMMAND bash ${_dir}/prefix.sh setup ${_prefix})
add_test(NAME devicesim_windows_prefix_cleanup COMMAND bash ${_dir}/prefix.sh cleanup ${_prefix})
set_tests_properties(devicesim_windows_prefix PROPERTIES FIXTURES_SETUP devicesim_wine TIMEOUT 300)
set_tests_properties(devicesim_windows_prefix_cleanup PROPERTIES FIXTURES_CLEANUP devicesim_wine)

# ctest name = doctest case name with "_" for " ".
foreach(case devices shell push kill scenario sndcpy unreachable frames local_paths)
  string(REPLACE "_" " " _doctest_case ${case})
  add_test(NAME devicesim_windows_${case}
    COMMAND bash ${_dir}/run-case.sh ${MIROVIA_HOST_BUILD}/bin/devicesim/adb ${CMAKE_CROSSCOMPILING_EMULATOR}
            $<TARGET_FILE:devicesim_windows_tests> ${DEVICESIM_WIN_OUT} ${_prefix} ${_doctest_case})
  set_tests_properties(devicesim_windows_${case} PROPERTIES FIXTURES_REQUIRED devicesim_wine TIMEOUT 180)
endforeach()
