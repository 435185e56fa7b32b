# Shared by the mingw-w64 toolchain files, which set MIROVIA_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first. The setup-side programs link the C and C++
# runtimes statically so they start on a clean Windows without extra DLLs.
# mirovia.exe sets MIROVIA_MINGW_VARIANT to "-posix" (the compilers its Qt and
# FFmpeg were built with) and MIROVIA_MINGW_SHARED_RUNTIME, as those libraries
# share one C++ runtime with it.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER   ${MIROVIA_MINGW_TRIPLE}-gcc${MIROVIA_MINGW_VARIANT})
set(CMAKE_CXX_COMPILER ${MIROVIA_MINGW_TRIPLE}-g++${MIROVIA_MINGW_VARIANT})
set(CMAKE_RC_COMPILER  ${MIROVIA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MIROVIA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT MIROVIA_MINGW_SHARED_RUNTIME)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endif()
