# The setup-side cross trees: MIROVIA_TARGET "installer" (i686, the setup
# program) or "uninstall" (x86_64, the uninstaller). Both build the shared
# setup code; the installer tree adds 7-Zip and the payload extraction.
# Tests are Windows programs that ctest runs under Wine through
# CMAKE_CROSSCOMPILING_EMULATOR (set by the toolchain file).

if(NOT WIN32)
  message(FATAL_ERROR "MIROVIA_TARGET=${MIROVIA_TARGET} needs a mingw-w64 toolchain file "
                      "(cmake/toolchain-mingw-i686.cmake or cmake/toolchain-mingw-x86_64.cmake)")
endif()

enable_language(RC)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

include(${CMAKE_SOURCE_DIR}/cmake/setupdeps.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/setupresources.cmake)
include(${CMAKE_SOURCE_DIR}/setupkit/sources.cmake)
include(${CMAKE_SOURCE_DIR}/setup/sources.cmake)

# Settings for our own Windows code (not for 7-Zip's).
add_library(setup_win_settings INTERFACE)
target_compile_definitions(setup_win_settings INTERFACE
  UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
target_compile_options(setup_win_settings INTERFACE -Wall -Wextra)
target_include_directories(setup_win_settings INTERFACE ${CMAKE_SOURCE_DIR}/setupkit)

# Shared by both programs: setup description, paths, Windows services.
add_library(setupcommon STATIC ${SETUP_COMMON_PORTABLE_SOURCES} ${SETUP_COMMON_WIN_SOURCES})
target_link_libraries(setupcommon
  PUBLIC setup_win_settings
  PRIVATE setup_thirdparty_headers)
target_link_libraries(setupcommon PUBLIC ole32 oleaut32 uuid shell32 shlwapi advapi32 user32)

# The skinned window toolkit.
add_library(setupskin STATIC ${SETUP_SKIN_WIN_SOURCES})
target_link_libraries(setupskin PUBLIC setupcommon gdiplus gdi32 user32 shell32 ole32)

if(MIROVIA_TARGET STREQUAL "installer")
  include(${CMAKE_SOURCE_DIR}/cmake/sevenzip.cmake)
  add_library(setupextract STATIC ${SETUP_EXTRACT_PORTABLE_SOURCES} ${SETUP_EXTRACT_WIN_SOURCES})
  target_link_libraries(setupextract PUBLIC setupcommon sevenzip_whole)
  target_include_directories(setupextract PUBLIC ${CMAKE_SOURCE_DIR}/setup)
  # 7-Zip's headers carry their own include of windows.h settings.
  target_include_directories(setupextract SYSTEM PUBLIC ${MIROVIA_7ZIP_SOURCE_DIR}/CPP)
  target_compile_definitions(setupextract PUBLIC Z7_EXTRACT_ONLY Z7_NO_CRYPTO)
  if(EXISTS ${CMAKE_SOURCE_DIR}/setup/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/setup ${CMAKE_BINARY_DIR}/setup)
  endif()
elseif(MIROVIA_TARGET STREQUAL "uninstall")
  if(EXISTS ${CMAKE_SOURCE_DIR}/uninstall/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/uninstall ${CMAKE_BINARY_DIR}/uninstall)
  endif()
else()
  message(FATAL_ERROR "unknown MIROVIA_TARGET '${MIROVIA_TARGET}'")
endif()

if(MIROVIA_BUILD_TESTS)
  include(${CMAKE_SOURCE_DIR}/tests/setup/setuptests.cmake)
endif()
if(MIROVIA_BUILD_BENCH AND MIROVIA_TARGET STREQUAL "installer")
  include(${CMAKE_SOURCE_DIR}/bench/setup_extract.cmake)
  include(${CMAKE_SOURCE_DIR}/bench/setup_install.cmake)
endif()
