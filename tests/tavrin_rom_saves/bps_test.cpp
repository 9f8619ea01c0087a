// BPS patch application: the format's actions, its checks and hostile patches.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <zlib.h>

#include "tavrin/bps.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// The length is separate from the vector so that a patch can be summed without its own trailing
// CRC.
uint32_t crc(const Bytes& b, size_t n) {
    return static_cast<uint32_t>(crc32_z(0, b.data(), n));
}

// Writes a patch piece by piece through chained calls. Nothing is checked against the source or
// the declared sizes, so the same builder makes valid patches and ones that must be refused.
struct PatchBuilder {
    Bytes b;
    PatchBuilder() {
        static const char magic[] = "BPS1";
        // The array has five bytes with its terminating zero; only the four letters are taken.
        b.assign(magic, magic + 4);
    }

    // Writes seven bits per byte, lowest first, and sets the top bit on the last byte. For example
    // 127 becomes FF, 128 becomes 00 80 and 300 becomes 2C 81.
    PatchBuilder& num(uint64_t v) {
        while (true) {
            const uint8_t x = v & 0x7F;
            v >>= 7;
            if (v == 0) {
                b.push_back(0x80 | x);
                break;
            }
            b.push_back(x);
            // Subtracting one per continued byte gives each value a single encoding: 128 leaves 1
            // after the shift, which becomes 0 here. A decoder has to add it back.
            --v;
        }
        return *this;
    }
    // The sign sits in the lowest bit below the magnitude: 5 is written as 10 and -6 as 13.
    PatchBuilder& signed_num(int64_t v) {
        return num(static_cast<uint64_t>(v < 0 ? -v : v) << 1 | (v < 0 ? 1 : 0));
    }
    PatchBuilder& header(uint64_t source, uint64_t target, const Bytes& metadata = {}) {
        num(source).num(target).num(metadata.size());
        b.insert(b.end(), metadata.begin(), metadata.end());
        return *this;
    }
    // An action stores its length minus one above two bits for its kind, so a source read of 2 is
    // the number 4. It has no offset: it reads the source at the current output position.
    PatchBuilder& source_read(uint64_t length) { return num((length - 1) << 2 | 0); }
    PatchBuilder& target_read(const Bytes& data) {
        // Empty data makes the length wrap: the number decodes to a length of 2^62 with no bytes
        // behind it, which the failure cases use.
        num((data.size() - 1) << 2 | 1);
        b.insert(b.end(), data.begin(), data.end());
        return *this;
    }
    // The offset is relative to where the previous source copy ended, or to 0 for the first.
    // Target copies keep a separate position of their own.
    PatchBuilder& source_copy(uint64_t length, int64_t relative) {
        return num((length - 1) << 2 | 2).signed_num(relative);
    }
    PatchBuilder& target_copy(uint64_t length, int64_t relative) {
        return num((length - 1) << 2 | 3).signed_num(relative);
    }
    PatchBuilder& raw(const Bytes& data) {
        b.insert(b.end(), data.begin(), data.end());
        return *this;
    }
    // Footer with the CRC-32s of the source, the expected target and the patch.
    Bytes finish(const Bytes& source, const Bytes& target) {
        // Works on a copy, so the builder itself stays without a footer.
        Bytes out = b;
        auto put = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        put(crc(source, source.size()));
        put(crc(target, target.size()));
        // The argument is computed before its bytes are appended, so this CRC covers the two
        // before it but not itself.
        put(crc(out, out.size()));
        return out;
    }
};

int apply(const Bytes& source, const Bytes& patch, Bytes& out) {
    return tavrin::apply_bps_patch(source.data(), source.size(), patch.data(), patch.size(), out);
}

TEST(Bps, EmptyPatchOfAnEmptySource) {
    const Bytes patch = PatchBuilder().header(0, 0).finish({}, {});
    // Starts with content to show that a successful empty patch clears it.
    Bytes out = {1, 2, 3};
    EXPECT_EQ(apply({}, patch, out), 0);
    EXPECT_TRUE(out.empty());
}

TEST(Bps, TargetCopyAtDistanceOneRepeatsTheLastByte) {
    const Bytes target = {0x41, 0x41, 0x41, 0x41, 0x41};
    // The copy starts at 0 when just one byte exists, so each byte it writes is the one it reads
    // next. Copying the range as one block would read bytes not written yet.
    const Bytes patch = PatchBuilder().header(0, 5).target_read({0x41}).target_copy(4, 0).finish({}, target);
    Bytes out;
    EXPECT_EQ(apply({}, patch, out), 0);
    EXPECT_EQ(out, target);
}

TEST(Bps, EveryActionKind) {
    const Bytes source = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // "ab" (source read), "XY" (target read), "fgh" (source copy from 5), "cd" (source
    // copy back from 8 to 2), "bXYb" (target copy from 1, overlapping its own output).
    const Bytes target = {'a', 'b', 'X', 'Y', 'f', 'g', 'h', 'c', 'd',
                          'b', 'X', 'Y', 'f', 'b', 'X', 'Y', 'f'};
    // The source copy from 5 leaves its position at 8, and -6 brings it to 2. The first target
    // copy reads positions 1 to 4, "bXYf", and leaves its position at 5; -4 returns it to 1, so
    // the second gives the same four bytes.
    const Bytes patch = PatchBuilder()
                            .header(8, target.size())
                            .source_read(2)
                            .target_read({'X', 'Y'})
                            .source_copy(3, 5)
                            .source_copy(2, -6)
                            .target_copy(4, 1)
                            .target_copy(4, -4)
                            .finish(source, target);
    Bytes out;
    ASSERT_EQ(apply(source, patch, out), 0);
    EXPECT_EQ(out, target);
}

// Code 2 is expected where the source differs in size or content from the one the patch names; the
// other cases expect 1.
TEST(Bps, FailuresLeaveTheOutputAlone) {
    const Bytes source = {1, 2, 3, 4, 5, 6, 7, 8};
    // Same size as the source and different in the last byte, so the CRC has to tell them apart.
    const Bytes other_source = {1, 2, 3, 4, 5, 6, 7, 9};
    const Bytes t2 = {1, 2};
    struct Case {
        const char* what;
        Bytes patch;
        int expected;
    };
    Bytes bad_patch_crc = PatchBuilder().header(8, 2).source_read(2).finish(source, t2);
    // The last byte belongs to the patch's own CRC, so the content and the other two CRCs stay
    // right.
    bad_patch_crc.back() ^= 1;
    // Ten continuing bytes and a final one stand where an action is expected. The footer is
    // computed over them, so the CRCs match and the number itself is what is wrong.
    Bytes eleven_byte_number =
        PatchBuilder().header(8, 2).raw(Bytes(10, 0x00)).raw({0x80}).finish(source, t2);
    Bytes truncated_header = {'B', 'P', 'S', '1', 0x08, 0x02};
    Bytes no_magic = PatchBuilder().header(8, 2).source_read(2).finish(source, t2);
    no_magic[3] = '2';
    const std::vector<Case> cases = {
        {"no magic", no_magic, 1},
        {"short", {'B', 'P', 'S'}, 1},
        {"truncated header", truncated_header, 1},
        {"wrong source size", PatchBuilder().header(9, 2).source_read(2).finish(source, t2), 2},
        {"source of the same size but other content",
         PatchBuilder().header(8, 2).source_read(2).finish(other_source, t2), 2},
        {"target CRC mismatch", PatchBuilder().header(8, 2).source_read(2).finish(source, {1, 3}), 1},
        {"patch CRC mismatch", bad_patch_crc, 1},
        {"number longer than 10 bytes", eleven_byte_number, 1},
        {"target size 2^60", PatchBuilder().header(8, 1ull << 60).source_read(2).finish(source, t2), 1},
        {"metadata past the end", PatchBuilder().num(8).num(0).num(100).raw(Bytes(5, 0)).finish(source, {}),
         1},
        {"source read past the source",
         PatchBuilder().header(8, 9).source_read(9).finish(source, Bytes(9, 0)), 1},
        {"source read after the whole source",
         PatchBuilder().header(8, 9).source_read(8).source_read(1).finish(source, Bytes(9, 0)), 1},
        {"negative source copy", PatchBuilder().header(8, 2).source_copy(2, -1).finish(source, t2), 1},
        {"source copy past the source", PatchBuilder().header(8, 2).source_copy(2, 7).finish(source, t2), 1},
        {"negative target copy",
         PatchBuilder().header(8, 3).source_read(2).target_copy(1, -1).finish(source, {1, 2, 1}), 1},
        {"target copy at the output end",
         PatchBuilder().header(8, 3).source_read(2).target_copy(1, 2).finish(source, {1, 2, 1}), 1},
        {"target copy into nothing", PatchBuilder().header(8, 1).target_copy(1, 0).finish(source, {0}), 1},
        {"target read into the footer", PatchBuilder().header(8, 20).target_read({}).finish(source, {}), 1},
        {"huge length", PatchBuilder().header(8, 2).num(~0ull).finish(source, t2), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker byte that must survive: the output may be replaced on success but not partly
        // written on failure.
        Bytes out = {0xEE};
        EXPECT_EQ(apply(source, c.patch, out), c.expected);
        EXPECT_EQ(out, Bytes{0xEE});
    }
}

TEST(Bps, ActionsMustEndAtTheFooter) {
    const Bytes source = {1, 2, 3, 4};
    Bytes patch = PatchBuilder().header(4, 4).source_read(4).finish(source, source);
    Bytes out;
    EXPECT_EQ(apply(source, patch, out), 0);
    // One more byte shifts which twelve bytes are the last, so the actions no longer end where the
    // footer begins.
    patch.push_back(0);
    EXPECT_EQ(apply(source, patch, out), 1);
}

// Random patches against a plain byte-by-byte application.
TEST(Bps, RandomPatchesMatchAPlainApplication) {
    // A fixed seed repeats the same generator sequence on every run.
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        Bytes source(1 + rng() % 3000);
        for (auto& v : source)
            v = static_cast<uint8_t>(rng() % 7); // few values: long overlaps
        Bytes target;
        PatchBuilder p;
        const size_t actions = 1 + rng() % 40;
        Bytes body;
        PatchBuilder acts;
        // The actions are collected apart, without the magic, because the header before them needs
        // the final target size.
        acts.b.clear();
        // These follow the decoder's two copy positions, so each random absolute offset can be
        // written as a relative one.
        int64_t source_pos = 0, target_pos = 0;
        for (size_t a = 0; a < actions; ++a) {
            // About one action in four may be up to 2000 bytes long, the others up to 20.
            const uint64_t length = 1 + rng() % (rng() % 4 == 0 ? 2000 : 20);
            switch (rng() % 4) {
            case 0:
                // A source read takes the source at the output position, so one that would pass
                // its end is dropped. The continue belongs to the outer loop and writes no action.
                if (target.size() + length > source.size()) continue;
                acts.source_read(length);
                for (uint64_t i = 0; i < length; ++i)
                    target.push_back(source[target.size()]);
                break;
            case 1: {
                Bytes data(length);
                for (auto& v : data)
                    v = static_cast<uint8_t>(rng());
                acts.target_read(data);
                target.insert(target.end(), data.begin(), data.end());
                break;
            }
            case 2: {
                if (length > source.size()) continue;
                // Ranges from 0 to the last start at which the whole length still fits.
                const int64_t to = rng() % (source.size() - length + 1);
                acts.source_copy(length, to - source_pos);
                for (uint64_t i = 0; i < length; ++i)
                    target.push_back(source[to + i]);
                source_pos = to + static_cast<int64_t>(length);
                break;
            }
            default: {
                if (target.empty()) continue;
                // Starts at most 64 bytes before the end of the output, so longer copies run into
                // bytes they have just written.
                const int64_t to =
                    target.size() - 1 - rng() % std::min<size_t>(target.size(), 1 + rng() % 64);
                acts.target_copy(length, to - target_pos);
                // Reads the target while it grows, byte by byte, which is the overlap behaviour
                // the patcher has to match.
                for (uint64_t i = 0; i < length; ++i)
                    target.push_back(target[to + i]);
                target_pos = to + static_cast<int64_t>(length);
                break;
            }
            }
        }
        p.header(source.size(), target.size()).raw(acts.b);
        const Bytes patch = p.finish(source, target);
        Bytes out;
        ASSERT_EQ(apply(source, patch, out), 0) << round;
        ASSERT_EQ(out, target) << round;
    }
}

// A 95-byte patch found by fuzzing, applied to 4096 bytes of 0x5A: its actions reach far
// beyond the target size its header declares. Its source CRC and its own CRC are fixed
// up here so that the actions are what is exercised. Refused as malformed at once (it
// used to run for seconds and take more than a gigabyte first).
TEST(Bps, ActionsPastTheDeclaredTargetSizeEndThePatchAtOnce) {
    const char* hex =
        "42505331009f049f80a4a54a454c4c4f574f52b9b94c8a8a8a8a8a8a8a8a8a8a8a8a8a8a8a8a8a8a8a4b0000008a8acd"
        "8a8a8a8a8a010101010101010101010196969696d0d0d0d0d08a8a8a8a8a8a8a8a8a8a8a8a8a8a8a8a44b9b963da97";
    Bytes patch;
    // Takes two hex digits at a time and stops at the end of the string.
    for (const char* p = hex; p[0] && p[1]; p += 2)
        patch.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    ASSERT_EQ(patch.size(), 95u);
    const Bytes source(4096, 0x5A);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            patch[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // The footer holds the CRCs of source, target and patch at 12, 8 and 4 bytes from the end. The
    // patch CRC has to be set last because it covers the source CRC.
    put(patch.size() - 12, crc(source, source.size()));
    put(patch.size() - 4, crc(patch, patch.size() - 4));

    Bytes out = {7};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(apply(source, patch, out), tavrin::BpsMalformed);
    // The time is printed for information; no limit is asserted on it.
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::printf("the reproducer was refused in %.3f ms\n", took.count());
    EXPECT_EQ(out, Bytes{7});
}

// The declared target size is bounded (64 MiB, four times the largest cartridge), and an
// action may not write past it, nor may the actions end short of it.
TEST(Bps, DeclaredTargetSizeBoundsTheWork) {
    const Bytes source = {1, 2, 3, 4};
    struct Case {
        const char* what;
        uint64_t declared;
        int expected;
    };
    const Case cases[] = {
        {"1 GiB declared", 1ull << 30, tavrin::BpsMalformed},
        {"64 MiB + 1 declared", (64ull << 20) + 1, tavrin::BpsMalformed},
        {"declared 2, actions write 4", 2, tavrin::BpsMalformed},
        {"declared 6, actions write 4", 6, tavrin::BpsMalformed},
        {"declared 4, actions write 4", 4, tavrin::BpsSuccess},
    };
    for (const Case& c : cases) {
        // The action writes four bytes whatever the header declares, and the footer is right each
        // time, so the declared size alone decides the result.
        const Bytes patch = PatchBuilder().header(4, c.declared).source_read(4).finish(source, source);
        Bytes out;
        EXPECT_EQ(apply(source, patch, out), c.expected) << c.what;
    }
    // A target copy that repeats one byte up to 1 GiB against a small declared size.
    const Bytes repeat =
        PatchBuilder().header(4, 8).source_read(4).target_copy(1ull << 30, 3).finish(source, source);
    Bytes out;
    // The read fills positions 0 to 3 and the copy repeats the byte at 3, so a few bytes of patch
    // ask for 1 GiB against a declared 8.
    EXPECT_EQ(apply(source, repeat, out), tavrin::BpsMalformed);
}

} // namespace
