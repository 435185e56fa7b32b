# Source lists of the code both Windows programs share (setup description,
# skinned window toolkit, Windows services), used by the cross trees and the
# native (host) build of the Win32-free parts.
set(SETUPKIT_DIR ${CMAKE_SOURCE_DIR}/setupkit)

# Setup description parsing and path rules: no Win32.
set(SETUP_COMMON_PORTABLE_SOURCES
  ${SETUPKIT_DIR}/description/setupconfig.cpp
  ${SETUPKIT_DIR}/description/setupdescription.cpp
  ${SETUPKIT_DIR}/system/pathutil.cpp
  ${SETUPKIT_DIR}/system/logsink.cpp
  ${SETUPKIT_DIR}/skin/skinelementlist.cpp
  ${SETUPKIT_DIR}/skin/skinlayout.cpp)
set(SETUP_COMMON_WIN_SOURCES
  ${SETUPKIT_DIR}/system/textconv_win.cpp
  ${SETUPKIT_DIR}/system/pathutil_win.cpp
  ${SETUPKIT_DIR}/description/setupresource_win.cpp
  ${SETUPKIT_DIR}/system/winservices_win.cpp
  ${SETUPKIT_DIR}/system/programrights_win.cpp
  ${SETUPKIT_DIR}/system/dllsearch_win.cpp)
# The skinned window toolkit (GDI+), shared by both programs.
set(SETUP_SKIN_WIN_SOURCES
  ${SETUPKIT_DIR}/skin/basewindow_win.cpp
  ${SETUPKIT_DIR}/skin/bkfontpool_win.cpp
  ${SETUPKIT_DIR}/skin/modalbox_win.cpp
  ${SETUPKIT_DIR}/skin/msgbox2_win.cpp
  ${SETUPKIT_DIR}/skin/skinrenderer_win.cpp)
set(SETUP_COMMON_POSIX_SOURCES
  ${SETUPKIT_DIR}/system/textconv_posix.cpp
  ${SETUPKIT_DIR}/system/pathutil_posix.cpp)
