# Unattended installation benchmark: a setup program carrying the benchmark
# payload (MIROVIA_BENCH_PAYLOAD, made by bench/setup_make_payload.sh), run
# under Wine by scripts/bench.d/setup_install.sh.
if(NOT MIROVIA_TARGET STREQUAL "installer")
  return()
endif()
set(MIROVIA_BENCH_PAYLOAD "" CACHE FILEPATH "Payload archive of the installation benchmark")
if(NOT MIROVIA_BENCH_PAYLOAD)
  return()
endif()
mirovia_add_installer(installer_bench CONFIG ${CMAKE_SOURCE_DIR}/bench/setup_install.json
                      PAYLOAD ${MIROVIA_BENCH_PAYLOAD})
