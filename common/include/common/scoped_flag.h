// SPDX-License-Identifier: MIT
#pragma once

namespace vendrik {

// Holds a "running" flag set for as long as it lives, however the scope is left, so that a
// nested call can tell that the outer one is still under way.
class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) noexcept : flag_(flag) { flag_ = true; }
    ~ScopedFlag() { flag_ = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag_;
};

} // namespace vendrik
