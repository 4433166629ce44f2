#pragma once

namespace vendrik {

// The drawing and the text box reach the screen at most this often (about 60 times a
// second), however fast records come.
inline constexpr int kScreenPaceMs = 16;

} // namespace vendrik
