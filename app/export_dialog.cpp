// SPDX-License-Identifier: MIT
#include "export_dialog.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "file_names.h"
#include "open_dialog.h"
#include "playback/log_file.h"

namespace vendrik {

namespace {

// Gathers the fields of the dialog into an ExportRequest and runs exportLog on a worker thread.
// start() checks the input and launches the worker, which posts progress and finally finishExport
// to the dialog's own thread; finishExport joins it and shows the outcome. The state shared with
// the worker is stop_, an atomic flag that reject() and the destructor set to end the export
// early. A joinable worker_ is what running() reports, so the dialog counts as busy until
// finishExport has joined, even when the export itself is over.
template <typename Widget>
Widget* named(Widget* widget, const char* name, const char* description)
{
    widget->setAccessibleName(QString::fromUtf8(name));
    widget->setAccessibleDescription(QString::fromUtf8(description));
    return widget;
}

} // namespace

ExportDialog::ExportDialog(QWidget* parent, QString log, const View& view, bool memory)
    : QDialog(parent), log_(std::move(log)), view_(view), memory_(memory)
{
    setWindowTitle(QStringLiteral("Export video"));
    // The quotes in the pattern keep its fixed letters literal; without them the d in the name
    // would turn into the day and the m of mp4 into the minute.
    const QString suggested = QDir::current().filePath(
        QDateTime::currentDateTime().toString(QStringLiteral("'vendrik-'yyyyMMdd-HHmmss'.mp4'")));
    fileBox = named(new QLineEdit(suggested, this), "file",
                    "Where the export goes: .mp4, .webm, .gif, or a folder ending in / for PNG "
                    "pictures");
    chooseButton = named(new QPushButton(QStringLiteral("Choose…"), this), "choose file",
                         "Choose where the export goes");
    fromBox =
        named(new QLineEdit(this), "from frame", "The first frame; empty for the log's first");
    toBox = named(new QLineEdit(this), "to frame", "The last frame; empty for the log's last");
    fpsBox = named(new QSpinBox(this), "frames per second", "Frames per second of the video");
    fpsBox->setRange(1, 1000);
    // The starting speed is read from a default request, so the dialog follows that default when
    // it changes.
    fpsBox->setValue(ExportRequest{}.fps);
    progressBar = named(new QProgressBar(this), "progress", "How much of the export is done");
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    statusLabel = named(new QLabel(QStringLiteral("Log: %1").arg(QFileInfo(log_).fileName()), this),
                        "status", "What the export is doing or did");
    exportButton =
        named(new QPushButton(QStringLiteral("Export"), this), "export", "Start the export");
    cancelButton = named(new QPushButton(QStringLiteral("Cancel"), this), "cancel",
                         "Stop the export, or close this dialog");
    // Enter pressed in a text field then starts the export.
    exportButton->setDefault(true);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(fileBox, 1);
    fileRow->addWidget(chooseButton);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&File:"), fileRow);
    form->addRow(QStringLiteral("F&rom frame:"), fromBox);
    form->addRow(QStringLiteral("&To frame:"), toBox);
    form->addRow(QStringLiteral("&Speed (frames/s):"), fpsBox);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(exportButton);
    buttons->addWidget(cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(progressBar);
    layout->addWidget(statusLabel);
    layout->addLayout(buttons);

    connect(exportButton, &QPushButton::clicked, this, [this] { start(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { reject(); });
    connect(chooseButton, &QPushButton::clicked, this, [this] {
        auto* dialog = new QFileDialog(this);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->selectFile(fileBox->text());
        openFileDialog(dialog, [this](const QString& chosen) { fileBox->setText(chosen); });
    });
}

// The worker uses this object's members, and destroying a std::thread that is still joinable ends
// the process, so it is stopped and joined before the members go.
ExportDialog::~ExportDialog() { stopWorker(); }

void ExportDialog::stopWorker()
{
    // Not joinable when no export was started or finishExport has joined already; join() would
    // throw then.
    if (!worker_.joinable())
        return;
    // The flag is set before the join; otherwise the join would wait for the whole export. It
    // blocks the calling thread until exportLog returns.
    stop_ = true;
    worker_.join();
}

// Escape and closing the window come here too, as QDialog sends both to reject(), so neither can
// close the dialog over a running export.
void ExportDialog::reject()
{
    // While it runs, Cancel stops the export; the dialog closes once it has stopped.
    if (running()) {
        // Nothing waits here: the event loop goes on, and finishExport closes the dialog when it
        // finds the flag set.
        stop_ = true;
        cancelButton->setEnabled(false);
        statusLabel->setText(QStringLiteral("Stopping…"));
        return;
    }
    QDialog::reject();
}

void ExportDialog::setFieldsEnabled(bool enabled)
{
    // The Cancel button is left out on purpose of these fields: it must stay usable while the
    // export runs.
    const std::initializer_list<QWidget*> fields = {fileBox, chooseButton, fromBox,
                                                    toBox,   fpsBox,       exportButton};
    for (QWidget* field : fields)
        field->setEnabled(enabled);
}

void ExportDialog::start()
{
    // Assigning a new thread to a worker_ that is still joinable would end the process.
    if (running())
        return;
    ExportRequest request;
    request.log = encodeFileName(log_);
    // Turns the text back into the bytes of the name, so that a name that is not UTF-8 reaches the
    // exporter unchanged.
    request.output = encodeFileName(fileBox->text());
    request.fps = fpsBox->value();
    request.memory = memory_;
    request.view = view_;
    // Each box is paired with the request's frame it fills. An empty box leaves that frame as the
    // request has it by default.
    for (const auto& [box, frame] :
         {std::pair{fromBox, &request.fromFrame}, std::pair{toBox, &request.toFrame}}) {
        const QString text = box->text().trimmed();
        if (text.isEmpty())
            continue;
        *frame = parseFrameNumber(text.toStdString());
        // Returns before any field is disabled or the thread is started, so the user can correct
        // the number and try again.
        if (!*frame) {
            statusLabel->setText(QStringLiteral("Not a frame number: %1").arg(text));
            box->setFocus();
            return;
        }
    }
    setFieldsEnabled(false);
    progressBar->setValue(0);
    statusLabel->setText(QStringLiteral("Exporting…"));
    // Cleared before the thread exists: a flag left set from an earlier run would stop the new
    // one, and clearing it later could lose a Cancel.
    stop_ = false;
    // The worker reaches the dialog only through queued calls, which Qt drops once the dialog
    // is gone; the dialog joins the worker before it goes.
    worker_ = std::thread([this, request] {
        // Starts at a value no percentage has, so that the first report is posted even when it is
        // 0.
        int shownPercent = -1;
        const ExportOutcome outcome =
            exportLog(request, stop_, [&](const ExportProgress& progress) {
                // Whole percents, rounded down: 37 of 250 frames is 3700 / 250, shown as 14.
                // Posting only when the number changes keeps a long log from flooding the event
                // queue.
                const auto percent = static_cast<int>(progress.frames * 100 / progress.total);
                if (percent == shownPercent)
                    return;
                shownPercent = percent;
                QMetaObject::invokeMethod(
                    this, [this, percent] { progressBar->setValue(percent); },
                    Qt::QueuedConnection);
            });
        // Posted last from the same thread, so the progress calls posted before it have run by the
        // time finishExport does.
        QMetaObject::invokeMethod(
            this, [this, outcome] { finishExport(outcome); }, Qt::QueuedConnection);
    });
}

void ExportDialog::finishExport(const ExportOutcome& outcome)
{
    // The worker has nothing left to do but return, so this wait is short. It also makes running()
    // false, without which the dialog could neither close nor start again.
    worker_.join();
    const QString output = fileBox->text();
    const bool cancelled = stop_;
    switch (outcome.kind) {
    case ExportOutcome::Kind::Finished:
        progressBar->setValue(100);
        statusLabel->setText(
            QStringLiteral("Wrote %1 frames to %2").arg(outcome.frames).arg(output));
        break;
    case ExportOutcome::Kind::Cut:
        statusLabel->setText(
            QStringLiteral("Stopped: %1 frames written to %2").arg(outcome.frames).arg(output));
        break;
    case ExportOutcome::Kind::BadRequest:
    case ExportOutcome::Kind::Failed:
        statusLabel->setText(QString::fromStdString(outcome.message));
        break;
    }
    // The dialog stays open with its fields usable, so another export can be started from it.
    setFieldsEnabled(true);
    cancelButton->setEnabled(true);
    cancelButton->setText(QStringLiteral("Close"));
    // Calls the base class directly, since this closing is the one that reject() put off.
    if (cancelled)
        QDialog::reject();
}

} // namespace vendrik
