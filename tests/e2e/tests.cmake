# Per-test settings for tests/e2e (included by tests/CMakeLists.txt after the
# targets exist). Each helper appends its own block.

# Device sessions: the tunnel port 27183 is the product's first choice, and the
# pixel check redraws the simulated phone's test pattern.
foreach(t e2e_session e2e_sessionmany e2e_sessionendurance)
  if(TARGET ${t})
    set_tests_properties(${t} PROPERTIES RESOURCE_LOCK port27183)
  endif()
endforeach()
if(TARGET e2e_session)
  target_sources(e2e_session PRIVATE ${CMAKE_SOURCE_DIR}/tools/devicesim/testpattern.cpp)
  target_include_directories(e2e_session PRIVATE ${CMAKE_SOURCE_DIR}/tools/devicesim)
endif()

# The main and video windows end to end: sessions take the tunnel port 27183
# first; the clicks and keys go through the X server's one keyboard focus.
if(TARGET e2e_gui)
  set_tests_properties(e2e_gui PROPERTIES RESOURCE_LOCK "port27183;xpointer")
endif()

# The installed program driven from outside: its own X server (it moves the
# pointer and types), XTest and Xlib to see and drive the screen. It holds the
# first-choice tunnel port itself, so it needs no lock on it.
if(TARGET e2e_desktop)
  target_link_libraries(e2e_desktop PRIVATE ${X11_LIBRARIES} ${X11_XTest_LIB})
  set_tests_properties(e2e_desktop PROPERTIES TIMEOUT 300)
endif()

# The product's setup program end to end, run by the installer tree (its
# ctest installer_product_roundtrip): the Windows program seen and driven
# through the X server with the desktop test's helpers.
if(TARGET e2e_productroundtrip)
  # All of the desktop test's helpers, as that test has them.
  file(GLOB _desktop_helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/desktop/*.cpp)
  target_sources(e2e_productroundtrip PRIVATE ${_desktop_helpers})
  target_include_directories(e2e_productroundtrip PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
  target_link_libraries(e2e_productroundtrip PRIVATE ${X11_LIBRARIES} ${X11_XTest_LIB})
endif()
