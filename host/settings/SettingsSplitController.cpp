/*
 * Lays out the settings window as a fixed-width list of panes beside the page of the current pane,
 * with both halves tied to one HostNavigation. A click changes the list's selection,
 * selectionChanged() turns the chosen item back into a pane and hands it to the navigation, and
 * the navigation's paneChanged signal leads the sidebar to refresh and the detail side to build a
 * new page. The settings model reaches the sidebar by its own change signal. Both signals end in
 * SidebarList::refresh(), which works out badges, account text, hidden rows and selection afresh.
 */
#include "host/settings/SettingsSplitController.h"

#include "host/settings/SettingsPage.h"
#include "host/views/Views.h"
#include "platform/images/SystemSymbols.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmere::host {

namespace {
constexpr int sidebarWidth = 220;
// Holds the pane's toString() text on each item. item() finds rows by it and selectionChanged()
// converts it back, so an item without it could be neither found nor chosen.
constexpr int paneRole = Qt::UserRole;
// The room above a row that starts the second section, in points.
constexpr int gapRole = Qt::UserRole + 1;
constexpr int sectionGap = 8;
// This is the order of the rows below the account row. The first entry also receives the section
// gap, so reordering moves the gap along with it.
constexpr HostPane rowPanes[] = {
    HostPane::subscriptions, HostPane::general, HostPane::tools, HostPane::mac, HostPane::board};

// The gap between the sections belongs to the row below it (a list item of its own would be read
// out as an empty entry); its selection is drawn below the gap.
class SectionGapDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem below(option);
        // The account item never sets gapRole; its missing value converts to 0, so that row is
        // painted in its full rectangle.
        below.rect.adjust(0, index.data(gapRole).toInt(), 0, 0);
        QStyledItemDelegate::paint(painter, below, index);
    }
};
}  // namespace

SidebarIcon::SidebarIcon(std::string_view symbol, const QColor& tint, QWidget* parent) : QLabel(parent) {
    constexpr int side = 22;
    const qreal scale = 2;
    // The tile is 44 by 44 pixels with a ratio of 2, so everything painted below uses coordinates
    // from 0 to 22. The ratio has to be set before the painter opens on the pixmap.
    QPixmap tile(side * scale, side * scale);
    tile.setDevicePixelRatio(scale);
    tile.fill(Qt::transparent);
    {
        // The enclosing block ends the painter before the pixmap is handed to setPixmap().
        QPainter p(&tile);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 0, side);
        gradient.setColorAt(0, tint.lighter(118));
        gradient.setColorAt(1, tint);
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(0, 0, side, side), 6, 6);
        p.fillPath(rounded, gradient);
        // The glyph is requested at 26 pixels and drawn into a 13-point square, which matches the
        // doubled scale. The offset of 4.5 centres it: (22 - 13) / 2.
        const QPixmap glyph = platform::SystemSymbols::drawn(symbol, 13 * scale, Qt::white);
        p.drawPixmap(QRectF(4.5, 4.5, 13, 13), glyph, glyph.rect());
    }
    setPixmap(tile);
    setFixedSize(side, side);
    // The length is passed along because a string_view need not end in a null character.
    setProperty("symbol", QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
    // The row's title names the pane; the tile adds nothing to read out.
    setAccessibleName(QString());
}

AccountRow::AccountRow(SettingsHost& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("pane-account"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(6, 4, 6, 4);
    line->setSpacing(10);
    auto* symbol = Views::symbolLabel("person.crop.circle.fill", 30, this);
    line->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    title_ = new Views::MiddleElidedLabel(QString(), this);
    title_->setObjectName(QStringLiteral("account-title"));
    // The status wraps rather than lose its end: it may be the one thing the user has to do.
    subtitle_ = Views::captionLabel(QString(), this);
    subtitle_->setObjectName(QStringLiteral("account-status"));
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    line->addLayout(texts, 1);
    refresh();
}

QString AccountRow::title() const {
    const auto& who = model_.identity();
    return who && who->email ? QString::fromStdString(*who->email) : QStringLiteral("Not paired");
}

QString AccountRow::subtitle() const {
    return model_.identity() ? QString::fromStdString(model_.statusLine()) : QStringLiteral("Pair this computer");
}

// Rereads both texts from the model. SidebarList::refresh() copies the accessible name set here
// onto the list item, so it has to call this first.
void AccountRow::refresh() {
    const QString t = title(), s = subtitle();
    // One line each; a long address loses its middle, and only when the row has no room for it.
    title_->setFullText(t);
    subtitle_->setText(s);
    setAccessibleName(t + QStringLiteral(", ") + s);
}

SidebarRow::SidebarRow(HostPane pane, QWidget* parent, int gapAbove) : QWidget(parent) {
    setObjectName(QStringLiteral("pane-") + toString(pane));
    setAccessibleName(paneTitle(pane));
    auto* line = new QHBoxLayout(this);
    // The gap is added to the top margin only, and the item's size hint grows by the same amount,
    // so the icon and title stay centred in the lower 30 points.
    line->setContentsMargins(6, 3 + gapAbove, 6, 3);
    line->setSpacing(8);
    line->addWidget(new SidebarIcon(paneSymbol(pane), paneTint(pane), this));
    line->addWidget(Views::plainLabel(paneTitle(pane), this));
    line->addStretch(1);
    mark_ = new QLabel(this);
    mark_->setObjectName(QStringLiteral("attention"));
    mark_->setPixmap(platform::SystemSymbols::drawn("exclamationmark.circle.fill", 16, QColor(0xff, 0x95, 0x00)));
    mark_->setProperty("symbol", QStringLiteral("exclamationmark.circle.fill"));
    mark_->setAccessibleName(QStringLiteral("Needs attention"));
    mark_->hide();
    line->addWidget(mark_);
}

void SidebarRow::setBadge(bool badge) {
    // The flag is kept apart from the label because isVisible() would also be false while a parent
    // widget is hidden.
    badge_ = badge;
    mark_->setVisible(badge);
}

SidebarList::SidebarList(SettingsHost& model, HostNavigation& nav, QWidget* parent)
    : QWidget(parent), model_(model), nav_(nav) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("sidebar"));
    list_->setAccessibleName(QStringLiteral("sidebar"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSpacing(1);
    // A view does not take ownership of its delegate, so the list is made its parent.
    list_->setItemDelegate(new SectionGapDelegate(list_));
    layout->addWidget(list_);

    // Constructing an item with the list as parent appends it, so the order of creation is the
    // order on screen.
    auto* accountItem = new QListWidgetItem(list_);
    accountItem->setData(paneRole, toString(HostPane::account));
    account_ = new AccountRow(model_, list_);
    accountItem->setSizeHint(QSize(sidebarWidth - 8, 50));
    list_->setItemWidget(accountItem, account_);
    // The second section of rows starts after a small gap.
    for (auto pane : rowPanes) {
        auto* it = new QListWidgetItem(list_);
        // The subscriptions row gets a gap of 8 and a height of 38; the other rows of this loop
        // get 0 and 30.
        const int gap = pane == rowPanes[0] ? sectionGap : 0;
        it->setData(paneRole, toString(pane));
        it->setData(gapRole, gap);
        // Read out by assistive tools: the row's own widgets are not part of the list's items.
        it->setData(Qt::AccessibleTextRole, paneTitle(pane));
        it->setSizeHint(QSize(sidebarWidth - 8, 30 + gap));
        list_->setItemWidget(it, new SidebarRow(pane, list_, gap));
    }
    connect(list_, &QListWidget::itemSelectionChanged, this, &SidebarList::selectionChanged);
    connect(&nav_, &HostNavigation::paneChanged, this, [this] { refresh(); });
    // This form of connect matches names at run time, so modelChanged() must remain a declared
    // slot. It takes no argument, which lets it drop the signal's string.
    connect(model_.changeNotifier(), SIGNAL(changed(QString)), this, SLOT(modelChanged()));
    refresh();
}

void SidebarList::modelChanged() { refresh(); }

QListWidgetItem* SidebarList::item(HostPane pane) const {
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->data(paneRole).toString() == toString(pane)) return list_->item(i);
    return nullptr;
}

// Gives null for a hidden row, and also for the account pane, whose widget is an AccountRow and
// fails the cast.
SidebarRow* SidebarList::row(HostPane pane) const {
    auto* it = item(pane);
    return it && !it->isHidden() ? dynamic_cast<SidebarRow*>(list_->itemWidget(it)) : nullptr;
}

std::vector<HostPane> SidebarList::listedPanes() const {
    std::vector<HostPane> out;
    for (auto pane : rowPanes)
        if (auto* it = item(pane); it && !it->isHidden()) out.push_back(pane);
    return out;
}

// Only the subscriptions row can carry the mark, and only with an identity present. Either a
// missing subscription or a single provider flow in the attention state is enough.
bool SidebarList::badge(HostPane pane, const SettingsHost& model) {
    if (pane != HostPane::subscriptions || !model.identity()) return false;
    if (model.needsSubscription()) return true;
    for (auto kind : {CLIKind::claude, CLIKind::codex, CLIKind::antigravity})
        if (model.flowFor(kind).overall == ProviderFlow::Overall::attention) return true;
    return false;
}

void SidebarList::refresh() {
    // Without the blocker, the selection calls below would emit itemSelectionChanged and re-enter
    // selectionChanged() in the middle of the refresh.
    const QSignalBlocker quiet(list_);
    auto* board = item(HostPane::board);
    board->setHidden(!model_.identity());
    list_->itemWidget(board)->setVisible(!board->isHidden());
    for (auto pane : rowPanes)
        if (auto* r = dynamic_cast<SidebarRow*>(list_->itemWidget(item(pane)))) r->setBadge(badge(pane, model_));
    account_->refresh();
    auto* accountItem = item(HostPane::account);
    accountItem->setData(Qt::AccessibleTextRole, account_->accessibleName());
    // As high as its wrapped status needs, never lower than one line of each.
    const int rowWidth = sidebarWidth - 8;
    const int needed = account_->layout()->hasHeightForWidth() ? account_->layout()->totalHeightForWidth(rowWidth)
                                                               : account_->sizeHint().height();
    // A needed height of 66 is used as it is, while 40 is raised to 50.
    accountItem->setSizeHint(QSize(sidebarWidth - 8, std::max(50, needed)));
    auto* selected = item(nav_.pane());
    // The board row is hidden without an identity. If the navigation still stands on it, the list
    // shows no selection and the navigation itself is left unchanged.
    if (selected && !selected->isHidden()) {
        list_->setCurrentItem(selected);
        selected->setSelected(true);
    } else {
        list_->clearSelection();
    }
}

void SidebarList::selectionChanged() {
    const auto chosen = list_->selectedItems();
    if (chosen.isEmpty()) {
        // Nothing selected (a click into the empty part): the pane stays as it is.
        refresh();
        return;
    }
    // Text that names no pane gives an empty optional, and the navigation then stays where it is.
    if (auto pane = hostPaneFromString(chosen.front()->data(paneRole).toString())) nav_.setPane(*pane);
}

SettingsDetail::SettingsDetail(SettingsHost& model, HostNavigation& nav, UpdateControl* updater, QWidget* parent)
    : QWidget(parent), model_(model), updater_(updater) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&nav, &HostNavigation::paneChanged, this, &SettingsDetail::showPane);
    // The signal only reports later changes, so the first page is built by hand.
    showPane(nav.pane());
}

void SettingsDetail::showPane(HostPane pane) {
    // Choosing the pane already shown keeps its page, and with it whatever state the page holds.
    if (page_ && page_->pane() == pane) return;
    if (page_) {
        // The previous page goes with its own state; it is deleted once the event that chose
        // the new pane has returned.
        page_->hide();
        // The old page lives on until its deferred deletion, so it leaves the layout now and does
        // not share the space with the new one.
        layout()->removeWidget(page_);
        page_->deleteLater();
    }
    page_ = new SettingsPage(
        pane, model_, updater_, [this] { model_.pairAgain(); }, this);
    layout()->addWidget(page_);
}

bool SettingsSplitController::focusNextPrevChild(bool next) { return Views::focusInReadingOrder(*this, next); }

SettingsSplitController::SettingsSplitController(
    SettingsHost& model, HostNavigation& nav, UpdateControl* updater, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("settings"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    sidebar_ = new SidebarList(model, nav, this);
    sidebar_->setFixedWidth(sidebarWidth);
    detail_ = new SettingsDetail(model, nav, updater, this);
    layout->addWidget(sidebar_);
    layout->addWidget(detail_, 1);
}

}  // namespace quillmere::host
