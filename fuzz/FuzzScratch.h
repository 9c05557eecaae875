#pragma once
// A folder of the system's temporary folder that one fuzz run works in, removed when the run ends:
// held in a function-local static, it goes at exit, after every static made after it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace quillmere::fuzz {

class Scratch {
public:
    // `name` begins the folder's name ("fuzz-share-box" gives /tmp/fuzz-share-box-XXXXXX).
    explicit Scratch(const std::string& name) {
        std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace quillmere::fuzz
