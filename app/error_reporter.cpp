// SPDX-License-Identifier: MIT
#include "error_reporter.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>

#include <cstdio>

#include "common/scoped_flag.h"
#include "window_modal.h"

namespace vendrik {

// Passes each failure to the presenter, by default a window-modal message box, or to the standard
// error stream while another is being shown. The presenter is never empty: the constructor and
// setPresenter put showBox in place of an empty one.
ErrorReporter::ErrorReporter() { setPresenter({}); }

void ErrorReporter::setPresenter(Presenter presenter)
{
    if (!presenter)
        presenter = [this](const QString& message) { showBox(message); };
    presenter_ = std::move(presenter);
}

void ErrorReporter::showBox(const QString& message)
{
    // Over the window the user works in; before it is active, over the main window.
    QWidget* parent = QApplication::activeWindow();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (!parent && window->isVisible())
            parent = window;
    auto* box = new QMessageBox(QMessageBox::Critical, QApplication::applicationDisplayName(),
                                message, QMessageBox::Ok, parent);
    box_ = box;
    openWindowModal(box, [this](int) { box_ = nullptr; });
}

void ErrorReporter::waitWhileShown()
{
    if (!box_)
        return;
    QEventLoop loop;
    QObject::connect(box_, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

void ErrorReporter::report(const QString& message)
{
    // Two states count as showing: showing_ while the presenter runs, so a failure raised inside
    // it does not nest, and box_ afterwards, since showBox returns with the box still open.
    if (showing_ || box_) {
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
        std::fflush(stderr);
        return;
    }
    const ScopedFlag showing(showing_);
    presenter_(message);
}

} // namespace vendrik
