# Header-only dependencies (nlohmann JSON, doctest) for the setup-side code.
# In the cross trees the Debian headers are reached through a generated folder
# that links to exactly these two header sets, so the mingw include path never
# sees the rest of /usr/include.

if(TARGET setup_thirdparty_headers)
  return()
endif()

find_path(MIROVIA_NLOHMANN_INCLUDE nlohmann/json.hpp
  PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(MIROVIA_DOCTEST_INCLUDE doctest/doctest.h
  PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)

set(_hdrs ${CMAKE_BINARY_DIR}/thirdparty-include)
file(MAKE_DIRECTORY ${_hdrs})
foreach(pair "nlohmann;${MIROVIA_NLOHMANN_INCLUDE}/nlohmann" "doctest;${MIROVIA_DOCTEST_INCLUDE}/doctest")
  list(GET pair 0 name)
  list(GET pair 1 target)
  if(NOT EXISTS ${_hdrs}/${name})
    file(CREATE_LINK ${target} ${_hdrs}/${name} SYMBOLIC)
  endif()
endforeach()

add_library(setup_thirdparty_headers INTERFACE)
target_include_directories(setup_thirdparty_headers SYSTEM INTERFACE ${_hdrs})
