#include "host/settings/SetupRoot.h"

#include "host/pairing/PairScreen.h"
#include "host/pairing/UnpairedScreen.h"
#include "host/shell/AppModel.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quillmere::host {

namespace {
QWidget* notice(const QString& title, const QString& body, QWidget* parent, QPushButton** button = nullptr,
    const QString& buttonText = {}) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(48, 48, 48, 48);
    auto* heading = new QLabel(title, page);
    QFont big = heading->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    heading->setFont(big);
    auto* text = new QLabel(body, page);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);
    layout->addSpacing(12);
    layout->addWidget(text);
    if (button) {
        *button = new QPushButton(buttonText, page);
        layout->addSpacing(12);
        layout->addWidget(*button, 0, Qt::AlignLeft);
    }
    layout->addStretch();
    return page;
}
}  // namespace

SetupRoot::SetupRoot(AppModel& model, HostNavigation&, std::function<void()> finish, QWidget* parent)
    : QWidget(parent), model_(model), finish_(std::move(finish)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    steps_ = new QStackedWidget(this);
    layout->addWidget(steps_);
    pairing_ = new PairScreen(model_, steps_);
    unpaired_ = new UnpairedScreen(model_, steps_);
    misplaced_ = new MisplacedScreen(steps_);
    QPushButton* done = nullptr;
    checks_ = notice(QStringLiteral("Choose your AI subscriptions"),
        QStringLiteral("Quillmere runs your tasks with the AI command-line agents on this computer."), steps_, &done,
        QStringLiteral("Done"));
    connect(done, &QPushButton::clicked, this, [this] {
        if (finish_) finish_();
    });
    for (auto* page : {pairing_, unpaired_, misplaced_, checks_}) steps_->addWidget(page);
    connect(&model_, &AppModel::changed, this, [this](const QString& field) {
        if (field == QLatin1String("screen")) refresh();
    });
    refresh();
}

void SetupRoot::refresh() {
    switch (model_.screen()) {
    case Screen::pairing: steps_->setCurrentWidget(pairing_); break;
    case Screen::unpaired: steps_->setCurrentWidget(unpaired_); break;
    case Screen::misplaced: steps_->setCurrentWidget(misplaced_); break;
    case Screen::checks:
    case Screen::ready: steps_->setCurrentWidget(checks_); break;
    }
}

QString SetupRoot::step() const {
    auto* page = steps_->currentWidget();
    if (page == pairing_) return QStringLiteral("pairing");
    if (page == unpaired_) return QStringLiteral("unpaired");
    if (page == misplaced_) return QStringLiteral("misplaced");
    return QStringLiteral("checks");
}

}  // namespace quillmere::host
