# mirovia_setup_resources(<target>
#     [CONFIG <setup description .json>]   -> "SETUP_CONFIG" of type "SETUP"
#     [FILES <payload .7z>]                -> "FILES" of type "SETUP"
#     [ICON <.ico>]                        -> icon "IDI_ICON1"
#     [PNGS <NAME>=<file.png> ...]         -> PNG images, type "PNG"
#     [ADMIN])                             -> manifest requesting administrator rights
# Writes a resource script for the target and compiles it with windres. The
# files are referenced by absolute path; the target is rebuilt when they change.

set(MIROVIA_SETUP_MANIFEST_DIR ${CMAKE_SOURCE_DIR}/setup/res)

function(mirovia_setup_resources target)
  cmake_parse_arguments(R "ADMIN" "CONFIG;FILES;ICON" "PNGS" ${ARGN})
  set(lines "#include <windows.h>\n")
  set(deps)
  if(R_ICON)
    string(APPEND lines "IDI_ICON1 ICON \"${R_ICON}\"\n")
    list(APPEND deps ${R_ICON})
  endif()
  if(R_CONFIG)
    string(APPEND lines "SETUP_CONFIG SETUP \"${R_CONFIG}\"\n")
    list(APPEND deps ${R_CONFIG})
  endif()
  if(R_FILES)
    string(APPEND lines "FILES SETUP \"${R_FILES}\"\n")
    list(APPEND deps ${R_FILES})
  endif()
  foreach(png ${R_PNGS})
    string(REGEX MATCH "^([^=]+)=(.+)$" _m "${png}")
    if(NOT _m)
      message(FATAL_ERROR "mirovia_setup_resources: PNGS entries are NAME=file.png, got '${png}'")
    endif()
    string(APPEND lines "${CMAKE_MATCH_1} PNG \"${CMAKE_MATCH_2}\"\n")
    list(APPEND deps ${CMAKE_MATCH_2})
  endforeach()
  if(R_ADMIN)
    string(APPEND lines "1 24 \"${MIROVIA_SETUP_MANIFEST_DIR}/admin.manifest\"\n")
    list(APPEND deps ${MIROVIA_SETUP_MANIFEST_DIR}/admin.manifest)
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  file(GENERATE OUTPUT ${rc} CONTENT "${lines}")
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${deps}")
endfunction()

# mirovia_skin_images(<target> <installer|uninstall> <out var>)
# Draws the skin images of one program at build time (setup/res/make-skin.sh)
# and returns in <out var> the NAME=file.png entries for the PNGS argument of
# mirovia_setup_resources, and in <out var>_ICON the icon. <target> waits
# for the drawing.
set(MIROVIA_SKIN_NAMES_installer
  IDR_PNG_BG IDR_PNG_BGG IDR_PNG_LOGO IDR_PNG_FINISH IDR_PNG_XIAZAI_BG IDR_PNG_MINI IDR_PNG_CLOSE
  IDR_PNG_BELOW IDR_PNG_ABOVE IDR_PNG_CHECK IDR_PNG_CHECK_ON IDR_PNG_PROGRESS_BG IDR_PNG_BROW
  IDR_PNG_BG4 IDR_PNG_WARN IDR_PNG_BG3 IDR_PNG_BG5 IDR_LOGO2 IDR_PNG_BG6)
set(MIROVIA_SKIN_NAMES_uninstall
  IDR_PNG_BG IDR_PNG_BGG IDR_PNG_LOGO IDR_PNG_FINISH IDR_PNG_LJT IDR_PNG_START IDR_PNG_CANCEL
  IDR_PNG_MINI IDR_PNG_CLOSE IDR_PNG_PROGRESS_BG IDR_PNG_BG4 IDR_PNG_WARN)

function(mirovia_skin_images target set_name out_var)
  set(dir ${CMAKE_BINARY_DIR}/skin-${set_name})
  set(outputs ${dir}/IDI_ICON1.ico)
  set(args)
  foreach(name ${MIROVIA_SKIN_NAMES_${set_name}})
    list(APPEND outputs ${dir}/${name}.png)
    list(APPEND args ${name}=${dir}/${name}.png)
  endforeach()
  if(NOT TARGET skin_images_${set_name})
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND bash ${CMAKE_SOURCE_DIR}/setup/res/make-skin.sh ${set_name} ${dir}
      DEPENDS ${CMAKE_SOURCE_DIR}/setup/res/make-skin.sh
      COMMENT "Drawing the ${set_name} skin images"
      VERBATIM)
    add_custom_target(skin_images_${set_name} DEPENDS ${outputs})
  endif()
  add_dependencies(${target} skin_images_${set_name})
  set(${out_var} ${args} PARENT_SCOPE)
  set(${out_var}_ICON ${dir}/IDI_ICON1.ico PARENT_SCOPE)
endfunction()
