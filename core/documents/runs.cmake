# Run documents, run items, inbox messages and voice rows, chat pictures, the agent profile and memory.
target_sources(quillmere_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AgentCaps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AgentProfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DayCalendar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DayWords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MemoryLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MessageVia.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RunDoc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextRules.cpp
)

quillmere_add_test(core_documents_runs_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/AgentCapsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/AgentProfileTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ChatPictureDocTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/DayWordsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/InboxDocTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ItemDocTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/MessageViaTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RunDocTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/TextRulesTests.cpp
  LIBS quillmere_core
  ENV TZ=America/New_York)
