#pragma once

#include <QFileDialog>
#include <QString>

#include <chrono>
#include <string>

#include "feed/live_feed.h"
#include "playback/playback.h"

namespace vendrik {

class TForm1;

// The file-open dialog: all files, any name accepted (also one that does not exist yet),
// the working directory left as it is.
class OpenDialog {
public:
    // True when the user confirmed a file name.
    bool execute(QWidget* parent);
    const QString& fileName() const { return fileName_; }
    // As if the user had confirmed `name`.
    void setFileName(const QString& name) { fileName_ = name; }

private:
    QString fileName_;
};

// The window as the live feed and the playback see it.
class WindowPorts final : public FeedWindow, public PlaybackWindow {
public:
    explicit WindowPorts(TForm1& form);

    Canvas& canvas() override;
    bool memoryOn() const override;
    void processPendingEvents() override;

    bool waitForSocket(int fd, SocketWait what) override;

    PlaybackTimer& timer() override;
    void addMemoLine(std::string_view line) override;
    std::string_view decimalSeparator() const override { return decimalSeparator_; }
    bool executeOpenDialog() override;
    std::string openDialogFileName() const override;
    void setEdit1Text(std::string_view text) override;
    std::string button4Caption() const override;
    void setButton4Caption(std::string_view caption) override;
    void showMessage(std::string_view message) override;

private:
    TForm1& form_;
    std::string decimalSeparator_;
    std::chrono::steady_clock::time_point lastEventPass_{};
};

} // namespace vendrik
