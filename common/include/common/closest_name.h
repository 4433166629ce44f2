// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vendrik {

// How many single-character insertions, deletions, substitutions or swaps of neighbours turn
// `a` into `b` (the optimal string alignment distance).
inline std::size_t editDistance(std::string_view a, std::string_view b)
{
    // Three rows of the table: two rows back for a swap, the previous and the current one.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// The one name of `names` that `given` is most likely a slip for, for a "did you mean" hint:
// the nearest by edit distance when that is at most a third of the name's length (2 at most)
// and no other name is as near. None when the given text is no near slip of any name, or is
// one of them.
inline std::optional<std::string_view> closestName(std::string_view given,
                                                   std::span<const std::string_view> names)
{
    std::optional<std::string_view> best;
    std::size_t bestDistance = 0;
    bool tied = false;
    for (const std::string_view name : names) {
        const std::size_t distance = editDistance(given, name);
        if (distance == 0)
            return std::nullopt;
        if (!best || distance < bestDistance) {
            best = name;
            bestDistance = distance;
            tied = false;
        } else if (distance == bestDistance) {
            tied = true;
        }
    }
    if (!best || tied ||
        bestDistance > std::min<std::size_t>(2, std::max<std::size_t>(1, best->size() / 3)))
        return std::nullopt;
    return best;
}

} // namespace vendrik
