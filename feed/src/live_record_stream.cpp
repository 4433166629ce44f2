// SPDX-License-Identifier: MIT
#include "feed/live_record_stream.h"

#include <cerrno>
#include <cstring>

#include "feed/records.h"
#include "feed_internal.h"

namespace vendrik {

// One line as "%s\n" writes it: the text stops at its first zero byte. After a failed write
// nothing more is written.
void LiveRecordStream::writeLine(std::FILE* file, const std::string& text)
{
    if (!file || recordingError_ != 0)
        return;
    const void* zero = std::memchr(text.data(), '\0', text.size());
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text.data()) : text.size();
    if (std::fwrite(text.data(), 1, length, file) != length || std::fputc('\n', file) == EOF)
        recordingError_ = errno;
}

LiveRecordStream::LiveRecordStream() : values_(std::make_unique<float[]>(kLiveValueCount)) {}

std::uint64_t LiveRecordStream::handleReceived(ViewerWindow& window, std::FILE* recording)
{
    if (skippingDroppedRecord_) {
        // The buffer held nothing else, so all of it up to the "$" belongs to that record.
        const std::size_t end = buffer_.find('$');
        if (end == std::string::npos) {
            buffer_.clear();
            return 0;
        }
        buffer_.erase(0, end + 1);
        skippingDroppedRecord_ = false;
    }

    const std::span<float, kLiveValueCount> values(values_.get(), kLiveValueCount);
    int recordCounter = 0;
    for (;;) {
        splitAtDelimiter(buffer_, '$', recordText_);
        writeLine(recording, buffer_);
        if (recordText_.empty())
            break;
        parseValues(values, recordText_);
        fillRobotFromValues(robot_, values);
        if (!window.memoryOn() && recordCounter % kWipePeriodRecords == 0)
            wipeSurface(window);
        ++recordCounter;
        showRobot(window, robot_);
    }

    if (buffer_.size() > kMaxWaitingText) {
        skippingDroppedRecord_ = buffer_.back() != '$';
        buffer_.clear();
        if (!toldOfDrop_)
            reportToStderr(kDropMessage);
        toldOfDrop_ = true;
    }
    return static_cast<std::uint64_t>(recordCounter);
}

} // namespace vendrik
