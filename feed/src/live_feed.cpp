#include "feed/live_feed.h"

#include <cstdio>
#include <memory>

#include "common/scoped_flag.h"
#include "common/unique_fd.h"
#include "feed/connection.h"
#include "feed/live_record_stream.h"
#include "feed_internal.h"

namespace vendrik {

LiveFeedState liveFeed;

namespace {

// Fewer write calls for the long lines of "data.txt".
constexpr std::size_t kRecordingBuffer = 64 * 1024;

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

} // namespace

void runLiveFeed(FeedWindow& window, const std::string& host, std::int32_t port)
{
    LiveFeedState& state = window.feedState();
    if (state.runActive)
        return;
    const ScopedFlag activeRun(state.runActive);

    const UniqueFd socket = connectToServer(host, port, window);
    if (!socket && !window.stopRequested())
        reportToStderr("Invalid socket...");
    // "data.txt" is made afresh even when there is nothing to record.
    const Recording recording = openRecording();
    if (!socket) {
        // Without a connection there is nothing to receive; unless the window was closed,
        // that is told as a failed receive.
        if (!window.stopRequested())
            reportToStderr("Nelze přijmout data\n");
        return;
    }

    LiveRecordStream stream;
    while (!window.stopRequested()) {
        if (!awaitSocket(window, socket.get(), SocketWait::Readable))
            break;
        const ReceiveStatus status = receiveChunk(socket.get(), stream.buffer());
        if (status == ReceiveStatus::NotReady)
            continue;
        if (status != ReceiveStatus::Received)
            break;
        stream.handleReceived(window, recording.file.get());
    }
}

} // namespace vendrik
