# Fuzz targets of the host's runtime channel: the reader of the runtime's event lines. The target
# builds the channel reader's own sources rather than all of quillmere_host, so it needs only the
# core library (and the clock header of the platform layer).
if(EXISTS "${CMAKE_SOURCE_DIR}/host/core-link/CoreEvent.cpp" AND TARGET quillmere_core)
  quillmere_add_fuzz(fuzz_host_core_event SOURCE ${CMAKE_CURRENT_LIST_DIR}/FuzzHostCoreEvent.cpp
    LIBS quillmere_core)
  if(TARGET fuzz_host_core_event)
    target_sources(fuzz_host_core_event PRIVATE
      ${CMAKE_SOURCE_DIR}/host/core-link/CoreEvent.cpp
      ${CMAKE_SOURCE_DIR}/host/core-link/ManagedSettings.cpp)
    target_include_directories(fuzz_host_core_event PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
endif()
