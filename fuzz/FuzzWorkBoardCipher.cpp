// The board cipher's readers of stored text: looksSealed, isBlob and openField take any text and
// never throw; an encrypting board that cannot open a text shows "Encrypted", a readable board
// shows it as stored.
#include "crypto/AccountCipher.h"
#include "work/BoardCipher.h"

#include <cstdlib>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillmere;
    static const auto cipher = std::make_shared<crypto::AccountCipher>(crypto::Bytes(16, 7));
    static const auto work = work::BoardCipher::work("u", cipher);
    static const auto readable = work::BoardCipher::readable("u", cipher);
    static const auto locked = work::BoardCipher::locked("u");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool sealed = work::BoardCipher::looksSealed(text);
    (void)work::BoardCipher::isBlob(text);
    const std::string path = "users/u/tasks/T.title";
    const std::string opened = work.openField(path, text);
    const std::string shown = readable.openField(path, text);
    if (locked.openField(path, text) != "Encrypted") std::abort();
    if (!sealed && shown != text) std::abort();
    if (opened == "Encrypted" && !sealed && shown != text) std::abort();
    (void)work.openCanvasUpdate(text, "T", "U");
    (void)readable.openCanvasUpdate(text, "T", "U");
    return 0;
}
