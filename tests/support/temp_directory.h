// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vendrik::test {

// A fresh folder that is the working directory for the object's life, so that "data.txt" or the
// log files of one test meet no other; removed with everything in it.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes `text` byte for byte into a new file in the folder and returns its full name.
    std::string write(const std::string& name, std::string_view text) const;

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

// A name in the system's temporary folder that nothing has yet: `prefix` and a random part.
std::filesystem::path freshTempPath(std::string_view prefix);

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& name);

} // namespace vendrik::test
