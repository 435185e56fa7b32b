# Slower variants of engine fuzz targets, built from the same sources with a
# switch: they feed far longer streams per input and so find what needs them
# (the message after an oversized one), at a fraction of the speed.
add_executable(fuzz_devicemsg_stream ${CMAKE_SOURCE_DIR}/fuzz/fuzz_devicemsg.cpp)
target_compile_definitions(fuzz_devicemsg_stream PRIVATE FUZZ_DEVICEMSG_LONG_STREAMS)
target_link_libraries(fuzz_devicemsg_stream PRIVATE engine)
target_link_options(fuzz_devicemsg_stream PRIVATE -fsanitize=fuzzer)
