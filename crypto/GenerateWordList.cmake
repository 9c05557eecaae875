# Turns the word list (one word a line) into a source file holding one space-separated text.
# Run as: cmake -DINPUT=... -DOUTPUT=... -P GenerateWordList.cmake
file(STRINGS "${INPUT}" words)
list(LENGTH words count)
if(NOT count EQUAL 2048)
  message(FATAL_ERROR "word list has ${count} words, expected 2048")
endif()
foreach(w IN LISTS words)
  if(NOT w MATCHES "^[a-z][a-z][a-z][a-z]?[a-z]?[a-z]?[a-z]?[a-z]?$")
    message(FATAL_ERROR "word list holds an unexpected entry")
  endif()
endforeach()
list(JOIN words " " joined)
file(WRITE "${OUTPUT}.tmp"
"// Generated from the BIP-39 English word list; do not edit.
#include \"crypto/internal/WordListData.h\"

namespace quillmere::crypto::internal {
const std::string_view kBip39EnglishWords = \"${joined}\";
}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
