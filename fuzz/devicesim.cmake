# Fuzz targets of the simulated phone's input parsers (host tree, MIROVIA_FUZZ):
# control messages from the client, the server's start arguments and shell
# words, the device description / run-time state files, and the frames between
# the Windows adb.exe and the relay.
if(NOT TARGET devicesim_core)
  return()
endif()
foreach(name devicesim_control devicesim_options devicesim_description devicesim_relay)
  add_executable(fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp)
  target_link_libraries(fuzz_${name} PRIVATE devicesim_core)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endforeach()
