// The framebuffer renderer's shared state on the recording device: dummy targets, the copy of the
// texture table and the texture sets filled from it (both forms), GPU tile records, uploads and the
// frame counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "renderer_fixture.h"

namespace {

using namespace varnel;
using Lumo::FramebufferRenderer;
using Lumo::GPUTileRecord;
using lumo_test::RecordingDevice;
using lumo_test::RecordingTexture;
using lumo_test::RendererFixture;

// Tiles are plain bytes, and copying them into a record avoids reading them through a pointer of
// another type. GPUTileRecord must not be larger than the tile's byte array.
GPUTileRecord recordOf(const Lumo::GPUTile& tile) {
    GPUTileRecord r;
    std::memcpy(&r, tile.bytes, sizeof(r));
    return r;
}

// The reverse of recordOf, used to give a tile known contents before the renderer updates it.
Lumo::GPUTile tileOf(const GPUTileRecord& r) {
    Lumo::GPUTile t;
    std::memcpy(t.bytes, &r, sizeof(r));
    return t;
}

// Lines of the log that write texture descriptors of a set, as "<index>".
std::vector<uint32_t> textureWrites(const std::vector<std::string>& lines, const std::string& set) {
    // Keeps the order of the writes and any repeats, so a comparison with a list also proves that
    // no index was written twice. std::stoul stops at the first character that is not a digit, so
    // the rest of the line does not matter.
    std::vector<uint32_t> indices;
    const std::string prefix = set + ".setTexture ";
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) indices.push_back(uint32_t(std::stoul(line.substr(prefix.size()))));
    }
    return indices;
}

// The log starts a set's lines with this name. Ask for it again after an upload that may have
// created a new set, since the name belongs to the handle.
std::string nameOf(const varnel::RenderDescriptorSetBase* set) {
    return lumo_test::nameOfHandle<varnel::RenderDescriptorSet>(set->get());
}

// The flags word is updated in place, so what it held before matters. Both formulas keep the upper
// three bytes; in the low byte the cached form keeps bits 6 and 7 and the tile copy form bits 5 to
// 7.
TEST(LumoFramebufferRenderer, TileFlagsKeepTheBitsTheFormulasKeep) {
    struct Case {
        uint32_t previous;
        bool replacement;
        uint8_t textureFlag;
        bool mipmaps, third;
        uint32_t expected;
    };
    // Each row isolates one rule. In the fourth, the kept 0x40 is joined by 0x10 for mipmaps and
    // 0x20 for the last argument, which makes 0x70. In the fifth, 0x1F moved up by 3 is 0xF8 and
    // just fills the byte.
    const Case cases[] = {
        {0x000000FF, false, 0, false, false, 0x000000C0}, // bits 6 and 7 kept, the rest cleared
        {0xABCDEF00, false, 1, false, false, 0xABCDEF08}, // upper bytes kept, texture flag at bit 3
        {0x00000000, true, 1, false, false, 0x00000002},  // a replacement drops the texture flag
        {0x00000040, false, 0, true, true, 0x00000070},
        {0x00000000, false, 0x1F, false, false, 0x000000F8}, // a wide flag byte stays in the low byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FramebufferRenderer::cachedTileFlags(c.previous, c.replacement, c.textureFlag, c.mipmaps,
                                                       c.third),
                  c.expected)
            << std::hex << c.previous;
    }
    // Tile copies: ((previous & 0xE0) | flag) ^ 7.
    EXPECT_EQ(FramebufferRenderer::tileCopyFlags(0x000000FF, 0), 0x000000E7u);
    // 5 ^ 7 = 2, so the low three bits of the flag come out inverted. In the next line bit 4 of
    // the previous value is lost and 0x18 ^ 7 = 0x1F, which shows that higher flag bits pass
    // unchanged.
    EXPECT_EQ(FramebufferRenderer::tileCopyFlags(0x12345600, 5), 0x12345602u);
    EXPECT_EQ(FramebufferRenderer::tileCopyFlags(0x00000010, 0x18), 0x0000001Fu);
}

// The dummy colour and depth targets live longer than a frame: begin creates them when there are
// none and otherwise keeps them, while the frame parameters are set again by each call.
TEST(LumoFramebufferRenderer, BeginCreatesTheDummiesOnceWithTheGivenSamples) {
    RendererFixture f;
    // Checked before the first begin: this is the strength the renderer starts with, and begin
    // then replaces it with 0.5.
    EXPECT_EQ(f.renderer->frameParams.ditherNoiseStrength, 1.0f);
    Lumo::MultisamplingDesc four;
    four.sampleCount = 4;
    four.sampleLocationsEnabled = false;
    f.renderer->begin(f.worker.get(), true, four, 0.5f);
    EXPECT_EQ(f.renderer->frameParams.viewUbershaders, 1u);
    EXPECT_EQ(f.renderer->frameParams.ditherNoiseStrength, 0.5f);
    auto* color = dynamic_cast<RecordingTexture*>(f.renderer->dummyColorTarget.get());
    auto* depth = dynamic_cast<RecordingTexture*>(f.renderer->dummyDepthTarget.get());
    ASSERT_NE(color, nullptr);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(color->debugName, "Framebuffer Renderer Color Dummy");
    EXPECT_EQ(depth->debugName, "Framebuffer Renderer Depth Dummy");
    // The two have the same size and sample count. Targets used together in one framebuffer need
    // matching sample counts, so the count given to begin must reach both.
    for (RecordingTexture* t : {color, depth}) {
        EXPECT_EQ(t->desc.width, 4u);
        EXPECT_EQ(t->desc.height, 4u);
        EXPECT_EQ(t->desc.mipLevels, 1u);
        EXPECT_EQ(t->desc.multisampling.sampleCount, 4u);
    }
    EXPECT_EQ(color->desc.format, Lumo::RenderTarget::colorBufferFormat(false));
    EXPECT_EQ(color->desc.flags, RenderTextureFlag_RENDER_TARGET);
    EXPECT_EQ(depth->desc.format, RenderFormat_D32_FLOAT);
    EXPECT_EQ(depth->desc.flags, RenderTextureFlag_DEPTH_TARGET);
    // A second begin keeps them; a release makes the next begin create them again.
    f.renderer->begin(f.worker.get(), false, four, 1.0f);
    // Comparing the pointers shows that it is the same object, not an equal one made again. After
    // the release below, the old pointers must not be followed.
    EXPECT_EQ(f.renderer->dummyColorTarget.get(), color);
    f.renderer->releaseDummyTargets();
    EXPECT_EQ(f.renderer->dummyColorTarget, nullptr);
    // Now with one sample instead of four: releasing the dummies is what lets a new sample count
    // take effect.
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    ASSERT_NE(f.renderer->dummyColorTarget, nullptr);
    EXPECT_EQ(
        dynamic_cast<RecordingTexture*>(f.renderer->dummyColorTarget.get())->desc.multisampling.sampleCount,
        1u);
}

// Tile copies need indices in the same array as the cached textures. Freed indices are used first,
// from the back of the list, and then new ones after the last texture.
TEST(LumoFramebufferRenderer, IndicesComeFromTheFreeListThenGrowTheCount) {
    RendererFixture f;
    f.table.snapshot.textures.assign(5, nullptr);
    f.table.snapshot.versions.assign(5, 1);
    // Taken from the back, the list gives 3 and then 1. The next two come from the count of 5, as
    // 5 and 6, which leaves the count at 7.
    f.table.snapshot.freeIndices = {1, 3};
    f.renderer->snapshotTextureCache(&f.table);
    EXPECT_EQ(f.renderer->textureCount, 5u);
    auto texture = f.device.createTexture(RenderTextureDesc());
    EXPECT_EQ(f.renderer->addTextureBinding(texture.get()), 3u);
    EXPECT_EQ(f.renderer->addTextureBinding(texture.get()), 1u);
    EXPECT_EQ(f.renderer->addTextureBinding(texture.get()), 5u);
    EXPECT_EQ(f.renderer->addTextureBinding(texture.get()), 6u);
    EXPECT_EQ(f.renderer->textureCount, 7u);
    EXPECT_EQ(f.renderer->textureBindings.size(), 4u);
    // Each added texture also gets a barrier to the shader-read layout, so bindings and barriers
    // grow together and are emptied together by the next snapshot.
    ASSERT_EQ(f.renderer->textureBarriers.size(), 4u);
    EXPECT_EQ(f.renderer->textureBarriers[0].layout, RenderTextureLayout_SHADER_READ);
    // A new snapshot forgets the bindings.
    f.renderer->snapshotTextureCache(&f.table);
    EXPECT_TRUE(f.renderer->textureBindings.empty());
    EXPECT_TRUE(f.renderer->textureBarriers.empty());
}

// The bindless form: the set is sized from the count and only changed versions are rebound.
TEST(LumoFramebufferRenderer, TheTextureArrayRebindsOnlyWhatChanged) {
    RendererFixture f(true);
    std::vector<std::unique_ptr<Lumo::Texture>> owned;
    for (int i = 0; i < 4; ++i) {
        owned.push_back(std::make_unique<Lumo::Texture>());
        owned.back()->texture = f.device.createTexture(RenderTextureDesc());
    }
    auto& s = f.table.snapshot;
    // Index 1 is left empty and only index 2 has a replacement, so null entries and the
    // replacement switch can both be seen in the lists of written indices.
    s.textures = {owned[0].get(), nullptr, owned[2].get(), owned[3].get()};
    s.replacements = {nullptr, nullptr, owned[1].get(), nullptr};
    s.versions = {1, 1, 1, 1};
    s.mapVersion = 7;
    s.replacementsEnabled = false;
    // Plays one frame and returns what the upload alone logged. The snapshot is taken anew each
    // time because the renderer works on its own copy, so changes to the table are not seen before
    // that.
    auto frame = [&]() {
        f.renderer->snapshotTextureCache(&f.table);
        f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
        f.device.log.take();
        f.renderer->upload(f.worker.get(), f.workload->drawBuffers, f.workload->outputBuffers);
        return f.device.log.take();
    };
    std::vector<std::string> lines = frame();
    ASSERT_NE(f.renderer->textureArraySet, nullptr);
    EXPECT_TRUE(f.renderer->textureArraySet->unbounded);
    // The array is made with room to grow: 4 textures give (12 + 3) / 2 = 7 entries in integer
    // division. The texture range is the set's last one, which is where a variable size is
    // applied.
    EXPECT_EQ(f.renderer->textureArraySet->getRanges().back().count, (4u * 3 + 3) / 2);
    const std::string array = nameOf(f.renderer->textureArraySet.get());
    // Index 1 is null: not bound, but its version is kept.
    EXPECT_EQ(textureWrites(lines, array), (std::vector<uint32_t>{0, 2, 3}));
    // Had the empty entry no version stored, it would look changed on each later frame.
    EXPECT_EQ(f.renderer->boundTextureVersions, (std::vector<uint32_t>{1, 1, 1, 1}));

    // Same map version: nothing rebound.
    EXPECT_TRUE(textureWrites(frame(), array).empty());
    // One version changed: only that index.
    s.versions[3] = 2;
    // The map version has to move along with the texture's version. As the frame before shows,
    // nothing is rebound while it stays the same.
    s.mapVersion = 8;
    EXPECT_EQ(textureWrites(frame(), array), (std::vector<uint32_t>{3}));
    // The replacement switch rebinds everything (index 2 now with its replacement).
    s.replacementsEnabled = true;
    s.mapVersion = 9;
    lines = frame();
    EXPECT_EQ(textureWrites(lines, array), (std::vector<uint32_t>{0, 2, 3}));
    // A tile copy's index is bound with the copy, and its cache texture again next time.
    auto copy = f.device.createTexture(RenderTextureDesc());
    f.renderer->snapshotTextureCache(&f.table);
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    s.freeIndices.clear();
    // The snapshot has four textures and no free index, so the copy gets index 4, the first one
    // after them.
    const uint32_t index = f.renderer->addTextureBinding(copy.get());
    EXPECT_EQ(index, 4u);
    f.device.log.take();
    f.renderer->upload(f.worker.get(), f.workload->drawBuffers, f.workload->outputBuffers);
    lines = f.device.log.take();
    // The count reached the capacity (4 + 1 > 7 is false: same set), the copy is written at 4.
    EXPECT_EQ(textureWrites(lines, nameOf(f.renderer->textureArraySet.get())).back(), 4u);
    // The table's textures in this test have versions from 1 up, so a stored 0 matches none of
    // them. A cache texture that later takes over index 4 is thus seen as changed and replaces the
    // copy.
    EXPECT_EQ(f.renderer->boundTextureVersions[4], 0u);
}

// One entry more than the number of textures must fit, or a new set is made with (count x 3 + 3) /
// 2 entries. The size stops at MaxTextureArrayCapacity, however many textures there are.
TEST(LumoFramebufferRenderer, TheTextureArrayGrowsAndStopsAtItsLayoutsCapacity) {
    RendererFixture f(true);
    auto& s = f.table.snapshot;
    // Empty entries are enough here, because the size follows the number of indices and not the
    // number of textures present.
    s.textures.assign(7, nullptr);
    s.versions.assign(7, 1);
    s.mapVersion = 1;
    f.renderer->snapshotTextureCache(&f.table);
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    f.renderer->upload(f.worker.get(), f.workload->drawBuffers, f.workload->outputBuffers);
    EXPECT_EQ(f.renderer->textureArraySet->getRanges().back().count, 12u); // (7 * 3 + 3) / 2
    // Eleven textures still fit; twelve need 13 entries: a new set.
    s.textures.assign(12, nullptr);
    s.versions.assign(12, 1);
    f.renderer->snapshotTextureCache(&f.table);
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    f.renderer->upload(f.worker.get(), f.workload->drawBuffers, f.workload->outputBuffers);
    // (12 x 3 + 3) / 2 = 19. The map version is still 1, so the growth does not wait for it to
    // change.
    EXPECT_EQ(f.renderer->textureArraySet->getRanges().back().count, 19u);

    // Past the layout's 8192 entries: capped, the indices above are not bound and their tiles draw the
    // placeholder.
    s.textures.assign(9000, nullptr);
    s.versions.assign(9000, 1);
    s.mapVersion = 2;
    // Index 8500 lies below the 9000 textures but above the 8192 entries, so it exists in the
    // table and cannot be bound. Index 12 is the control that has to stay as it is.
    f.table.uses[0xAB].index = 8500;
    f.table.uses[0xCD].index = 12;
    std::vector<Lumo::TextureTileRecord> tiles(2);
    for (auto& t : tiles)
        t = Lumo::TextureTileRecord{};
    tiles[0].hashOrCopyId = 0xAB;
    tiles[0].used = 1;
    tiles[1].hashOrCopyId = 0xCD;
    tiles[1].used = 1;
    std::vector<Lumo::GPUTile> gpu(2);
    f.renderer->snapshotTextureCache(&f.table);
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    f.renderer->fillGPUTiles(tiles.data(), 2, gpu.data(), nullptr, &f.table, 1);
    testing::internal::CaptureStderr();
    f.renderer->upload(f.worker.get(), f.workload->drawBuffers, f.workload->outputBuffers);
    // The second upload of the same state must not print the warning again: one line is expected
    // for the two calls together.
    f.renderer->upload(f.worker.get(), f.workload->drawBuffers, f.workload->outputBuffers);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
    EXPECT_EQ(f.renderer->textureArraySet->getRanges().back().count,
              Lumo::FramebufferRenderer::MaxTextureArrayCapacity);
    // An index beyond the array would make the shader read outside it, so the record itself is
    // redirected and not just the binding left out.
    EXPECT_EQ(recordOf(gpu[0]).textureIndex, f.renderer->placeholderIndex);
    EXPECT_EQ(recordOf(gpu[1]).textureIndex, 12u);
    EXPECT_EQ(f.renderer->skipped.unboundTextures, 1u);
}

// Covers the ways a tile can be resolved: found in the table, missing from it, a tile copy, an
// absent tile copy, and a tile that is not used. All start from the same old contents, so the
// fields each way writes can be told from those it leaves.
TEST(LumoFramebufferRenderer, TilesGetTheirRecordsAndMissesThePlaceholder) {
    RendererFixture f;
    auto copyTexture = f.device.createTexture(RenderTextureDesc());
    lumo_test::FakeTileCopies copies;
    Lumo::TileCopyBinding copy;
    // Four times as wide and twice as high as the 32 x 32 region tile 2 asks for. scaleU is set
    // and its vertical counterpart is not, so the two axes must come out differently.
    copy.texture = copyTexture.get();
    copy.width = 128;
    copy.height = 64;
    copy.dimensions[0] = 64;
    copy.dimensions[1] = 32;
    copy.scaleU = true;
    copy.texelShift[0] = 3;
    copy.texelMask[1] = 0xFF;
    copies.copies[77] = copy;
    Lumo::TextureMap::Use use;
    use.index = 2;
    use.scale = {2.0f, 4.0f};
    use.dimensions = {16, 8, 1};
    use.hasMipmaps = true;
    f.table.uses[0x1234] = use;
    // Three textures in the snapshot make 3 the first new index. The miss at tile 1 takes it for
    // the placeholder and the tile copy after it gets 4, so the indices checked below depend on
    // the order of the tiles.
    f.table.snapshot.textures.assign(3, nullptr);
    f.table.snapshot.versions.assign(3, 1);

    std::vector<Lumo::TextureTileRecord> tiles(5, Lumo::TextureTileRecord{});
    tiles[0].hashOrCopyId = 0x1234; // cached
    tiles[0].textureFlag = 1;
    tiles[1].hashOrCopyId = 0x9999; // a miss
    tiles[2].hashOrCopyId = 77;     // a tile copy
    tiles[2].framebuffer = 1;
    tiles[2].copyWidth = 32;
    tiles[2].copyHeight = 32;
    tiles[2].framebufferFlag = 1;
    tiles[3].hashOrCopyId = 78; // an absent tile copy
    tiles[3].framebuffer = 1;
    tiles[4].hashOrCopyId = 0x1234; // not used: untouched
    for (int i = 0; i < 4; ++i)
        tiles[i].used = 1;
    // Values that no tile here would be given. The flags mix bits that must survive, 0xAB in the
    // top byte, with low bits that have to be cleared or kept depending on the kind of tile.
    GPUTileRecord stale;
    stale.textureIndex = 999;
    stale.tcScale[0] = 7;
    stale.flags = 0xAB0000C3;
    std::vector<Lumo::GPUTile> gpu(5, tileOf(stale));

    f.renderer->snapshotTextureCache(&f.table);
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    f.renderer->fillGPUTiles(tiles.data(), 5, gpu.data(), &copies, &f.table, 9);

    const GPUTileRecord cached = recordOf(gpu[0]);
    EXPECT_EQ(cached.textureIndex, 2u);
    EXPECT_EQ(cached.tcScale[0], 2.0f);
    EXPECT_EQ(cached.ulScale[1], 4.0f);
    // A cached texture gets the full mask, which leaves its texel coordinates unchanged. Only the
    // tile copy brings a mask of its own.
    EXPECT_EQ(cached.texelMask[0], 0xFFFFFFFFu);
    EXPECT_EQ(cached.textureDimensions[0], 16.0f);
    // 0xC3 is cut to 0xC0, then 0x08 comes from the texture flag and 0x10 from the mipmaps.
    EXPECT_EQ(cached.flags, 0xAB0000C0u | 0x08u | 0x10u);

    const uint32_t placeholder = f.renderer->placeholderIndex;
    EXPECT_EQ(placeholder, 3u); // allocated like a tile copy's, once
    for (int i : {1, 3}) {
        const GPUTileRecord r = recordOf(gpu[i]);
        EXPECT_EQ(r.textureIndex, placeholder) << i;
        EXPECT_EQ(r.tcScale[0], 1.0f) << i;
        EXPECT_EQ(r.ulScale[0], 1.0f) << i;
        EXPECT_EQ(r.texelShift[0], 0u) << i;
        EXPECT_EQ(r.texelMask[1], 0xFFFFFFFFu) << i;
        // A placeholder tile loses its whole low byte, including the bits 6 and 7 that a cached
        // tile keeps. Scale 1, shift 0 and a full mask make it independent of what the record held
        // before.
        EXPECT_EQ(r.flags, 0xAB000000u) << i;
    }

    const GPUTileRecord fromCopy = recordOf(gpu[2]);
    EXPECT_EQ(fromCopy.textureIndex, 4u);
    // 128 / 32 = 4 across and 64 / 32 = 2 down: the copy's size over that of the region the tile
    // asks for.
    EXPECT_EQ(fromCopy.tcScale[0], 4.0f);
    EXPECT_EQ(fromCopy.tcScale[1], 2.0f);
    EXPECT_EQ(fromCopy.ulScale[0], 4.0f); // scaled U
    EXPECT_EQ(fromCopy.ulScale[1], 1.0f);
    EXPECT_EQ(fromCopy.texelShift[0], 3u);
    EXPECT_EQ(fromCopy.texelMask[1], 0xFFu);
    EXPECT_EQ(fromCopy.textureDimensions[0], 64.0f);
    EXPECT_EQ(fromCopy.textureDimensions[2], 1.0f);
    // 0xC3 & 0xE0 = 0xC0, with the framebuffer flag 0xC1, and XOR 7 makes 0xC6 of it, under the
    // unchanged upper bytes.
    EXPECT_EQ(fromCopy.flags, 0xAB000000u | (((0xC0u & 0xE0u) | 1u) ^ 7u));

    EXPECT_EQ(recordOf(gpu[4]).textureIndex, 999u);
}

// Even a frame that draws nothing has to leave a complete common set behind, so upload writes each
// of its six buffers. The order is pinned because the check compares the whole list of writes.
TEST(LumoFramebufferRenderer, UploadWritesTheCommonSetInItsOrderEvenWithoutPairs) {
    RendererFixture f;
    f.renderer->snapshotTextureCache(&f.table);
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    f.device.log.take();
    f.renderer->upload(f.worker.get(), f.workload->drawBuffers, f.workload->outputBuffers);
    const std::vector<std::string> lines = f.device.log.take();
    // The log line begins with the set's name, which keeps buffer writes to other sets out of the
    // list.
    const std::string common = nameOf(f.renderer->commonSet.get()) + ".setBuffer ";
    std::vector<uint32_t> order;
    for (const std::string& line : lines) {
        if (line.rfind(common, 0) == 0) order.push_back(uint32_t(std::stoul(line.substr(common.size()))));
    }
    const auto& c = *f.renderer->commonSet;
    EXPECT_EQ(order, (std::vector<uint32_t>{c.FrParams, c.instanceRenderIndices, c.instanceRDPParams,
                                            c.RDPTiles, c.GPUTiles, c.DynamicRenderParams}));
    const auto& batch = f.renderer->uploader->batch();
    // The instance data is empty, with its end at 0, but its entry is still part of the batch. The
    // constant buffer has one element of 12 bytes whether there are draws or not.
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].stride, 20u);
    EXPECT_EQ(batch[0].bufferFlags, uint32_t(RenderBufferFlag_STORAGE));
    EXPECT_EQ(batch[0].end, 0u);
    EXPECT_EQ(batch[1].stride, 12u);
    EXPECT_EQ(batch[1].end, 1u);
    EXPECT_EQ(batch[1].bufferFlags, uint32_t(RenderBufferFlag_CONSTANT));
}

// The counter is unsigned, so going from 0xFFFFFFFF to 0 is defined behaviour and the count simply
// goes on from there.
TEST(LumoFramebufferRenderer, TheFrameCounterWraps) {
    RendererFixture f;
    f.renderer->frameParams.frameCount = 0xFFFFFFFFu;
    f.renderer->advanceFrame();
    EXPECT_EQ(f.renderer->frameParams.frameCount, 0u);
    f.renderer->advanceFrame();
    EXPECT_EQ(f.renderer->frameParams.frameCount, 1u);
}

// The slot form: one pair of sets per distinct set of textures, slot k holding the draw's k-th tile's
// texture (2D in set 1, TMEM in set 2), placeholders in every other slot.
TEST(LumoFramebufferRenderer, SlotSetsHoldEachDrawsTilesAndAreSharedPerRange) {
    RendererFixture f;
    std::vector<std::unique_ptr<Lumo::Texture>> owned;
    for (int i = 0; i < 2; ++i) {
        owned.push_back(std::make_unique<Lumo::Texture>());
        owned.back()->texture = f.device.createTexture(RenderTextureDesc());
    }
    // Only the second texture has a TMEM image. The first must therefore get the placeholder in
    // the TMEM set while its own texture stands in the other.
    owned[1]->tmem = f.device.createTexture(RenderTextureDesc());
    f.table.snapshot.textures = {owned[0].get(), owned[1].get()};
    f.table.snapshot.versions = {1, 1};
    Lumo::TextureMap::Use a, b;
    a.index = 0;
    b.index = 1;
    f.table.uses[10] = a;
    f.table.uses[11] = b;
    f.workload->drawData.textureTiles.assign(5, Lumo::TextureTileRecord{});
    auto& tiles = f.workload->drawData.textureTiles;
    tiles[0].hashOrCopyId = 10;
    tiles[1].hashOrCopyId = 11;
    tiles[2].hashOrCopyId = 12; // a miss
    tiles[3].hashOrCopyId = 10; // the same textures as tiles 0 and 1, in records of their own
    tiles[4].hashOrCopyId = 11;
    for (auto& t : tiles)
        t.used = 1;
    f.workload->drawData.gpuTiles.assign(5, Lumo::GPUTile{});

    Lumo::FramebufferPair& pair = f.addPair();
    const uint32_t t = f.addViewport();
    // Pairs of first tile and tile count. The second repeats the first, the fourth has no tiles,
    // and the last names other records that lead to the same two textures.
    const uint32_t ranges[5][2] = {{0, 2}, {0, 2}, {2, 1}, {0, 0}, {3, 2}};
    for (const auto& range : ranges) {
        Lumo::DrawCall d = RendererFixture::draw(0x30, 0);
        d.status.firstTileIndex = range[0];
        d.status.tileCount = range[1];
        f.add(pair, Lumo::Projection::Perspective, t, d);
    }
    f.renderer->snapshotTextureCache(&f.table);
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    f.renderer->preparePass(f.params());
    f.renderer->fillGPUTiles(tiles.data(), 5, f.workload->drawData.gpuTiles.data(), nullptr, &f.table, 1);
    f.device.log.take();
    f.renderer->upload(f.worker.get(), f.workload->drawBuffers, f.workload->outputBuffers);
    const std::vector<std::string> lines = f.device.log.take();

    // Sets: 0 all placeholders (draws without tiles, and the miss), 1 the two textures.
    EXPECT_EQ(f.renderer->slotSetsUsed, 2u);
    // Sharing goes by the textures found, not by the tile range: {3, 2} uses the same set 1 as {0,
    // 2}. The miss and the draw without tiles both hold nothing but placeholders and share set 0.
    EXPECT_EQ(f.renderer->instanceSlotSets, (std::vector<uint32_t>{1, 1, 0, 0, 1}));
    auto texturesOf = [&](const varnel::RenderDescriptorSetBase* set) {
        // The texture names written into the set, by slot.
        std::vector<std::string> names;
        const std::string prefix = nameOf(set) + ".setTexture ";
        for (const std::string& line : lines) {
            if (line.rfind(prefix, 0) == 0) names.push_back(line.substr(prefix.size()));
        }
        return names;
    };
    const auto& pool = f.renderer->slotSetPool;
    // Eight writes for two tiles: the slots beyond the draw's tiles are written as well, so no
    // descriptor of the set is left undefined.
    EXPECT_EQ(texturesOf(pool[1].textures.get()).size(), 8u);
    EXPECT_EQ(texturesOf(pool[1].tmem.get()).size(), 8u);
    // Slot contents: tile 0's texture, tile 1's texture and TMEM image, placeholders elsewhere.
    auto& r = *f.renderer;
    // The arguments are the first tile, the tile count, the slot and whether the TMEM image is
    // wanted. Slot 2 of a range of two tiles lies past its end and gives the placeholder.
    EXPECT_EQ(r.slotTexture(0, 2, 0, false), owned[0]->texture.get());
    EXPECT_EQ(r.slotTexture(0, 2, 0, true), r.placeholderTMEM.get());
    EXPECT_EQ(r.slotTexture(0, 2, 1, false), owned[1]->texture.get());
    EXPECT_EQ(r.slotTexture(0, 2, 1, true), owned[1]->tmem.get());
    EXPECT_EQ(r.slotTexture(0, 2, 2, false), r.placeholderTexture.get());
    EXPECT_EQ(r.slotTexture(2, 1, 0, false), r.placeholderTexture.get()); // the miss
    for (const std::string& name : texturesOf(pool[0].textures.get())) {
        EXPECT_NE(name.find(" texture layout=2"), std::string::npos) << name; // never null, shader-read
    }
    // A miss is an ordinary case and must not be counted here. The counter is for textures that
    // exist but whose index does not fit into the array.
    EXPECT_EQ(f.renderer->skipped.unboundTextures, 0u);
    // The miss's tile names the placeholder index; its set holds the placeholder in slot 0.
    GPUTileRecord missed;
    std::memcpy(&missed, f.workload->drawData.gpuTiles[2].bytes, sizeof(missed));
    EXPECT_EQ(missed.textureIndex, f.renderer->placeholderIndex);
}

} // namespace
