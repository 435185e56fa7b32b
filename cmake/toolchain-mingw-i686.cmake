# Cross build of the setup-side programs for i686 Windows with mingw-w64.
# Programs link the C and C++ runtimes statically so they start on a clean
# Windows without extra DLLs. ctest runs the built .exe files under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MIROVIA_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER   ${MIROVIA_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MIROVIA_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER  ${MIROVIA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MIROVIA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine; its "wine" starter runs 32-bit programs.
find_program(MIROVIA_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MIROVIA_WINE})
