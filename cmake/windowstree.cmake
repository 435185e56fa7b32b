# The Windows program: mirovia.exe from the same sources as the host build,
# against Qt and FFmpeg cross-built by scripts/build-windows-libs, plus the
# Windows builds of the simulated phone's stand-ins, and the product folder
# staged as the setup program installs it. Tests run under Wine.
#
#   MIROVIA_WINDOWS_LIBS  the prefix scripts/build-windows-libs prints
#                         (empty: only the stand-ins are built)
#   MIROVIA_HOST_BUILD    the host tree (its build-time tools and the Linux
#                         side of the simulated phone)
set(MIROVIA_WINDOWS_LIBS "" CACHE PATH "Qt and FFmpeg for Windows (scripts/build-windows-libs)")
set(MIROVIA_HOST_BUILD "${CMAKE_SOURCE_DIR}/build/host" CACHE PATH "the host tree")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

if(EXISTS ${CMAKE_SOURCE_DIR}/tools/devicesim/windows.cmake)
  include(${CMAKE_SOURCE_DIR}/tools/devicesim/windows.cmake)
endif()

if(MIROVIA_WINDOWS_LIBS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${MIROVIA_WINDOWS_LIBS})
  list(APPEND CMAKE_PREFIX_PATH ${MIROVIA_WINDOWS_LIBS})
  set(CMAKE_AUTOMOC ON)
  set(CMAKE_AUTOUIC ON)
  set(CMAKE_AUTORCC ON)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Multimedia Svg OpenGL)
  # lrelease only turns .ts into .qm, the same on every platform: the host's serves.
  find_package(Qt5LinguistTools REQUIRED PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake
    /usr/lib/x86_64-linux-gnu/cmake NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_package(PkgConfig REQUIRED)
  set(ENV{PKG_CONFIG_LIBDIR} ${MIROVIA_WINDOWS_LIBS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswscale)

  add_subdirectory(engine)
  add_subdirectory(app)
endif()
