/*
 * Turns names and dates into text for the settings screens. Provider names and dates go through
 * ICU with the default locale, and joinedNames() is a fixed English variant. Strings cross between
 * Qt and ICU as UTF-16 with explicit lengths.
 */
#include "host/settings/SettingsHost.h"

#include "core/documents/IcuZones.h"

#include <unicode/datefmt.h>
#include <unicode/listformatter.h>
#include <unicode/locid.h>

#include <chrono>
#include <memory>

namespace quillmere::host {

// Three names A, B and C give "A, B and C", two give "A and B", and an empty list gives an empty
// string.
QString joinedNames(const std::vector<QString>& names) {
    QString text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        text += names[i];
    }
    return text;
}

namespace {

QString localeList(const std::vector<QString>& names) {
    if (names.empty()) return {};
    std::vector<icu::UnicodeString> parts;
    parts.reserve(names.size());
    for (const auto& n : names)
        parts.emplace_back(reinterpret_cast<const char16_t*>(n.utf16()), static_cast<int32_t>(n.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> format(icu::ListFormatter::createInstance(icu::Locale::getDefault(), status));
    icu::UnicodeString out;
    // ICU functions return at once when status already holds a failure, so one check afterwards
    // covers both creating the formatter and formatting.
    if (U_SUCCESS(status) && format) format->format(parts.data(), static_cast<int32_t>(parts.size()), out, status);
    if (U_FAILURE(status) || !format) {
        // Without the locale's data the plain English form still reads right.
        QString text = names.front();
        for (std::size_t i = 1; i < names.size(); ++i)
            text += (i + 1 == names.size() ? QStringLiteral(" and ") : QStringLiteral(", ")) + names[i];
        return text;
    }
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

}  // namespace

QString joinedProviderNames(const std::vector<CLIKind>& kinds) {
    std::vector<QString> names;
    for (auto kind : kinds) names.push_back(QString::fromStdString(displayName(kind)));
    return localeList(names);
}

QString mediumDate(Date date) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
    // Without a formatter the result is an empty string, which callers must be ready to show.
    if (!format) return {};
    // The day comes from the system's zone database, not ICU's own zone rules.
    format->adoptTimeZone(core::Zones::icuDeviceZoneAt(ms).release());
    icu::UnicodeString text;
    format->format(static_cast<UDate>(ms), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace quillmere::host
