# Packaging of the setup program.
#
# mirovia_setup_payload(<output .7z> <staged folder> [<files it depends on>...])
#   Packs the content of the staged folder (not the folder itself) into a
#   solid 7z archive with the setup program's method chain: BCJ2 splits x86
#   branch targets out of the code, LZMA compresses the main stream with a
#   32 MiB dictionary and the three small BCJ2 streams with 1 MiB ones.
#
# mirovia_add_installer(<target> CONFIG <description .json> PAYLOAD <.7z>
#                       [OUTPUT_NAME <name>] [DEPENDS <targets>...])
#   Builds a setup program carrying the description as "SETUP_CONFIG" and the
#   payload as "FILES", with the manifest that asks for administrator rights.
#
# mirovia_product_ready(<var>)
#   Sets <var> to true when MIROVIA_WINDOWS_PRODUCT names a product folder
#   (the windows tree's build/windows/product, with mirovia.exe) and
#   MIROVIA_UNINSTALL_EXE an uninstaller, which together are the product.
#
# mirovia_stage_product(<out dir> <stamp file>)
#   Stages that product as the setup program carries it into <out dir>
#   (cmake/stageproduct.cmake); <stamp file>, outside the folder, is the
#   output that payloads depend on.

find_program(MIROVIA_7ZZ 7zz REQUIRED)

# The uninstaller is a 64-bit program: the i686 tools cannot strip it.
find_program(MIROVIA_STRIP_X86_64 x86_64-w64-mingw32-strip)
set(MIROVIA_WINDOWS_PRODUCT "" CACHE PATH "The windows tree's product folder (build/windows/product)")
set(MIROVIA_UNINSTALL_EXE "" CACHE FILEPATH "The uninstall tree's uninstall.exe")

function(mirovia_setup_payload output stage)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${output}
    COMMAND ${MIROVIA_7ZZ} a -bso0 -bsp0 -t7z -m0=BCJ2 -m1=LZMA:d=32m -m2=LZMA:d=1m -m3=LZMA:d=1m
            -mb0s0:1 -mb0s1:2 -mb0s2:3 -ms=on -mmt=2 -r ${output} *
    WORKING_DIRECTORY ${stage}
    DEPENDS ${ARGN}
    COMMENT "Packing ${stage} into ${output}"
    VERBATIM)
endfunction()

function(mirovia_add_installer target)
  cmake_parse_arguments(I "" "CONFIG;PAYLOAD;OUTPUT_NAME" "DEPENDS" ${ARGN})
  add_executable(${target} WIN32
    ${CMAKE_SOURCE_DIR}/setup/startup/main_win.cpp
    ${CMAKE_SOURCE_DIR}/setup/window/installerwindow_win.cpp)
  target_link_libraries(${target} PRIVATE setupinstall)
  target_link_options(${target} PRIVATE -municode)
  if(I_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${I_OUTPUT_NAME})
  endif()
  mirovia_skin_images(${target} installer _skin)
  mirovia_setup_resources(${target} CONFIG ${I_CONFIG} FILES ${I_PAYLOAD} ADMIN ICON ${_skin_ICON} PNGS ${_skin})
  # The payload is built by a custom command of this folder; a target makes
  # sure it exists before the resource script is compiled.
  add_custom_target(${target}_payload DEPENDS ${I_PAYLOAD})
  add_dependencies(${target} ${target}_payload)
  if(I_DEPENDS)
    add_dependencies(${target}_payload ${I_DEPENDS})
  endif()
endfunction()

function(mirovia_product_ready var)
  if(MIROVIA_WINDOWS_PRODUCT AND EXISTS ${MIROVIA_WINDOWS_PRODUCT}/mirovia.exe
     AND MIROVIA_UNINSTALL_EXE AND EXISTS ${MIROVIA_UNINSTALL_EXE})
    set(${var} TRUE PARENT_SCOPE)
  else()
    set(${var} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(mirovia_stage_product out stamp)
  # Configure again when the product gains or loses a file.
  file(GLOB_RECURSE _files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${MIROVIA_WINDOWS_PRODUCT}/*)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DPRODUCT=${MIROVIA_WINDOWS_PRODUCT} -DUNINSTALL=${MIROVIA_UNINSTALL_EXE}
            -DOUT=${out} -DSTRIP=${MIROVIA_STRIP_X86_64} -P ${CMAKE_SOURCE_DIR}/cmake/stageproduct.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/stageproduct.cmake ${MIROVIA_UNINSTALL_EXE} ${_files}
    COMMENT "Staging the product with its uninstaller"
    VERBATIM)
endfunction()
