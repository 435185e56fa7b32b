# The simulated phone's Windows face (windows tree), for Windows programs run
# under Wine: adb.exe, which hands each invocation to the relay of the Linux
# adb stand-in ("adb devicesim relay", README), the audio script sndcpy.bat
# and the stand-in server file. Plain Win32 without Qt, linked statically so
# that it needs no DLL beside it.
set(DEVICESIM_WIN_OUT ${CMAKE_BINARY_DIR}/bin/devicesim)
set(DEVICESIM_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

add_executable(devicesim_adbwin
  ${DEVICESIM_SOURCE_DIR}/win/adbmain.cpp
  ${DEVICESIM_SOURCE_DIR}/win/localpaths.cpp ${DEVICESIM_SOURCE_DIR}/win/localpaths.h
  ${DEVICESIM_SOURCE_DIR}/relayproto.cpp ${DEVICESIM_SOURCE_DIR}/relayproto.h)
set_target_properties(devicesim_adbwin PROPERTIES
  OUTPUT_NAME adb
  RUNTIME_OUTPUT_DIRECTORY ${DEVICESIM_WIN_OUT})
target_include_directories(devicesim_adbwin PRIVATE ${DEVICESIM_SOURCE_DIR} ${DEVICESIM_SOURCE_DIR}/win)
target_compile_definitions(devicesim_adbwin PRIVATE
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
target_compile_options(devicesim_adbwin PRIVATE -Wall -Wextra)
target_link_options(devicesim_adbwin PRIVATE -municode -static -static-libgcc -static-libstdc++)
target_link_libraries(devicesim_adbwin PRIVATE ws2_32)

# cmd.exe wants CRLF line ends; the source is kept with LF like every other file.
configure_file(${DEVICESIM_SOURCE_DIR}/win/sndcpy.bat ${DEVICESIM_WIN_OUT}/sndcpy.bat @ONLY NEWLINE_STYLE CRLF)
configure_file(${DEVICESIM_SOURCE_DIR}/scrcpy-server ${DEVICESIM_WIN_OUT}/scrcpy-server COPYONLY)

add_custom_target(devicesim ALL DEPENDS devicesim_adbwin)

if(MIROVIA_BUILD_TESTS)
  include(${CMAKE_SOURCE_DIR}/tests/tools/devicesim/windows/tests.cmake)
endif()
