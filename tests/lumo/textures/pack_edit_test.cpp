// Editing and saving a pack loaded as a single directory: only then do the operations act; adding a
// replacement (paths, database entry, resolved record, the texture it reaches), defaults and
// per-entry changes, pruning, and the files a save leaves.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tavrin/zip/test_writer.hpp"
#include "test_dir.hpp"
#include "texture_cache_fixture.h"

namespace {

using Lumo::ReplacementOperation;
using Lumo::ReplacementShift;
namespace fs = std::filesystem;

// Creates the parent folders first, so tests can name nested paths directly; an existing file is
// replaced.
void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void writeText(const fs::path& path, const std::string& text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The same hash as a number and as the 16 lower-case hex digits a database stores; change both
// together.
constexpr uint64_t Hash = 0xab;
const char* const HashText = "00000000000000ab";

class PackEdit : public TextureCacheTest {
protected:
    void SetUp() override {
        TextureCacheTest::SetUp();
        if (HasFatalFailure()) return;
        rig->start(1);
        // The sizes differ so that a test can tell by the width which image a texture received: 16
        // for x.png, 8 for y.png.
        writeFile(dir / "pack" / "ui" / "x.png", lumo_test::solidPng(16, 8, 0x11AA22FF));
        writeFile(dir / "pack" / "ui" / "y.png", lumo_test::solidPng(8, 8, 0x2233AAFF));
    }

    // Returns a copy taken under the lock, so a test can examine it while other threads work. It
    // does not follow later edits; call again after each one.
    Lumo::ReplacementDatabase database() {
        std::lock_guard<std::mutex> lock(cache().textureMapMutex);
        return cache().textureMap.replacementMap.editableDatabase;
    }
    // Looks only in the first map, that of the single loaded pack. A missing map or hash gives a
    // default record, so a test sees a failed comparison instead of an exception.
    Lumo::ReplacementResolvedPath record(uint64_t hash) {
        std::lock_guard<std::mutex> lock(cache().textureMapMutex);
        const auto& maps = cache().textureMap.replacementMap.resolvedPathMaps;
        if (maps.empty() || maps[0].count(hash) == 0) return {};
        return maps[0].at(hash);
    }
    // Reads the half-shift bit at the texture's index in the map. The hash must have been queued
    // as a texture before, since at() throws for an unknown one.
    bool shiftHalf(uint64_t hash) {
        // Waits before taking the lock: holding the mutex here would stall any thread that needs
        // it to finish its work.
        rig->waitForQuiet();
        std::lock_guard<std::mutex> lock(cache().textureMapMutex);
        const Lumo::TextureMap& map = cache().textureMap;
        return map.shiftHalfBits[map.hashMap.at(hash)];
    }

    TempDir dir;
};

TEST_F(PackEdit, NothingChangesUnlessOneFolderIsLoaded) {
    writeFile(dir / "other" / "z.png", lumo_test::solidPng(4, 4, 0xFFFFFFFF));
    tavrin::zip::testing::WriterEntry entry;
    entry.name = "ui/x.png";
    entry.data = lumo_test::solidPng(4, 4, 0xFFFFFFFF);
    const std::vector<uint8_t> zip = tavrin::zip::testing::write_zip({entry});
    writeFile(dir / "pack.lmz", zip);
    // Two folders, one archive and no pack at all: each list loads, but none is a single folder.
    const std::vector<std::vector<Lumo::ReplacementDirectory>> lists = {
        {{dir / "pack", ""}, {dir / "other", ""}}, {{dir / "pack.lmz", ""}}, {}};
    for (const auto& list : lists) {
        SCOPED_TRACE(list.size());
        ASSERT_TRUE(cache().loadReplacementDirectories(list));
        EXPECT_FALSE(cache().addReplacement(Hash, "ui/x.png", ReplacementShift::None));
        // None differs from the Half expected below, so a call that did act would show.
        cache().setDefaultShift(ReplacementShift::None);
        cache().setReplacementShift(Hash, ReplacementShift::None);
        cache().removeUnusedEntriesFromDatabase();
        EXPECT_FALSE(cache().saveReplacementDatabase());
        EXPECT_TRUE(database().textures.empty());
        EXPECT_EQ(database().configuration.defaultShift, ReplacementShift::Half);
        EXPECT_FALSE(cache().hasReplacement(Hash));
    }
    // The first list includes this folder, so a save that went through could have left a database
    // here.
    EXPECT_FALSE(fs::exists(dir / "pack" / "lumo.json"));
}

TEST_F(PackEdit, AddReplacementThenSaveTheFirstDatabase) {
    // The texture exists before the pack is loaded, so the addition below has to reach a texture
    // already in the map.
    rig->queue(Hash, {}, 16, 8, Lumo::LoadTile{}, false);
    cache().waitForGPUUploads();
    // A folder without "lumo.json": it loads, replaces nothing, and its database is the default one.
    ASSERT_TRUE(cache().loadReplacementDirectory({dir / "pack", ""}));
    EXPECT_TRUE(cache().inspectPacks().editable);
    EXPECT_TRUE(database().textures.empty());
    EXPECT_EQ(rig->replacementOf(Hash), nullptr);

    EXPECT_FALSE(cache().addReplacement(Hash, "ui/missing.png", ReplacementShift::None));
    // This path leads back to a file that exists, so the refusal is for leaving the pack and not
    // for a missing file.
    EXPECT_FALSE(cache().addReplacement(Hash, "../pack/ui/x.png", ReplacementShift::None))
        << "outside the pack";
    EXPECT_TRUE(database().textures.empty()) << "failed additions change nothing";

    ASSERT_TRUE(cache().addReplacement(Hash, "ui\\x.png", ReplacementShift::None));
    const Lumo::ReplacementDatabase added = database();
    ASSERT_EQ(added.textures.size(), 1u);
    // The database stores the path with slashes and without its extension, while the resolved
    // record below keeps the full file name.
    EXPECT_EQ(added.textures[0].path, "ui/x");
    EXPECT_EQ(added.textures[0].hashes.lumo, HashText);
    EXPECT_EQ(added.textures[0].hashes.rice, "");
    EXPECT_EQ(added.textures[0].operation, ReplacementOperation::Auto);
    EXPECT_EQ(record(Hash).relativePath, "ui/x.png");
    EXPECT_TRUE(cache().hasReplacement(Hash));
    // The image reaches the texture some time after addReplacement returns, so the test waits for
    // it before reading its width.
    rig->waitUntil([](Lumo::TextureMap& m) { return m.replacements[m.hashMap.at(Hash)] != nullptr; });
    EXPECT_EQ(rig->replacementOf(Hash)->width, 16u);
    EXPECT_FALSE(shiftHalf(Hash));

    // A file already loaded is attached through a lookup.
    ASSERT_TRUE(cache().addReplacement(0xcd, "ui/x.png", ReplacementShift::Half));
    // Two hashes may share one file; each has its own entry.
    EXPECT_EQ(database().textures.size(), 2u);

    ASSERT_TRUE(cache().saveReplacementDatabase());
    EXPECT_TRUE(fs::exists(dir / "pack" / "lumo.json"));
    // There was no earlier database to keep, so no ".old" file appears.
    EXPECT_FALSE(fs::exists(dir / "pack" / "lumo.json.old"));
    const nlohmann::json saved = nlohmann::json::parse(read_file(dir / "pack" / "lumo.json"));
    EXPECT_EQ(saved["configuration"]["configurationVersion"], 3);
    EXPECT_EQ(saved["textures"][0]["path"], "ui/x");
    // Reloaded from disk, the pack gives the same replacement.
    ASSERT_TRUE(cache().loadReplacementDirectory({dir / "pack", ""}));
    EXPECT_EQ(record(Hash).relativePath, "ui/x.png");
    EXPECT_EQ(database().textures.size(), 2u);
}

TEST_F(PackEdit, SavesKeepThePreviousDatabase) {
    struct Case {
        const char* name;
        bool database;
        bool old;
    };
    // Each round sets up which files exist before the save. The "older" text shows whether an
    // existing ".old" file is really replaced.
    for (const Case& c : {Case{"database and old", true, true}, Case{"database only", true, false},
                          Case{"neither", false, false}}) {
        SCOPED_TRACE(c.name);
        // Clears what the previous round saved; removing a file that does not exist is not an
        // error.
        fs::remove(dir / "pack" / "lumo.json");
        fs::remove(dir / "pack" / "lumo.json.old");
        const std::string previous = "{\"textures\": []}\n";
        if (c.database) writeText(dir / "pack" / "lumo.json", previous);
        if (c.old) writeText(dir / "pack" / "lumo.json.old", "older");
        ASSERT_TRUE(cache().loadReplacementDirectory({dir / "pack", ""}));
        ASSERT_TRUE(cache().addReplacement(Hash, "ui/y.png", ReplacementShift::Half));
        ASSERT_TRUE(cache().saveReplacementDatabase());
        EXPECT_NE(read_file(dir / "pack" / "lumo.json").find(HashText), std::string::npos);
        // The ".old" file exists exactly when there was a database to move aside.
        EXPECT_EQ(fs::exists(dir / "pack" / "lumo.json.old"), c.database);
        if (c.database) {
            // It holds the database from just before the save, byte for byte, and no longer
            // "older".
            EXPECT_EQ(read_file(dir / "pack" / "lumo.json.old"), previous);
        }
        // Nothing else is left beside them (no ".new" file).
        size_t others = 0;
        for (const auto& entry : fs::directory_iterator(dir / "pack")) {
            const std::string name = entry.path().filename().string();
            // The conditional applies to the whole && chain, so this adds 1 for each name outside
            // the three expected.
            others += name != "ui" && name != "lumo.json" && name != "lumo.json.old" ? 1 : 0;
        }
        EXPECT_EQ(others, 0u);
    }
}

TEST_F(PackEdit, FailedSavesLeaveTheDatabaseUntouched) {
    writeText(dir / "pack" / "lumo.json", "{\"textures\": []}\n");
    ASSERT_TRUE(cache().loadReplacementDirectory({dir / "pack", ""}));
    // Text that is not UTF-8 cannot be written as JSON.
    {
        // The entry goes straight into the database under the lock, because addReplacement on the
        // cache refuses a path with no file behind it.
        std::lock_guard<std::mutex> lock(cache().textureMapMutex);
        Lumo::ReplacementTexture bad;
        // The byte 0xff never occurs in valid UTF-8.
        bad.path = "bad\xff";
        bad.hashes.lumo = "0000000000000001";
        cache().textureMap.replacementMap.editableDatabase.addReplacement(bad);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cache().saveReplacementDatabase());
    // rfind from position 0 can only match at the start, so this checks the prefix of the message.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("JSON writing error: ", 0), 0u);
    EXPECT_EQ(read_file(dir / "pack" / "lumo.json"), "{\"textures\": []}\n");
    // A folder that cannot be written (meaningless for root, who writes anyway).
    {
        std::lock_guard<std::mutex> lock(cache().textureMapMutex);
        // Drops the bad entry, so that the next save can fail only because of the folder.
        cache().textureMap.replacementMap.editableDatabase = Lumo::ReplacementDatabase();
    }
    if (::geteuid() != 0) {
        // Without write permission on the folder no file in it can be created, renamed or removed,
        // even if the file itself is writable.
        fs::permissions(dir / "pack", fs::perms::owner_write, fs::perm_options::remove);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(cache().saveReplacementDatabase());
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        // Gives the permission back so that the folder's contents can be removed again. The checks
        // before it are EXPECTs, which do not return, so a failure still reaches this line.
        fs::permissions(dir / "pack", fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(read_file(dir / "pack" / "lumo.json"), "{\"textures\": []}\n");
    }
}

TEST_F(PackEdit, OperationsShiftsFiltersAndPruning) {
    // A filter on the extension: additions resolve as a reload would (against "ui/x.png").
    writeText(
        dir / "pack" / "lumo.json",
        "{\"configuration\": {\"defaultShift\": \"half\"}, \"operationFilters\": [{\"wildcard\": \"*.png\", "
        "\"operation\": \"stall\"}], \"textures\": [{\"path\": \"\", \"hashes\": {\"lumo\": "
        "\"00000000000000ef\"}},"
        " {\"path\": \"\", \"hashes\": {\"lumo\": \"0000000000000012\"}}]}");
    // An entry with an empty path finds its file by hash. This file serves 0xef; 0x12 gets none
    // and stays unresolved until the pruning below.
    writeFile(dir / "pack" / "00000000000000ef.png", lumo_test::solidPng(4, 4, 0xFFFFFFFF));
    for (uint64_t hash : {Hash, uint64_t(0xef)}) {
        rig->queue(hash, {}, 8, 8, Lumo::LoadTile{}, false);
    }
    cache().waitForGPUUploads();
    ASSERT_TRUE(cache().loadReplacementDirectory({dir / "pack", ""}));
    ASSERT_TRUE(cache().addReplacement(Hash, "ui/x.png", ReplacementShift::Auto));
    EXPECT_EQ(record(Hash).resolvedOperation, ReplacementOperation::Stall);
    // The entry's own shift is Auto, so the default from the configuration, half, applies.
    EXPECT_EQ(record(Hash).resolvedShift, ReplacementShift::Half);
    rig->waitUntil([](Lumo::TextureMap& m) { return m.replacements[m.hashMap.at(Hash)] != nullptr; });
    EXPECT_TRUE(shiftHalf(Hash));
    EXPECT_TRUE(shiftHalf(0xef));

    // The default shift re-resolves every record and refreshes every texture.
    cache().setDefaultShift(ReplacementShift::None);
    EXPECT_FALSE(shiftHalf(Hash));
    EXPECT_FALSE(shiftHalf(0xef));
    // One entry: only its texture.
    cache().setReplacementShift(Hash, ReplacementShift::Half);
    EXPECT_EQ(record(Hash).shift, ReplacementShift::Half);
    EXPECT_TRUE(shiftHalf(Hash));
    EXPECT_FALSE(shiftHalf(0xef));
    // A hash without a database entry: nothing.
    const size_t entries = database().textures.size();
    cache().setReplacementShift(0x999, ReplacementShift::Half);
    cache().setReplacementOperation(0x999, ReplacementOperation::Stream);
    EXPECT_EQ(database().textures.size(), entries);
    // An entry's own operation outranks the filter, which had made it Stall.
    cache().setReplacementOperation(Hash, ReplacementOperation::Stream);
    EXPECT_EQ(record(Hash).resolvedOperation, ReplacementOperation::Stream);
    cache().setDefaultOperation(ReplacementOperation::Preload);
    // So the order is the entry's own operation, then a matching filter, then the default.
    EXPECT_EQ(record(0xef).resolvedOperation, ReplacementOperation::Stall) << "the filter still decides";

    // Pruning keeps entries with a path and auto-path entries that resolved, in order.
    cache().removeUnusedEntriesFromDatabase();
    const Lumo::ReplacementDatabase pruned = database();
    // Of the three entries only 0x12 goes: it has no path and no file was found for it.
    ASSERT_EQ(pruned.textures.size(), 2u);
    EXPECT_EQ(pruned.textures[0].hashes.lumo, "00000000000000ef");
    EXPECT_EQ(pruned.textures[1].hashes.lumo, HashText);
    // Removing the middle entry moves Hash from position 2 to 1, so the index from hash to
    // position has to change with the list.
    EXPECT_EQ(pruned.hashToTextureIndex.count(0x12), 0u);
}

// Edits and uploads compete for the same maps. The editor's 50 hashes start where the uploads
// start, so an edit may come before or after its texture is queued.
TEST_F(PackEdit, EditsFromAnotherThreadWhileTexturesFlow) {
    ASSERT_TRUE(cache().loadReplacementDirectory({dir / "pack", ""}));
    // Set by the test's thread and read by the upload thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread uploads([&] {
        for (uint64_t hash = 0x1000; !stop; hash++) {
            rig->queue(hash, {}, 8, 8, Lumo::LoadTile{}, false);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread editor([&] {
        for (int i = 0; i < 50; i++) {
            EXPECT_TRUE(cache().addReplacement(0x1000 + uint64_t(i), i % 2 ? "ui/x.png" : "ui/y.png",
                                               ReplacementShift::Half));
            // Alternating the default makes each round re-resolve every record while textures are
            // arriving.
            cache().setDefaultShift(i % 2 ? ReplacementShift::None : ReplacementShift::Half);
            cache().setReplacementOperation(0x1000 + uint64_t(i), ReplacementOperation::Stall);
        }
    });
    // The editor is joined first so that uploads go on through all its edits. The flag must be set
    // before the second join, or the upload loop would never end.
    editor.join();
    stop = true;
    uploads.join();
    rig->waitForQuiet();
    // One entry for each of the 50 hashes: the shift and operation edits change entries and add
    // none.
    EXPECT_EQ(database().textures.size(), 50u);
}

} // namespace
