/*
 * Checks the offsets and the bookkeeping of memory-block metadata without any Vulkan device: all
 * of it is arithmetic on sizes, alignments and resource kinds. The shared tests run twice through
 * a bool parameter, which make() turns into a linear or a general block; the tests after them pin
 * down what differs, namely hole reuse in the general block and stack or ring order in the linear
 * one. Tests build their own blocks and share no state. The offset that allocate writes is the key
 * for free, and validate() is called where the block's internal records have to agree.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "varnel/alloc/block_metadata.h"

namespace varnel::alloc {
namespace {

using Kind = ResourceKind;

std::unique_ptr<BlockMetadata> make(bool linear, VkDeviceSize size, VkDeviceSize granularity) {
    return linear ? makeLinearMetadata(size, granularity) : makeGeneralMetadata(size, granularity);
}

class BothAlgorithms : public ::testing::TestWithParam<bool> {};

TEST_P(BothAlgorithms, AlignmentAndGranularityPlacement) {
    // Each row: allocations made in order into a fresh 64 KiB block with a 1 KiB granularity,
    // and the offset each must land at.
    struct Step {
        // An alignment of 0 is accepted and behaves like 1: in the first row the 200-byte buffer
        // follows directly at 256 + 64 = 320.
        VkDeviceSize size, alignment;
        Kind kind;
        VkDeviceSize offset;
    };
    // Conflicting kinds are compared by the page of the earlier range's last byte. A 1500-byte
    // image ends at byte 1499, in page 1, so the buffer after it lands at 2048. A 1024-byte buffer
    // ends at byte 1023, in page 0, so an image may start right behind it at 1024.
    const struct {
        const char* what;
        std::vector<Step> steps;
    } rows[] = {
        {"alignment pads the start",
         {{100, 1, Kind::Buffer, 0}, {64, 256, Kind::Buffer, 256}, {200, 0, Kind::Buffer, 320}}},
        {"non power-of-two alignment", {{10, 1, Kind::Buffer, 0}, {8, 24, Kind::Buffer, 24}}},
        {"buffers share a page", {{100, 16, Kind::Buffer, 0}, {100, 16, Kind::Buffer, 112}}},
        {"optimal image after a buffer moves to the next page",
         {{100, 16, Kind::Buffer, 0}, {100, 16, Kind::ImageOptimal, 1024}}},
        {"buffer after an optimal image moves to the next page",
         {{1500, 256, Kind::ImageOptimal, 0}, {16, 16, Kind::Buffer, 2048}}},
        {"linear images count as buffers", {{100, 16, Kind::ImageLinear, 0}, {100, 16, Kind::Buffer, 112}}},
        {"unknown kinds keep apart from everything",
         {{100, 16, Kind::Unknown, 0}, {100, 16, Kind::Unknown, 1024}, {50, 16, Kind::Buffer, 2048}}},
        {"a page already passed needs no padding",
         {{1024, 16, Kind::Buffer, 0}, {10, 16, Kind::ImageOptimal, 1024}}},
    };
    for (const auto& row : rows) {
        auto block = make(GetParam(), 64 * 1024, 1024);
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const Step& s = row.steps[i];
            // Starts at a value that no 64 KiB block can return, so an allocate that succeeds
            // without writing the offset fails the comparison.
            VkDeviceSize offset = ~0ull;
            ASSERT_TRUE(block->allocate(s.size, s.alignment, s.kind, &offset)) << row.what << " step " << i;
            EXPECT_EQ(offset, s.offset) << row.what << " step " << i;
        }
        EXPECT_TRUE(block->validate()) << row.what;
    }
}

// A refused request must leave the block unchanged: 4000 bytes still have to fit after the first
// two refusals, and the last 96 after two more.
TEST_P(BothAlgorithms, RefusesWhatDoesNotFitAndTakesWhatExactlyFits) {
    auto block = make(GetParam(), 4096, 1);
    VkDeviceSize offset = 0;
    EXPECT_FALSE(block->allocate(4097, 1, Kind::Buffer, &offset));
    EXPECT_FALSE(block->allocate(0, 1, Kind::Buffer, &offset));
    ASSERT_TRUE(block->allocate(4000, 1, Kind::Buffer, &offset));
    EXPECT_FALSE(block->allocate(97, 1, Kind::Buffer, &offset));
    EXPECT_FALSE(block->allocate(64, 128, Kind::Buffer, &offset)); // 96 bytes left, none of them 128-aligned
    ASSERT_TRUE(block->allocate(96, 1, Kind::Buffer, &offset));
    EXPECT_EQ(offset, 4000u);
    EXPECT_EQ(block->usedBytes(), 4096u);
    EXPECT_EQ(block->allocationCount(), 2u);
    EXPECT_FALSE(block->free(12345)) << "unknown offsets are ignored";
    EXPECT_TRUE(block->free(0));
    EXPECT_FALSE(block->free(0)) << "a second free of the same range is ignored";
    EXPECT_TRUE(block->free(4000));
    EXPECT_TRUE(block->empty());
    EXPECT_TRUE(block->validate());
    ASSERT_TRUE(block->allocate(4096, 1, Kind::Buffer, &offset)) << "whole block free again";
    EXPECT_EQ(offset, 0u);
}

TEST_P(BothAlgorithms, GranularityAgainstTheFollowingRange) {
    // A gap at the start of the block ends where an optimal image begins, in the middle of a
    // granularity page: an optimal image may go there, a buffer may not.
    auto block = make(GetParam(), 16384, 4096);
    // These end up as a in [0, 4000), b in [4000, 4100) and c in [8192, 16384). With c reaching
    // the end of the block, only the gaps around b can serve later requests.
    VkDeviceSize a = 0, b = 0, c = 0;
    ASSERT_TRUE(block->allocate(4000, 16, Kind::ImageOptimal, &a));
    ASSERT_TRUE(block->allocate(100, 16, Kind::ImageOptimal, &b));
    ASSERT_EQ(b, 4000u) << "same kinds share a page";
    ASSERT_TRUE(block->allocate(8192, 16, Kind::Buffer, &c));
    ASSERT_EQ(c, 8192u) << "a buffer after an optimal image starts on the next free page";
    ASSERT_TRUE(block->free(a));
    VkDeviceSize x = 0;
    // Neither gap suits a buffer: page 0 holds the first bytes of b, and the gap from 4100 to 8192
    // lies in page 1, which holds its last bytes.
    EXPECT_FALSE(block->allocate(16, 16, Kind::Buffer, &x)) << "placed at " << x << ", on the image's page";
    ASSERT_TRUE(block->allocate(16, 16, Kind::ImageOptimal, &x));
    EXPECT_EQ(x, 0u);
    EXPECT_TRUE(block->validate());
}

TEST_P(BothAlgorithms, RandomWorkloadNeverOverlapsAndKeepsItsBooks) {
    // Random sizes, alignments and kinds; frees at random (the linear algorithm only reclaims
    // from its ends, but must stay as correct). Half the frees go by handle, half by offset.
    const VkDeviceSize kSize = 1 << 20;
    auto block = make(GetParam(), kSize, 256);
    // The fixed seed makes a failing step reproducible, since the output of mt19937 is set by the
    // standard.
    std::mt19937 rng(1234);
    struct Live {
        VkDeviceSize size;
        Kind kind;
        BlockMetadata::Handle handle;
    };
    // The test's own model of the block, ordered by offset so that the neighbours of a new range
    // are found with one lookup.
    std::map<VkDeviceSize, Live> live;
    VkDeviceSize used = 0;
    int made = 0;
    int refused = 0;
    for (int step = 0; step < 4000; ++step) {
        // Allocating slightly more often than freeing makes the block fill up: sizes average about
        // 10000 bytes, so roughly 100 live ranges exhaust the 1 MiB, and refusals follow.
        if (live.empty() || rng() % 100 < 55) {
            const VkDeviceSize size = 1 + rng() % 20000;
            // Powers of two from 1 to 256, so the largest alignment equals the granularity.
            const VkDeviceSize alignment = VkDeviceSize{1} << (rng() % 9);
            const Kind kind = static_cast<Kind>(1 + rng() % 3);
            VkDeviceSize offset = 0;
            BlockMetadata::Handle handle = 0;
            if (!block->allocate(size, alignment, kind, &offset, &handle)) {
                ++refused;
                continue;
            }
            ++made;
            ASSERT_EQ(offset % alignment, 0u);
            ASSERT_LE(offset + size, kSize);
            // Looked up before the new range enters the map. If the block handed out an offset
            // already in use, next would be that very entry and the size check below would fail.
            auto next = live.lower_bound(offset);
            if (next != live.end()) {
                ASSERT_LE(offset + size, next->first) << "overlaps the following range";
                if (kindsConflict(kind, next->second.kind)) {
                    // Conflicting neighbours may touch only at a page border: the last byte of one
                    // and the first byte of the other must be in different 256-byte pages.
                    ASSERT_NE((offset + size - 1) / 256, next->first / 256)
                        << "shares a page with the following range";
                }
            }
            if (next != live.begin()) {
                auto prev = std::prev(next);
                ASSERT_LE(prev->first + prev->second.size, offset) << "overlaps the preceding range";
                if (kindsConflict(kind, prev->second.kind)) {
                    ASSERT_NE((prev->first + prev->second.size - 1) / 256, offset / 256);
                }
            }
            live[offset] = {size, kind, handle};
            used += size;
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            // Odd steps free by handle and even ones by offset; both routes have to update the
            // same totals, which are compared right after.
            ASSERT_TRUE(step % 2 ? block->freeHandle(it->second.handle) : block->free(it->first));
            used -= it->second.size;
            live.erase(it);
        }
        ASSERT_EQ(block->usedBytes(), used);
        ASSERT_EQ(block->allocationCount(), live.size());
        if (step % 97 == 0) {
            ASSERT_TRUE(block->validate()) << "step " << step;
        }
    }
    EXPECT_GT(made, 1000);
    EXPECT_GT(refused, 0) << "the workload should fill the block at times";
    for (auto& [offset, entry] : live) {
        ASSERT_TRUE(block->free(offset));
    }
    EXPECT_TRUE(block->validate());
    // Preset to a non-zero value, so the check for 0 proves that allocate wrote the offset.
    VkDeviceSize offset = 1;
    EXPECT_TRUE(block->allocate(kSize, 1, Kind::Buffer, &offset)) << "everything merged back into one range";
    EXPECT_EQ(offset, 0u);
}

// The parameter is true for the linear algorithm, as in make(), and the generator puts that choice
// into the test name.
INSTANTIATE_TEST_SUITE_P(Metadata, BothAlgorithms, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Linear" : "General";
                         });

// Five 200-byte ranges fill the block completely, so the later requests can be served only from
// freed space.
TEST(GeneralMetadata, FreedNeighboursMergeAndBestFitReusesHoles) {
    auto block = makeGeneralMetadata(1000, 1);
    VkDeviceSize o[5];
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(block->allocate(200, 1, Kind::Buffer, &o[i]));
    }
    ASSERT_TRUE(block->free(o[1]));
    ASSERT_TRUE(block->free(o[3]));
    VkDeviceSize x = 0;
    EXPECT_FALSE(block->allocate(400, 1, Kind::Buffer, &x)) << "two separate 200-byte holes";
    ASSERT_TRUE(block->free(o[2])); // merges [200, 800)
    ASSERT_TRUE(block->validate());
    ASSERT_TRUE(block->allocate(600, 1, Kind::Buffer, &x));
    EXPECT_EQ(x, 200u);
    ASSERT_TRUE(block->free(x));

    // Best fit: a 100-byte request goes into the 100-byte hole, not the big one.
    auto fit = makeGeneralMetadata(1000, 1);
    VkDeviceSize a, b, c;
    ASSERT_TRUE(fit->allocate(100, 1, Kind::Buffer, &a));
    ASSERT_TRUE(fit->allocate(100, 1, Kind::Buffer, &b));
    // Leaves a 700-byte tail at [300, 1000). Once b is freed there is also a hole of exactly 100
    // bytes at [100, 200), and the choice between the two is what the test observes.
    ASSERT_TRUE(fit->allocate(100, 1, Kind::Buffer, &c));
    ASSERT_TRUE(fit->free(b));
    ASSERT_TRUE(fit->allocate(100, 1, Kind::Buffer, &x));
    EXPECT_EQ(x, b);
}

TEST(LinearMetadata, StackOrderReusesTheTop) {
    auto block = makeLinearMetadata(1000, 1);
    VkDeviceSize a, b, c;
    ASSERT_TRUE(block->allocate(300, 1, Kind::Buffer, &a));
    ASSERT_TRUE(block->allocate(300, 1, Kind::Buffer, &b));
    ASSERT_TRUE(block->allocate(300, 1, Kind::Buffer, &c));
    ASSERT_TRUE(block->free(c));
    VkDeviceSize d;
    ASSERT_TRUE(block->allocate(350, 1, Kind::Buffer, &d));
    EXPECT_EQ(d, 600u);
    // Freeing in the middle gives nothing back until the ends are free.
    ASSERT_TRUE(block->free(b));
    VkDeviceSize e;
    // 300 bytes of b are free but lie under d, and only 50 remain above d's end at 950, so 200
    // bytes find no place.
    EXPECT_FALSE(block->allocate(200, 1, Kind::Buffer, &e));
    ASSERT_TRUE(block->free(d)); // b and d gone from the top: back to [300, 1000) free
    ASSERT_TRUE(block->allocate(700, 1, Kind::Buffer, &e));
    EXPECT_EQ(e, 300u);
    EXPECT_TRUE(block->validate());
}

// With ranges of 300 bytes the third ends at 900. The 100 bytes left cannot hold a fourth, so it
// starts again at 0, which works only because the oldest range was freed first.
TEST(LinearMetadata, RingOrderWrapsAroundBehindTheOldest) {
    auto block = makeLinearMetadata(1000, 1);
    std::vector<VkDeviceSize> ring;
    VkDeviceSize o = 0;
    // Frame-style use: allocate 300 per step, free the oldest once three are alive.
    const VkDeviceSize expected[] = {0, 300, 600, 0, 300, 600, 0, 300};
    for (VkDeviceSize want : expected) {
        if (ring.size() == 3) {
            ASSERT_TRUE(block->free(ring.front()));
            ring.erase(ring.begin());
        }
        ASSERT_TRUE(block->allocate(300, 1, Kind::Buffer, &o));
        EXPECT_EQ(o, want);
        ring.push_back(o);
        ASSERT_TRUE(block->validate());
    }
    // The wrapped allocation may not run into the oldest one.
    ASSERT_TRUE(block->free(ring.front())); // frees 600
    ring.erase(ring.begin());
    // live: 0, 300 (wrapped part is all there is) and nothing after 600 -> room at the end.
    ASSERT_TRUE(block->allocate(350, 1, Kind::Buffer, &o));
    EXPECT_EQ(o, 600u);
    ASSERT_TRUE(block->free(ring.front())); // frees 0
    ring.erase(ring.begin());
    ASSERT_TRUE(block->allocate(300, 1, Kind::Buffer, &o)) << "wraps into [0, 300)";
    EXPECT_EQ(o, 0u);
    // The 50 bytes at [950, 1000) are unused as well, but once the block has wrapped it places new
    // ranges only behind the wrapped one, which now ends where the oldest begins.
    EXPECT_FALSE(block->allocate(50, 1, Kind::Buffer, &o)) << "would run into the oldest at 300";
    // Freeing everything resets the block.
    ASSERT_TRUE(block->free(300));
    ASSERT_TRUE(block->free(600));
    ASSERT_TRUE(block->free(0));
    EXPECT_TRUE(block->empty());
    ASSERT_TRUE(block->allocate(1000, 1, Kind::Buffer, &o));
    EXPECT_EQ(o, 0u);
    EXPECT_TRUE(block->validate());
}

} // namespace
} // namespace varnel::alloc
