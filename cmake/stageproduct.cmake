# Stages the folder the product's setup program carries, as it lands on disk:
# the windows tree's product folder (mirovia.exe with its libraries and
# plug-ins, config/, keymap/, adb.exe, sndcpy.bat, scrcpy-server) and the
# uninstaller beside mirovia.exe as "uninstall.exe".
#   cmake -DPRODUCT=... -DUNINSTALL=... -DOUT=... -P stageproduct.cmake
# PRODUCT    the windows tree's product folder (build/windows/product)
# UNINSTALL  the uninstall tree's uninstall.exe
# OUT        the staged folder, made anew
# STRIP      (optional) a strip tool for x86_64 Windows programs: the staged
#            uninstaller loses its debugging symbols, as the windows tree's
#            programs and libraries have (the build tree keeps them)
foreach(v PRODUCT UNINSTALL OUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "stageproduct.cmake: ${v} not given")
  endif()
endforeach()
foreach(f ${PRODUCT}/mirovia.exe ${PRODUCT}/adb.exe ${UNINSTALL})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "stageproduct.cmake: ${f} does not exist")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(COPY ${PRODUCT}/ DESTINATION ${OUT})
get_filename_component(name ${UNINSTALL} NAME)
file(COPY ${UNINSTALL} DESTINATION ${OUT})
if(NOT name STREQUAL "uninstall.exe")
  file(RENAME ${OUT}/${name} ${OUT}/uninstall.exe)
endif()
if(STRIP)
  execute_process(COMMAND ${STRIP} --strip-unneeded ${OUT}/uninstall.exe RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not strip ${OUT}/uninstall.exe")
  endif()
endif()
