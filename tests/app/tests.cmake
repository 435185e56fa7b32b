# Per-test settings for tests/app (included by tests/CMakeLists.txt after the
# targets exist). Each helper appends its own block.

# The video window drives a real session (tunnel port 27183 first) and sets the
# X clipboard for its paste shortcuts.
if(TARGET app_videoform)
  set_tests_properties(app_videoform PROPERTIES RESOURCE_LOCK "port27183;xclipboard")
endif()
