#pragma once
// The state behind one clip card: the capture, the user's text and switches, the texts the card
// derives from the source, and the one "clip" command for the core. Two switches are remembered in
// the user defaults across cards. Main thread only; one model per shown card.
#include "core/documents/JSONValue.h"
#include "core/documents/Ulid.h"
#include "host/clip/ClipCapture.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace quillmere::host {

class ClipCardModel : public QObject {
    Q_OBJECT
public:
    ClipCardModel(ClipCapture capture, core::DefaultsStore& defaults, QObject* parent = nullptr);

    const ClipCapture& capture() const { return capture_; }

    const std::string& field() const { return field_; }
    void setField(std::string text);
    bool autoRun() const { return autoRun_; }
    // Stores the switch, remembers it, then adjusts the field to the new mode.
    void setAutoRun(bool on);
    bool merge() const { return merge_; }
    void setMerge(bool on);
    bool focusSelection() const { return focusSelection_; }
    void setFocusSelection(bool on);
    bool adding() const { return adding_; }
    // Only the controller turns adding back off (the clip could not be sent; the user may try again).
    void setAdding(bool on);

    std::string defaultPrompt() const;
    std::optional<std::string> siteName() const;
    std::optional<std::string> linkText() const;

    // Ignored while an add is under way; otherwise marks it under way and calls onAdd.
    void add();
    void cancel();

    core::JSONObject clipCommand(const std::string& id) const;

    std::function<void(ClipCardModel&)> onAdd;
    std::function<void()> onCancel;

    static constexpr const char* kAutoRunKey = "clip.autoRun";
    static constexpr const char* kMergeKey = "clip.merge";
    static constexpr const char* kLegacyAudioKey = "clip.audio";

signals:
    void changed();

private:
    bool selectionPresent() const;

    ClipCapture capture_;
    core::DefaultsStore& defaults_;
    std::string field_;
    bool autoRun_ = true;
    bool merge_ = true;
    bool focusSelection_ = false;
    bool adding_ = false;
    bool lastAutoRun_ = true;
};

}  // namespace quillmere::host
