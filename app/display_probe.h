// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace vendrik {

// The display servers the toolkit would connect to, asked first: the toolkit aborts on one that
// is not there or refuses. Linux's servers only; elsewhere neither is found.

// Whether a Wayland compositor answers at WAYLAND_DISPLAY.
bool waylandReachable();

// How the X server named by DISPLAY answers a connection made as the toolkit makes it (its
// address, XAUTHORITY): it takes it, refuses it and says why, or does not answer at all.
struct XAnswer {
    bool accepted = false;
    QString refusal; // the server's reason, printable ASCII; empty when nothing answered
};
XAnswer askXServer();

} // namespace vendrik
