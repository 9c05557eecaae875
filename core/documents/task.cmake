# The task document family: schema constants and shared records, the user document, prioritize jobs,
# task wakes, repeat and schedule, share links and artifacts, and the task document itself.

# The service's web origin that share links start with; the same build setting the host reads.
set(QUILLMERE_WEB_ORIGIN "https://quillmere.app" CACHE STRING "The service's web origin (https, no path)")

target_sources(quillmere_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Prioritize.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TaskWake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TaskShare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TaskDoc.cpp
)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/TaskShare.cpp TARGET_DIRECTORY quillmere_core
  APPEND PROPERTY COMPILE_DEFINITIONS "QUILLMERE_WEB_ORIGIN=\"${QUILLMERE_WEB_ORIGIN}\"")

quillmere_add_test(core_documents_task_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/PrioritizeTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/SchemaTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/TaskWakeTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/TaskShareTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/TaskDocTests.cpp
  LIBS quillmere_core)

# Its own binary: it replaces getrandom to make the secure random source fail.
quillmere_add_test(core_documents_secure_source_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SecureSourceFailureTests.cpp
  LIBS quillmere_core)
