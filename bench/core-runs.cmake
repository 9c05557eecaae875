# Benchmarks of the run records: decoding a long transcript against nlohmann on the same bytes.
if(TARGET quillmere_core)
  quillmere_add_bench(bench_core_runs
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoreRunsBench.cpp
    LIBS quillmere_core)
endif()
