#include "host/settings/SettingsSplitController.h"

#include "host/shell/AppModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>

namespace quillmere::host {

namespace {
constexpr HostPane sidebarOrder[] = {
    HostPane::subscriptions, HostPane::general, HostPane::tools, HostPane::mac, HostPane::board, HostPane::account};
}

SettingsSplitController::SettingsSplitController(AppModel& model, HostNavigation& nav, QWidget* parent)
    : QWidget(parent), model_(model), nav_(nav) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    sidebar_ = new QListWidget(this);
    sidebar_->setFixedWidth(220);
    for (auto pane : sidebarOrder) {
        auto* item = new QListWidgetItem(paneTitle(pane), sidebar_);
        item->setData(Qt::UserRole, toString(pane));
    }
    detail_ = new QLabel(this);
    detail_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    detail_->setTextFormat(Qt::PlainText);
    detail_->setWordWrap(true);
    detail_->setMargin(24);
    layout->addWidget(sidebar_);
    layout->addWidget(detail_, 1);
    connect(sidebar_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (!item) return;
        if (auto pane = hostPaneFromString(item->data(Qt::UserRole).toString()); pane && *pane != nav_.pane())
            nav_.setPane(*pane);
    });
    connect(&nav_, &HostNavigation::paneChanged, this, &SettingsSplitController::showPane);
    connect(&model_, &AppModel::changed, this, [this] { showPane(nav_.pane()); });
    showPane(nav_.pane());
}

void SettingsSplitController::showPane(HostPane pane) {
    for (int i = 0; i < sidebar_->count(); ++i) {
        if (sidebar_->item(i)->data(Qt::UserRole).toString() == toString(pane) && sidebar_->currentRow() != i) {
            const QSignalBlocker block(sidebar_);
            sidebar_->setCurrentRow(i);
        }
    }
    QString status;
    const auto& core = model_.core().value;
    if (std::holds_alternative<CoreState::Running>(core))
        status = QStringLiteral("The agent is running a task.");
    else if (std::holds_alternative<CoreState::Idle>(core))
        status = QStringLiteral("The agent is ready for tasks.");
    else if (std::holds_alternative<CoreState::Starting>(core))
        status = QStringLiteral("The agent is starting…");
    else if (auto* a = std::get_if<CoreState::NeedsAttention>(&core))
        status = QString::fromStdString(a->message);
    else
        status = QStringLiteral("The agent is not running.");
    detail_->setText(paneTitle(pane) + QStringLiteral("\n\n") + status);
}

QString SettingsSplitController::detailText() const { return detail_->text(); }

}  // namespace quillmere::host
