/*
 * Shows the computer's permission rows and the browser section, or a short note when there is
 * neither. Every change the model announces leads to one refresh, which compares what is on screen
 * with the model and replaces only the sections that no longer match. The column keeps a fixed
 * order: permissions, browser, note, then the stretch.
 */
#include "host/settings/MacPane.h"

#include "host/settings/FormRows.h"
#include "host/views/Views.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillmere::host {

QWidget* accessRow(
    QGroupBox* box, const QString& title, const QString& detail, bool granted, std::function<void()> ask) {
    QWidget* trailing = nullptr;
    if (granted) {
        auto* allowed = Views::captionLabel(QStringLiteral("Allowed"), nullptr);
        allowed->setObjectName(QStringLiteral("value"));
        trailing = allowed;
    } else {
        auto* allow = new QPushButton(QStringLiteral("Allow\u2026"));
        allow->setAccessibleName(QStringLiteral("Allow\u2026"));
        // The button is also the connection's context, so the moved callback goes away with it; an
        // empty callback makes the click do nothing.
        QObject::connect(allow, &QPushButton::clicked, allow, [ask = std::move(ask)] {
            if (ask) ask();
        });
        trailing = allow;
    }
    // A row not yet granted adds the hint to its detail, as in "Accessibility. Already on in
    // system settings? …".
    const QString second = granted ? detail
                                   : detail +
            QStringLiteral(
                ". Already on in system settings? Remove Quillmere with the minus button, then add it again.");
    return Form::row(box, title, second, trailing);
}

MacPane::MacPane(SettingsHost& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("mac-pane"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    // The stretch goes in first and the sections are inserted ahead of it, which keeps them at the
    // top.
    column_->addStretch(1);

    nothing_ = new QWidget(this);
    auto* nothingColumn = new QVBoxLayout(nothing_);
    nothingColumn->setContentsMargins(0, 0, 0, 0);
    nothingColumn->addStretch(1);
    auto* box = Form::section(nothingColumn);
    auto* text = Views::captionLabel(QStringLiteral("Nothing to set up here on this computer."), box);
    text->setObjectName(QStringLiteral("nothing-to-set-up"));
    text->setWordWrap(true);
    box->layout()->addWidget(text);
    column_->insertWidget(0, nothing_);

    // The string form is matched at run time, so renaming the slot would still compile but never
    // connect. The slot drops the QString, so any change refreshes the whole pane.
    connect(model_.changeNotifier(), SIGNAL(changed(QString)), this, SLOT(modelChanged()));
    // Comes last because refresh() places the browser section relative to the note and sets the
    // note's visibility.
    refresh();
}

void MacPane::modelChanged() { refresh(); }

void MacPane::refresh() {
    // The permissions, rebuilt only when what they show differs.
    const auto& computer = model_.computer();
    // Control allowed and screen not gives "1 0"; no computer gives an empty text, which differs
    // from any real pair and so removes the section.
    const QString facts =
        computer ? QStringLiteral("%1 %2").arg(computer->accessibility).arg(computer->screen) : QString();
    if (facts != permissionsFor_ || (computer && !permissions_)) {
        permissionsFor_ = facts;
        if (permissions_) {
            column_->removeWidget(permissions_);
            permissions_->hide();
            // Deletion waits for the event loop because a click on one of this section's own
            // buttons may lead here; hiding it keeps the old rows from showing meanwhile.
            permissions_->deleteLater();
            permissions_ = nullptr;
        }
        if (computer) {
            permissions_ = new QWidget(this);
            permissions_->setObjectName(QStringLiteral("permissions"));
            auto* sections = new QVBoxLayout(permissions_);
            sections->setContentsMargins(0, 0, 0, 0);
            sections->setSpacing(8);
            sections->addStretch(1);
            auto* box = Form::section(sections);
            // No privacy settings to open on this desktop: "Allow…" reads the helper's permissions again.
            auto ask = [this] { model_.refreshComputerUse(); };
            accessRow(
                box, QStringLiteral("Control apps"), QStringLiteral("Accessibility"), computer->accessibility, ask)
                ->setObjectName(QStringLiteral("access-control"));
            accessRow(box, QStringLiteral("See the screen"), QStringLiteral("Screen Recording"), computer->screen, ask)
                ->setObjectName(QStringLiteral("access-screen"));
            auto* footer = Form::footer(sections,
                computer->screen ? QStringLiteral("Lets your tasks see and use the apps on this computer. Turn it off "
                                                  "in Quillmere on the web or your iPhone, under Account, then Tools.")
                                 : QStringLiteral("After you allow the screen, your desktop may ask to quit and "
                                                  "reopen Quillmere."));
            footer->setWordWrap(true);
            column_->insertWidget(0, permissions_);
        }
    }

    // The browser section, with fresh values for every pairing.
    const auto& who = model_.identity();
    // True only with an identity present, which is what makes the reads of who-> below valid.
    const bool browser = model_.isTestOrvoHost() && who.has_value();
    // A section for the same host stays, along with whatever its controls hold; another host id or
    // the loss of the identity drops it.
    if (browser_ && (!browser || browser_->hostId() != who->hostId)) {
        auto* old = browser_.data();
        browser_.clear();
        column_->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    if (browser && !browser_) {
        browser_ = new BrowserSettings(model_, who->uid, who->hostId, this);
        // Inserting at the note's index puts it below the permissions, whether or not they are
        // there.
        column_->insertWidget(column_->indexOf(nothing_), browser_);
    }

    nothing_->setVisible(!computer && !browser);
}

}  // namespace quillmere::host
