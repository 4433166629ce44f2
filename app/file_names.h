// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace vendrik {

// File names are bytes, not necessarily UTF-8. These carry any byte string through a QString
// and back unchanged: UTF-8 reads as itself, and each byte that is not part of UTF-8 becomes a
// lone surrogate U+DC80..U+DCFF, which no UTF-8 text decodes to.
QString decodeFileName(std::string_view bytes);
std::string encodeFileName(const QString& name);

} // namespace vendrik
