# Command documents and code blocks, onboarding starters, device records, the tools switch,
# model colours and the account overview.
target_sources(quillmere_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AccountInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CommandBlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MacTools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ModelColours.cpp
)

quillmere_add_test(core_documents_commands_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/CommandDocTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/CommandBlockTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/DeviceRecordTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ModelColoursTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/MacToolsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/OnboardingClaimTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/AccountInfoTests.cpp
  LIBS quillmere_core quillmere_crypto)
