// The board pane over the application model: the encrypt command on the runtime's channel, and
// the synchronizing store that is not there.
#include "host/shell/tests/ModelFixture.h"

#include "host/settings/BoardPane.h"

#include "platform/keychain/MemoryKeychain.h"

#include <QPushButton>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
using namespace BoardMoveStates;

namespace {

// isVisibleTo() asks whether the button would show when `within` does, so the answer does not
// depend on the window system. Gives null if no button matches.
QPushButton* shownButton(QWidget& within, const QString& text) {
    for (auto* b : within.findChildren<QPushButton*>())
        if (b->isVisibleTo(&within) && b->text() == text) return b;
    return nullptr;
}

class BoardPaneModelTest : public ModelTest { };

TEST_F(BoardPaneModelTest, EncryptTwiceSendsOneBoardMoveToTheRuntime) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    model->setRunsOnMac(true);
    model->setBoardReadable(true);
    BoardPane pane(*model);
    pane.show();
    settle();
    // The start has already written to the runtime, so the test counts from here.
    const auto before = linesWritten(*child).size();
    auto* encrypt = shownButton(pane, "Encrypt");
    ASSERT_TRUE(encrypt);
    encrypt->click();
    settle();
    EXPECT_FALSE(shownButton(pane, "Encrypt"));
    // The button is gone after the first click, so the second request goes straight to the
    // function. It must see the move in progress and send nothing.
    encryptBoard(*model);
    settle();
    const auto lines = linesWritten(*child);
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), nlohmann::json::parse(R"({"cmd":"board-move","to":"sealed"})"));
    // The counts are still zero because the runtime has reported no progress; the state comes from
    // the request alone.
    EXPECT_EQ(model->boardMove(), BoardMoveState(Running{.toSealed = true, .tasks = 0, .fields = 0}));
}

TEST_F(BoardPaneModelTest, TheSynchronizingCopyIsOfferedOnlyOverAStoreThatExists) {
    auto& m = makeModel();
    EXPECT_FALSE(m.iCloudCopyAvailable()) << "this desktop's synchronizing store answers not available";
    EXPECT_TRUE(m.iCloudCopyWanted("uid-1")) << "which is why wanted alone cannot decide";
    platform::MemoryKeychain memory;
    // The same setup plus a store is enough to make the copy available.
    auto s = setup({});
    s.synchronizing = &memory;
    model = std::make_unique<AppModel>(std::move(s));
    EXPECT_TRUE(model->iCloudCopyAvailable());
}

}  // namespace
