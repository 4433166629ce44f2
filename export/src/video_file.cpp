// SPDX-License-Identifier: MIT
#include "video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "robot/pixel_canvas.h"

namespace vendrik {

namespace {

// Turns drawing surfaces into an MP4, WebM or GIF file through FFmpeg. create() builds the muxer,
// encoder, frame and scaler into one Parts object; add() converts a surface into the shared frame,
// numbers it and sends it to the encoder; drain() moves finished packets into the container. For
// GIF the pixels become indices into a Palette that lives as long as the file, while the other
// formats go through the scaler. finish() must come last, after the final add(), because it
// flushes the encoder and writes the trailer. Errors travel up as text, with an empty string
// meaning success.
std::string ffmpegText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    std::string result = text;
    // The text usually follows a colon in a longer message, so "No space left on device" becomes
    // "no space left on device".
    if (!result.empty() && result[0] >= 'A' && result[0] <= 'Z')
        result[0] = static_cast<char>(result[0] - 'A' + 'a');
    return result;
}

struct FormatCloser {
    void operator()(AVFormatContext* format) const
    {
        // finish() closes the file through avio_closep, which nulls pb, so this closes it just
        // when create() failed after opening it or finish() did not get that far.
        // avformat_free_context does not close pb itself.
        if (format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
    }
};
struct CodecCloser {
    // FFmpeg's free functions take the address of a pointer and null it; here that is the
    // parameter's own copy.
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerCloser {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

// The GIF's colours: black and white first, then each colour as the drawing first shows it, so
// that every colour of up to 254 robots stays exact. Beyond 256 a colour takes the nearest.
class Palette {
public:
    Palette()
    {
        // Unused slots are opaque black, so the whole table can be copied into a frame at any
        // time.
        entries_.fill(0xFF000000u);
        add(0x000000u);
        add(0xFFFFFFu);
    }

    std::uint8_t indexOf(std::uint32_t pixel)
    {
        // The top byte of a pixel is dropped, so 0xFF102030 and 0x00102030 share one entry.
        const std::uint32_t rgb = pixel & 0xFFFFFFu;
        // Flat drawings have long runs of one colour, and this spares them the hash lookup.
        if (rgb == lastRgb_)
            return lastIndex_;
        const auto found = indices_.find(rgb);
        // add() runs just while a slot is free: with count_ at 256 its cast to 8 bits would wrap
        // to 0 and overwrite black.
        const std::uint8_t index = found != indices_.end() ? found->second
                                   : count_ < 256          ? add(rgb)
                                                           : nearest(rgb);
        lastRgb_ = rgb;
        lastIndex_ = index;
        return index;
    }
    const std::array<std::uint32_t, 256>& entries() const { return entries_; }

private:
    std::uint8_t add(std::uint32_t rgb)
    {
        const auto index = static_cast<std::uint8_t>(count_++);
        entries_[index] = 0xFF000000u | rgb; // opaque: no entry is taken for transparency
        indices_.emplace(rgb, index);
        return index;
    }
    // Takes the entry with the smallest squared distance over the three channels; on a tie the
    // lower index wins. For 0x101010, black is 3 * 16 * 16 = 768 away and white 3 * 239 * 239 =
    // 171363. It runs once the table is full, so each entry compared is a real colour.
    std::uint8_t nearest(std::uint32_t rgb)
    {
        const auto channel = [](std::uint32_t word, int shift) {
            return static_cast<int>((word >> shift) & 0xFFu);
        };
        std::uint8_t best = 0;
        int bestDistance = INT32_MAX;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            int distance = 0;
            for (const int shift : {0, 8, 16}) {
                const int d = channel(entries_[i], shift) - channel(rgb, shift);
                distance += d * d;
            }
            if (distance < bestDistance) {
                bestDistance = distance;
                best = static_cast<std::uint8_t>(i);
            }
        }
        // Remembered, so the 256-entry search runs once per colour; indices_ can therefore hold
        // more than 256 keys.
        indices_.emplace(rgb, best);
        return best;
    }

    std::array<std::uint32_t, 256> entries_{};
    std::unordered_map<std::uint32_t, std::uint8_t> indices_;
    std::size_t count_ = 0;
    // Above 24 bits, so no masked colour equals it and the first call goes to the map.
    std::uint32_t lastRgb_ = 0x1000000u; // no colour
    std::uint8_t lastIndex_ = 0;
};

struct Setup {
    const char* container;
    const char* encoder;
    AVPixelFormat pixels;
};

Setup setupOf(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Mp4: return {"mp4", "libx264", AV_PIX_FMT_YUV420P};
    case ExportFormat::WebM: return {"webm", "libvpx-vp9", AV_PIX_FMT_YUV420P};
    case ExportFormat::Gif: break;
    case ExportFormat::Pictures: break;
    }
    return {"gif", "gif", AV_PIX_FMT_PAL8};
}

// Settings for speed: the drawings are flat colours on white, which encode well at any preset.
void tune(AVCodecContext& codec, ExportFormat format)
{
    // These are private encoder options, read when the codec is opened, so tune() has to run
    // before avcodec_open2. The two crf values are on different scales (0 to 51 for x264, 0 to 63
    // for VP9) and cannot be compared.
    if (format == ExportFormat::Mp4) {
        av_opt_set(codec.priv_data, "preset", "veryfast", 0);
        av_opt_set(codec.priv_data, "crf", "20", 0);
    } else if (format == ExportFormat::WebM) {
        av_opt_set(codec.priv_data, "deadline", "realtime", 0);
        av_opt_set_int(codec.priv_data, "cpu-used", 8, 0);
        av_opt_set_int(codec.priv_data, "row-mt", 1, 0);
        av_opt_set_int(codec.priv_data, "crf", 32, 0);
        // With a bit rate of zero, VP9 takes crf as constant quality; otherwise the rate would
        // also cap it.
        codec.bit_rate = 0;
    }
}

} // namespace

// Members are destroyed in reverse order, so the codec, frame and scaler go before the container.
struct VideoFile::Parts {
    ExportFormat format;
    std::unique_ptr<AVFormatContext, FormatCloser> container;
    std::unique_ptr<AVCodecContext, CodecCloser> codec;
    std::unique_ptr<AVFrame, FrameCloser> frame;
    std::unique_ptr<AVPacket, PacketCloser> packet;
    std::unique_ptr<SwsContext, ScalerCloser> scaler;
    // Owned by the container and freed with it.
    AVStream* stream = nullptr;
    // The next frame's timestamp, counted in frames from 0.
    std::int64_t next = 0;
    // The GIF's scaled surface, when its size differs, before its colours become indices.
    std::vector<std::uint32_t> scaled;
    // One palette for all frames: an index keeps its colour once given.
    Palette palette;

    std::string drain();
    // A null input tells the encoder that no more frames come. Since each send drains until the
    // encoder wants input, the next send does not meet a full encoder.
    std::string send(AVFrame* input)
    {
        const int sent = avcodec_send_frame(codec.get(), input);
        if (sent < 0)
            return "cannot encode: " + ffmpegText(sent);
        return drain();
    }
    void toPalette(const PixelCanvas& surface);
};

std::string VideoFile::Parts::drain()
{
    for (;;) {
        const int received = avcodec_receive_packet(codec.get(), packet.get());
        // EAGAIN means the encoder wants more frames first, EOF that it is flushed; both are
        // success, so a frame may well yield no packet yet.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return {};
        if (received < 0)
            return "cannot encode: " + ffmpegText(received);
        // The muxer may pick its own time base when the header is written. At 30 fps, frame 3
        // becomes 100 in WebM's milliseconds.
        av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        const int written = av_interleaved_write_frame(container.get(), packet.get());
        if (written < 0)
            return ffmpegText(written);
    }
}

void VideoFile::Parts::toPalette(const PixelCanvas& surface)
{
    const std::uint32_t* source = surface.bits();
    // Counted in 32-bit pixels, unlike FFmpeg's strides, which are in bytes.
    int sourceStride = surface.width();
    if (scaler) {
        // Nearest pixels: scaling makes no colour the drawing does not have.
        std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(scaled.data())};
        const int strides[4] = {frame->width * 4};
        const std::uint8_t* sourcePlanes[4] = {reinterpret_cast<const std::uint8_t*>(source)};
        const int sourceStrides[4] = {surface.bytesPerLine()};
        sws_scale(scaler.get(), sourcePlanes, sourceStrides, 0, surface.height(), planes, strides);
        source = scaled.data();
        sourceStride = frame->width;
    }
    for (int y = 0; y < frame->height; ++y) {
        const std::uint32_t* row = source + static_cast<std::ptrdiff_t>(y) * sourceStride;
        // linesize may exceed the width, as FFmpeg pads rows for alignment.
        std::uint8_t* out = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < frame->width; ++x)
            out[x] = palette.indexOf(row[x]);
    }
    // Copied after the loop, because indexOf() may have added colours for this very frame. PAL8
    // frames carry their table in data[1].
    std::memcpy(frame->data[1], palette.entries().data(), AVPALETTE_SIZE);
}

VideoFile::VideoFile(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Defined here, where Parts is complete, as unique_ptr needs in order to delete it.
VideoFile::~VideoFile() = default;

std::unique_ptr<VideoFile> VideoFile::create(ExportFormat format, const std::string& path,
                                             int width, int height, int fps, std::string* failure)
{
    // Returning null lets a failed step end create() in one statement; the deleters in Parts
    // release what was made so far. `failure` must not be null.
    const auto fail = [&](std::string why) {
        *failure = std::move(why);
        return nullptr;
    };
    // The libraries' own chatter (encoder settings, statistics) is not for the user; errors are.
    av_log_set_level(AV_LOG_ERROR);
    const Setup setup = setupOf(format);
    auto parts = std::make_unique<Parts>();
    parts->format = format;

    AVFormatContext* container = nullptr;
    const int made =
        avformat_alloc_output_context2(&container, nullptr, setup.container, path.c_str());
    if (made < 0 || !container)
        return fail("no " + std::string(setup.container) + " writer: " + ffmpegText(made));
    parts->container.reset(container);

    const AVCodec* encoder = avcodec_find_encoder_by_name(setup.encoder);
    if (!encoder)
        return fail("no " + std::string(setup.encoder) + " encoder in this FFmpeg");
    parts->codec.reset(avcodec_alloc_context3(encoder));
    AVCodecContext& codec = *parts->codec;
    codec.width = width;
    codec.height = height;
    codec.pix_fmt = setup.pixels;
    // One tick is one frame, so at 30 fps timestamp 45 is 1.5 seconds in.
    codec.time_base = AVRational{1, fps};
    codec.framerate = AVRational{fps, 1};
    // Such containers store the codec's headers once, apart from the packets; the encoder must
    // know this before it is opened.
    if (container->oformat->flags & AVFMT_GLOBALHEADER)
        codec.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    tune(codec, format);
    if (const int opened = avcodec_open2(&codec, encoder, nullptr); opened < 0)
        return fail("cannot start the " + std::string(setup.encoder) +
                    " encoder: " + ffmpegText(opened));

    parts->stream = avformat_new_stream(container, nullptr);
    if (!parts->stream)
        return fail("out of memory");
    parts->stream->time_base = codec.time_base;
    parts->stream->avg_frame_rate = codec.framerate;
    // After opening, so that the headers the encoder produced are copied too.
    avcodec_parameters_from_context(parts->stream->codecpar, &codec);

    parts->frame.reset(av_frame_alloc());
    parts->packet.reset(av_packet_alloc());
    if (!parts->frame || !parts->packet)
        return fail("out of memory");
    AVFrame& frame = *parts->frame;
    frame.format = setup.pixels;
    frame.width = width;
    frame.height = height;
    // The buffer's size comes from the format, width and height set above.
    if (const int got = av_frame_get_buffer(&frame, 0); got < 0)
        return fail(ffmpegText(got));

    const bool sameSize = width == kDrawingWidth && height == kDrawingHeight;
    // A GIF at the drawing's own size reads the surface directly; the other formats need the
    // scaler even then, to convert to YUV.
    if (format != ExportFormat::Gif || !sameSize) {
        const AVPixelFormat scaledTo = format == ExportFormat::Gif ? AV_PIX_FMT_BGR0 : setup.pixels;
        const int flags = format == ExportFormat::Gif ? SWS_POINT : SWS_BILINEAR;
        parts->scaler.reset(sws_getContext(kDrawingWidth, kDrawingHeight, AV_PIX_FMT_BGR0, width,
                                           height, scaledTo, flags, nullptr, nullptr, nullptr));
        if (!parts->scaler)
            return fail("cannot scale to " + std::to_string(width) + "x" + std::to_string(height));
        if (format == ExportFormat::Gif)
            parts->scaled.resize(static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(height));
    }

    // Opened after the rest is set up, so an earlier failure does not create or empty a file.
    if (const int opened = avio_open(&container->pb, path.c_str(), AVIO_FLAG_WRITE); opened < 0)
        return fail(ffmpegText(opened));
    AVDictionary* options = nullptr;
    // The index up front, so that a browser plays it while it loads.
    if (format == ExportFormat::Mp4)
        av_dict_set(&options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(container, &options);
    // The header call leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    if (header < 0)
        return fail(ffmpegText(header));
    return std::unique_ptr<VideoFile>(new VideoFile(std::move(parts)));
}

std::string VideoFile::add(const PixelCanvas& surface)
{
    Parts& parts = *parts_;
    AVFrame& frame = *parts.frame;
    // The encoder may still hold the last frame's buffer.
    if (const int writable = av_frame_make_writable(&frame); writable < 0)
        return ffmpegText(writable);
    if (parts.format == ExportFormat::Gif) {
        parts.toPalette(surface);
    } else {
        const std::uint8_t* planes[4] = {reinterpret_cast<const std::uint8_t*>(surface.bits())};
        const int strides[4] = {surface.bytesPerLine()};
        // The scaler was built for a kDrawingWidth by kDrawingHeight source, so the surface must
        // have that size.
        sws_scale(parts.scaler.get(), planes, strides, 0, surface.height(), frame.data,
                  frame.linesize);
    }
    frame.pts = parts.next++;
    return parts.send(&frame);
}

std::string VideoFile::finish()
{
    Parts& parts = *parts_;
    // Delayed packets have to be in the container before its trailer is written.
    if (std::string failed = parts.send(nullptr); !failed.empty())
        return failed;
    if (const int trailer = av_write_trailer(parts.container.get()); trailer < 0)
        return ffmpegText(trailer);
    // Writes through pb are buffered and return nothing; a failed one, such as on a full disk,
    // shows up here.
    if (parts.container->pb->error < 0)
        return ffmpegText(parts.container->pb->error);
    if (const int closed = avio_closep(&parts.container->pb); closed < 0)
        return ffmpegText(closed);
    return {};
}

} // namespace vendrik
