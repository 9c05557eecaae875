/*
 * Turns the bytes of the tools file into JSON and back, and vets an edited tool. Reading goes
 * through parse; readFile turns its refusals into sentences for the user, while enabledServerNames
 * answers nothing instead. The lists come from the servers object alone, but writing takes the
 * whole top-level object, so a caller keeps unknown members by changing what readFile gave and
 * handing that back. Writing does not run the checks, so they have to come first. No state is kept
 * between calls, so overlapping read-change-write rounds must be put in order by the caller.
 */
#include "host/tools/ToolsFile.h"

#include "core/documents/JSONValue.h"
#include "core/sync/DurableFile.h"
#include "host/HostError.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <fcntl.h>
#include <system_error>

namespace quillmere::host::ToolsFile {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Thrown inside the parser's callback to stop at once, for excessive nesting and for a number that
// is not finite. It is caught in parse and never reaches a caller.
struct TooDeep { };

HostError failure(std::string sentence) { return HostError(HostError::Code::toolsFailed, std::move(sentence)); }

// Forwards to the real calls and notes whether the temporary file was opened, which tells the
// failures before any byte was written (the reason is shown) from those after it.
class WatchedOps final : public core::FileOps {
public:
    explicit WatchedOps(core::FileOps& inner) : inner_(inner) { }
    bool openedTemporary = false;

    int openFile(const char* path, int flags, mode_t mode) override {
        const int fd = inner_.openFile(path, flags, mode);
        // Only an open that may create a file counts; opening a folder to sync it carries no
        // O_CREAT and leaves the flag alone.
        if (fd >= 0 && (flags & O_CREAT) != 0) openedTemporary = true;
        return fd;
    }
    ssize_t writeSome(int fd, const void* data, std::size_t size) override { return inner_.writeSome(fd, data, size); }
    int syncFile(int fd) override { return inner_.syncFile(fd); }
    int closeFile(int fd) override { return inner_.closeFile(fd); }
    int renameFile(const char* from, const char* to) override { return inner_.renameFile(from, to); }
    int makeFolder(const char* path, mode_t mode) override { return inner_.makeFolder(path, mode); }
    int removeFile(const char* path) override { return inner_.removeFile(path); }
    int changeMode(const char* path, mode_t mode) override { return inner_.changeMode(path, mode); }

private:
    // Borrowed, so the wrapped calls must outlive this object; writeAtomically keeps it on the
    // stack for one write.
    core::FileOps& inner_;
};

// Matches a whole name or its last part after "_" or "-", in any case: "Session_Token" and
// "x-auth" match, while "monkey" does not, as no separator stands before "key".
bool isKeyWord(const QString& name) {
    static const std::array<QString, 7> words = {"key", "token", "secret", "apikey", "api_key", "access_token", "auth"};
    const QString lower = name.toLower();
    return std::any_of(words.begin(), words.end(),
        [&](const QString& word) { return lower == word || lower.endsWith("_" + word) || lower.endsWith("-" + word); });
}

}  // namespace

std::optional<json> parse(std::string_view bytes) {
    const json::parser_callback_t guard = [](int depth, json::parse_event_t event, json& parsed) {
        // The depth counts the containers already open, so the outermost has 0. With a limit of 2,
        // [[1]] would pass with depths 0 and 1, and [[[1]]] would be refused at depth 2.
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= core::kMaxJSONDepth)
            throw TooDeep{};
        // A number too large for a double would be written back as null: the file would not read the same.
        if (event == json::parse_event_t::value && parsed.is_number_float() && !std::isfinite(parsed.get<double>()))
            throw TooDeep{};
        return true;
    };
    try {
        // The last argument turns off the library's own exceptions, so bad syntax comes back as a
        // discarded value. What the callback throws still gets through, hence the catch below.
        json value = json::parse(bytes.begin(), bytes.end(), guard, false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

// The default json type keeps object keys in a sorted map, so equal content gives equal bytes.
// Throws a json exception when a string is not valid UTF-8.
std::string serialise(const json& value) {
    std::string text = value.dump(2);
    text += '\n';
    return text;
}

json readFile(const fs::path& file) {
    std::error_code ec;
    // The link itself is examined, not its target: a dangling link is not taken for a missing
    // file, which would read as an empty catalogue and could then be written over. Any other error
    // falls through to the read below, which reports it.
    const auto status = fs::symlink_status(file, ec);
    if (status.type() == fs::file_type::not_found) return json{{"servers", json::object()}};
    core::ReadProblem problem{};
    const auto bytes = core::readWholeFile(file, maxFileBytes, &problem);
    if (!bytes && problem == core::ReadProblem::tooLarge)
        throw failure("The tools file is not valid JSON. Open it to fix it.");
    if (!bytes) throw failure("Could not read the tools file.");
    auto top = parse(*bytes);
    if (!top) throw failure("The tools file is not valid JSON. Open it to fix it.");
    if (!top->is_object()) throw failure("The tools file is not readable. Open it to fix it.");
    return std::move(*top);
}

// The answer refers into `top` or to a shared empty object, so `top` must outlive its use.
const json& servers(const json& top) {
    static const json empty = json::object();
    const auto it = top.find("servers");
    return it != top.end() && it->is_object() ? *it : empty;
}

std::vector<ToolEntry> entries(const json& top) {
    std::vector<ToolEntry> tools;
    if (!top.is_object()) return tools;
    for (const auto& [name, entry] : servers(top).items())  // sorted by name
        if (entry.is_object()) tools.push_back(ToolEntry::fromJSON(name, entry));
    return tools;
}

std::optional<std::vector<std::string>> enabledServerNames(const fs::path& file) {
    const auto bytes = core::readWholeFile(file, maxFileBytes);
    if (!bytes) return std::nullopt;
    const auto top = parse(*bytes);
    if (!top || !top->is_object()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& [name, entry] : servers(*top).items()) {
        // Only a real boolean true switches a tool off; "disabled": "true" leaves it on. An entry
        // that is not an object is listed here too, although entries skips it.
        const bool off = entry.is_object() && entry.contains("disabled") && entry["disabled"].is_boolean() &&
            entry["disabled"].get<bool>();
        if (!off) names.push_back(name);
    }
    return names;
}

std::vector<ToolValue> values(const json* member) {
    std::vector<ToolValue> list;
    if (member == nullptr || !member->is_object()) return list;
    for (const auto& [key, text] : member->items()) list.push_back(ToolValue::fromFile(key, text));
    return list;
}

std::optional<std::string> checkName(
    const std::string& name, const std::set<std::string>& existing, const std::optional<std::string>& original) {
    if (name.empty()) return "Give the tool a name.";
    if (!isToolName(name)) return "Use lowercase letters, numbers, - and _ only.";
    // An unchanged name is in `existing` already, so it must pass before the duplicate test. With
    // tools a and b, editing a may keep "a" but not take "b". The spelling test comes earlier, so
    // a badly spelt name from a hand edit has to be changed on saving.
    if (original && *original == name) return std::nullopt;
    if (existing.contains(name)) return "There is already a tool called " + name + ".";
    return std::nullopt;
}

std::optional<std::string> checkAddress(const std::string& address) {
    const std::string text = trimBlanks(address);
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return "Enter a full web address, starting with https://.";
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        return "Put the sign-in in a header instead of the address.";
    const QString host = url.host();
    // Plain http is accepted for this computer only, where the traffic does not cross a network.
    const bool loopback = host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" && !loopback) return "Use an https:// address.";
    if (scheme != "https" && scheme != "http") return "Use an https:// address.";

    // The query as the address's parser reads it: a "?" inside the fragment starts no query. Its
    // encoded form keeps the item names as the user typed them.
    if (!url.hasQuery()) return std::nullopt;
    const std::string query = url.query(QUrl::FullyEncoded).toStdString();
    std::size_t start = 0;
    // For "a=1&token=x", 11 characters long, the rounds take "a=1" and "token=x"; start then
    // becomes 12 and the loop ends. An empty query makes one round and is skipped.
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const std::string item = query.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        // Without "=" the find gives npos and the whole item is the name, so a bare "token" is
        // caught as well.
        const std::string name = item.substr(0, item.find('='));
        if (isKeyWord(QUrl::fromPercentEncoding(QByteArray::fromStdString(name))))
            return "This address carries a key (" + name + "=). Remove it and add it as a header marked secret.";
    }
    return std::nullopt;
}

std::optional<std::string> check(
    const ToolEntry& entry, const std::set<std::string>& existing, const std::optional<std::string>& original) {
    if (auto message = checkName(entry.name, existing, original)) return message;
    // Only the list that belongs to the tool's kind is checked; values left in the other one do
    // not block a save.
    const auto& list = entry.kind == ToolEntry::Kind::web ? entry.headers : entry.environment;
    for (const auto& value : list) {
        if (!isValueKey(value.key)) return "\"" + value.key + "\" is not a valid name for a value.";
        // An empty text is allowed for a secret that has a stored reference, since its text is in
        // the store and need not be typed again.
        if (value.value.empty() && !(value.secret && value.storedRef)) return "Enter a value for " + value.key + ".";
    }
    std::set<std::string> keys;
    // Names are compared exactly, so two that differ only in case both pass.
    for (const auto& value : list)
        if (!keys.insert(value.key).second) return "Each value needs its own name.";
    if (entry.kind == ToolEntry::Kind::web) return checkAddress(entry.url);
    if (trimBlanks(entry.command).empty()) return "Enter the command to run.";
    return std::nullopt;
}

std::string fileBytes(json top) {
    // A comment already in the file is kept, even if someone has reworded it.
    if (!top.contains("_comment")) top["_comment"] = kComment;
    try {
        return serialise(top);
    } catch (const json::exception&) {
        throw failure("Could not save the tools file.");
    }
}

void writeFile(json top, const fs::path& file, core::FileOps& ops) {
    // The bytes are complete before the write starts, so an object that cannot be serialised
    // leaves the disk untouched.
    writeAtomically(fileBytes(std::move(top)), file, ops);
}

void writeFile(json top, const fs::path& file) { writeFile(std::move(top), file, core::FileOps::system()); }

void writeAtomically(std::string_view bytes, const fs::path& file, core::FileOps& ops) {
    WatchedOps watched(ops);
    try {
        core::writeFileDurably(file, bytes, watched);
    } catch (const std::system_error& error) {
        // Until the temporary file is open the cause is usually something the user can act on,
        // such as a folder without write permission, so the system's reason is added.
        if (!watched.openedTemporary) throw failure("Could not save the tools file (" + error.code().message() + ").");
        throw failure("Could not save the tools file.");
    }
}

}  // namespace quillmere::host::ToolsFile
