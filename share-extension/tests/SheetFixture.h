#pragma once
// A share box published by a "host" in a scratch data folder with an in-memory keychain, a sheet over
// it on a manual clock, and helpers that build what other programs hand the sheet.
#include "host/shares/MacShareBox.h"
#include "platform/clock/ManualClock.h"
#include "platform/images/QtImageCodec.h"
#include "platform/keychain/MemoryKeychain.h"
#include "share-extension/MacSheet.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>

namespace quillmere::share::test {

namespace fs = std::filesystem;

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "share_sheet_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

inline crypto::Bytes pngBytes(int width = 40, int height = 20) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return crypto::Bytes(data.begin(), data.end());
}

inline crypto::Bytes textBytes(std::string_view text) { return crypto::Bytes(text.begin(), text.end()); }

inline ShareAttachment offered(std::string type, crypto::Bytes data, std::optional<std::string> name = std::nullopt) {
    ShareAttachment a;
    a.types = {type};
    a.data.emplace(std::move(type), std::move(data));
    a.suggestedName = std::move(name);
    return a;
}

inline ShareAttachment address(std::string_view url) { return offered(ShareInput::urlType, textBytes(url)); }

inline ShareAttachment localFile(const fs::path& path) {
    ShareAttachment a;
    a.types = {ShareInput::urlType};
    a.file = path;
    return a;
}

class SheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        char pattern[] = "/tmp/share-sheet-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        data = pattern;
        place = {data, &keychain, std::string("G")};
        hostBox.emplace(host::MacShareBox::open(place, "u1", "H1", true));
        hostBox->writeActive();
        publish({{.id = "T1", .title = "Plan the trip"}, {.id = "T2", .title = "Read the contract"}});
    }
    void TearDown() override {
        sheet.reset();
        fs::remove_all(data);
    }

    void publish(const std::vector<core::ShareDestination>& tasks) { hostBox->writeTasks(tasks); }
    fs::path folder() const { return data / "group" / "release"; }
    void writeActive(const std::string& json) { std::ofstream(folder() / "active", std::ios::binary) << json; }
    fs::path writeFile(const std::string& name, const crypto::Bytes& bytes) {
        const fs::path path = data / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    // Small files, as a folder of many is shared.
    std::vector<fs::path> manyFiles(int count) {
        const fs::path many = data / "many";
        fs::create_directories(many);
        std::vector<fs::path> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(many / ("f" + std::to_string(i) + ".txt"));
            std::ofstream(out.back()) << "file " << i;
        }
        return out;
    }

    MacSheet& loaded(const ShareInput& input) {
        sheet = std::make_unique<MacSheet>(place, keyring, clock, codec);
        sheet->load(input);
        waitForReading(*sheet);
        return *sheet;
    }

    // The box opened (or failed to) once the keyring answered, and the answer taken up.
    void waitForReading(MacSheet& s) {
        QElapsedTimer waited;
        waited.start();
        while ((s.reading() || keyring.busy()) && keychain.held() == 0 && waited.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        ASSERT_FALSE(s.reading() && keychain.held() == 0) << "the box never opened";
    }

    // Save, and the filing on its worker run to its end.
    static void saveAndWait(MacSheet& s) {
        s.save();
        waitForFiling(s);
    }
    static void waitForFiling(MacSheet& s) {
        QElapsedTimer waited;
        waited.start();
        while (s.saving() && waited.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        ASSERT_FALSE(s.saving()) << "the filing did not end";
    }

    std::vector<work::ShareSpool::Record> records() const { return hostBox->spool().records(); }

    // Every byte under the box folder, for checks that a text went nowhere in the clear.
    std::string allBytes() const {
        std::string out;
        for (const auto& entry : fs::recursive_directory_iterator(data)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            out.append(std::istreambuf_iterator<char>(in), {});
        }
        return out;
    }

    fs::path data;
    platform::MemoryKeychain keychain;
    // The keyring's worker, as the program has one; it ends before the keychain goes.
    platform::KeychainQueue keyring{std::shared_ptr<platform::Keychain>(std::shared_ptr<void>(), &keychain)};
    host::ShareBoxPlace place;
    std::optional<host::MacShareBox> hostBox;
    platform::ManualClock clock;
    platform::QtImageCodec codec;
    std::unique_ptr<MacSheet> sheet;
};

}  // namespace quillmere::share::test
