# The window benchmark times the simulated phone's encoder on its own picture
# for the input benchmark's floor.
if(TARGET bench_windows)
  target_sources(bench_windows PRIVATE
    ${CMAKE_SOURCE_DIR}/tools/devicesim/testpattern.cpp
    ${CMAKE_SOURCE_DIR}/tools/devicesim/videoencoder.cpp)
  target_include_directories(bench_windows PRIVATE ${CMAKE_SOURCE_DIR}/tools/devicesim)
  target_link_libraries(bench_windows PRIVATE PkgConfig::FFMPEG)
endif()
