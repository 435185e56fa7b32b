# Shared by the two mingw-w64 toolchain files, which set MIROVIA_MINGW_TRIPLE
# and CMAKE_SYSTEM_PROCESSOR first. Programs link the C and C++ runtimes
# statically so they start on a clean Windows without extra DLLs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER   ${MIROVIA_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MIROVIA_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER  ${MIROVIA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MIROVIA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
