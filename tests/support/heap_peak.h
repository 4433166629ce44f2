// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace vendrik::test {

// The most heap memory in use at any moment since construction, above what was in use then.
// Counts every allocation through operator new, on all threads. Link vendrik::heap_peak into the
// test program: it replaces the global operator new and delete.
class HeapPeak {
public:
    HeapPeak();
    std::size_t growth() const;

private:
    std::size_t baseline_;
};

} // namespace vendrik::test
