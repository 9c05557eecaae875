// The minimum-version gate across a reload: the floors fetched by the reload decide the drain
// reasons and the claiming of the runtime launched after it, in both directions.

#include "host/shell/tests/ServiceFixture.h"

namespace quillmere::host::testing {
namespace {

using json = nlohmann::json;

json floorsWithMinimum(const std::string& minimum) {
    return {{"protocol", 1}, {"min_protocol", 1}, {"min_host_version", minimum}, {"cli_floors", json::object()}};
}

TEST_F(ServiceTest, AReloadJudgesTheMinimumVersionByTheFloorsItFetched) {
    struct Row {
        const char* name;
        json before, after;
        bool belowBefore, belowAfter;
    };
    // This copy's version is far below 99.0 and above 0.1.0; a reply that is no floors record
    // counts as a failed fetch, which passes.
    const std::vector<Row> rows = {
        {"below, then passing floors", floorsWithMinimum("99.0"), floorsWithMinimum("0.1.0"), true, false},
        {"passing, then below", floorsWithMinimum("0.1.0"), floorsWithMinimum("99.0"), false, true},
        {"below, then the floors fetch fails", floorsWithMinimum("99.0"), json("not floors"), true, false},
    };
    config.nodeOverride = node;  // fake runtime children
    seedSignedIn();
    putHostDocument();
    for (const auto& row : rows) {
        launcher.children.clear();
        cloud->setFloors(row.before);
        makeModel().start();
        ASSERT_TRUE(spinUntil([&] { return launcher.children.size() == 1 && !linesWritten(*launcher.last()).empty(); }))
            << row.name << hostLog();
        EXPECT_EQ(model->belowMinVersion(), row.belowBefore) << row.name;
        EXPECT_EQ(model->supervisor().drainReasons().contains("min-version"), row.belowBefore) << row.name;
        EXPECT_EQ(linesWritten(*launcher.last()).front()["claiming"], !row.belowBefore) << row.name;

        cloud->setFloors(row.after);
        model->reloadNow();
        const auto relaunched = [&] {
            return std::holds_alternative<ReloadState::Done>(model->reload().value) && launcher.children.size() == 2 &&
                !linesWritten(*launcher.last()).empty();
        };
        // The old runtime is given its grace on the manual clock before the fresh one starts.
        for (int i = 0; i < 100 && launcher.children.size() < 2; ++i) {
            advance(std::chrono::milliseconds(100));
            settle();
        }
        ASSERT_TRUE(spinUntil(relaunched)) << row.name << hostLog();
        EXPECT_EQ(model->belowMinVersion(), row.belowAfter) << row.name;
        EXPECT_EQ(model->supervisor().drainReasons().contains("min-version"), row.belowAfter) << row.name;
        EXPECT_EQ(linesWritten(*launcher.last()).front()["claiming"], !row.belowAfter) << row.name;
        TearDown();
    }
}

}  // namespace
}  // namespace quillmere::host::testing
