#pragma once
// Opening a file with its default application and showing a file or folder in the desktop's file
// manager. Paths go to the desktop as file URLs, never through a shell.
#include <filesystem>

namespace quillmere::platform {

class FileManager {
public:
    virtual ~FileManager() = default;
    // Opens the file with the application the desktop chose for it.
    virtual void open(const std::filesystem::path& file) = 0;
    // Shows the file or folder selected in a file manager window (the file manager's D-Bus
    // interface), else opens the folder that holds it.
    virtual void reveal(const std::filesystem::path& item) = 0;

    // The desktop's.
    static FileManager& desktop();
};

}  // namespace quillmere::platform
