/*
 * Checks the state behind a clip card and the JSON command built from it. A model is constructed
 * from a capture and a defaults store, and it reads its stored switches at that moment, so the
 * tests fill the store first. From then on the automatic-run switch decides what the text field
 * proposes and whether the command carries a text or a title. Adding and cancelling leave the
 * model through callbacks, with a flag that blocks a second add until it is reset.
 */
#include "core/documents/JSONValue.h"
#include "core/documents/MemoryDefaults.h"
#include "host/clip/ClipCardModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmere::host {
namespace {

// A capture with the optional parts these tests vary filled in; they reset single members to see
// what the model leaves out. The page text length is not part of the command.
ClipCapture sampleCapture() {
    ClipCapture capture;
    capture.source = ClipSource{.app = "Firefox",
        .bundleId = "firefox",
        .windowTitle = "Notes - Firefox",
        .url = "https://www.example.com/docs/",
        .pageTitle = "Notes",
        .selection = "two words",
        .kind = "window"};
    capture.interimTitle = "Notes";
    capture.dir = "/c/ID";
    capture.screenshotPath = "/c/ID/screenshot.png";
    capture.previewPath = "/c/ID/preview.jpg";
    capture.pageTextPath = "/c/ID/page-text.txt";
    capture.pageTextChars = 120;
    return capture;
}

// Missing switches count as on. With automatic running on, the field starts empty instead of
// proposing the title, and the constructor removes the stored audio key.
TEST(ClipCardModel, WithoutDefaultsRunsAndMergesAndForgetsTheAudioKey) {
    core::MemoryDefaults defaults;
    defaults.setValue("clip.audio", true);
    ClipCardModel model(sampleCapture(), defaults);
    EXPECT_TRUE(model.autoRun());
    EXPECT_TRUE(model.merge());
    EXPECT_TRUE(model.focusSelection());
    EXPECT_FALSE(model.adding());
    EXPECT_EQ(model.field(), "");
    // The prompt follows the selection switch; with it off, the same empty field yields "Summarize
    // it on the canvas" in the golden cases below.
    EXPECT_EQ(model.defaultPrompt(), "Summarize what I selected");
    EXPECT_FALSE(defaults.valueForKey("clip.audio").has_value());
}

// Values are not converted: neither the string nor the number 0 turns a switch off, only a stored
// boolean false does.
TEST(ClipCardModel, StoredSwitchesThatAreNotBoolsReadAsOn) {
    core::MemoryDefaults defaults;
    defaults.setValue("clip.autoRun", "no");
    defaults.setValue("clip.merge", 0);
    ClipCardModel model(sampleCapture(), defaults);
    EXPECT_TRUE(model.autoRun());
    EXPECT_TRUE(model.merge());
}

TEST(ClipCardModel, SwitchingLetAIDoItClearsAndRestoresTheProposedTitle) {
    core::MemoryDefaults defaults;
    defaults.setValue("clip.autoRun", false);
    ClipCardModel model(sampleCapture(), defaults);
    EXPECT_EQ(model.field(), "Notes");

    // The field is cleared because it still holds exactly the proposed title.
    model.setAutoRun(true);
    EXPECT_EQ(model.field(), "");
    // Each switch is written to the store as soon as it changes, as a real boolean, so that the
    // next model can read it back.
    EXPECT_EQ(defaults.valueForKey("clip.autoRun"), core::JSONValue(true));
    model.setAutoRun(false);
    EXPECT_EQ(model.field(), "Notes");
    EXPECT_EQ(defaults.valueForKey("clip.autoRun"), core::JSONValue(false));

    model.setMerge(false);
    EXPECT_EQ(defaults.valueForKey("clip.merge"), core::JSONValue(false));
}

// Switching on clears the field only if it equals the title; switching off fills it only if it is
// blank. Blank is narrower here than in clipCommand, which also trims line breaks: a lone "\n"
// survives the switch but is sent as the title "Notes".
TEST(ClipCardModel, SwitchingLeavesTextTheUserTyped) {
    struct Case {
        bool startOn;
        std::string typed;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {true, "Plan the trip", "Plan the trip"},  // typed with the switch on, kept when it goes off
        {false, "Notes!", "Notes!"},               // one character away from the title, kept when it goes on
        {true, " \t ", "Notes"},                   // spaces and tabs count as empty
        {true, "\n", "\n"},                        // a line break is text here
    };
    for (const Case& c : cases) {
        core::MemoryDefaults defaults;
        defaults.setValue("clip.autoRun", c.startOn);
        ClipCardModel model(sampleCapture(), defaults);
        model.setField(c.typed);
        model.setAutoRun(!c.startOn);
        EXPECT_EQ(model.field(), c.expected) << c.typed;
    }
}

// The switch is on already and the field happens to equal the title, so a setter that did not stop
// at an unchanged value would wipe the text.
TEST(ClipCardModel, SettingTheSameValueAgainChangesNothing) {
    core::MemoryDefaults defaults;
    ClipCardModel model(sampleCapture(), defaults);
    model.setField("Notes");
    model.setAutoRun(true);
    EXPECT_EQ(model.field(), "Notes");
}

TEST(ClipCardModel, ReturnTwiceAddsOnce) {
    core::MemoryDefaults defaults;
    ClipCardModel model(sampleCapture(), defaults);
    // The flag is raised even with no callback to call, so it has to be lowered before the counted
    // part begins.
    model.add();  // before the callbacks are set only adding changes
    EXPECT_TRUE(model.adding());
    model.setAdding(false);

    int adds = 0;
    int cancels = 0;
    model.onAdd = [&](ClipCardModel& added) {
        EXPECT_EQ(&added, &model);
        ++adds;
    };
    model.add();
    // Stopped by the flag that the previous call left up; the callback here does not lower it.
    model.add();
    EXPECT_EQ(adds, 1);
    model.setAdding(false);  // the controller could not send it; the user may try again
    model.add();
    EXPECT_EQ(adds, 2);

    // Without a callback this does nothing, and it does not block the later cancel, which is
    // counted once.
    model.cancel();
    model.onCancel = [&] { ++cancels; };
    model.cancel();
    EXPECT_EQ(cancels, 1);
}

TEST(ClipCardModel, SiteNameAndLinkText) {
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> site;
        std::optional<std::string> link;
    };
    const std::vector<Case> cases = {
        {"https://www.example.com/", "example.com", "example.com"},
        {"https://example.com/a/b/c/d/e/f/g/h#top", "example.com", "example.com/\u2026/d/e/f/g/h#top"},
        {"https://www.example.com/docs/", "example.com", "example.com/\u2026docs"},
        {"https://news.example.org/caf%C3%A9", "news.example.org", "news.example.org/\u2026caf\u00e9"},
        {"notes.txt", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        ClipCapture capture = sampleCapture();
        capture.source.url = c.url;
        core::MemoryDefaults defaults;
        ClipCardModel model(capture, defaults);
        EXPECT_EQ(model.siteName(), c.site) << c.url.value_or("(none)");
        EXPECT_EQ(model.linkText(), c.link) << c.url.value_or("(none)");
    }
}

// Compares whole strings, so key order and left-out keys count too. Keys come out sorted, and
// absent values are dropped rather than written as null. Only a running clip carries merge and
// text; one that is merely named carries title instead.
TEST(ClipCardModel, ClipCommandGolden) {
    const std::string fullSource =
        R"("source":{"app":"Firefox","bundle_id":"firefox","kind":"window","page_title":"Notes",)"
        R"("selection":"two words","url":"https://www.example.com/docs/","window_title":"Notes - Firefox"})";
    // What the source becomes with the chip off: the selection is left out although the capture
    // still has it.
    const std::string sourceWithoutSelection =
        R"("source":{"app":"Firefox","bundle_id":"firefox","kind":"window","page_title":"Notes",)"
        R"("url":"https://www.example.com/docs/","window_title":"Notes - Firefox"})";
    struct Case {
        const char* name;
        bool autoRun;
        bool merge;
        // Whether the selection is to be used, passed to setFocusSelection.
        bool chip;
        bool preview;
        bool pageText;
        bool screenshot;
        std::string field;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"run, chip on, everything", true, true, true, true, true, true, "",
            R"({"auto_run":true,"cmd":"clip","id":"ID","interim_title":"Notes","merge":true,)"
            R"("page_text_path":"/c/ID/page-text.txt",)"
            R"("screenshot":{"path":"/c/ID/screenshot.png","preview_path":"/c/ID/preview.jpg"},)" +
                fullSource + R"(,"text":"Summarize what I selected"})"},
        {"run, chip off, no preview, no page text", true, false, false, false, false, true, "",
            R"({"auto_run":true,"cmd":"clip","id":"ID","interim_title":"Notes","merge":false,)"
            R"("screenshot":{"path":"/c/ID/screenshot.png"},)" +
                sourceWithoutSelection + R"(,"text":"Summarize it on the canvas"})"},
        {"run with an instruction", true, true, true, false, false, false, "  Compare prices\n",
            R"({"auto_run":true,"cmd":"clip","id":"ID","interim_title":"Notes","merge":true,)" + fullSource +
                R"(,"text":"Compare prices"})"},
        {"name it, typed", false, true, true, true, false, true, " My task \n",
            R"({"auto_run":false,"cmd":"clip","id":"ID","interim_title":"Notes",)"
            R"("screenshot":{"path":"/c/ID/screenshot.png","preview_path":"/c/ID/preview.jpg"},)" +
                fullSource + R"(,"title":"My task"})"},
        {"name it, only a line break, no screenshot", false, true, false, false, true, false, "\n",
            R"({"auto_run":false,"cmd":"clip","id":"ID","interim_title":"Notes",)"
            R"("page_text_path":"/c/ID/page-text.txt",)" +
                sourceWithoutSelection + R"(,"title":"Notes"})"},
    };
    for (const Case& c : cases) {
        ClipCapture capture = sampleCapture();
        if (!c.preview) capture.previewPath.reset();
        if (!c.pageText) capture.pageTextPath.reset();
        // The preview path is written inside the screenshot object, so a case without a screenshot
        // drops both.
        if (!c.screenshot) {
            capture.screenshotPath.reset();
            capture.previewPath.reset();
        }
        core::MemoryDefaults defaults;
        // Has to precede the model, which takes its starting switches from the store.
        defaults.setValue("clip.autoRun", c.autoRun);
        defaults.setValue("clip.merge", c.merge);
        ClipCardModel model(capture, defaults);
        model.setFocusSelection(c.chip);
        // Replaces whatever the constructor proposed; with automatic running off that was "Notes".
        model.setField(c.field);
        // The id in the command is the argument given here, not something read from the capture's
        // folder.
        EXPECT_EQ(core::writeWireJSON(model.clipCommand("ID")), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quillmere::host
