# Cross build of the setup-side programs for i686 Windows with mingw-w64.
# ctest runs the built .exe files under Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MIROVIA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Tests run under Wine; its "wine" starter runs 32-bit programs.
find_program(MIROVIA_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MIROVIA_WINE})
