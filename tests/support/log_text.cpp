// SPDX-License-Identifier: MIT
#include "support/log_text.h"

#include "playback/playback.h"

namespace vendrik::test {

// Pads the leading numbers with "0" up to kPlaybackRecordSize; entries beyond that size are left
// out, and an empty list gives zeros only.
std::string logRecord(const std::vector<std::string>& leading)
{
    std::string line;
    for (std::size_t i = 0; i < std::size_t(kPlaybackRecordSize); ++i) {
        if (i != 0)
            line += ' ';
        line += i < leading.size() ? leading[i] : "0";
    }
    return line + "\n";
}

} // namespace vendrik::test
