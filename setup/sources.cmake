# Source lists of the setup program's own code, shared by the cross trees and
# the native (host) build of the Win32-free parts. The code it shares with the
# uninstaller is listed in setupkit/sources.cmake.
set(SETUP_DIR ${CMAKE_SOURCE_DIR}/setup)

# Payload extraction (setup program only): the adapter around 7-Zip.
set(SETUP_EXTRACT_PORTABLE_SOURCES
  ${SETUP_DIR}/extract/csinstream.cpp
  ${SETUP_DIR}/extract/csoutstream.cpp
  ${SETUP_DIR}/extract/cextractcallback.cpp
  ${SETUP_DIR}/extract/c7zextractimpl.cpp
  ${SETUP_DIR}/extract/extractprogresshandle.cpp
  ${SETUP_DIR}/extract/sevenzipguids.cpp)
set(SETUP_EXTRACT_WIN_SOURCES
  ${SETUP_DIR}/extract/outputfile_win.cpp
  ${SETUP_DIR}/extract/payloadresource_win.cpp)
# The setup program's own rules that need no Win32 (also built natively).
set(SETUP_INSTALL_PORTABLE_SOURCES
  ${SETUP_DIR}/startup/options.cpp
  ${SETUP_DIR}/install/installrules.cpp
  ${SETUP_DIR}/hardware/hardwarerules.cpp
  ${SETUP_DIR}/download/downloadrules.cpp
  ${SETUP_DIR}/install/installerprogress.cpp)
# Its Windows side: log, installation job, hardware check, windows.
set(SETUP_INSTALL_WIN_SOURCES
  ${SETUP_DIR}/startup/setuplog_win.cpp
  ${SETUP_DIR}/install/installtask_win.cpp
  ${SETUP_DIR}/hardware/hardwarecheck_win.cpp
  ${SETUP_DIR}/download/resourcedownloader_win.cpp
  ${SETUP_DIR}/download/msgbox3_win.cpp
  ${SETUP_DIR}/download/downloadpromptwindow_win.cpp
  ${SETUP_DIR}/window/mainwindow_win.cpp)

set(SETUP_EXTRACT_POSIX_SOURCES
  ${SETUP_DIR}/extract/outputfile_posix.cpp)
