// SPDX-License-Identifier: MIT
#include "support/heap_peak.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

// Replaces the global new and delete with versions that keep a running total of usable heap bytes
// and its high-water mark. A HeapPeak notes the total when made, restarts the mark there and
// reports the difference. Both counters serve the whole process, so making another HeapPeak
// restarts the mark for those already alive.
std::size_t usableSize(void* block)
{
#if defined(_WIN32)
    return _msize(block);
#else
    return malloc_usable_size(block);
#endif
}

std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> peak{0};

void* allocate(std::size_t size)
{
    // malloc(0) may return null, which would pass for a failure below.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    // The usable size, so that the free below subtracts exactly what was added.
    const std::size_t now = inUse.fetch_add(usableSize(block)) + usableSize(block);
    std::size_t highest = peak.load();
    // A failed exchange reloads `highest`, so the loop ends once another thread has stored a
    // higher peak.
    while (now > highest && !peak.compare_exchange_weak(highest, now)) {}
    return block;
}

void release(void* block) noexcept
{
    if (block == nullptr)
        return;
    inUse.fetch_sub(usableSize(block));
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }

namespace vendrik::test {

HeapPeak::HeapPeak() : baseline_(inUse.load()) { peak.store(baseline_); }

std::size_t HeapPeak::growth() const
{
    const std::size_t highest = peak.load();
    // A HeapPeak made later can set the mark below this baseline; the unsigned difference would
    // then wrap.
    return highest > baseline_ ? highest - baseline_ : 0;
}

} // namespace vendrik::test
