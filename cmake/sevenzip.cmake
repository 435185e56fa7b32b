# 7-Zip's 7z extract-only library (7z handler with the LZMA, LZMA2, BCJ, BCJ2,
# delta and copy decoders), built as a static library `sevenzip` from the
# source of Debian's "7zip" package. The source is never committed: it is
# unpacked by scripts/fetch-7zip into a cache outside the work tree, or taken
# from MIROVIA_7ZIP_SOURCE_DIR when that points at an unpacked tree.
#
# The object list is that of 7-Zip's Format7zExtractR bundle, without its DLL
# entry points: the program creates the handler through the format registry in
# ArchiveExports.cpp, so the registration objects must be linked whole.

if(TARGET sevenzip)
  return()
endif()

set(MIROVIA_7ZIP_SOURCE_DIR "" CACHE PATH "Unpacked source of Debian's 7zip package (fetched when empty)")
if(NOT MIROVIA_7ZIP_SOURCE_DIR)
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-7zip
    OUTPUT_VARIABLE _sz_dir
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _sz_rc)
  if(NOT _sz_rc EQUAL 0 OR NOT EXISTS "${_sz_dir}/C/LzmaDec.c")
    message(FATAL_ERROR "scripts/fetch-7zip could not provide the 7-Zip source (${_sz_rc})")
  endif()
  set(MIROVIA_7ZIP_SOURCE_DIR "${_sz_dir}" CACHE PATH "Unpacked source of Debian's 7zip package (fetched when empty)" FORCE)
endif()
message(STATUS "7-Zip source: ${MIROVIA_7ZIP_SOURCE_DIR}")

set(_sz ${MIROVIA_7ZIP_SOURCE_DIR})
set(_sz_sources)
foreach(f 7zCrc 7zCrcOpt 7zStream Alloc Bcj2 Bra Bra86 BraIA64 CpuArch Delta
          Lzma2Dec Lzma2DecMt LzmaDec MtDec SwapBytes Threads)
  list(APPEND _sz_sources ${_sz}/C/${f}.c)
endforeach()
foreach(f CRC CrcReg IntToString NewHandler MyString StringConvert StringToInt
          MyVector Wildcard)
  list(APPEND _sz_sources ${_sz}/CPP/Common/${f}.cpp)
endforeach()
if(NOT WIN32)
  # Outside Windows 7-Zip brings its own BSTR/VARIANT and UTF-8 helpers.
  list(APPEND _sz_sources ${_sz}/CPP/Common/MyWindows.cpp ${_sz}/CPP/Common/UTFConvert.cpp)
endif()
foreach(f PropVariant Synchronization System)
  list(APPEND _sz_sources ${_sz}/CPP/Windows/${f}.cpp)
endforeach()
foreach(f CreateCoder CWrappers InBuffer FilterCoder LimitedStreams MethodId
          MethodProps OutBuffer ProgressUtils PropId StreamBinder StreamObjects
          StreamUtils VirtThread)
  list(APPEND _sz_sources ${_sz}/CPP/7zip/Common/${f}.cpp)
endforeach()
list(APPEND _sz_sources ${_sz}/CPP/7zip/Archive/ArchiveExports.cpp)
foreach(f CoderMixer2 HandlerOut ItemNameUtils OutStreamWithCRC ParseProperties)
  list(APPEND _sz_sources ${_sz}/CPP/7zip/Archive/Common/${f}.cpp)
endforeach()
foreach(f 7zCompressionMode 7zDecode 7zExtract 7zHandler 7zHeader 7zIn
          7zProperties 7zRegister)
  list(APPEND _sz_sources ${_sz}/CPP/7zip/Archive/7z/${f}.cpp)
endforeach()
foreach(f CodecExports Bcj2Coder Bcj2Register BcjCoder BcjRegister BranchMisc
          BranchRegister ByteSwap CopyCoder CopyRegister DeltaFilter
          Lzma2Decoder Lzma2Register LzmaDecoder LzmaRegister)
  list(APPEND _sz_sources ${_sz}/CPP/7zip/Compress/${f}.cpp)
endforeach()

add_library(sevenzip STATIC ${_sz_sources})
target_compile_definitions(sevenzip PUBLIC Z7_EXTRACT_ONLY Z7_NO_CRYPTO)
if(WIN32)
  target_compile_definitions(sevenzip PUBLIC UNICODE _UNICODE)
endif()
# Third-party code: built as it comes, without our warning set.
target_compile_options(sevenzip PRIVATE -w)
# 7-Zip reads and writes unaligned words on purpose on x86; under the
# sanitizers that is noise from a dependency, not a finding.
if(MIROVIA_FUZZ OR MIROVIA_ASAN)
  target_compile_options(sevenzip PRIVATE -fno-sanitize=alignment)
endif()
# Users include the 7-Zip headers as "7zip/...", "Common/..." and "Windows/...".
target_include_directories(sevenzip SYSTEM PUBLIC ${_sz}/CPP)
set_target_properties(sevenzip PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Link the whole archive: the format and codec registrations are static objects
# nothing refers to by name.
add_library(sevenzip_whole INTERFACE)
target_link_libraries(sevenzip_whole INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,sevenzip>")
if(WIN32)
  target_link_libraries(sevenzip_whole INTERFACE oleaut32 ole32 uuid)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(sevenzip_whole INTERFACE Threads::Threads)
endif()
