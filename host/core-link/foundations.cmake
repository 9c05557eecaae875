# Host configuration, host log, keychain items and pairing identity, iCloud-style copies,
# and the exact records of the runtime channel (launch line, commands, events).
find_package(nlohmann_json REQUIRED GLOBAL)
include(GNUInstallDirs)

# Build settings of the service this copy talks to. They are compiled in; no environment
# variable changes the key, the project id or the bucket.
set(QUILLMERE_WEB_ORIGIN "https://quillmere.app" CACHE STRING "The service's web origin (https, no path)")
set(QUILLMERE_FIREBASE_API_KEY "" CACHE STRING "The cloud project's web API key")
set(QUILLMERE_PROJECT_ID "quillmere-app" CACHE STRING "The cloud project's id")
set(QUILLMERE_STORAGE_BUCKET "quillmere-app.firebasestorage.app" CACHE STRING "The cloud project's storage bucket")
set(QUILLMERE_BUILD_NUMBER "1" CACHE STRING "Build number of this copy")

target_sources(quillmere_host PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/HostConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostKeychain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PairingIdentity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoreLaunch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoreCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoreEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ManagedSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PermissionSetting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ICloudKeychain.cpp)
target_link_libraries(quillmere_host PUBLIC nlohmann_json::nlohmann_json PRIVATE OpenSSL::Crypto)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/HostConfig.cpp TARGET_DIRECTORY quillmere_host
  APPEND PROPERTY COMPILE_DEFINITIONS
  "QUILLMERE_WEB_ORIGIN=\"${QUILLMERE_WEB_ORIGIN}\""
  "QUILLMERE_FIREBASE_API_KEY=\"${QUILLMERE_FIREBASE_API_KEY}\""
  "QUILLMERE_PROJECT_ID=\"${QUILLMERE_PROJECT_ID}\""
  "QUILLMERE_STORAGE_BUCKET=\"${QUILLMERE_STORAGE_BUCKET}\""
  "QUILLMERE_APP_VERSION=\"${PROJECT_VERSION}\""
  "QUILLMERE_BUILD_NUMBER=\"${QUILLMERE_BUILD_NUMBER}\""
  "QUILLMERE_INSTALL_BINDIR=\"${CMAKE_INSTALL_FULL_BINDIR}\"")

quillmere_add_test(host_core_link_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/HostConfigTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/HostLogTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/HostKeychainTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/CoreChannelTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/CoreEventTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ICloudKeychainTests.cpp
  LIBS quillmere_host)

# The host's items against a real gnome-keyring in a private D-Bus session.
if(QUILLMERE_TESTS)
  quillmere_add_private_keyring_test(host_core_link_keyring
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/HostKeychainKeyringTests.cpp
    LIBS quillmere_host)
endif()
