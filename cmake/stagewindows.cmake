# Stages the Windows product folder exactly as the setup program installs it:
#   cmake -DEXE=... -DLIBS=... -DSTANDINS=... -DSOURCE=... -DOUT=... -P stagewindows.cmake
# EXE       the built mirovia.exe
# LIBS      the prefix of scripts/build-windows-libs (Qt, FFmpeg, C++ runtime)
# STANDINS  the folder holding adb.exe, sndcpy.bat and scrcpy-server (the
#           simulated phone's Windows stand-ins: a packager puts the real
#           outside components there instead)
# SOURCE    the source tree (config/, keymap/)
# OUT       the product folder, made anew; a file the same as before keeps
#           its time, so that what is built from the folder (the setup
#           program's payload) is not built again for nothing
# STRIP     (optional) the cross strip tool: the product's own programs and
#           libraries lose their debugging symbols (the build tree keeps them)
cmake_minimum_required(VERSION 3.20)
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

# Staged beside the folder first, then carried over file by file.
set(PRODUCT ${OUT})
set(OUT ${PRODUCT}.staging)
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
  # Stripping writes the time into a program's header, so the same program
  # stripped again differs: a binary whose unstripped form is the one
  # stripped last time (its hash is kept beside the folder) keeps that result.
  set(HASHES ${PRODUCT}.unstripped)
  file(GLOB_RECURSE binaries RELATIVE ${OUT} ${OUT}/*.exe ${OUT}/*.dll)
  foreach(b ${binaries})
    file(MD5 ${OUT}/${b} unstripped)
    if(EXISTS ${HASHES}/${b}.md5 AND EXISTS ${PRODUCT}/${b})
      file(READ ${HASHES}/${b}.md5 before)
      if(before STREQUAL unstripped)
        file(REMOVE ${OUT}/${b})
        get_filename_component(dir ${OUT}/${b} DIRECTORY)
        file(COPY ${PRODUCT}/${b} DESTINATION ${dir})
        continue()
      endif()
    endif()
    execute_process(COMMAND ${STRIP} --strip-unneeded ${OUT}/${b} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not strip ${b}")
    endif()
    file(WRITE ${HASHES}/${b}.md5 ${unstripped})
  endforeach()
endif()

# Into the product folder: what is gone from the staging goes, what differs
# is copied, the rest is left as it was.
file(GLOB_RECURSE staged RELATIVE ${OUT} LIST_DIRECTORIES true ${OUT}/*)
file(GLOB_RECURSE present RELATIVE ${PRODUCT} LIST_DIRECTORIES true ${PRODUCT}/*)
foreach(item ${present})
  if(NOT item IN_LIST staged)
    file(REMOVE_RECURSE ${PRODUCT}/${item})
  endif()
endforeach()
file(MAKE_DIRECTORY ${PRODUCT})
foreach(item ${staged})
  if(IS_DIRECTORY ${OUT}/${item})
    file(MAKE_DIRECTORY ${PRODUCT}/${item})
  endif()
endforeach()
foreach(item ${staged})
  if(NOT IS_DIRECTORY ${OUT}/${item})
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}/${item} ${PRODUCT}/${item}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not copy ${item} into ${PRODUCT}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${OUT})
