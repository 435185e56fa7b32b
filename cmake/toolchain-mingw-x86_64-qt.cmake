# Cross build of mirovia.exe for 64-bit Windows. It links the Qt and FFmpeg
# that scripts/build-windows-libs builds with the posix-thread variant of
# mingw-w64, so it uses the same compilers and the same shared C++ runtime
# (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll travel with the
# product). ctest runs the built programs under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MIROVIA_MINGW_TRIPLE x86_64-w64-mingw32)
set(MIROVIA_MINGW_VARIANT -posix)
set(MIROVIA_MINGW_SHARED_RUNTIME ON)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

find_program(MIROVIA_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(MIROVIA_WINE64 wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MIROVIA_WINE64})
