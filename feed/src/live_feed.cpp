#include "feed/live_feed.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "feed/connection.h"
#include "feed/records.h"
#include "feed_internal.h"
#include "robot/robot.h"

namespace vendrik {

namespace {

// A record carries 25 values; up to 32 are kept, the rest dropped.
constexpr std::size_t kValueCount = 32;
// Text left waiting after a pass beyond this is dropped, so a server that never ends its
// record cannot make the buffer, or the lines of "data.txt", grow without bound.
constexpr std::size_t kMaxWaitingText = 64 * 1024;
// Fewer write calls for the long lines of "data.txt".
constexpr std::size_t kRecordingBuffer = 64 * 1024;

// Nested event dispatch could start a run inside a run; only the outer one may go on.
bool runActive = false;

class ActiveRun {
public:
    ActiveRun() { runActive = true; }
    ~ActiveRun() { runActive = false; }
    ActiveRun(const ActiveRun&) = delete;
    ActiveRun& operator=(const ActiveRun&) = delete;
};

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ != -1)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The open "data.txt" with a buffer of its own: given no buffer, glibc ignores the size asked
// of setvbuf and keeps one of 4 KiB, a write call for every two lines or so.
struct Recording {
    std::unique_ptr<char[]> buffer; // declared first, so it outlives the file's closing flush
    File file;
};

Recording openRecording()
{
    Recording recording;
    recording.file.reset(std::fopen("data.txt", "w"));
    if (!recording.file) {
        reportToStderr("Nelze vytvořit soubor data.txt, záznam se neukládá\n");
        return recording;
    }
    recording.buffer = std::make_unique_for_overwrite<char[]>(kRecordingBuffer);
    std::setvbuf(recording.file.get(), recording.buffer.get(), _IOFBF, kRecordingBuffer);
    return recording;
}

// One line as "%s\n" writes it: the text stops at its first zero byte.
void writeLine(std::FILE* file, const std::string& text)
{
    if (!file)
        return;
    const void* zero = std::memchr(text.data(), '\0', text.size());
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text.data()) : text.size();
    std::fwrite(text.data(), 1, length, file);
    std::fputc('\n', file);
}

} // namespace

void runLiveFeed(FeedWindow& window, const std::string& host, std::int32_t port,
                 const bool& stopRequested)
{
    if (runActive)
        return;
    const ActiveRun activeRun;

    const Socket socket(connectToServer(host, port, window, stopRequested));
    if (socket.fd() == -1 && !stopRequested)
        reportToStderr("Invalid socket...");
    const Recording recording = openRecording();

    // One of each for the whole run, refilled for every record, so records cost no allocation.
    std::string buffer;
    std::string recordText;
    std::array<float, kValueCount> values{};
    robotProperties robot;
    bool skippingDroppedRecord = false;
    // A server that keeps overfilling the buffer (a flood of empty records, say) is told of
    // once: a message per drop would make stderr grow as long as the flood lasts.
    bool toldOfDrop = false;

    while (!stopRequested) {
        // After a failed connection the receive on -1 fails at once and ends the run.
        if (socket.fd() != -1 &&
            !awaitSocket(window, socket.fd(), SocketWait::Readable, stopRequested))
            break;
        const ReceiveStatus status = receiveChunk(socket.fd(), buffer);
        if (status == ReceiveStatus::NotReady)
            continue;
        if (status != ReceiveStatus::Received)
            break;
        if (skippingDroppedRecord) {
            // The buffer held nothing else, so all of it up to the "$" belongs to that record.
            const std::size_t end = buffer.find('$');
            if (end == std::string::npos) {
                buffer.clear();
                continue;
            }
            buffer.erase(0, end + 1);
            skippingDroppedRecord = false;
        }

        int recordCounter = 0;
        for (;;) {
            splitAtDelimiter(buffer, '$', recordText);
            writeLine(recording.file.get(), buffer);
            if (recordText.empty() || stopRequested)
                break;
            parseValues(values, recordText);
            fillRobotFromValues(robot, values);
            if (!window.memoryOn() && recordCounter % 100 == 0)
                clearSurface(window.canvas());
            ++recordCounter;
            drawRobot(robot, window.canvas());
            window.processPendingEvents();
        }

        if (buffer.size() > kMaxWaitingText) {
            skippingDroppedRecord = buffer.back() != '$';
            buffer.clear();
            if (!toldOfDrop)
                reportToStderr("Čekající data delší než 64 KiB byla zahozena\n");
            toldOfDrop = true;
        }
    }
}

} // namespace vendrik
