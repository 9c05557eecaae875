# Fuzz targets of the run records.
if(TARGET quillmere_core)
  quillmere_add_fuzz(fuzz_run_item SOURCE ${CMAKE_CURRENT_LIST_DIR}/FuzzRunItem.cpp LIBS quillmere_core)
endif()
