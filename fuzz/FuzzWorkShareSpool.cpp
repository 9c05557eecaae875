// The share spool's listing over a folder built from the input: names like records, hidden names and
// others; whole, truncated and foreign record files; symbolic links; folders without a record.
// records() skips what does not open and never throws past a folder it can list.
#include "crypto/AccountCipher.h"
#include "work/ShareSpool.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using namespace quillmere;

struct Fixture {
    fs::path container;
    std::unique_ptr<work::ShareSpool> spool;
    std::string sealedRecord;  // a whole record of kId, as the spool writes it
    static constexpr const char* kId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

    Fixture() {
        container = fs::temp_directory_path() / ("qm-fuzz-spool-" + std::to_string(::getpid()));
        fs::remove_all(container);
        auto board = work::BoardCipher::work("u1", std::make_shared<crypto::AccountCipher>(crypto::Bytes(16, 3)));
        spool = std::make_unique<work::ShareSpool>(container, board, std::nullopt);
        core::ShareQueueItem item;
        item.id = kId;
        item.uid = "u1";
        item.title = "t";
        item.attachments = std::vector<core::ShareStagedFile>{{"f", "f.txt", "text/plain", false}};
        spool->enqueue(item, {work::ShareRoute{work::ShareRoute::NewTask{}}}, [](const core::ShareStagedFile&) {
            return crypto::Bytes{1, 2, 3};
        });
        std::ifstream in(spool->root() / kId / "record", std::ios::binary);
        sealedRecord.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The run's folder goes with the run.
    ~Fixture() {
        spool.reset();
        std::error_code ec;
        fs::remove_all(container, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    const fs::path root = fixture.spool->root();
    fs::remove_all(root);
    fs::create_directories(root);
    static const char* names[] = {Fixture::kId, "6f9619ff-8b86-d011-b42d-00c04fc964ff",
        ".6F9619FF-8B86-D011-B42D-00C04FC964F0", "6F9619FF-8B86-D011-B42D-00C04FC964F1", "record", "x y",
        "6F9619FF8B86D011B42D00C04FC964FF"};
    for (size_t i = 0; i + 2 < size; i += 3) {
        const fs::path entry = root / names[data[i] % 7];
        const unsigned what = data[i + 1] % 6;
        const size_t cut = fixture.sealedRecord.size() * data[i + 2] / 255;
        std::error_code ec;
        switch (what) {
        case 0: fs::create_directories(entry, ec); break;  // a folder without a record
        case 1:
        case 2: {  // a folder with the whole or a truncated record
            fs::create_directories(entry, ec);
            std::ofstream out(entry / "record", std::ios::binary | std::ios::trunc);
            out << (what == 1 ? fixture.sealedRecord : fixture.sealedRecord.substr(0, cut));
            break;
        }
        case 3: fs::create_directory_symlink(fixture.container, entry, ec); break;
        case 4: {  // a record that is a link
            fs::create_directories(entry, ec);
            fs::create_symlink("/dev/zero", entry / "record", ec);
            break;
        }
        default: {  // a plain file where a folder belongs
            std::ofstream out(entry, std::ios::binary | std::ios::trunc);
            out << fixture.sealedRecord.substr(0, cut);
            break;
        }
        }
    }
    const auto records = fixture.spool->records();
    for (const auto& record : records)
        if (record.item.id != Fixture::kId) std::abort();
    return 0;
}
