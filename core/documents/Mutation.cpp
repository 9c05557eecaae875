/*
 * Enforces the batch limit wherever a BatchRequest is built from a list, read or written, with
 * checkSize as the shared test. Reading and building report dataCorrupted, writing reports
 * encodingFailed.
 */
#include "core/documents/Mutation.h"

namespace quillmere::core {

namespace {
void checkSize(std::size_t count, wire::KeyPath& path, CoreError::Code code = CoreError::Code::dataCorrupted) {
    if (count <= BATCH_MAX) return;
    wire::KeyScope scope(path, std::string_view("commands"));
    path.fail(code, "a batch holds at most " + std::to_string(BATCH_MAX) + " mutations");
}
}  // namespace

BatchRequest::BatchRequest(std::vector<Mutation> list) {
    wire::KeyPath path;
    // Checked before the move, so a refused list never reaches commands.
    checkSize(list.size(), path);
    commands = std::move(list);
}

namespace wire {

BatchRequest Coder<BatchRequest>::read(const JSONValue& v, KeyPath& path) {
    const JSONObject* object = v.objectValue();
    if (!object) failType(path, "object", v);
    auto it = object->find("commands");
    // An explicit null counts as a missing key.
    if (it == object->end() || it->second.isNull()) {
        KeyScope scope(path, std::string_view("commands"));
        path.fail(CoreError::Code::missingKey, "required key is missing");
    }
    // Refuses an oversized array before any of its mutations is decoded. It must also run before
    // the scope below opens, as checkSize enters "commands" itself. A value that is no array is
    // left to the vector's reader.
    if (const JSONArray* array = it->second.arrayValue()) checkSize(array->size(), path);
    KeyScope scope(path, std::string_view("commands"));
    BatchRequest request;
    request.commands = Coder<std::vector<Mutation>>::read(it->second, path);
    return request;
}

JSONValue Coder<BatchRequest>::write(const BatchRequest& request) {
    KeyPath path;
    checkSize(request.commands.size(), path, CoreError::Code::encodingFailed);
    return JSONObject{{"commands", Coder<std::vector<Mutation>>::write(request.commands)}};
}

}  // namespace wire

}  // namespace quillmere::core
