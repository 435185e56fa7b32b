# Tests of the Windows-only behaviour of mirovia.exe's own code, built
# against the Windows Qt and run under Wine (ctest prepends wine64). The Qt,
# FFmpeg and runtime DLLs come from the staged product folder, found through
# WINEPATH.
file(GLOB MIROVIA_WINDOWS_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/tst_*.cpp)
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
foreach(src ${MIROVIA_WINDOWS_TESTS})
  get_filename_component(base ${src} NAME_WE)
  string(REGEX REPLACE "^tst_" "windows_" target ${base})
  add_executable(${target} ${src})
  target_link_libraries(${target} PRIVATE appcore Qt5::Test)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(${target} product)
  # The product folder has every DLL but the test library's. Qt finds its
  # plugins beside the program (Wine hands no QT_* variable on to Windows
  # programs, so QT_PLUGIN_PATH cannot point elsewhere): a test that opens
  # windows needs the platform plugin there, and the styles for the look.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MIROVIA_WINDOWS_LIBS}/bin/Qt5Test.dll ${CMAKE_BINARY_DIR}/tests/
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${MIROVIA_PRODUCT_DIR}/platforms ${CMAKE_BINARY_DIR}/tests/platforms
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${MIROVIA_PRODUCT_DIR}/styles ${CMAKE_BINARY_DIR}/tests/styles)
  add_test(NAME ${target} COMMAND sh ${CMAKE_SOURCE_DIR}/tests/windows/run-qtest.sh ${MIROVIA_WINE64} $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES TIMEOUT 300
    ENVIRONMENT "WINEPATH=Z:${MIROVIA_PRODUCT_DIR};WINEDEBUG=-all;QT_FORCE_STDERR_LOGGING=1")
endforeach()
