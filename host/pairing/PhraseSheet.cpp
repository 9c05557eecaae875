/*
 * Builds the recovery phrase dialog and drives its stages. The constructor creates the widgets
 * once through build, then showStage sets texts, visibility and enabled state from the kind,
 * checking_ and submitting_, so it has to run again after either flag changes. For the verify kind
 * the main button goes through pressMain, which first reveals the two input fields and then calls
 * submit to await the verify callback. The other kinds have a single stage whose button calls
 * onDone_. The words and the code are drawn on screen, while an accessibility factory answers for
 * them with a fixed summary.
 */
#include "host/pairing/PhraseSheet.h"

#include "host/views/Views.h"

#include "core/documents/Overloaded.h"
#include "core/documents/SecureRandom.h"
#include "host/HostError.h"
#include "host/pairing/PhraseChange.h"
#include "host/pairing/QRCode.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace quillmere::host {

namespace {

// Borrows the palette's placeholder colour and returns the same label, so that it can wrap a
// creation.
QLabel* secondary(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

// Plain text is forced because a QLabel otherwise guesses the format and could render a text that
// looks like markup.
QLabel* plainLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// The words and the code are kept from accessibility: an assistive client of the session (and every
// other client of the same accessibility bus) would otherwise read each word label's text as its
// name. A widget carrying this property is seen as one element named by the property's text, with
// nothing inside it; whatever lies inside is blank, also when it is reached through an event.
constexpr const char* kSummaryProperty = "quillmereAccessibleSummary";

// Walks up from the object itself to the nearest marked widget. The test is whether the property
// exists, not whether its text is filled, so a mark with an empty text still counts.
const QWidget* summarised(QObject* object) {
    for (QObject* at = object; at; at = at->parent())
        if (at->isWidgetType() && at->property(kSummaryProperty).isValid()) return static_cast<QWidget*>(at);
    return nullptr;
}

// Serves both the marked widget and what lies inside it, told apart by the summary. The words grid
// gets its summary as name and the Graphic role; a word label within it gets an empty summary,
// hence no role, no name and the invisible state.
class SummaryAccessible final : public QAccessibleWidget {
public:
    SummaryAccessible(QWidget* widget, QString summary)
        : QAccessibleWidget(widget, summary.isEmpty() ? QAccessible::NoRole : QAccessible::Graphic),
          summary_(std::move(summary)) { }
    // Descriptions, values and the other text kinds come back empty too, so a word cannot leak
    // through one of them.
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? summary_ : QString(); }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    // Has to agree with childCount: with no children, nothing has an index.
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (summary_.isEmpty()) s.invisible = true;
        return s;
    }

private:
    QString summary_;
};

// Returning null for an unmarked object lets Qt go on to its other factories, so the title,
// buttons and fields keep their usual interfaces. Only the marked widget itself is given the
// property's text.
QAccessibleInterface* summaryFactory(const QString&, QObject* object) {
    const QWidget* root = summarised(object);
    if (!root) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    return new SummaryAccessible(widget, widget == root ? root->property(kSummaryProperty).toString() : QString());
}

// The static initialiser installs the factory once per process, at the first marked widget. Qt
// keeps the interface it has made for an object, so a mark set after a first query would not
// replace the ordinary one.
void summariseForAccessibility(QWidget* widget, const QString& summary) {
    static const bool installed = [] {
        QAccessible::installFactory(summaryFactory);
        return true;
    }();
    (void)installed;
    widget->setProperty(kSummaryProperty, summary);
}

// The code's white card with rounded corners.
class CodeFrame final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // White regardless of the palette, so the code keeps its light ground in a dark scheme.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

}  // namespace

// The order matters: build reads shown_ and origin_ and puts proof_ into the layout, and showStage
// uses the widgets that build creates.
PhraseSheet::PhraseSheet(RecoveryShown shown, QString origin, Verify verify, std::function<void()> onDone,
    platform::CaptureGuard& guard, QWidget* parent)
    : QDialog(parent), shown_(std::move(shown)), origin_(std::move(origin)), verify_(std::move(verify)),
      onDone_(std::move(onDone)) {
    setObjectName(QStringLiteral("phraseSheet"));
    setModal(true);
    proof_ = new CaptureProof(guard, this);
    build();
    showStage();
}

// The verify callback can stay empty because the changed kind has no button that leads to submit.
PhraseSheet* PhraseSheet::openDemo(const QUrl& origin, QWidget* parent) {
    RecoveryShown shown{core::randomLowercaseUUID(), splitWords(QString::fromLatin1(PhraseChange::demoPhrase)),
        RecoveryKinds::Changed{}};
    // Trailing slashes are dropped because recoveryLink adds its own: a base ending in two of them
    // loses both.
    QString base = origin.toString();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    auto* sheet = new PhraseSheet(std::move(shown), base, {}, {}, platform::CaptureGuard::system(), parent);
    // Set after construction since it needs the sheet's pointer. This works because the button's
    // handler looks at onDone_ when clicked, not when connected.
    sheet->onDone_ = [sheet] { sheet->close(); };
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
    return sheet;
}

// The words go after the #, in the fragment, which a browser does not send with its request.
QString PhraseSheet::recoveryLink(const QString& origin, const std::vector<std::string>& words) {
    QStringList parts;
    for (const auto& word : words) parts << QString::fromStdString(word);
    return origin + QStringLiteral("/pair/recover#") + parts.join(QLatin1Char('-'));
}

// " one  two " gives "one" and "two"; a blank text gives an empty list. Case is left alone and the
// number of words is not checked here.
std::vector<std::string> PhraseSheet::splitWords(const QString& text) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    std::vector<std::string> out;
    for (const auto& piece : text.split(space, Qt::SkipEmptyParts)) out.push_back(piece.toStdString());
    return out;
}

// The visit has to cover each kind, so adding one without its texts fails to compile. The stage
// matters for verify alone.
std::pair<QString, QString> PhraseSheet::texts(const RecoveryShown::Kind& kind, bool checking) {
    return std::visit(
        core::Overloaded{
            [](const RecoveryKinds::Show&) {
                return std::pair{QStringLiteral("Recovery phrase"),
                    QStringLiteral("These words open your board if you lose your devices. Anyone with "
                                   "them can read your board.")};
            },
            [](const RecoveryKinds::StartedOver&) {
                return std::pair{QStringLiteral("You've started over"),
                    QStringLiteral("Your other devices no longer open your board. Scan this code with "
                                   "Quillmere on your new iPhone, or type the words on any device.")};
            },
            [](const RecoveryKinds::Changed&) {
                return std::pair{QStringLiteral("Your new recovery phrase"),
                    QStringLiteral("Your old words no longer open your board. Write these down now. "
                                   "Your phone and browser switch to the new key by themselves.")};
            },
            [checking](const RecoveryKinds::Verify&) {
                if (!checking)
                    return std::pair{QStringLiteral("Save your new phrase"),
                        QStringLiteral("Write down these twelve words. Keep your current phrase until "
                                       "the change finishes.")};
                return std::pair{QStringLiteral("Check both saved phrases"),
                    QStringLiteral("Enter both phrases from your saved copies. This computer checks them locally.")};
            },
        },
        kind);
}

// Runs once. Both stages are created for each kind and showStage hides the one not in use; cancel_
// stays null and codeText_ differs by kind, so users of cancel_ must test it.
void PhraseSheet::build() {
    setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(proof_);

    title_ = plainLabel({}, "title", this);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    column->addWidget(title_);
    description_ = secondary(plainLabel({}, "description", this));
    description_->setWordWrap(true);
    column->addWidget(description_);

    // The words, and for every kind but verify the code, side by side above the caption.
    wordsStage_ = new QWidget(this);
    wordsStage_->setObjectName(QStringLiteral("wordsStage"));
    auto* stage = new QVBoxLayout(wordsStage_);
    stage->setContentsMargins(0, 0, 0, 0);
    stage->setSpacing(16);
    auto* row = new QHBoxLayout;
    row->setSpacing(20);
    row->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Marked before it has a parent, so no accessible view of it exists before the mark.
    auto* gridBox = new QWidget;
    gridBox->setObjectName(QStringLiteral("wordsGrid"));
    summariseForAccessibility(gridBox, QString::fromLatin1(wordsSummary));
    gridBox->setParent(wordsStage_);
    auto* grid = new QGridLayout(gridBox);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    QFont mono = font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    // The words run down the first column, then the second: index 7, the eighth word, lands in row
    // 1, column 1. There are always twelve cells. A shorter phrase leaves the last ones blank, and
    // words past the twelfth are not shown.
    for (int index = 0; index < 12; ++index) {
        const int r = index % 6;
        const int c = index / 6;
        auto* cell = new QWidget(gridBox);
        auto* cellRow = new QHBoxLayout(cell);
        cellRow->setContentsMargins(0, 0, 0, 0);
        cellRow->setSpacing(6);
        auto* number = secondary(plainLabel(QString::number(index + 1), "", cell));
        number->setObjectName(QStringLiteral("number%1").arg(index + 1));
        // A fixed width keeps the words aligned beside one-digit and two-digit numbers.
        number->setFixedWidth(18);
        number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont numberFont = mono;
        numberFont.setPointSizeF(number->font().pointSizeF() * 0.85);
        number->setFont(numberFont);
        const auto text = index < static_cast<int>(shown_.words.size())
            ? QString::fromStdString(shown_.words[static_cast<std::size_t>(index)])
            : QString();
        auto* word = plainLabel(text, "", cell);
        word->setObjectName(QStringLiteral("word%1").arg(index + 1));
        word->setFont(mono);
        cellRow->addWidget(number);
        cellRow->addWidget(word);
        cellRow->addStretch();
        grid->addWidget(cell, r, c, Qt::AlignLeft);
    }
    row->addWidget(gridBox, 0, Qt::AlignTop);
    // Verify gets no code, and codeText_ stays empty. The frame is marked before it gets its
    // parent, for the same reason as the grid.
    if (!shown_.isVerify()) {
        codeText_ = recoveryLink(origin_, shown_.words);
        auto* frame = new CodeFrame;
        frame->setObjectName(QStringLiteral("codeFrame"));
        summariseForAccessibility(frame, QString::fromLatin1(codeLabel));
        frame->setParent(wordsStage_);
        // The 8 px margins leave 134 by 134 px of the card for the code.
        frame->setFixedSize(150, 150);
        auto* padding = new QVBoxLayout(frame);
        padding->setContentsMargins(8, 8, 8, 8);
        // The label must be passed: without it QRCode puts its text, here the link with the words,
        // into its accessible name.
        auto* code = new QRCode(codeText_, QString::fromLatin1(codeLabel), frame);
        code->setObjectName(QStringLiteral("recoveryCode"));
        padding->addWidget(code);
        row->addWidget(frame, 0, Qt::AlignTop);
    }
    row->addStretch();
    stage->addLayout(row);
    auto* caption = secondary(plainLabel(QString::fromLatin1(captionText), "caption", wordsStage_));
    stage->addWidget(caption);
    column->addWidget(wordsStage_);

    // The second stage of verify: both saved phrases, and what went wrong last time.
    checkStage_ = new QWidget(this);
    checkStage_->setObjectName(QStringLiteral("checkStage"));
    auto* fields = new QVBoxLayout(checkStage_);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(8);
    current_ = new QLineEdit(checkStage_);
    current_->setObjectName(QStringLiteral("currentWords"));
    current_->setPlaceholderText(QStringLiteral("Current twelve words"));
    current_->setAccessibleName(current_->placeholderText());
    current_->setEchoMode(QLineEdit::Password);
    proposed_ = new QLineEdit(checkStage_);
    proposed_->setObjectName(QStringLiteral("newWords"));
    proposed_->setPlaceholderText(QStringLiteral("New twelve words"));
    proposed_->setAccessibleName(proposed_->placeholderText());
    proposed_->setEchoMode(QLineEdit::Password);
    error_ = plainLabel({}, "verificationError", checkStage_);
    error_->setWordWrap(true);
    // The red that reads as text on this appearance's window.
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, Views::errorColour());
    error_->setPalette(red);
    fields->addWidget(current_);
    fields->addWidget(proposed_);
    fields->addWidget(error_);
    column->addWidget(checkStage_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // Cancel and a successful check both end in onDone_, which takes no argument, so the callback
    // cannot tell them apart.
    if (shown_.isVerify()) {
        cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
        cancel_->setObjectName(QStringLiteral("cancelButton"));
        connect(cancel_, &QPushButton::clicked, this, [this] {
            if (onDone_) onDone_();
        });
        buttons->addWidget(cancel_);
        main_ = new QPushButton(this);
        main_->setObjectName(QStringLiteral("mainButton"));
        connect(main_, &QPushButton::clicked, this, &PhraseSheet::pressMain);
    } else {
        main_ = new QPushButton(QStringLiteral("Done"), this);
        main_->setObjectName(QStringLiteral("doneButton"));
        connect(main_, &QPushButton::clicked, this, [this] {
            if (onDone_) onDone_();
        });
    }
    // Return in either input field presses this button.
    main_->setDefault(true);
    main_->setAutoDefault(true);
    buttons->addWidget(main_);
    column->addLayout(buttons);
}

// Safe to repeat: it only derives the view from the current state. The error label is hidden while
// empty so that it takes no room, and adjustSize then fits the height to the visible stage.
void PhraseSheet::showStage() {
    const auto [title, description] = texts(shown_.kind, checking_);
    title_->setText(title);
    description_->setText(description);
    wordsStage_->setVisible(!checking_);
    checkStage_->setVisible(checking_);
    error_->setVisible(!error_->text().isEmpty());
    if (shown_.isVerify())
        main_->setText(checking_ ? QStringLiteral("Change Phrase") : QStringLiteral("I saved both phrases"));
    main_->setEnabled(!submitting_);
    if (cancel_) cancel_->setEnabled(!submitting_);
    adjustSize();
}

// QDialog sends Escape and a window close through here, so both are ignored during a check.
// onDone_ is not called on this path.
void PhraseSheet::reject() {
    if (!submitting_) QDialog::reject();
}

// The first press only switches stage; the sheet has no way back to the words. Later presses
// submit, unless a check is still running.
void PhraseSheet::pressMain() {
    if (submitting_) return;
    if (!checking_) {
        checking_ = true;
        showStage();
        current_->setFocus();
        return;
    }
    submit();
}

// pressMain does not await this. The task runs at once up to its first suspension, so submitting_
// is already set when the click handler returns and a second press is refused.
QCoro::Task<> PhraseSheet::submit() {
    // Becomes null if the sheet is deleted during the wait; it is tested before any member is used
    // again.
    QPointer<PhraseSheet> self(this);
    submitting_ = true;
    showStage();
    auto current = splitWords(current_->text());
    auto proposed = splitWords(proposed_->text());
    bool ok = false;
    QString failure = QString::fromLatin1(verifyFailedText);
    try {
        co_await verify_(std::move(current), std::move(proposed));
        ok = true;
    } catch (const HostError& e) {
        // Only startOverFailed brings its own message to the user. Other errors, of whatever type,
        // show the general text.
        if (e.code() == HostError::Code::startOverFailed) failure = QString::fromStdString(e.message());
    } catch (...) { }
    if (!self) co_return;
    error_->setText(ok ? QString() : failure);
    submitting_ = false;
    // Both fields are emptied after success and failure alike, so a retry means typing both
    // phrases again.
    current_->clear();
    proposed_->clear();
    showStage();
    // Last, because the callback may close or delete the sheet.
    if (ok && onDone_) onDone_();
}

}  // namespace quillmere::host
