# Source lists of the setup-side code, shared by the cross trees and the
# native (host) build of the Win32-free parts.
set(SETUP_DIR ${CMAKE_SOURCE_DIR}/setup)

# Setup description parsing and path rules: no Win32.
set(SETUP_COMMON_PORTABLE_SOURCES
  ${SETUP_DIR}/common/setupconfig.cpp
  ${SETUP_DIR}/common/setupdescription.cpp
  ${SETUP_DIR}/common/pathutil.cpp
  ${SETUP_DIR}/common/logsink.cpp
  ${SETUP_DIR}/common/skinelementlist.cpp
  ${SETUP_DIR}/common/skinlayout.cpp)
set(SETUP_COMMON_WIN_SOURCES
  ${SETUP_DIR}/common/textconv_win.cpp
  ${SETUP_DIR}/common/pathutil_win.cpp
  ${SETUP_DIR}/common/setupresource_win.cpp
  ${SETUP_DIR}/common/winservices_win.cpp)
# The skinned window toolkit (GDI+), shared by both programs.
set(SETUP_SKIN_WIN_SOURCES
  ${SETUP_DIR}/common/basewindow_win.cpp
  ${SETUP_DIR}/common/bkfontpool_win.cpp
  ${SETUP_DIR}/common/modalbox_win.cpp
  ${SETUP_DIR}/common/msgbox2_win.cpp
  ${SETUP_DIR}/common/skinrenderer_win.cpp)
set(SETUP_COMMON_POSIX_SOURCES
  ${SETUP_DIR}/common/textconv_posix.cpp
  ${SETUP_DIR}/common/pathutil_posix.cpp)

# Payload extraction (setup program only): the adapter around 7-Zip.
set(SETUP_EXTRACT_PORTABLE_SOURCES
  ${SETUP_DIR}/csinstream.cpp
  ${SETUP_DIR}/csoutstream.cpp
  ${SETUP_DIR}/cextractcallback.cpp
  ${SETUP_DIR}/c7zextractimpl.cpp
  ${SETUP_DIR}/extractprogresshandle.cpp
  ${SETUP_DIR}/sevenzipguids.cpp)
set(SETUP_EXTRACT_WIN_SOURCES
  ${SETUP_DIR}/outputfile_win.cpp
  ${SETUP_DIR}/payloadresource_win.cpp)
# The setup program's own rules that need no Win32 (also built natively).
set(SETUP_INSTALL_PORTABLE_SOURCES
  ${SETUP_DIR}/options.cpp
  ${SETUP_DIR}/installrules.cpp
  ${SETUP_DIR}/hardwarerules.cpp
  ${SETUP_DIR}/downloadrules.cpp
  ${SETUP_DIR}/installerprogress.cpp)
# Its Windows side: log, installation job, hardware check, windows.
set(SETUP_INSTALL_WIN_SOURCES
  ${SETUP_DIR}/setuplog_win.cpp
  ${SETUP_DIR}/installtask_win.cpp
  ${SETUP_DIR}/hardwarecheck_win.cpp
  ${SETUP_DIR}/resourcedownloader_win.cpp
  ${SETUP_DIR}/msgbox3_win.cpp
  ${SETUP_DIR}/downloadpromptwindow_win.cpp
  ${SETUP_DIR}/mainwindow_win.cpp)

set(SETUP_EXTRACT_POSIX_SOURCES
  ${SETUP_DIR}/outputfile_posix.cpp)
