// SPDX-License-Identifier: MIT
#pragma once

#include <clocale>

namespace vendrik::test {

// Sets the C locale to a Czech one (else a German one), as a user's may be: a decimal comma, and
// the system's texts translated. False when neither is installed. The caller sets it back.
inline bool setCzechOrGermanLocale()
{
#if defined(_WIN32)
    constexpr const char* kNames[] = {"Czech", "German"};
#else
    constexpr const char* kNames[] = {"cs_CZ.UTF-8", "de_DE.UTF-8"};
#endif
    for (const char* name : kNames)
        if (std::setlocale(LC_ALL, name))
            return true;
    return false;
}

} // namespace vendrik::test
