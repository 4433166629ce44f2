// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

#include "export/exporter.h"

namespace vendrik {

class PixelCanvas;

// One video file being encoded with FFmpeg's libraries: frames in, a container out. Each frame
// is the whole surface, scaled to the video's size.
class VideoFile {
public:
    // Null when the encoder or the file cannot be set up; then `failure` says why.
    static std::unique_ptr<VideoFile> create(ExportFormat format, const std::string& path,
                                             int width, int height, int fps, std::string* failure);
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // Encodes the surface as the next frame. Empty on success, else why not.
    std::string add(const PixelCanvas& surface);
    // Drains the encoder, writes the container's end and closes the file, so that the frames
    // added so far make a whole file. Empty on success, else why not.
    std::string finish();

    struct Parts;

private:
    explicit VideoFile(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

} // namespace vendrik
