// SPDX-License-Identifier: MIT
#include "export/log_pictures.h"

#include <chrono>

#include "playback/playback.h"
#include "playback/tick_index.h"

namespace vendrik {

namespace {

// The timer of a playback that no timer drives: the caller runs each tick.
class NoTimer final : public PlaybackTimer {
public:
    bool enabled() const override { return on_; }
    void setEnabled(bool on) override { on_ = on; }
    std::uint32_t interval() const override { return 0; }
    void setInterval(std::uint32_t) override {}

private:
    bool on_ = false;
};

} // namespace

struct LogPictures::Window final : PlaybackWindow {
    Window(const View& drawingView, bool memory)
        : canvas_(kDrawingWidth, kDrawingHeight), view_(drawingView), memory_(memory)
    {}

    Canvas& canvas() override { return canvas_; }
    const View& view() const override { return view_; }
    RecentRecords* recentRecords() override { return nullptr; }
    bool memoryOn() const override { return memory_; }
    bool stopRequested() const override { return stop_ && stop_->load(); }
    PlaybackTimer& timer() override { return timer_; }
    void addMemoLine(std::string_view) override {}
    std::string_view decimalSeparator() const override { return "."; }
    void showMessage(std::string_view message) override { messages_.emplace_back(message); }
    PlaybackState& playbackState() override { return state_; }
    void continueSoon() override { moreToRead_ = true; }

    // Runs the slices of the tick that `start` began until it ends (or a stop comes).
    template <typename Start>
    void wholeTick(Start start)
    {
        moreToRead_ = false;
        guarded(start);
        while (moreToRead_ && !stopRequested()) {
            moreToRead_ = false;
            guarded([this] { continueTick(*this); });
        }
    }

    // Runs one tick as the window's guard does: a record that cannot be drawn is told, and the
    // next tick goes on after it.
    template <typename Tick>
    void guarded(Tick tick)
    {
        try {
            tick();
        } catch (const FloatingPointError& e) {
            messages_.emplace_back(e.what());
        }
    }

    PixelCanvas canvas_;
    View view_;
    bool memory_;
    NoTimer timer_;
    PlaybackState state_;
    const std::atomic<bool>* stop_ = nullptr;
    std::vector<std::string> messages_;
    bool moreToRead_ = false;
};

LogPictures::LogPictures(std::unique_ptr<Window> window) : window_(std::move(window)) {}
LogPictures::~LogPictures() = default;

std::unique_ptr<LogPictures> LogPictures::open(const std::string& log, const View& view,
                                               bool memory, std::string* failure)
{
    auto window = std::make_unique<Window>(view, memory);
    PlaybackState& state = window->state_;
    // As "play" opens it, first after start-up.
    state.playbackFile = LogFile::open(log, failure);
    if (!state.playbackFile)
        return nullptr;
    state.logPath = log;
    state.logVersion = state.playbackFile->version();
    state.index = std::make_unique<TickIndex>(log, state.playbackValues);
    return std::unique_ptr<LogPictures>(new LogPictures(std::move(window)));
}

namespace {

// Waits for the index to see the whole log, in short waits so that `stop` is heard.
bool waitForIndex(TickIndex& index, const std::atomic<bool>& stop)
{
    while (!index.waitUntilIndexed(std::chrono::milliseconds(100))) {
        if (stop.load() || index.failed())
            return false;
    }
    return true;
}

} // namespace

std::optional<std::size_t> LogPictures::tickOfFrame(float frame, const std::atomic<bool>& stop)
{
    TickIndex& index = *window_->state_.index;
    if (!waitForIndex(index, stop))
        return std::nullopt;
    FrameSearch search(index, frame);
    for (;;) {
        switch (search.run(std::chrono::milliseconds(100))) {
        case FrameSearch::Outcome::Found: return search.tick();
        case FrameSearch::Outcome::Absent: return std::nullopt;
        case FrameSearch::Outcome::Going: break;
        }
        if (stop.load())
            return std::nullopt;
    }
}

std::optional<std::size_t> LogPictures::tickCount(const std::atomic<bool>& stop)
{
    TickIndex& index = *window_->state_.index;
    if (!waitForIndex(index, stop))
        return std::nullopt;
    return index.size();
}

bool LogPictures::showTick(std::size_t tick)
{
    PlaybackState& state = window_->state_;
    // The wipes fall where playing the log from its start puts them.
    state.tickCount = static_cast<std::int32_t>(tick % kWipePeriodTicks);
    bool shown = true; // a tick that throws was shown up to its record that cannot be drawn
    window_->wholeTick([&] { shown = vendrik::showTick(*window_, tick); });
    window_->timer_.setEnabled(shown);
    return shown;
}

bool LogPictures::showNextTick()
{
    PlaybackState& state = window_->state_;
    if (!state.playbackFile || !window_->timer_.enabled())
        return false;
    window_->wholeTick([&] { playbackTick(*window_); });
    return true;
}

void LogPictures::setStop(const std::atomic<bool>* stop) { window_->stop_ = stop; }

const PixelCanvas& LogPictures::surface() const { return window_->canvas_; }

std::vector<std::string> LogPictures::takeMessages() { return std::move(window_->messages_); }

} // namespace vendrik
