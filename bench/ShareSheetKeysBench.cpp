// One keystroke in the share sheet's note (a letter typed, then taken back), with the host's list
// at 500 tasks against the same with 2 tasks: the note leaves the task rows alone, so the list's
// length should not show in what a keystroke costs. The window is shown offscreen and its events
// (repaints, deferred deletions) are run after each keystroke, as the program would.
#include "bench/RatioReporter.h"
#include "host/shares/MacShareBox.h"
#include "platform/clock/ManualClock.h"
#include "platform/images/QtImageCodec.h"
#include "platform/keychain/KeychainQueue.h"
#include "platform/keychain/MemoryKeychain.h"
#include "share-extension/MacShareController.h"
#include "share-extension/MacSheet.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quillmere;
namespace fs = std::filesystem;

struct Rig {
    explicit Rig(int tasks) {
        char pattern[] = "/tmp/share-keys-bench-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        data = pattern;
        place = {data, &keychain, std::string("G")};
        const auto box = host::MacShareBox::open(place, "u1", "H1", true);
        box.writeActive();
        std::vector<core::ShareDestination> list;
        for (int i = 0; i < tasks; ++i)
            list.push_back({.id = "T" + std::to_string(i), .title = "Task number " + std::to_string(i)});
        box.writeTasks(list);
        sheet = std::make_unique<share::MacSheet>(place, keyring, clock, codec);
        window = std::make_unique<share::MacShareController>(*sheet, QUrl("https://quillmere.test"));
        window->show();
        share::ShareAttachment text;
        text.types = {"text/plain"};
        text.data.emplace("text/plain", crypto::Bytes{'n', 'o', 't', 'e'});
        sheet->load({.attachments = {text}});
        // The box opens once the keyring's worker has answered.
        while (sheet->reading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        note = window->findChild<QPlainTextEdit*>("share-note");
        if (!note || sheet->tasks().size() != static_cast<std::size_t>(tasks)) std::abort();
        note->setFocus();
        note->moveCursor(QTextCursor::End);
    }
    ~Rig() {
        window.reset();
        sheet.reset();
        fs::remove_all(data);
    }
    void press(Qt::Key key, const QString& text) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(note, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(note, &up);
        QCoreApplication::processEvents();
    }

    fs::path data;
    platform::MemoryKeychain keychain;
    platform::KeychainQueue keyring{std::shared_ptr<platform::Keychain>(std::shared_ptr<void>(), &keychain)};
    host::ShareBoxPlace place;
    platform::ManualClock clock;
    platform::QtImageCodec codec;
    std::unique_ptr<share::MacSheet> sheet;
    std::unique_ptr<share::MacShareController> window;
    QPlainTextEdit* note = nullptr;
};

void keystroke(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rig.press(Qt::Key_A, "a");
        rig.press(Qt::Key_Backspace, {});
    }
    if (rig.sheet->note() != "note") state.SkipWithError("the note did not come back");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::RegisterBenchmark("note_keystroke_tasks", keystroke)->Arg(2)->Arg(500)->Unit(benchmark::kMicrosecond);
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("note_keystroke_tasks/500", "note_keystroke_tasks/2");
    });
}
