#pragma once
// The clip capture's controller: receives the runtime's clip answers and starts captures. It has no
// hot keys and captures nothing; asking for a capture while the computer is not paired opens the
// window.

#include <QObject>
#include <QString>

#include <vector>

namespace quillmere::host {

class AppModel;
struct CoreEvent;

class ClipController : public QObject {
    Q_OBJECT
public:
    explicit ClipController(AppModel& model, QObject* parent = nullptr);
    void capture(bool region);
    // Takes the clip answers for the pending clip and ignores every other event.
    void handle(const CoreEvent& event);
    void demoCapture(const QString& imagePath);
    int answersSeen() const { return answers_; }

private:
    AppModel& model_;
    int answers_ = 0;
};

}  // namespace quillmere::host
