// What the updater reads once an archive's signature has passed, and what it reads back of its own
// earlier run: tar's listing (only the unpack error is thrown; every name kept stays inside the
// folder), the manifest's version (a version named is named again when written back), and the
// swap's journal (every name kept stays inside its folder, and a plan read reads back whole).
#include "platform/updater/UpdateError.h"
#include "platform/updater/UpdateInstaller.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace quillmere::platform;
namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& name) {
    if (name.empty() || name.is_absolute()) return false;
    for (const auto& part : name)
        if (part == "..") return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    try {
        const auto listing = UpdateInstaller::readListing(text);
        bool manifest = false;
        for (const auto& name : listing.names) {
            if (!inside(name) || name.find('\n') != std::string::npos) std::abort();
            manifest = manifest || name == UpdateInstaller::manifestName;
        }
        if (manifest != listing.hasManifest) std::abort();
    } catch (const UpdateError& e) {
        if (e.code != UpdateError::Code::unpackFailed) std::abort();
    }

    if (const auto version = UpdateInstaller::manifestVersion(text)) {
        if (version->empty()) std::abort();
        const auto written = QJsonDocument(QJsonObject{{"version", QString::fromStdString(*version)}}).toJson();
        if (UpdateInstaller::manifestVersion(written.toStdString()) != version) std::abort();
    }

    if (const auto plan = UpdateInstaller::readJournal(QByteArray(text.data(), static_cast<qsizetype>(text.size())))) {
        for (const auto& folder : plan->folders)
            if (!inside(folder)) std::abort();
        for (const auto& file : plan->files)
            if (!inside(file.to) || !inside(file.staged)) std::abort();
        if (UpdateInstaller::readJournal(UpdateInstaller::journalBytes(*plan)) != plan) std::abort();
    }
    return 0;
}
