// The framebuffer cache on the recording device: one framebuffer per key, the read-only-depth one
// only with a depth target, entries kept whatever targets a later lookup passes, and the release
// order when a target goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "Lumo/render_target.h"
#include "recording_fixture.h"

namespace {

using Lumo::FramebufferCache;
using Lumo::FramebufferKey;
using Lumo::RenderTarget;
using Lumo::RenderTargetKey;
using lumo_test::RecordingTargets;

// Returns the size of the list when the line is absent, so a comparison with lines.size() also
// tests for presence.
size_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == line) {
            return i;
        }
    }
    return lines.size();
}

std::string nameOf(const varnel::RenderFramebuffer* framebuffer) {
    return lumo_test::nameOfHandle(framebuffer);
}

// The cache is declared after the targets and so is destroyed before them, while its entries still
// hold pointers to them. The keys are plain values that repeat the targets' addresses; nothing
// here ties a key to a target object.
struct CacheFixture : RecordingTargets {
    RenderTarget colour{0x100000, RenderTarget::UsageColor, {}, false};
    RenderTarget depth{0x200000, RenderTarget::UsageDepth, {}, false};
    RenderTarget otherColour{0x300000, RenderTarget::UsageColor, {}, false};
    FramebufferCache cache{&device};
    FramebufferKey pairKey{RenderTargetKey(0x100000, 320, 2, 1), RenderTargetKey(0x200000, 320, 2, 2), 0};
    FramebufferKey colourKey{RenderTargetKey(0x100000, 320, 2, 1), RenderTargetKey(), 0};

    CacheFixture() {
        for (RenderTarget* t : {&colour, &depth, &otherColour}) {
            t->resize(worker.get(), 320, 240);
        }
        // Drops the lines recorded while the textures were created, so each test sees only what
        // the cache does.
        take();
    }
};

TEST(LumoFramebufferCache, KeysAreTheXXH3OfTheirThirtySixBytes) {
    const FramebufferKey key{RenderTargetKey(1, 2, 3, 4), RenderTargetKey(5, 6, 7, 8), 9};
    // Four words per target key and one trailing word, 9 * 4 = 36 bytes. All values differ, so
    // swapping two fields would change the hash.
    const uint32_t raw[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(key.hash(), XXH3_64bits_withSeed(raw, 36, 0));
}

TEST(LumoFramebufferCache, CreatesOneFramebufferPerKeyAndTheReadOnlyOneOnlyWithDepth) {
    CacheFixture f;
    FramebufferCache::Entry& pair = f.cache.get(f.pairKey, &f.colour, &f.depth);
    std::vector<std::string> lines = f.take();
    // Asserted, not just expected, because the first two lines are indexed below.
    ASSERT_EQ(lumo_test::countLines(lines, "createFramebuffer"), 2u);
    const std::string attachments = "createFramebuffer colors=[" +
                                    lumo_test::nameOfHandle(f.colour.texture.get()) +
                                    "] depth=" + lumo_test::nameOfHandle(f.depth.texture.get());
    EXPECT_EQ(lines[0], attachments + " -> " + nameOf(pair.framebuffer.get()));
    EXPECT_EQ(lines[1], attachments + " read-only -> " + nameOf(pair.readOnlyDepthFramebuffer.get()));
    EXPECT_NE(pair.framebuffer, nullptr);
    EXPECT_NE(pair.readOnlyDepthFramebuffer, nullptr);
    // The entry records the revision each texture had when its framebuffers were made.
    EXPECT_EQ(pair.colorTargetRevision, f.colour.textureRevision);
    EXPECT_EQ(pair.depthTargetRevision, f.depth.textureRevision);

    FramebufferCache::Entry& colourOnly = f.cache.get(f.colourKey, &f.colour, nullptr);
    lines = f.take();
    EXPECT_EQ(lumo_test::countLines(lines, "createFramebuffer"), 1u);
    EXPECT_EQ(colourOnly.readOnlyDepthFramebuffer, nullptr);

    // An existing entry is returned as it is, whatever targets come with the key.
    FramebufferCache::Entry& again = f.cache.get(f.pairKey, &f.otherColour, nullptr);
    // Comparing addresses also shows that adding the colour-only entry did not move this one.
    EXPECT_EQ(&again, &pair);
    EXPECT_EQ(again.colorTarget, &f.colour);
    EXPECT_EQ(again.depthTarget, &f.depth);
    EXPECT_TRUE(f.take().empty());
    // Three lookups used two distinct keys.
    EXPECT_EQ(f.cache.size(), 2u);
}

TEST(LumoFramebufferCache, RemovingATargetReleasesTheReadOnlyFramebufferFirst) {
    CacheFixture f;
    FramebufferCache::Entry& pair = f.cache.get(f.pairKey, &f.colour, &f.depth);
    // Names are taken now because the removal destroys the handles they are read from.
    const std::string framebuffer = nameOf(pair.framebuffer.get());
    const std::string readOnly = nameOf(pair.readOnlyDepthFramebuffer.get());
    // An entry that does not use the depth target, there to show that the removal leaves it alone.
    f.cache.get(FramebufferKey{RenderTargetKey(0x300000, 320, 2, 1), RenderTargetKey(), 0}, &f.otherColour,
                nullptr);
    f.take();

    f.cache.removeTarget(&f.depth);
    const std::vector<std::string> lines = f.take();
    EXPECT_EQ(lines.size(), 2u);
    // A missing read-only release would give lines.size() and fail here; the next check does the
    // same for the other framebuffer.
    EXPECT_LT(indexOf(lines, "release " + readOnly), indexOf(lines, "release " + framebuffer));
    EXPECT_LT(indexOf(lines, "release " + framebuffer), lines.size());
    EXPECT_EQ(f.cache.size(), 1u);

    f.cache.removeTarget(&f.colour); // names no entry any more
    EXPECT_TRUE(f.take().empty());
    f.cache.destroyAll();
    // The surviving entry has no depth target, hence a single framebuffer to release.
    EXPECT_EQ(f.take().size(), 1u);
    EXPECT_EQ(f.cache.size(), 0u);
}

} // namespace
