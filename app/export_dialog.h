// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <thread>

#include "export/exporter.h"
#include "robot/view.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace vendrik {

// "Export video…": the file, the range of frames (the whole log when left empty) and the speed;
// "Export" renders the log on a thread of its own, so that the window, the live feed and the
// playback go on meanwhile, with a progress bar. "Cancel" during an export stops it after the
// frame under way, keeping what was written, as Ctrl+C does on the command line.
class ExportDialog final : public QDialog {
public:
    // `log` is the log to render, `view` and `memory` how the window draws it now.
    ExportDialog(QWidget* parent, QString log, const View& view, bool memory);
    ~ExportDialog() override;
    ExportDialog(const ExportDialog&) = delete;
    ExportDialog& operator=(const ExportDialog&) = delete;

    QLineEdit* fileBox;
    QPushButton* chooseButton;
    QLineEdit* fromBox;
    QLineEdit* toBox;
    QSpinBox* fpsBox;
    QProgressBar* progressBar;
    QLabel* statusLabel;
    QPushButton* exportButton;
    QPushButton* cancelButton;

    bool running() const { return worker_.joinable(); }

    void reject() override;

private:
    void setFieldsEnabled(bool enabled);
    void start();
    void finishExport(const ExportOutcome& outcome);
    void stopWorker();

    QString log_;
    View view_;
    bool memory_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

} // namespace vendrik
