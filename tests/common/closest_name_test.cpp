// SPDX-License-Identifier: MIT
// The "did you mean" hint: the edit distance, and which name a slip is taken for.
#include <array>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "common/closest_name.h"

namespace vendrik {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsSubstitutionsAndSwaps)
{
    const struct {
        std::string_view a, b;
        std::size_t distance;
    } cases[] = {
        {"", "", 0},         {"", "abc", 3},       {"abc", "", 3},      {"port", "port", 0},
        {"prot", "port", 1}, // neighbours swapped
        {"por", "port", 1},  {"portt", "port", 1}, {"pert", "port", 1}, {"kitten", "sitting", 3},
        {"ca", "abc", 3}, // no swap across an insertion
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

TEST(ClosestName, NamesTheOneNearSlipAndNothingElse)
{
    constexpr std::array<std::string_view, 7> names = {"--port",   "--robots", "--rate", "--record",
                                                       "--replay", "--log",    "--loop"};
    const struct {
        std::string_view given;
        std::optional<std::string_view> meant;
    } cases[] = {
        {"--robot", "--robots"},  {"--rbots", "--robots"},
        {"robots", "--robots"}, // the dashes forgotten
        {"--prot", "--port"},     {"--recrod", "--record"},
        {"--replya", "--replay"}, {"--lop", std::nullopt},   // as near to --log as to --loop
        {"--rat", "--rate"},      {"--bogus", std::nullopt}, // near nothing
        {"--port", std::nullopt},                            // a name itself
        {"", std::nullopt},       {"-p", std::nullopt}, // too short to be anything in particular
    };
    for (const auto& c : cases)
        EXPECT_EQ(closestName(c.given, names), c.meant) << c.given;
    EXPECT_EQ(closestName("--port", {}), std::nullopt);
}

} // namespace
} // namespace vendrik
