# The agent runtime's process, channel, supervision and event handling.
target_sources(quillmere_host PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CoreChannel.h
  ${CMAKE_CURRENT_LIST_DIR}/CoreChannel.cpp)

target_sources(quillmere_host PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CoreProcess.h
  ${CMAKE_CURRENT_LIST_DIR}/CoreProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoreSupervision.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoreEventHandling.cpp)
include(GNUInstallDirs)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/CoreProcess.cpp TARGET_DIRECTORY quillmere_host
  APPEND PROPERTY COMPILE_DEFINITIONS
  "QUILLMERE_INSTALL_DATADIR=\"${CMAKE_INSTALL_FULL_DATADIR}\"")

quillmere_add_test(host_core_process_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/CoreLineReaderTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/CoreProcessTests.cpp
  LIBS quillmere_host)
