# Per-test settings for tests/engine (included by tests/CMakeLists.txt after
# the targets exist). Each helper appends its own block.

# Cursor confinement: XTest drives the X server's pointer. It runs on an X
# server of its own (MIROVIA_OWN_XSERVER_TESTS), as do the clipboard tests
# (engine_controller, engine_controlsim).
if(TARGET engine_mousetap)
  target_link_libraries(engine_mousetap PRIVATE ${X11_XTest_LIB})
endif()

# Video path: under ThreadSanitizer, Qt (not built with it) hands data between
# threads in code the checker cannot see (queued signals, QThread::wait), so
# calls made from uninstrumented libraries are left out of its bookkeeping;
# races in our own code are still reported.
if(MIROVIA_TSAN)
  foreach(t engine_demuxer engine_decoder engine_recorder engine_server engine_videopath)
    if(TARGET ${t})
      set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "TSAN_OPTIONS=ignore_noninstrumented_modules=1")
    endif()
  endforeach()
endif()

# Device session and manager: a session that starts probes its first-choice
# tunnel port 27183, even when the start then fails.
foreach(t engine_device engine_devicemanage)
  if(TARGET ${t})
    set_tests_properties(${t} PROPERTIES RESOURCE_LOCK port27183)
  endif()
endforeach()

# Session faults: one case holds the product's first-choice port 27183 the
# way another program would.
if(TARGET engine_sessionfaults)
  set_tests_properties(engine_sessionfaults PROPERTIES RESOURCE_LOCK port27183)
endif()
