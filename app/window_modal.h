// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

class QDialog;

namespace vendrik {

// Shows `dialog` (one with a parent) window-modal over its parent and returns at once: the
// window's own work, the live feed and the playback, goes on while it is up, as no nested wait of
// its own holds it. `finished` runs with the dialog's result (QDialog::Accepted or Rejected)
// once it closes; then the keyboard goes back to the parent and the dialog is deleted.
void openWindowModal(QDialog* dialog, std::function<void(int result)> finished);

} // namespace vendrik
