# Fuzz target of the host's cloud clients: reply parsing with its depth guard and the typed-value
# codec. It builds those plain sources alone, so it needs nothing of Qt.
if(EXISTS "${CMAKE_SOURCE_DIR}/host/cloud/CloudValues.cpp")
  find_package(nlohmann_json REQUIRED)
  quillmere_add_fuzz(fuzz_host_cloud_values SOURCE ${CMAKE_CURRENT_LIST_DIR}/FuzzHostCloudValues.cpp
    LIBS nlohmann_json::nlohmann_json)
  if(TARGET fuzz_host_cloud_values)
    target_sources(fuzz_host_cloud_values PRIVATE ${CMAKE_SOURCE_DIR}/host/cloud/CloudValues.cpp)
    target_include_directories(fuzz_host_cloud_values PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
endif()
