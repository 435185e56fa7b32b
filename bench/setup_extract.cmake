# Payload extraction benchmark: a Windows program, built in the installer
# cross tree and run under Wine by scripts/bench.d/setup_extract.sh. The host
# benchmark tree includes every bench/*.cmake; there it has nothing to build.
if(NOT MIROVIA_TARGET STREQUAL "installer")
  return()
endif()
add_executable(setup_extract_bench ${CMAKE_SOURCE_DIR}/bench/setup_extract.cpp)
target_link_libraries(setup_extract_bench PRIVATE setupextract psapi)
# Wide-character entry point (wmain).
target_link_options(setup_extract_bench PRIVATE -municode)
