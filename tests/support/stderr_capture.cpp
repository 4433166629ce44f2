// SPDX-License-Identifier: MIT
#include "support/stderr_capture.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "support/temp_directory.h"

namespace vendrik::test {

// Points descriptor 2 at a temporary file for the object's lifetime, so that output written
// straight to the descriptor is caught as well as stdio's. The destructor restores the saved
// descriptor and removes the file.
StderrCapture::StderrCapture() : path_(freshTempPath("vendrik-stderr-"))
{
    // Text buffered earlier must still reach the old destination.
    std::fflush(stderr);
    file_ = std::fopen(path_.string().c_str(), "w+b");
    if (!file_)
        throw std::runtime_error(std::string("fopen failed: ") + std::strerror(errno));
#if defined(_WIN32)
    // The messages' own line ends, as on POSIX, not the console's.
    _setmode(2, _O_BINARY);
#endif
    saved_ = ::dup(2);
    if (saved_ == -1 || ::dup2(::fileno(file_), 2) == -1)
        throw std::runtime_error(std::string("dup2 failed: ") + std::strerror(errno));
}

StderrCapture::~StderrCapture()
{
    // Flushed before the descriptor is restored, or captured text would spill into the real
    // stderr.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::fclose(file_);
    // Keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::string StderrCapture::text() const
{
    std::fflush(stderr);
    return readFile(path_.string());
}

} // namespace vendrik::test
