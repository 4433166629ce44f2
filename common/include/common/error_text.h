// SPDX-License-Identifier: MIT
#pragma once

#include <cstring>
#include <string>

namespace vendrik {

// What an errno value means, in English and lower case ("no such file or directory"), for the
// window title: the user's locale translates strerror's text, and the title is English.
inline std::string errorText(int error)
{
    const char* description = ::strerrordesc_np(error);
    std::string text = description ? description : "error " + std::to_string(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

} // namespace vendrik
