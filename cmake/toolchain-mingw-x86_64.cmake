# Cross build of the setup-side programs for x86_64 Windows with mingw-w64.
# ctest runs the built .exe files under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MIROVIA_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Tests run under Wine; 64-bit programs need its 64-bit loader.
find_program(MIROVIA_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(MIROVIA_WINE64 wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MIROVIA_WINE64})
