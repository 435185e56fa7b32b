# Native (host) build of the Win32-free setup-side code: the setup
# description reader and the path rules, with their doctest cases.

include(${CMAKE_SOURCE_DIR}/cmake/setupdeps.cmake)
include(${CMAKE_SOURCE_DIR}/setupkit/sources.cmake)
include(${CMAKE_SOURCE_DIR}/setup/sources.cmake)

add_library(setup_host STATIC ${SETUP_COMMON_PORTABLE_SOURCES} ${SETUP_COMMON_POSIX_SOURCES}
  ${SETUP_INSTALL_PORTABLE_SOURCES} ${CMAKE_SOURCE_DIR}/uninstall/uninstallrules.cpp
  ${CMAKE_SOURCE_DIR}/uninstall/uninstallprogress.cpp)
target_include_directories(setup_host PUBLIC ${CMAKE_SOURCE_DIR}/setupkit ${CMAKE_SOURCE_DIR}/setup
  ${CMAKE_SOURCE_DIR}/uninstall)
target_link_libraries(setup_host PRIVATE setup_thirdparty_headers)
target_compile_options(setup_host PRIVATE -Wall -Wextra)

if(MIROVIA_BUILD_TESTS)
  set(_t ${CMAKE_SOURCE_DIR}/tests/setup)
  set(_k ${CMAKE_SOURCE_DIR}/tests/setupkit)
  set(_u ${CMAKE_SOURCE_DIR}/tests/uninstall)
  add_executable(setup_host_tests ${_t}/main.cpp ${_k}/description/description_cases.cpp
    ${_k}/system/pathutil_cases.cpp ${_t}/startup/options_cases.cpp ${_t}/install/installrules_cases.cpp
    ${_t}/hardware/hardware_cases.cpp ${_t}/download/downloadrules_cases.cpp ${_u}/uninstallrules_cases.cpp
    ${_k}/skin/skin_cases.cpp ${_t}/install/installerprogress_cases.cpp ${_u}/uninstallprogress_cases.cpp)
  target_link_libraries(setup_host_tests PRIVATE setup_host setup_thirdparty_headers)
  target_compile_definitions(setup_host_tests PRIVATE
    MIROVIA_SHIPPED_DESCRIPTION="${CMAKE_SOURCE_DIR}/setup/res/setup.json")
  add_test(NAME setup_host_tests COMMAND setup_host_tests)
  set_tests_properties(setup_host_tests PROPERTIES TIMEOUT 60)
endif()

# The fuzz targets are declared in fuzz/setup_targets.cmake.
