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
