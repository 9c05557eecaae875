# Benchmarks of the core documents area: the wire coders against nlohmann on the same bytes.
if(TARGET quillmere_core)
  quillmere_add_bench(bench_core_documents
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoreDocumentsBench.cpp ${CMAKE_CURRENT_LIST_DIR}/CoreDocumentsTaskBench.cpp
    LIBS quillmere_core)
endif()
