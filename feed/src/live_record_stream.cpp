// SPDX-License-Identifier: MIT
#include "feed/live_record_stream.h"

#include <algorithm>

#include "feed/recording_file.h"
#include "feed/records.h"
#include "feed_internal.h"

namespace vendrik {

LiveRecordStream::LiveRecordStream(bool tellDrops)
    : values_(std::make_unique<float[]>(kLiveValueCount)), toldOfDrop_(!tellDrops)
{}

LiveRecordStream::ParseState LiveRecordStream::parseState() const
{
    ParseState state{buffer_, {}, skippingDroppedRecord_};
    std::copy_n(values_.get(), kLiveValueCount, state.values.begin());
    return state;
}

void LiveRecordStream::restore(const ParseState& state)
{
    buffer_ = state.buffer;
    std::copy(state.values.begin(), state.values.end(), values_.get());
    skippingDroppedRecord_ = state.skippingDroppedRecord;
}

std::uint64_t LiveRecordStream::handleReceived(ViewerWindow& window, RecordingFile* recording)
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
    // The buffer stays as it is through the pass, the cut records before `rest`: the lines of
    // the recording are written from it, and it moves once at the end, however the pass ends.
    std::size_t rest = 0;
    struct PassEnd {
        std::string& buffer;
        std::size_t& rest;
        RecordingFile* recording;
        ~PassEnd()
        {
            if (recording)
                recording->settle();
            buffer.erase(0, rest);
        }
    };
    // A line is written as "%s\n" writes it: up to the first zero byte of the rest, if any.
    std::size_t zero = buffer_.find('\0');
    int recordCounter = 0;
    {
        const PassEnd passEnd{buffer_, rest, recording};
        for (;;) {
            rest = splitAtDelimiter(buffer_, rest, '$', recordText_);
            if (recording) {
                if (zero < rest)
                    zero = buffer_.find('\0', rest);
                const std::size_t lineEnd = std::min(zero, buffer_.size());
                recording->writeLine(std::string_view(buffer_).substr(rest, lineEnd - rest));
            }
            if (recordText_.empty())
                break;
            parseValues(values, recordText_);
            fillRobotFromValues(robot_, values);
            if (!window.memoryOn() && recordCounter % kWipePeriodRecords == 0)
                wipeSurface(window);
            ++recordCounter;
            showRobot(window, robot_);
        }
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
