# Per-test settings for tests/app (included by tests/CMakeLists.txt after the
# targets exist). Each helper appends its own block.

# The video window drives a real session (tunnel port 27183 first), sets the
# X clipboard for its paste shortcuts and moves the X pointer for its grab.
if(TARGET app_videoform)
  set_tests_properties(app_videoform PROPERTIES RESOURCE_LOCK "port27183;xclipboard;xpointer")
endif()

# Key maps applied from the main window: a real session, which probes the
# tunnel port 27183 first.
if(TARGET app_keymapapply)
  set_tests_properties(app_keymapapply PROPERTIES RESOURCE_LOCK port27183)
endif()

# Group control, the tool window and the main window's shell parts drive real
# sessions (tunnel port 27183 first); the main window's audio buttons use the
# product's fixed audio port 28200.
foreach(t app_groupcontroller app_toolform)
  if(TARGET ${t})
    set_tests_properties(${t} PROPERTIES RESOURCE_LOCK port27183)
  endif()
endforeach()
if(TARGET app_shellwiring)
  set_tests_properties(app_shellwiring PROPERTIES RESOURCE_LOCK "port27183;port28200")
endif()

# The one-click flows start sessions from the main window's controls, which
# take the product's tunnel port 27183 first.
if(TARGET app_oneclick)
  set_tests_properties(app_oneclick PROPERTIES RESOURCE_LOCK port27183)
endif()
