// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vendrik {

// A count with its noun, for English texts: "1 record", "0 records", "2 records".
inline std::string countText(std::uint64_t count, std::string_view noun)
{
    std::string text = std::to_string(count) + " ";
    text += noun;
    if (count != 1)
        text += 's';
    return text;
}

} // namespace vendrik
