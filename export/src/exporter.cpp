// SPDX-License-Identifier: MIT
#include "export/exporter.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export/png_file.h"
#include "platform/error.h"
#include "platform/handle.h"
#include "playback/echo.h"
#include "video_file.h"

namespace vendrik {

namespace {

// Compares from the end backwards. Only the letters of `text` are lowered, and only A to Z, so
// `tail` must be given in lower case: ".MP4" matches ".mp4". The size test comes first because
// std::equal reads as many characters of `text` as `tail` has.
bool endsWith(std::string_view text, std::string_view tail)
{
    if (text.size() < tail.size())
        return false;
    return std::equal(tail.rbegin(), tail.rend(), text.rbegin(), [](char a, char b) {
        return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
    });
}

std::string frameText(float frame)
{
    std::string text;
    appendEchoNumber(text, frame, ".");
    return text;
}

ExportOutcome outcome(ExportOutcome::Kind kind, std::string message)
{
    ExportOutcome result;
    result.kind = kind;
    result.message = std::move(message);
    return result;
}

// A file written under a name of its own in the folder of `final`, which becomes `final` only
// once it is whole on the disk; until then, and whatever fails, nothing is under `final`.
class AsideFile {
public:
    // Empty `failure` when made.
    AsideFile(std::string final, std::string& failure) : final_(std::move(final))
    {
        // "out/run.mp4" gives the pattern "out/.run.mp4.XXXXXX"; a name without a slash gives one
        // in the current folder. Staying in the same folder keeps both names on one file system,
        // which rename needs.
        const std::size_t slash = final_.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? final_ : final_.substr(slash + 1);
        std::string pattern = folder + "." + base + ".XXXXXX";
        // mkostemp replaces the X's in place, so `pattern` holds the real name afterwards.
        const UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
        if (!fd) {
            failure = "cannot write " + final_ + ": " + errorText(errno);
            return;
        }
        // Set only once the file exists, so that the destructor has nothing to remove after a
        // failure above.
        path_ = pattern;
        // As an ordinary new file would be: for everyone the user's umask lets read it.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd.get(), 0666 & ~mask);
    }
    // A path still set here means that commit did not succeed or was never called, so the
    // temporary file goes.
    ~AsideFile()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    AsideFile(const AsideFile&) = delete;
    AsideFile& operator=(const AsideFile&) = delete;

    const std::string& path() const { return path_; }

    // Empty on success, else why the file is not under its final name.
    std::string commit()
    {
        // The video was written through the path, so the file is opened again to have a descriptor
        // for fsync. The sync comes before the rename, so the final name never stands for data
        // that has not reached the disk. On a failure path_ stays set and the destructor cleans
        // up.
        const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd || ::fsync(fd.get()) != 0 || ::rename(path_.c_str(), final_.c_str()) != 0)
            return "cannot write " + final_ + ": " + errorText(errno);
        // The temporary name is gone after the rename; an empty path_ tells the destructor to
        // leave things alone.
        path_.clear();
        return {};
    }

private:
    std::string final_;
    std::string path_;
};

// Where the frames go: a video file, or pictures in a folder.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Both calls return an empty string on success, else the message for the user. finish() comes
    // once, after the last frame; destroying a sink without it abandons the output it has not yet
    // put in place.
    virtual std::string add(const PixelCanvas& surface) = 0;
    virtual std::string finish() = 0;
};

class VideoSink final : public FrameSink {
public:
    VideoSink(std::unique_ptr<AsideFile> file, std::unique_ptr<VideoFile> video)
        : file_(std::move(file)), video_(std::move(video))
    {}
    std::string add(const PixelCanvas& surface) override { return video_->add(surface); }
    std::string finish() override
    {
        // The video must be complete before commit gives it its final name. If finishing fails,
        // the file is never renamed.
        if (std::string failed = video_->finish(); !failed.empty())
            return failed;
        return file_->commit();
    }

private:
    // Declared before video_ and so destroyed after it: the video goes first, then the temporary
    // file is unlinked.
    std::unique_ptr<AsideFile> file_;
    std::unique_ptr<VideoFile> video_;
};

class PictureSink final : public FrameSink {
public:
    PictureSink(std::string folder, int width, int height)
        : folder_(std::move(folder)), width_(width), height_(height)
    {}
    std::string add(const PixelCanvas& surface) override
    {
        // This image only borrows the canvas's pixels, so it has to be written before the next
        // tick is drawn; add() does that before it returns.
        QImage image = surfaceImage(surface);
        // An image already of the right size is left alone, which keeps it pixel for pixel.
        // Otherwise it is stretched to exactly the requested size, whatever that does to its
        // proportions.
        if (image.width() != width_ || image.height() != height_)
            image = image.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Counts the pictures of this export, not the log's ticks: a range that starts at tick 40
        // still begins with frame000001.png. The folder already ends in "/", or its format would
        // not be Pictures.
        const std::string name = folder_ + pictureName(++count_);
        const QString failed = writePng(image, QFile::decodeName(name.c_str()));
        if (failed.isEmpty())
            return {};
        return "cannot write " + name + ": " + failed.toStdString();
    }
    // writePng has put each picture under its final name already, so nothing is left to do, and an
    // export cut short keeps whole pictures.
    std::string finish() override { return {}; }

private:
    std::string folder_;
    int width_, height_;
    std::size_t count_ = 0;
};

std::unique_ptr<FrameSink> openSink(ExportFormat format, const ExportRequest& request,
                                    std::string& failure)
{
    if (format == ExportFormat::Pictures) {
        // A folder that exists is used as it is: pictures of the same names are replaced and
        // others stay. mkdir makes only the last level, so the parent must exist.
        if (::mkdir(request.output.c_str(), 0777) != 0 && errno != EEXIST) {
            failure = "cannot make the folder " + request.output + ": " + errorText(errno);
            return nullptr;
        }
        return std::make_unique<PictureSink>(request.output, request.width, request.height);
    }
    auto file = std::make_unique<AsideFile>(request.output, failure);
    if (!failure.empty())
        return nullptr;
    std::unique_ptr<VideoFile> video = VideoFile::create(format, file->path(), request.width,
                                                         request.height, request.fps, &failure);
    if (!video) {
        // Returning here destroys `file`, which removes the temporary file.
        failure = "cannot write " + request.output + ": " + failure;
        return nullptr;
    }
    return std::make_unique<VideoSink>(std::move(file), std::move(video));
}

// Both ends belong to the range, so it holds last - first + 1 ticks.
struct TickRange {
    std::size_t first = 0, last = 0;
};

// The ticks to export, or why there are none.
std::optional<TickRange> tickRange(LogPictures& pictures, const ExportRequest& request,
                                   const std::atomic<bool>& stop, std::string& why)
{
    // Waits until the whole log is indexed. No count means either a stop or an index that failed,
    // and `stop` tells the two apart.
    const std::optional<std::size_t> count = pictures.tickCount(stop);
    if (!count) {
        why = stop ? "stopped before the log was indexed" : "cannot read " + request.log;
        return std::nullopt;
    }
    if (*count == 0) {
        why = request.log + " has no ticks to show";
        return std::nullopt;
    }
    // Starts as the whole log, and the loop replaces just the ends that were asked for: with 100
    // ticks and only a fromFrame found at tick 40, 0..99 becomes 40..99.
    TickRange range{0, *count - 1};
    for (const auto& [frame, tick] :
         {std::pair{request.fromFrame, &range.first}, std::pair{request.toFrame, &range.last}}) {
        if (!frame)
            continue;
        const std::optional<std::size_t> found = pictures.tickOfFrame(*frame, stop);
        if (!found) {
            why = "no frame " + frameText(*frame) + " in " + request.log;
            return std::nullopt;
        }
        *tick = *found;
    }
    // Compares positions in the log, not frame numbers. It can only be true when both frames were
    // given, because the default ends are the first and last ticks; so both optionals can be read
    // here.
    if (range.last < range.first) {
        why = "frame " + frameText(*request.toFrame) + " comes before frame " +
              frameText(*request.fromFrame) + " in " + request.log + ", so the range has no ticks";
        return std::nullopt;
    }
    return range;
}

} // namespace

std::optional<ExportFormat> exportFormatOf(std::string_view output)
{
    // Only the end of the name counts, so "clips.mp4/" is a folder of pictures.
    if (endsWith(output, "/"))
        return ExportFormat::Pictures;
    if (endsWith(output, ".mp4"))
        return ExportFormat::Mp4;
    if (endsWith(output, ".webm"))
        return ExportFormat::WebM;
    if (endsWith(output, ".gif"))
        return ExportFormat::Gif;
    return std::nullopt;
}

std::string pictureName(std::size_t number)
{
    // Room enough for the 20 digits of the largest 64-bit number. Zeros pad to six digits, so
    // names sort in frame order up to 999999; beyond that the name just grows longer.
    char name[32];
    std::snprintf(name, sizeof name, "frame%06zu.png", number);
    return name;
}

ExportOutcome exportLog(const ExportRequest& request, const std::atomic<bool>& stop,
                        const std::function<void(const ExportProgress&)>& progress)
{
    using Kind = ExportOutcome::Kind;
    // The checks that need only the request come first, then the log and the range, and the output
    // last, so that a request refused on the way creates no file or folder.
    const std::optional<ExportFormat> format = exportFormatOf(request.output);
    if (!format)
        return outcome(Kind::BadRequest, "cannot tell the format of " + request.output +
                                             ": the name ends in " +
                                             std::string(kExportFormatsText));
    // yuv420p halves the colours' resolution both ways.
    if (*format != ExportFormat::Gif && *format != ExportFormat::Pictures &&
        (request.width % 2 != 0 || request.height % 2 != 0))
        return outcome(Kind::BadRequest, "a video's width and height are even numbers, not " +
                                             std::to_string(request.width) + "x" +
                                             std::to_string(request.height));

    std::string failure;
    std::unique_ptr<LogPictures> pictures =
        LogPictures::open(request.log, request.view, request.memory, &failure);
    if (!pictures)
        return outcome(Kind::Failed, "cannot open " + request.log + ": " + failure);
    // A stop during the indexing also leaves no range, so `stop` decides between Cut and
    // BadRequest.
    const std::optional<TickRange> range = tickRange(*pictures, request, stop, failure);
    if (!range)
        return outcome(stop ? Kind::Cut : Kind::BadRequest, failure);

    std::unique_ptr<FrameSink> sink = openSink(*format, request, failure);
    if (!sink)
        return outcome(Kind::Failed, failure);

    ExportOutcome result;
    // Ticks 40 to 99 make a total of 60.
    ExportProgress done{0, range->last - range->first + 1};
    pictures->setStop(&stop);
    bool shown = pictures->showTick(range->first);
    // A stop can end a tick halfway through its records. Testing it before add() keeps such a
    // half-drawn surface out of the output.
    while (shown && !stop) {
        if (std::string failed = sink->add(pictures->surface()); !failed.empty())
            return outcome(Kind::Failed, failed);
        ++done.frames;
        if (progress)
            progress(done);
        // Leaves before a tick beyond the range is drawn.
        if (done.frames == done.total)
            break;
        shown = pictures->showNextTick();
    }
    result.frames = done.frames;
    result.notes = pictures->takeMessages();
    // Judged by the count and not by `stop`, so a stop that comes during the last frame still
    // counts as finished.
    if (done.frames < done.total) {
        result.kind = Kind::Cut;
        if (done.frames == 0)
            return result; // nothing to keep: the sink goes with what it began
    }
    // A cut export with at least one frame is finished like a full one, which is what makes its
    // output a whole file.
    if (std::string failed = sink->finish(); !failed.empty())
        return outcome(Kind::Failed, failed);
    return result;
}

ExportOutcome saveScreenshot(const std::string& log, float frame, const std::string& output,
                             const View& view, bool memory)
{
    using Kind = ExportOutcome::Kind;
    std::string failure;
    std::unique_ptr<LogPictures> pictures = LogPictures::open(log, view, memory, &failure);
    if (!pictures)
        return outcome(Kind::Failed, "cannot open " + log + ": " + failure);
    // tickOfFrame wants a stop flag; this one stays false, so the search runs to its end.
    const std::atomic<bool> never{false};
    const std::optional<std::size_t> tick = pictures->tickOfFrame(frame, never);
    if (!tick)
        return outcome(Kind::BadRequest, "no frame " + frameText(frame) + " in " + log);
    if (!pictures->showTick(*tick))
        return outcome(Kind::Failed, "cannot read " + log + " again");
    // The image borrows the surface's pixels, so `pictures` must outlive this call. The drawing is
    // written at its own size, without scaling.
    if (const QString failed =
            writePng(surfaceImage(pictures->surface()), QFile::decodeName(output.c_str()));
        !failed.isEmpty())
        return outcome(Kind::Failed, "cannot write " + output + ": " + failed.toStdString());
    ExportOutcome result;
    result.frames = 1;
    result.notes = pictures->takeMessages();
    return result;
}

} // namespace vendrik
