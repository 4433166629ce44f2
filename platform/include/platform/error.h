// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace vendrik {

// Every failure the platform layer reports leaves its reason in errno, numbered by the names of
// <cerrno> on every system, so a caller tells EAGAIN or EINTR apart the same way everywhere.

// What an errno value means, in English and lower case ("no such file or directory"), for the
// window title: the user's locale translates strerror's text, and the title is English. The
// texts are the same on every system.
std::string errorText(int error);

} // namespace vendrik
