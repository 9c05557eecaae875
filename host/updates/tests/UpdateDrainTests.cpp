// The reload's finished text in the locale's short time style.
#include "host/updates/UpdateDrain.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <gtest/gtest.h>

#include <chrono>

namespace quillmere::host {
namespace {

TEST(ReloadedAt, ShowsTheTimeOfDayInTheLocalesShortStyle) {
    const QDateTime local(QDate(2026, 12, 26), QTime(9, 5));
    const Date at{std::chrono::milliseconds(local.toMSecsSinceEpoch())};
    const auto us = UpdateDrain::reloadedAtText(at, QLocale(QLocale::English, QLocale::UnitedStates));
    // The locale data puts a narrow or plain space before "AM"; the rest is fixed.
    EXPECT_TRUE(us == "Reloaded at 9:05 AM" || us == "Reloaded at 9:05\u202fAM") << us;
    EXPECT_EQ(UpdateDrain::reloadedAtText(at, QLocale(QLocale::German, QLocale::Germany)), "Reloaded at 09:05");
}

}  // namespace
}  // namespace quillmere::host
