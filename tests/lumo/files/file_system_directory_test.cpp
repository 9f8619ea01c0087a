// Folder packs: the walk, paths confined to the pack, and whole-file loads.
#include "Lumo/file_system.h"
#include "tavrin/zip/test_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tavrin::zip::testing;

// Directory order is unspecified, so the names are sorted to be comparable with a fixed list or
// with another file system. Taking the base class lets the same walk serve folders and archives,
// and an exception from the walk passes through to the caller.
std::vector<std::string> listing(Lumo::FileSystem& fileSystem) {
    std::vector<std::string> names;
    for (Lumo::FileSystemIterator it(fileSystem.begin()), end(fileSystem.end()); it != end; ++it) {
        names.push_back(*it);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// $T/outside.png, and the pack $T/pack with files in subfolders and links.
struct PackFolder {
    // Must stay above `root`, whose initializer uses it.
    TempDir dir;
    fs::path root = dir / "pack";
    PackFolder() {
        // A real file next to the pack, so that a refused path is refused for where it leads and
        // not because nothing is there.
        write_file(dir / "outside.png", bytes_of("secret"));
        write_file(root / "b.png", bytes_of("bbbb"));
        write_file(root / "empty.png", {});
        write_file(root / "textures" / "a.png", sample_bytes(10000, 1));
        write_file(root / "textures" / "deep" / "er" / "c.png", bytes_of("c"));
        // Reachable from the pack only through link-to-folder. Its absence from the expected
        // listing shows that the walk doesn't descend into linked folders.
        write_file(dir / "elsewhere" / "hidden.png", bytes_of("h"));
        fs::create_directories(root / "emptyfolder");
        fs::create_symlink(root / "b.png", root / "link-to-file.png");
        fs::create_symlink(dir / "elsewhere", root / "link-to-folder");
        // The target is never created, which leaves the link dangling.
        fs::create_symlink(root / "nothing", root / "broken-link.png");
    }
};

TEST(FileSystemDirectory, WalksRegularFilesAndLinksToFiles) {
    PackFolder pack;
    Lumo::FileSystemDirectory fileSystem(pack.root);
    // Five names: the empty folder, the folder link and the dangling link give none, while the
    // link to a file is listed under its own name.
    EXPECT_EQ(listing(fileSystem), (std::vector<std::string>{"b.png", "empty.png", "link-to-file.png",
                                                             "textures/a.png", "textures/deep/er/c.png"}));
    // The same through a root given with a trailing slash and a dot.
    Lumo::FileSystemDirectory dotted(pack.root.string() + "/./");
    EXPECT_EQ(listing(dotted), listing(fileSystem));

    // value() is computed once per position; finished walks are equal.
    auto it = fileSystem.begin();
    // Comparing addresses rather than text shows that the second call returns the stored string
    // instead of building a new one.
    const std::string* first = &it->value();
    EXPECT_EQ(&it->value(), first);
    while (!it->equals(*fileSystem.end()))
        it->increment();
    // Two fresh walks at the same position are still unequal; equality holds only once both have
    // finished, so it serves as an end test and not to compare positions.
    EXPECT_TRUE(fileSystem.begin()->equals(*fileSystem.begin()) == false);
    EXPECT_TRUE(it->equals(*fileSystem.end()));
    EXPECT_TRUE(fileSystem.end()->equals(*fileSystem.end()));

    Lumo::FileSystemDirectory empty(pack.root / "emptyfolder");
    // With nothing to list, the walk is finished from the start.
    EXPECT_TRUE(empty.begin()->equals(*empty.end()));
}

TEST(FileSystemDirectory, ExistsSizeAndCanonicalForm) {
    PackFolder pack;
    Lumo::FileSystemDirectory fileSystem(pack.root);
    // The empty path is refused even though joining it to the root would name the pack folder
    // itself.
    EXPECT_FALSE(fileSystem.exists(""));
    EXPECT_TRUE(fileSystem.exists("b.png"));
    EXPECT_TRUE(fileSystem.exists("textures"));
    EXPECT_TRUE(fileSystem.exists("link-to-file.png"));
    EXPECT_FALSE(fileSystem.exists("broken-link.png"));
    EXPECT_FALSE(fileSystem.exists("missing.png"));

    EXPECT_EQ(fileSystem.getSize("textures/a.png"), 10000u);
    // The size is that of the link's target, the four bytes of "bbbb".
    EXPECT_EQ(fileSystem.getSize("link-to-file.png"), 4u);
    // Zero stands for a missing file and for a folder alike, and an empty file has that size too,
    // so callers need exists() or load() to tell them apart.
    EXPECT_EQ(fileSystem.getSize("missing.png"), 0u);
    EXPECT_EQ(fileSystem.getSize("textures"), 0u);

    EXPECT_EQ(fileSystem.makeCanonical("textures/../b.png"), "b.png");
    // The canonical form requires an existing file: the dots resolve within the pack, but nothing
    // is found there, so the result is empty.
    EXPECT_EQ(fileSystem.makeCanonical("textures/../missing.png"), "");
    EXPECT_EQ(fileSystem.makeCanonical("textures/./deep//er/c.png"), "textures/deep/er/c.png");
    // Links are resolved, so two names for one file get the same canonical form.
    EXPECT_EQ(fileSystem.makeCanonical("link-to-file.png"), "b.png");
}

TEST(FileSystemDirectory, PathsNeverLeaveThePack) {
    PackFolder pack;
    Lumo::FileSystemDirectory fileSystem(pack.root);
    // Guards the test itself: if the file outside were missing, every refusal below would pass
    // without proving anything.
    ASSERT_TRUE(fs::exists(pack.root / "../outside.png"));
    const std::string absolute = (pack.dir / "outside.png").string();
    // Covers climbing at once, after a real folder, after a folder that doesn't exist, and after a
    // dot. The absolute paths matter because joining one to a root with std::filesystem's `/`
    // discards the root.
    for (const std::string& path : {std::string("../outside.png"), std::string("textures/../../outside.png"),
                                    std::string("a/../../outside.png"), std::string("./../outside.png"),
                                    absolute, std::string("/etc/hostname"), std::string("..")}) {
        SCOPED_TRACE(path);
        // Far more than the six bytes of outside.png, so a short buffer can't be the reason that
        // its load fails.
        std::vector<uint8_t> buffer(64);
        EXPECT_FALSE(fileSystem.load(path, buffer.data(), buffer.size()));
        EXPECT_EQ(fileSystem.getSize(path), 0u);
        EXPECT_FALSE(fileSystem.exists(path));
        EXPECT_EQ(fileSystem.makeCanonical(path), "");
    }
    // Climbing within the pack stays allowed.
    uint8_t four[4] = {};
    // Two steps down and two up end at the root again, where b.png has exactly four bytes.
    EXPECT_TRUE(fileSystem.load("textures/deep/../../b.png", four, 4));
}

TEST(FileSystemDirectory, LoadsWholeFilesOnly) {
    PackFolder pack;
    Lumo::FileSystemDirectory fileSystem(pack.root);
    // Same arguments as in PackFolder, so this reproduces the contents of textures/a.png.
    const std::vector<uint8_t> a = sample_bytes(10000, 1);

    std::vector<uint8_t> exact(a.size());
    ASSERT_TRUE(fileSystem.load("textures/a.png", exact.data(), exact.size()));
    EXPECT_EQ(exact, a);

    // One byte too few, 9999 for 10000: the load must fail rather than deliver a truncated file.
    std::vector<uint8_t> small(a.size() - 1, 0x11);
    EXPECT_FALSE(fileSystem.load("textures/a.png", small.data(), small.size()));

    std::vector<uint8_t> larger(a.size() + 10, 0x5A);
    ASSERT_TRUE(fileSystem.load("textures/a.png", larger.data(), larger.size()));
    EXPECT_TRUE(std::equal(a.begin(), a.end(), larger.begin()));
    // The ten bytes past the file keep their fill value, so load writes no more than the file's
    // size even when the buffer is larger.
    EXPECT_TRUE(std::all_of(larger.end() - 10, larger.end(), [](uint8_t v) { return v == 0x5A; }));

    uint8_t none = 0;
    // Zero bytes read from an existing empty file count as success, unlike the missing file below.
    EXPECT_TRUE(fileSystem.load("empty.png", &none, 0));
    EXPECT_TRUE(fileSystem.load("link-to-file.png", larger.data(), 4));
    EXPECT_FALSE(fileSystem.load("missing.png", larger.data(), larger.size()));
    EXPECT_FALSE(fileSystem.load("textures", larger.data(), larger.size()));
    EXPECT_FALSE(fileSystem.load("", larger.data(), larger.size()));
}

TEST(FileSystemDirectory, ReadThatStopsShortIsAFailure) {
    // Kernel attribute files claim a page and give a few bytes.
    const fs::path attribute = "/sys/devices/system/cpu/online";
    std::error_code error;
    // On an error file_size returns the largest value, so a system without this file also skips
    // here.
    if (fs::file_size(attribute, error) != 4096 || error) GTEST_SKIP() << "no attribute file to read short";
    PackFolder pack;
    fs::create_symlink(attribute, pack.root / "short.png");
    Lumo::FileSystemDirectory fileSystem(pack.root);
    // As large as the size the file claims, so a buffer that is too small can't explain the
    // failure.
    std::vector<uint8_t> buffer(4096);
    EXPECT_FALSE(fileSystem.load("short.png", buffer.data(), buffer.size()));
}

TEST(FileSystemDirectory, PipesDoNotBlockTheLoader) {
    PackFolder pack;
    // Opening a pipe for reading normally waits for a writer. None ever comes here, so a loader
    // that opened it that way would hang the test.
    ASSERT_EQ(mkfifo((pack.root / "pipe.png").c_str(), 0600), 0);
    Lumo::FileSystemDirectory fileSystem(pack.root);
    uint8_t byte = 0;
    EXPECT_FALSE(fileSystem.load("pipe.png", &byte, 1));
    EXPECT_EQ(listing(fileSystem).size(), 5u) << "a pipe is not a regular file";
}

TEST(FileSystemDirectory, UnreadableSubfolderRaisesTheFilesystemError) {
    // Root can read the folder whatever its mode, so the expected error would never come.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bite for root";
    PackFolder pack;
    fs::permissions(pack.root / "textures" / "deep", fs::perms::none);
    Lumo::FileSystemDirectory fileSystem(pack.root);
    // The file system is constructed before the try block, so the error is expected from the walk
    // and not from the constructor.
    try {
        listing(fileSystem);
        ADD_FAILURE() << "the walk went through an unreadable folder";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::permission_denied);
    }
    // Restored before `pack` is destroyed, because a folder without permissions can't be listed to
    // remove what is in it.
    fs::permissions(pack.root / "textures" / "deep", fs::perms::owner_all);
}

// The same files as a folder and as an archive made by Info-ZIP's zip.
TEST(FileSystemDirectory, MatchesTheSameFilesZipped) {
    if (std::system("command -v zip > /dev/null 2>&1") != 0) GTEST_SKIP() << "zip is not installed";
    TempDir dir;
    write_file(dir / "src" / "pack" / "b.png", sample_bytes(100, 1));
    write_file(dir / "src" / "pack" / "textures" / "a.png", sample_bytes(100000, 2));
    write_file(dir / "src" / "pack" / "textures" / "noise.png", sample_bytes(50000, 3, false));
    write_file(dir / "src" / "pack" / "empty.png", {});
    // Running from src makes the entry names start with "pack/", and the archive lands one level
    // up, outside the folder being zipped. The quotes keep a temporary path with spaces in one
    // piece.
    const std::string command = "cd '" + (dir / "src").string() + "' && zip -qr ../pack.lmz pack";
    ASSERT_EQ(std::system(command.c_str()), 0);

    Lumo::FileSystemDirectory folder(dir / "src" / "pack");
    // The second argument matches that "pack" prefix, so both file systems are expected to list
    // the same relative names.
    auto zip = Lumo::FileSystemZip::create(dir / "pack.lmz", "pack");
    ASSERT_TRUE(zip);
    const std::vector<std::string> names = listing(folder);
    ASSERT_EQ(listing(*zip), names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Asserted before the buffers are allocated, as each one takes its size from its own file
        // system. For empty.png both are zero and the loads must still succeed.
        ASSERT_EQ(zip->getSize(name), folder.getSize(name));
        std::vector<uint8_t> fromFolder(folder.getSize(name)), fromZip(zip->getSize(name));
        ASSERT_TRUE(folder.load(name, fromFolder.data(), fromFolder.size()));
        ASSERT_TRUE(zip->load(name, fromZip.data(), fromZip.size()));
        EXPECT_EQ(fromFolder, fromZip);
    }
}

} // namespace
