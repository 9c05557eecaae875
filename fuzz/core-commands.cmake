# Fuzz target of the command documents and code-block rules.
if(TARGET quillmere_core)
  quillmere_add_fuzz(fuzz_core_commands SOURCE ${CMAKE_CURRENT_LIST_DIR}/FuzzCoreCommands.cpp
    LIBS quillmere_core)
endif()
