# Per-test settings for tests/engine (included by tests/CMakeLists.txt after
# the targets exist). Each helper appends its own block.

# Cursor confinement: XTest drives the X server's one shared pointer.
if(TARGET engine_mousetap)
  target_link_libraries(engine_mousetap PRIVATE ${X11_XTest_LIB})
  set_tests_properties(engine_mousetap PROPERTIES RESOURCE_LOCK xpointer)
endif()

# Tests that set and read the X clipboard: all test processes share one X
# server, so they must not run side by side.
foreach(t engine_controller engine_controlsim)
  if(TARGET ${t})
    set_tests_properties(${t} PROPERTIES RESOURCE_LOCK xclipboard)
  endif()
endforeach()
