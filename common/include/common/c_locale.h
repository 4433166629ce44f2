// SPDX-License-Identifier: MIT
#pragma once

namespace vendrik {

// Character classes as the C locale knows them. Numbers from the feed and from logs are read
// the same whatever the user's locale, which the window toolkit makes the process's own.
constexpr bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool isCDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace vendrik
