// Any JSON object through the task document family's readers: nothing crashes, failures are only the
// library's own error, the lenient records never fail on an object, and whatever reads writes back
// to an equal value with stable bytes.
#include "core/documents/Prioritize.h"
#include "core/documents/Schema.h"
#include "core/documents/TaskDoc.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quillmere::core;

namespace {

template <class T> void roundTrip(const JSONValue& value) {
    T first;
    try {
        first = wire::fromJSON<T>(value);
    } catch (const CoreError& e) {
        if (e.code() == CoreError::Code::invalidJSON || e.code() == CoreError::Code::encodingFailed) std::abort();
        return;
    }
    const std::string bytes = wire::encode(first);
    const T second = wire::decode<T>(bytes);
    if (!(second == first)) std::abort();
    if (wire::encode(second) != bytes) std::abort();
}

template <class T> void neverFails(const JSONValue& value) {
    try {
        T record = wire::fromJSON<T>(value);
        if (!(wire::decode<T>(wire::encode(record)) == record)) std::abort();
    } catch (const CoreError&) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JSONValue value;
    try {
        value = readWireJSON(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const CoreError&) {
        return 0;
    }
    neverFails<TaskWake>(value);
    neverFails<AppSources>(value);
    const JSONObject* object = value.objectValue();
    if (!object) return 0;
    neverFails<PrioritizeOptions>(value);
    for (const auto& [key, member] : *object) {
        neverFails<TaskWake>(member);
        neverFails<AppSources>(member);
    }
    roundTrip<TaskDoc>(value);
    roundTrip<PrioritizeJobDoc>(value);
    roundTrip<UserDoc>(value);
    return 0;
}
