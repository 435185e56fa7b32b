# The Windows program under Wine against the Linux program (open to first
# frame, CPU per frame), run by scripts/bench.d/product.sh with the Windows
# product folder and a Wine prefix; built here beside the Linux program. Its
# own output folder keeps it out of scripts/bench's loop over bench/.
# The screen is seen and driven with the desktop test's helpers, all of them
# (one depends on another).
file(GLOB _desktop_helpers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/desktop/*.cpp)
add_executable(product_mirror_bench ${CMAKE_CURRENT_SOURCE_DIR}/productmirror.cpp ${_desktop_helpers})
target_include_directories(product_mirror_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/common ${CMAKE_SOURCE_DIR}/tests/e2e)
target_compile_definitions(product_mirror_bench PRIVATE
  MIROVIA_DEVICESIM_DIR="${CMAKE_BINARY_DIR}/bin/devicesim"
  MIROVIA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(product_mirror_bench PRIVATE Qt5::Core Qt5::Gui Qt5::Test ${X11_LIBRARIES} ${X11_XTest_LIB})
set_target_properties(product_mirror_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-wine)
add_dependencies(product_mirror_bench mirovia)
if(TARGET devicesim)
  add_dependencies(product_mirror_bench devicesim)
endif()
