# Stages the Windows product folder exactly as the setup program installs it:
#   cmake -DEXE=... -DLIBS=... -DSTANDINS=... -DSOURCE=... -DOUT=... -P stagewindows.cmake
# EXE       the built mirovia.exe
# LIBS      the prefix of scripts/build-windows-libs (Qt, FFmpeg, C++ runtime)
# STANDINS  the folder holding adb.exe, sndcpy.bat and scrcpy-server (the
#           simulated phone's Windows stand-ins: a packager puts the real
#           outside components there instead)
# SOURCE    the source tree (config/, keymap/)
# OUT       the product folder, made anew
# STRIP     (optional) the cross strip tool: the product's own programs and
#           libraries lose their debugging symbols (the build tree keeps them)
foreach(v EXE LIBS STANDINS SOURCE OUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "stagewindows.cmake: ${v} not given")
  endif()
endforeach()

set(QT_DLLS Qt5Core Qt5Gui Qt5Widgets Qt5Network Qt5OpenGL Qt5Svg Qt5Multimedia)
set(FFMPEG_DLLS avcodec avformat avutil swscale)
set(RUNTIME_DLLS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
# Plug-ins by folder, as Qt looks for them beside the program.
set(PLUGINS
  platforms/qwindows.dll
  audio/qtaudio_windows.dll
  imageformats/qsvg.dll imageformats/qico.dll imageformats/qjpeg.dll imageformats/qgif.dll
  iconengines/qsvgicon.dll
  styles/qwindowsvistastyle.dll)

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT} ${OUT}/config ${OUT}/keymap)

file(COPY ${EXE} DESTINATION ${OUT})
foreach(dll ${QT_DLLS})
  file(COPY ${LIBS}/bin/${dll}.dll DESTINATION ${OUT})
endforeach()
foreach(lib ${FFMPEG_DLLS})
  file(GLOB found ${LIBS}/bin/${lib}-*.dll)
  if(NOT found)
    message(FATAL_ERROR "no ${lib} DLL in ${LIBS}/bin")
  endif()
  file(COPY ${found} DESTINATION ${OUT})
endforeach()
foreach(dll ${RUNTIME_DLLS})
  file(COPY ${LIBS}/bin/${dll} DESTINATION ${OUT})
endforeach()
foreach(plugin ${PLUGINS})
  get_filename_component(dir ${plugin} DIRECTORY)
  file(COPY ${LIBS}/plugins/${plugin} DESTINATION ${OUT}/${dir})
endforeach()

file(COPY ${SOURCE}/config/config.ini ${SOURCE}/config/userdata.ini DESTINATION ${OUT}/config)
file(GLOB keymaps ${SOURCE}/keymap/*.json)
if(keymaps)
  file(COPY ${keymaps} DESTINATION ${OUT}/keymap)
endif()
foreach(f adb.exe sndcpy.bat scrcpy-server)
  if(EXISTS ${STANDINS}/${f})
    file(COPY ${STANDINS}/${f} DESTINATION ${OUT})
  else()
    # A folder without them cannot reach a phone: no product.
    message(FATAL_ERROR "${f} not found in ${STANDINS}")
  endif()
endforeach()

if(STRIP)
  file(GLOB_RECURSE binaries ${OUT}/*.exe ${OUT}/*.dll)
  foreach(b ${binaries})
    execute_process(COMMAND ${STRIP} --strip-unneeded ${b} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not strip ${b}")
    endif()
  endforeach()
endif()
