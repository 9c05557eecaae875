# JSON value, wire reader and writer, record coding, ids, mutations, paths and cadence.
target_sources(quillmere_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CoreError.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JSONNumber.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JSONValue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WireCoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SecureRandom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ulid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mutation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Paths.cpp
)

quillmere_add_test(core_documents_wire_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/JSONValueTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/JSONTestSuiteTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/WireCodingTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/UlidTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/MutationTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/PathsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/CadenceTests.cpp
  LIBS quillmere_core nlohmann_json::nlohmann_json)
