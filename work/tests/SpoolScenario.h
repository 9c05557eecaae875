// The shares of the spool's process tests, shared by the test and its helper process: which share
// index i is, how a reader drains the spool, and the environment it delivers with.
#pragma once

#include "core/share-delivery/ShareDelivery.h"
#include "crypto/FieldPath.h"
#include "work/ShareSpool.h"
#include "work/tests/WorkTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace quillmere::work::test {

// Retries without waiting: process tests never sleep on the wall clock.
class NoSleep final : public core::Sleeper {
public:
    void sleep(std::chrono::milliseconds, const core::CancelFlag*) override { }
};

inline std::string scenarioId(int index) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", index);
    return text;
}

inline ShareSpool scenarioSpool(const std::filesystem::path& container) {
    return ShareSpool(container, BoardCipher::work("u1", accountCipher(3)), std::string("host-1"));
}

// Share i: a link, pictures, a task with files or a plain task, in turn.
inline void enqueueScenario(const ShareSpool& spool, int index) {
    core::ShareQueueItem item;
    item.id = scenarioId(index);
    item.uid = "u1";
    item.title = "Share " + std::to_string(index);
    item.at = core::ShareDate{static_cast<double>(index)};
    std::vector<core::ShareStagedFile> files;
    ShareRoute route{ShareRoute::NewTask{}};
    switch (index % 4) {
    case 0:
        item.url = "https://example.com/read/" + std::to_string(index);
        route = {ShareRoute::ReadLater{}};
        break;
    case 1:
        for (int k = 0; k <= index % 3; ++k) files.push_back({"p" + std::to_string(k), "p.png", "image/png", true});
        route = {ShareRoute::MakePictures{}};
        break;
    case 2:
        for (int k = 0; k < 1 + index % 2; ++k)
            files.push_back({"f" + std::to_string(k), "f.txt", "text/plain", false});
        item.url = "https://example.com/page/" + std::to_string(index);
        break;
    default: break;
    }
    if (!files.empty()) item.attachments = files;
    spool.enqueue(item, route, [index](const core::ShareStagedFile& f) {
        const std::string text =
            "share " + std::to_string(index) + " file " + f.file + std::string(200 + index % 50, 'x');
        return crypto::Bytes(text.begin(), text.end());
    });
}

struct ScenarioDelivery {
    core::ShareDeliveryEnv env;
    NoSleep noSleep;
    core::ShareSession session;

    ScenarioDelivery(core::HTTPTransport& transport, const std::string& origin, const std::string& idToken)
        : session(transport) {
        session.sleeper = &noSleep;
        session.storageBase = origin;
        session.secureTokenOrigin = origin + "/securetoken.googleapis.com";
        env.apiBase = origin;
        env.bucket = "b";
        env.deviceId = "mac-share";
        env.idToken = [idToken](bool) { return idToken; };
        env.seal = [](const core::Mutation& m) { return BoardCipher::work("u1", accountCipher(5)).seal(m); };
        env.sealBytes = [](const std::string& path, const core::ShareDeliveryEnv::Bytes& bytes) {
            return workBoard(5).sealBytes(crypto::FieldPath::storageObject(path), bytes);
        };
    }
};

// One pass of the host's share box: every listed record delivered, its steps checkpointed and the
// record acknowledged. Answers the records it acknowledged.
inline std::vector<ShareSpool::Record> drainOnce(const ShareSpool& spool, ScenarioDelivery& delivery) {
    std::vector<ShareSpool::Record> done;
    for (const auto& record : spool.records()) {
        if (record.kind != ShareSpool::Record::Kind::link) spool.upload(record, delivery.env, delivery.session);
        for (std::size_t i = 0; i < record.blocks.size(); ++i)
            spool.checkpoint(record, static_cast<std::int64_t>(i),
                [&] { return crypto::Bytes(record.blocks[i].begin(), record.blocks[i].end()); });
        spool.checkpoint(record, -1, [] { return crypto::Bytes{'o', 'k'}; });
        spool.acknowledge(record);
        done.push_back(record);
    }
    return done;
}

}  // namespace quillmere::work::test
