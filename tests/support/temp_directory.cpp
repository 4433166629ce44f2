// SPDX-License-Identifier: MIT
#include "support/temp_directory.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vendrik::test {

// Only looks for a name and creates nothing, so another process can take the name before the
// caller uses it. Throws after 100 taken names instead of trying on.
std::filesystem::path freshTempPath(std::string_view prefix)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto path = std::filesystem::temp_directory_path() /
                    (std::string(prefix) + std::to_string(random() % 1'000'000'000'000));
        if (!std::filesystem::exists(path))
            return path;
    }
    throw std::runtime_error("no free name in the temporary folder");
}

TempDirectory::TempDirectory() : previous_(std::filesystem::current_path())
{
    // Made, not merely named: another process may pick the same name meanwhile.
    do
        path_ = freshTempPath("vendrik-test-");
    while (!std::filesystem::create_directory(path_));
    // The working directory belongs to the whole process, so nested objects must end in the
    // reverse order of their making.
    std::filesystem::current_path(path_);
}

TempDirectory::~TempDirectory()
{
    std::error_code ignored;
    // The folder is left before it is removed, because Windows refuses to delete a current
    // directory. Errors go into `ignored`: an exception leaving a destructor would end the test
    // program.
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDirectory::write(const std::string& name, std::string_view text) const
{
    const auto file = path_ / name;
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
}

std::string readFile(const std::string& name)
{
    std::ifstream file(name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace vendrik::test
