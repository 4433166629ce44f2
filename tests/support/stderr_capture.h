// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "common/unique_fd.h"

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
    UniqueFd saved_;
    UniqueFd file_;
};

} // namespace vendrik::test
