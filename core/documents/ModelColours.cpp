/*
 * Holds the fixed colour table of the models, their listing order and the model chosen for each
 * chat agent. Each table is built on first use and handed out by reference, so the references stay
 * good until the program's statics are destroyed. pair looks a name up in the table from all.
 */
#include "core/documents/ModelColours.h"

namespace quillmere::core {

// Kept apart from the table because a std::map iterates by key, which would put "astra" first
// instead of "haiku". A new model needs an entry in both.
const std::vector<std::string>& ModelColours::order() {
    static const std::vector<std::string> names = {
        "haiku", "sonnet", "opus", "fable", "astra", "sol", "terra", "luna", "neon", "carbon", "hydrogen"};
    return names;
}

// Each row is the family, then the light tones, then the dark ones, with the six values in the
// member order of ModelTones. For "haiku", light.lead is 0x603767, light.on is 0xFFFFFF and
// dark.lead is 0xEAB5EE. In each row dark.secondary repeats light.pressedSecondary, 0x926A93 for
// "haiku", so a change to one may call for the other.
const std::map<std::string, ModelColourPair>& ModelColours::all() {
    // Function-local statics are initialised once, thread-safely, on first use.
    static const std::map<std::string, ModelColourPair> table = {
        {"haiku",
            {"claude", {0x603767, 0xA279A3, 0x512959, 0x926A93, 0xEDCEEA, 0xFFFFFF},
                {0xEAB5EE, 0x926A93, 0xD8A5DD, 0x825B83, 0xFFEBFB, 0x302131}}},
        {"sonnet",
            {"claude", {0x14487D, 0x6289B5, 0x003A6C, 0x527AA5, 0xC3D9F5, 0xFFFFFF},
                {0xA4C9FF, 0x527AA5, 0x8EB8F4, 0x426B95, 0xE9F1FF, 0x1B2636}}},
        {"opus",
            {"claude", {0x303D98, 0x817ECC, 0x202E8A, 0x726EBB, 0xD6D3FF, 0xFFFFFF},
                {0xBCC3FF, 0x726EBB, 0xA7B1FF, 0x635FAB, 0xF2EEFF, 0x222537}}},
        {"fable",
            {"claude", {0x523A7A, 0x8E7DB6, 0x442C6B, 0x7F6EA6, 0xDED1F6, 0xFFFFFF},
                {0xD5BBFF, 0x7F6EA6, 0xC5A9F2, 0x6F5F96, 0xF6EDFF, 0x2A2235}}},
        {"astra",
            {"openai", {0x594400, 0x998545, 0x483700, 0x887638, 0xFCF3DF, 0xFFFFFF},
                {0xE9C25B, 0x887638, 0xD7B24C, 0x79672B, 0xFFFBFF, 0x2E250C}}},
        {"sol",
            {"openai", {0x6E390F, 0xAC7C59, 0x5D2B02, 0x9B6D4B, 0xFFF1E9, 0xFFFFFF},
                {0xFFB688, 0x9B6D4B, 0xF1A572, 0x8A5F3D, 0xFFFBFF, 0x372112}}},
        {"terra",
            {"openai", {0x44492C, 0x868871, 0x373C20, 0x767962, 0xF6F3EC, 0xFFFFFF},
                {0xC5CAA4, 0x767962, 0xB4B994, 0x676A54, 0xFCFFDD, 0x242811}}},
        {"luna",
            {"openai", {0x474747, 0x868686, 0x393939, 0x777777, 0xF3F3F3, 0xFFFFFF},
                {0xC6C6C6, 0x777777, 0xB6B6B6, 0x686868, 0xFCFCFC, 0x2E250C}}},
        {"neon",
            {"gemini", {0x004F53, 0x009879, 0x004043, 0x00876B, 0x00C8A0, 0xFFFFFF},
                {0x00DCE5, 0x00876B, 0x00CAD2, 0x00765E, 0x22FFCE, 0x102A2B}}},
        {"carbon",
            {"gemini", {0x005323, 0x6E9200, 0x00431B, 0x618200, 0x91C000, 0xFFFFFF},
                {0x00E46E, 0x618200, 0x00D165, 0x557200, 0xBBF600, 0x192A1B}}},
        {"hydrogen",
            {"gemini", {0x005143, 0x009B41, 0x004136, 0x008A39, 0x00CC58, 0xFFFFFF},
                {0x00DFBC, 0x008A39, 0x00CDAD, 0x007931, 0x68FF89, 0x122A24}}},
    };
    return table;
}

// The values are row names of all; one that had no row there would get the "opus" colours from
// pair.
const std::map<std::string, std::string>& ModelColours::orvoChatModel() {
    static const std::map<std::string, std::string> map = {
        {"claude", "haiku"}, {"codex", "luna"}, {"antigravity", "hydrogen"}};
    return map;
}

const ModelColourPair& ModelColours::pair(const std::optional<std::string>& name) {
    const auto& table = all();
    auto it = table.find(name.value_or(""));
    // The fallback relies on the "opus" row: without it, at would throw std::out_of_range for
    // unknown names.
    return it != table.end() ? it->second : table.at("opus");
}

}  // namespace quillmere::core
