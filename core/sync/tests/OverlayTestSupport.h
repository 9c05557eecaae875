/*
 * Builds the inputs of Overlay::project from short JSON texts and compares its output with JSON
 * that names only the members a test cares about. Tasks are decoded from creation defaults with
 * the given members laid over them, and pending steps are numbered by their place in the list, so
 * the order of the text is the order of the steps. Accessor results are dereferenced unchecked, so
 * a text must have the expected shape.
 */
#pragma once
// Task maps and pending lists written as JSON, and a subset match of a projection against JSON.
#include "core/documents/WireCoding.h"
#include "core/sync/Overlay.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::core::testsupport {

// A task document from the members given over the creation defaults at time 0.
inline TaskDoc taskFrom(const JSONObject& members) {
    JSONObject object = Overlay::creationDefaults(0);
    // Set before the given members, so a text may leave the title out, and a title it does give
    // replaces this one.
    object["title"] = "";
    for (const auto& [key, value] : members) object[key] = value;
    return JSONValue(object).decoded<TaskDoc>();
}

inline Overlay::TaskMap tasksFrom(std::string_view json) {
    Overlay::TaskMap out;
    const JSONValue all = readWireJSON(json);
    for (const auto& member : *all.arrayValue()) {
        TaskDoc doc = taskFrom(*member.objectValue());
        // The key is copied before the document is moved from, since a pair initialises its first
        // member first. A repeated id keeps the earlier document.
        out.emplace(doc.id, std::move(doc));
    }
    return out;
}

// Each element: {"verb", "args", "ts"}, optionally "acked" and "ack_at".
inline std::vector<PendingMutation> pendingFrom(std::string_view json) {
    std::vector<PendingMutation> out;
    int n = 0;
    const JSONValue all = readWireJSON(json);
    for (const auto& member : *all.arrayValue()) {
        // A braced list is evaluated left to right, so the counter is raised for the id before seq
        // reads it: the first element gets m1 and 1, the second m2 and 2.
        JSONObject m{{"id", "m" + std::to_string(++n)}, {"verb", *member.find("verb")},
            {"args", member.find("args") ? *member.find("args") : JSONValue(JSONObject{})},
            {"intent_ts", *member.find("ts")}, {"device_id", "dev"}, {"seq", n}};
        PendingMutation p{JSONValue(m).decoded<Mutation>(), std::nullopt, std::nullopt};
        if (const auto* acked = member.find("acked")) {
            const std::string& text = *acked->stringValue();
            p.acked = text == "applied" ? BatchItemStatus::applied
                : text == "superseded"  ? BatchItemStatus::superseded
                : text == "invalid"     ? BatchItemStatus::invalid
                                        : BatchItemStatus::unknown;
        }
        if (const auto* at = member.find("ack_at")) p.ackAt = at->intValue();
        out.push_back(std::move(p));
    }
    return out;
}

inline JSONObject objectOf(const TaskDoc& doc) { return *JSONValue::from(doc).objectValue(); }

// Every member of `expected` matches: null means absent or null, objects match member by member,
// anything else is equal.
inline ::testing::AssertionResult matches(const JSONValue& expected, const JSONValue* actual, const std::string& at) {
    if (expected.isNull()) {
        if (!actual || actual->isNull()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << at << ": expected absent, got " << writeWireJSON(*actual);
    }
    if (!actual) return ::testing::AssertionFailure() << at << ": missing, expected " << writeWireJSON(expected);
    if (const auto* list = expected.arrayValue(); list && actual->arrayValue()) {
        if (list->size() != actual->arrayValue()->size())
            return ::testing::AssertionFailure()
                << at << ": expected " << writeWireJSON(expected) << ", got " << writeWireJSON(*actual);
        for (std::size_t i = 0; i < list->size(); ++i)
            if (auto r = matches((*list)[i], &(*actual->arrayValue())[i], at + "[" + std::to_string(i) + "]"); !r)
                return r;
        return ::testing::AssertionSuccess();
    }
    if (const auto* object = expected.objectValue(); object && actual->objectValue()) {
        // Only expected members are looked up, so extra ones in the actual object pass. A key that
        // isn't there gives a null pointer, which the null case above accepts.
        for (const auto& [key, value] : *object)
            if (auto r = matches(value, actual->find(key), at + "." + key); !r) return r;
        return ::testing::AssertionSuccess();
    }
    if (expected == *actual) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << at << ": expected " << writeWireJSON(expected) << ", got "
                                         << writeWireJSON(*actual);
}

}  // namespace quillmere::core::testsupport
