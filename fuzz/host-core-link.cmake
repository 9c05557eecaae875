# Fuzz targets of the host's runtime channel: the reader of the runtime's event lines.
if(TARGET quillmere_host)
  quillmere_add_fuzz(fuzz_host_core_event SOURCE ${CMAKE_CURRENT_LIST_DIR}/FuzzHostCoreEvent.cpp
    LIBS quillmere_host)
endif()
