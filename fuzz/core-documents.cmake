# Fuzz targets of the core documents area.
if(TARGET quillmere_core)
  quillmere_add_fuzz(fuzz_core_documents_wire SOURCE ${CMAKE_CURRENT_LIST_DIR}/FuzzCoreDocumentsWire.cpp
    LIBS quillmere_core)
  quillmere_add_fuzz(fuzz_core_documents_task SOURCE ${CMAKE_CURRENT_LIST_DIR}/FuzzCoreDocumentsTask.cpp
    LIBS quillmere_core)
endif()
