// SPDX-License-Identifier: MIT
#include "support/stderr_capture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace vendrik::test {

StderrCapture::StderrCapture()
{
    std::fflush(stderr);
    char name[] = "/tmp/vendrik-stderr-XXXXXX";
    file_.reset(mkstemp(name));
    if (!file_)
        throw std::runtime_error(std::string("mkstemp failed: ") + std::strerror(errno));
    ::unlink(name);
    saved_.reset(::dup(2));
    if (!saved_ || ::dup2(file_.get(), 2) == -1)
        throw std::runtime_error(std::string("dup2 failed: ") + std::strerror(errno));
}

StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    ::dup2(saved_.get(), 2);
}

std::string StderrCapture::text() const
{
    std::fflush(stderr);
    std::string text;
    char block[4096];
    for (off_t at = 0;;) {
        const ssize_t read = ::pread(file_.get(), block, sizeof block, at);
        if (read <= 0)
            return text;
        text.append(block, static_cast<std::size_t>(read));
        at += read;
    }
}

} // namespace vendrik::test
