// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string_view>

namespace vendrik {

// The feed's messages go to stderr exactly as given (the caller adds any line end), and are
// flushed at once so they keep their order with other output.
inline void reportToStderr(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace vendrik
