// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace vendrik::test {

// Redirects file descriptor 2 into a file for its lifetime.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // What was written so far.
    std::string text() const;

private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

} // namespace vendrik::test
