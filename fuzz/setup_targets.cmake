# Fuzz targets of the setup-side code (host tree, MIROVIA_FUZZ): the setup
# description reader, and the payload archive reader through the in-memory
# mode of the extraction (7-Zip built natively for it).
if(NOT TARGET setup_host)
  return()
endif()

add_executable(fuzz_setup_description ${CMAKE_SOURCE_DIR}/fuzz/setup_description.cpp)
target_link_libraries(fuzz_setup_description PRIVATE setup_host)
target_link_options(fuzz_setup_description PRIVATE -fsanitize=fuzzer)

add_executable(fuzz_setup_download ${CMAKE_SOURCE_DIR}/fuzz/setup_download.cpp)
target_link_libraries(fuzz_setup_download PRIVATE setup_host)
target_link_options(fuzz_setup_download PRIVATE -fsanitize=fuzzer)

add_executable(fuzz_setup_options ${CMAKE_SOURCE_DIR}/fuzz/setup_options.cpp)
target_link_libraries(fuzz_setup_options PRIVATE setup_host)
target_link_options(fuzz_setup_options PRIVATE -fsanitize=fuzzer)

include(${CMAKE_SOURCE_DIR}/cmake/sevenzip.cmake)
add_library(setup_extract_host STATIC ${SETUP_EXTRACT_PORTABLE_SOURCES} ${SETUP_EXTRACT_POSIX_SOURCES})
target_link_libraries(setup_extract_host PUBLIC setup_host sevenzip_whole)
target_include_directories(setup_extract_host SYSTEM PUBLIC ${MIROVIA_7ZIP_SOURCE_DIR}/CPP)
add_executable(fuzz_setup_archive ${CMAKE_SOURCE_DIR}/fuzz/setup_archive.cpp)
target_link_libraries(fuzz_setup_archive PRIVATE setup_extract_host)
target_link_options(fuzz_setup_archive PRIVATE -fsanitize=fuzzer)
