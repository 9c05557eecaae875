#pragma once
// What a share sheet was handed and where the share may go: the intake's web address, title and link
// title, and the routes offered as shortcuts, the preselected one and whether a picked route may be
// saved. Pure value rules.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quillmere::core {

struct ShareIntake {
    struct Decision {
        std::optional<std::string> url;
        std::optional<std::string> title;
        std::optional<std::string> linkTitle;
        bool needsPageTitle = false;

        bool operator==(const Decision&) const = default;
    };

    std::vector<std::string> metaTitles;
    std::vector<std::string> contentTexts;
    std::vector<std::string> urls;
    std::vector<std::string> texts;
    bool hadTextAttachment = false;

    Decision decided() const;

    bool operator==(const ShareIntake&) const = default;
};

// Where a share goes: a new task, an existing task, the read-later list, or a picture creation.
struct ShareRoute {
    struct NewTask {
        bool operator==(const NewTask&) const = default;
    };
    struct ExistingTask {
        std::string id;
        bool operator==(const ExistingTask&) const = default;
    };
    struct ReadLater {
        bool operator==(const ReadLater&) const = default;
    };
    struct MakePictures {
        bool operator==(const MakePictures&) const = default;
    };
    std::variant<NewTask, ExistingTask, ReadLater, MakePictures> value;

    static ShareRoute newTask() { return {NewTask{}}; }
    static ShareRoute existingTask(std::string id) { return {ExistingTask{std::move(id)}}; }
    static ShareRoute readLater() { return {ReadLater{}}; }
    static ShareRoute makePictures() { return {MakePictures{}}; }

    bool operator==(const ShareRoute&) const = default;
};

struct ShareRouteOptions {
    std::vector<ShareRoute> shortcuts;
    ShareRoute initial;
    std::string accountID;
    std::set<std::string> taskIDs;

    ShareRouteOptions(std::string accountID, std::set<std::string> taskIDs,
        const std::optional<std::string>& suggestedTaskID, const std::optional<std::string>& link,
        std::int64_t imageCount, std::int64_t otherFileCount, bool discoverAvailable, bool picturesAvailable);

    // Whether the route may be saved for the selected account.
    bool accepts(const ShareRoute& route, const std::string& selectedAccountID) const;

    bool operator==(const ShareRouteOptions&) const = default;
};

}  // namespace quillmere::core

template <> struct std::hash<quillmere::core::ShareRoute> {
    std::size_t operator()(const quillmere::core::ShareRoute& route) const noexcept;
};
