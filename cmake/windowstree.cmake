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

if(MIROVIA_WINDOWS_LIBS)
  # The product folder: build/windows/product.
  set(MIROVIA_PRODUCT_DIR ${CMAKE_BINARY_DIR}/product)
  add_custom_target(product ALL
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:mirovia> -DLIBS=${MIROVIA_WINDOWS_LIBS}
            -DSTANDINS=${CMAKE_BINARY_DIR}/bin/devicesim -DSOURCE=${CMAKE_SOURCE_DIR}
            -DOUT=${MIROVIA_PRODUCT_DIR} -DSTRIP=${CMAKE_STRIP} -P ${CMAKE_SOURCE_DIR}/cmake/stagewindows.cmake
    DEPENDS mirovia
    COMMENT "Staging the product folder")
  # The simulated phone's Windows stand-ins are part of the folder.
  if(TARGET devicesim)
    add_dependencies(product devicesim)
  endif()
endif()

# The Windows program driven from outside as a user would, under Wine: the
# host tree's end-to-end program (Xlib and XTest only) run against the
# staged product folder, on an X server of its own.
if(MIROVIA_WINDOWS_LIBS AND MIROVIA_BUILD_TESTS)
  set(MIROVIA_HOST_E2E_DESKTOP ${MIROVIA_HOST_BUILD}/tests/e2e_desktop)
  add_test(NAME windows_e2e_desktop
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/common/own-xserver.sh ${MIROVIA_HOST_E2E_DESKTOP})
  # The same run ended by the end of the Windows session (log-off) instead
  # of the tray menu.
  add_test(NAME windows_e2e_logoff
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/common/own-xserver.sh ${MIROVIA_HOST_E2E_DESKTOP})
  # Each ends every Wine program of the prefix before it starts (see the test).
  set_tests_properties(windows_e2e_desktop windows_e2e_logoff PROPERTIES RESOURCE_LOCK wineprefix)
  set_tests_properties(windows_e2e_desktop PROPERTIES
    TIMEOUT 600
    ENVIRONMENT "MIROVIA_E2E_WINDOWS_PRODUCT=${MIROVIA_PRODUCT_DIR};MIROVIA_WINE64=${MIROVIA_WINE64};MIROVIA_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
  set_tests_properties(windows_e2e_logoff PROPERTIES
    TIMEOUT 600
    ENVIRONMENT "MIROVIA_E2E_WINDOWS_PRODUCT=${MIROVIA_PRODUCT_DIR};MIROVIA_WINE64=${MIROVIA_WINE64};MIROVIA_E2E_WINDOWS_END=session")
endif()
if(MIROVIA_WINDOWS_LIBS AND MIROVIA_BUILD_TESTS)
  include(${CMAKE_SOURCE_DIR}/tests/windows/tests.cmake)
endif()
