// Zip packs: indexing under a base path, loading, and archives that must be refused.
#include "Lumo/file_system.h"
#include "tavrin/zip/test_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/resource.h>

namespace {

using namespace tavrin::zip::testing;

// Builds small zip archives in memory, writes each one into a temporary folder as pack.lmz, opens
// it through FileSystemZip::create and compares what the pack answers with the bytes that went in.
// The tests follow an entry's life in order: names are filtered and rewritten when the pack opens,
// declared sizes are bounded before an entry is listed, and the data is checked again when it is
// read. Most refusals are checked through the exact text on stderr, so the wording of a message is
// part of what is tested. Two tests also bound the growth of the process's peak memory, which
// catches room reserved from a declared size alone.
std::vector<std::string> listing(Lumo::FileSystem& fileSystem) {
    std::vector<std::string> names;
    for (Lumo::FileSystemIterator it(fileSystem.begin()), end(fileSystem.end()); it != end; ++it) {
        names.push_back(*it);
    }
    // Sorted so that the expected lists do not depend on the order in which a pack iterates.
    std::sort(names.begin(), names.end());
    return names;
}

// The file name is fixed: a second call with the same folder writes the same path again, and the
// expected stderr texts rely on that path.
std::unique_ptr<Lumo::FileSystem> createFrom(const TempDir& dir, const std::vector<uint8_t>& zip,
                                             const std::string& basePath) {
    write_file(dir / "pack.lmz", zip);
    return Lumo::FileSystemZip::create(dir / "pack.lmz", basePath);
}

TEST(FileSystemZip, IndexesUnderTheBasePath) {
    // Three different lengths, so that a mix-up between entries shows in getSize as well as in the
    // bytes.
    const std::vector<uint8_t> a = sample_bytes(3000, 1);
    const std::vector<uint8_t> b = sample_bytes(5000, 2);
    const std::vector<uint8_t> c = sample_bytes(7000, 3);
    // The names around the base path are the edge cases. "packed/e.png" shares its letters but not
    // the slash, "pack" is a file with nothing left after the prefix, and one entry uses
    // backslashes throughout. Method 0 is stored, 8 is deflate and 93 is zstd; the entry with
    // method 12 is expected to be left out.
    const std::vector<uint8_t> zip = write_zip({
        {.name = "pack/", .data = {}},
        {.name = "pack/textures/", .data = {}},
        {.name = "pack/textures/a.png", .data = a, .method = 8},
        {.name = "pack\\dir\\sub\\b.png", .data = b, .method = 93},
        {.name = "pack/c.png", .data = c, .method = 0},
        {.name = "pack/odd.png", .data = c, .method = 12},
        {.name = "other/d.png", .data = a},
        {.name = "packed/e.png", .data = a},
        {.name = "pack", .data = a},
        {.name = "pack/c.png", .data = a, .method = 8}, // a repeated name overwrites
    });
    TempDir dir;
    auto pack = createFrom(dir, zip, "pack");
    ASSERT_TRUE(pack);
    // Names come back relative to the base path, with backslashes turned into slashes, and the
    // repeated c.png is listed once.
    EXPECT_EQ(listing(*pack), (std::vector<std::string>{"c.png", "dir/sub/b.png", "textures/a.png"}));

    struct Expect {
        std::string path;
        const std::vector<uint8_t>* bytes;
    };
    // c.png is paired with a, not c: the later entry of 3000 bytes wins over the first one of
    // 7000.
    for (const Expect& e : {Expect{"textures/a.png", &a}, Expect{"dir/sub/b.png", &b}, Expect{"c.png", &a}}) {
        SCOPED_TRACE(e.path);
        EXPECT_TRUE(pack->exists(e.path));
        EXPECT_EQ(pack->getSize(e.path), e.bytes->size());
        EXPECT_EQ(pack->makeCanonical(e.path), e.path);
        std::vector<uint8_t> exact(e.bytes->size());
        ASSERT_TRUE(pack->load(e.path, exact.data(), exact.size()));
        EXPECT_EQ(exact, *e.bytes);
        // One byte too few must make the load fail instead of giving truncated data.
        std::vector<uint8_t> small(e.bytes->size() - 1);
        EXPECT_FALSE(pack->load(e.path, small.data(), small.size()));
        // The 16 extra bytes act as a guard: a larger buffer is accepted, but the load may write
        // only as many bytes as the file has.
        std::vector<uint8_t> larger(e.bytes->size() + 16, 0x5A);
        ASSERT_TRUE(pack->load(e.path, larger.data(), larger.size()));
        EXPECT_TRUE(std::equal(e.bytes->begin(), e.bytes->end(), larger.begin()));
        EXPECT_TRUE(std::all_of(larger.end() - 16, larger.end(), [](uint8_t v) { return v == 0x5A; }));
    }
    // Lookups are exact. Folders, another letter case, backslashes, a leading "./" and the
    // archive's own full name "pack/c.png" all miss, although some of them resemble a listed
    // entry.
    for (const std::string missing : {"", "odd.png", "pack/c.png", "textures", "textures/", "TEXTURES/a.png",
                                      "dir\\sub\\b.png", "./c.png"}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(pack->exists(missing));
        EXPECT_EQ(pack->getSize(missing), 0u);
        uint8_t byte = 0;
        EXPECT_FALSE(pack->load(missing, &byte, 1));
    }

    // The archive's root: every file entry with a known method.
    auto whole = createFrom(dir, zip, "");
    ASSERT_TRUE(whole);
    // Ten entries give six names: the two folders, the method 12 entry and the repeated c.png fall
    // away. With no prefix to strip, the file named just "pack" now has a name and appears.
    EXPECT_EQ(listing(*whole),
              (std::vector<std::string>{"other/d.png", "pack", "pack/c.png", "pack/dir/sub/b.png",
                                        "pack/textures/a.png", "packed/e.png"}));
}

TEST(FileSystemZip, IteratorsMeetAtTheSharedEnd) {
    TempDir dir;
    auto empty = createFrom(dir, write_zip({}), "");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->begin()->equals(*empty->end()));
    // This compares the returned handles themselves, not the positions through equals, so end()
    // has to give the same object on each call.
    EXPECT_EQ(empty->end(), empty->end());

    auto pack = createFrom(dir, write_zip({{.name = "a"}, {.name = "b"}}), "");
    ASSERT_TRUE(pack);
    // Two iterators over one pack must keep separate positions; moving the first to the end may
    // not move the second.
    auto first = pack->begin();
    auto second = pack->begin();
    EXPECT_TRUE(first->equals(*second));
    first->increment();
    EXPECT_FALSE(first->equals(*second));
    first->increment();
    EXPECT_TRUE(first->equals(*pack->end()));
    EXPECT_FALSE(second->equals(*pack->end()));
}

TEST(FileSystemZip, CreateReportsWhyItFailed) {
    TempDir dir;
    struct Case {
        const char* what;
        // Run inside the loop, so each file is made just before it is opened. The lambdas hold dir
        // by reference, which is why dir is declared before the cases.
        std::function<std::filesystem::path()> make;
        // The whole stderr output. An empty text means that create has to fail without printing
        // anything.
        std::string message;
    };
    // The system's own error text is part of the first two messages. An empty file opens normally
    // but cannot be mapped, since mmap rejects a length of zero with EINVAL.
    const std::vector<Case> cases = {
        {"missing", [&] { return dir / "missing.lmz"; },
         "open for " + (dir / "missing.lmz").string() + " failed with error No such file or directory.\n"},
        {"empty",
         [&] {
             write_file(dir / "empty.lmz", {});
             return dir / "empty.lmz";
         },
         "mmap failed with error Invalid argument.\n"},
        {"not a zip",
         [&] {
             write_file(dir / "text.lmz", bytes_of("just some text, no archive here\n"));
             return dir / "text.lmz";
         },
         ""},
        {"corrupt central directory",
         [&] {
             Layout layout;
             std::vector<uint8_t> zip = write_zip({{.name = "a.png", .data = bytes_of("abc")}}, &layout);
             // Offset 28 of a central directory record holds the length of the name. 0x7000 claims
             // 28672 bytes for a name of five, which runs far past the end of this tiny archive.
             put16(zip, layout.central_records[0] + 28, 0x7000);
             write_file(dir / "corrupt.lmz", zip);
             return dir / "corrupt.lmz";
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is made before the capture starts, so only output from create itself is
        // compared.
        const std::filesystem::path path = c.make();
        testing::internal::CaptureStderr();
        auto pack = Lumo::FileSystemZip::create(path, "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_FALSE(pack);
    }
}

// In these cases the archive still opens, and the entry must fail at load instead.
TEST(FileSystemZip, EntriesThatDoNotFitFailToLoad) {
    const std::vector<uint8_t> data = sample_bytes(2000, 4);
    std::vector<uint8_t> cutDeflate = raw_deflate(data);
    // Without its last 8 bytes the deflate stream breaks off before its end marker.
    cutDeflate.resize(cutDeflate.size() - 8);
    struct Case {
        const char* what;
        WriterEntry entry;
        // Left null by the cases whose entry is already wrong as written. The loop tests it first,
        // because calling an empty std::function throws.
        std::function<void(std::vector<uint8_t>&, const Layout&)> corrupt = nullptr;
    };
    // Offset 42 of a central record is where the local header lies, and 0x7FFFFFF0 points almost 2
    // GiB in. The zstd case is wrong by a single byte, 2001 declared against 2000 real ones, so a
    // size that is merely close is not accepted.
    const std::vector<Case> cases = {
        {"local header offset past the end",
         {.name = "a", .data = data},
         [](auto& z, const Layout& l) { put32(z, l.central_records[0] + 42, 0x7FFFFFF0); }},
        {"wrong local signature",
         {.name = "a", .data = data},
         [](auto& z, const Layout& l) { put32(z, l.local_headers[0], 0); }},
        {"stored sizes differ", {.name = "a", .data = data, .declared_uncompressed = 1 << 20}},
        {"deflate stream ends early", {.name = "a", .data = data, .method = 8, .raw = cutDeflate}},
        {"zstd yields a different size",
         {.name = "a", .data = data, .method = 93, .declared_uncompressed = 2001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout layout;
        std::vector<uint8_t> zip = write_zip({c.entry}, &layout);
        if (c.corrupt) c.corrupt(zip, layout);
        TempDir dir;
        auto pack = createFrom(dir, zip, "");
        ASSERT_TRUE(pack);
        // As large as the biggest size declared above, 1 MiB, so no case can fail merely because
        // the buffer is too small.
        std::vector<uint8_t> buffer(1 << 20);
        EXPECT_FALSE(pack->load("a", buffer.data(), buffer.size()));
    }
}

TEST(FileSystemZip, DeclaredSizesAreBoundedBeforeListing) {
    // Each refused entry is left out with one message naming the pack and the entry; what its
    // directory claims is never handed to a caller as a size.
    const std::vector<uint8_t> text = sample_bytes(3000, 5);
    // 200000 compressed bytes at 32768:1 could yield 6553600000 bytes, more than either size
    // declared with them below. The ratio rule therefore lets both entries through, and it is the
    // cap for the kind of file that refuses them.
    const std::vector<uint8_t> noise = sample_bytes(200000, 6, false);
    // 6442450944 does not fit the 32-bit size fields of a plain zip record, hence the zip64 flag
    // on that entry.
    const uint64_t sixGiB = uint64_t(6) << 30;
    struct Case {
        const char* what;
        WriterEntry entry;
        std::string why;
    };
    // Each case breaks one bound. For the ratio cases, 3000 bytes at 1032:1 give about 3 MB and at
    // 32768:1 about 98 MB, both far below the declared 1 GiB. The database declares 100 MiB
    // against a cap of 64 MiB.
    const std::vector<Case> cases = {
        {"stored data larger than the archive",
         {.name = "a.png", .data = text, .declared_compressed = 1 << 20, .declared_uncompressed = 1 << 20},
         "declares 1048576 bytes, but its 1048576 compressed bytes do not fit the archive"},
        {"deflate past 1032:1",
         {.name = "a.png", .data = text, .method = 8, .declared_uncompressed = 1 << 30},
         "declares 1073741824 bytes, more than its " + std::to_string(raw_deflate(text).size()) +
             " compressed bytes can yield"},
        {"zstd past 32768:1",
         {.name = "a.dds", .data = text, .method = 93, .declared_uncompressed = 1 << 30},
         "declares 1073741824 bytes, more than its " + std::to_string(zstd_frame(text).size()) +
             " compressed bytes can yield"},
        {"a database over its cap",
         {.name = "lumo.json", .data = noise, .method = 93, .raw = noise, .declared_uncompressed = 100 << 20},
         "declares 104857600 bytes, more than the 67108864 bytes allowed for such a file"},
        {"an image over the largest legal one",
         {.name = "a.dds",
          .data = noise,
          .method = 93,
          .raw = noise,
          .declared_uncompressed = sixGiB,
          .zip64 = true},
         "declares 6442450944 bytes, more than the " +
             std::to_string(Lumo::FileSystemZip::entryCap("a.dds")) + " bytes allowed for such a file"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second entry is sound and must stay listed and readable: a refusal costs the pack
        // one entry, not the rest.
        const std::vector<uint8_t> zip = write_zip({c.entry, {.name = "other.png", .data = text}});
        testing::internal::CaptureStderr();
        auto pack = createFrom(dir, zip, "");
        // Compared in full, so a second message, or one printed twice, fails as well.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  (dir / "pack.lmz").string() + ": entry \"" + c.entry.name + "\" " + c.why + "; refused.\n");
        ASSERT_TRUE(pack);
        EXPECT_EQ(listing(*pack), std::vector<std::string>{"other.png"});
        EXPECT_EQ(pack->getSize(c.entry.name), 0u);
        std::vector<uint8_t> bytes;
        // A refused entry cannot be reached by asking for it by name either.
        EXPECT_FALSE(Lumo::loadWholeFile(*pack, c.entry.name, bytes));
        EXPECT_TRUE(Lumo::loadWholeFile(*pack, "other.png", bytes));
        EXPECT_EQ(bytes, text);
    }

    // The bounds are the formats' own: data compressed as far as each method goes still loads.
    const std::vector<uint8_t> zeros(16 << 20, 0);
    const std::vector<uint8_t> zip = write_zip({{.name = "deflate.dds", .data = zeros, .method = 8},
                                                {.name = "zstd.dds", .data = zeros, .method = 93}});
    testing::internal::CaptureStderr();
    auto pack = createFrom(dir, zip, "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(pack);
    for (const char* name : {"deflate.dds", "zstd.dds"}) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(Lumo::loadWholeFile(*pack, name, bytes)) << name;
        EXPECT_EQ(bytes.size(), zeros.size());
    }
}

// ru_maxrss is the highest resident size the process has reached, given in KiB on Linux. It never
// falls, so the difference of two readings counts only growth beyond the earlier peak.
size_t peakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss);
}

TEST(FileSystemZip, WholeFilesTakeRoomAsTheirDataYieldsIt) {
    // Entries of a few kilobytes declaring 1.5 GB, within what zstd's ratio allows for their
    // data: reading one used to allocate and clear all of it first.
    const uint64_t declared = 1500000000;
    // Skippable frames add compressed bytes but no output. At 32768:1 the declared 1500000000
    // bytes need at least 45777 compressed ones; these 49152 bytes alone satisfy that, so the
    // entry gets listed and the mismatch is left for the read to find.
    const std::vector<uint8_t> padding = zstd_skippable_frame(48 << 10);
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> frames;
        std::string why;
    };
    // The data falls short with and without a content size in its frame, so the check cannot rest
    // on that field alone. The last case goes the other way: a second frame adds one byte to the
    // 1500000000 declared.
    const std::vector<Case> cases = {
        {"a frame of 1 MiB without a content size", join(zstd_zero_frame(1 << 20, {}, false), padding),
         "but its data yields only 1048576"},
        {"a frame saying 1 MiB", join(zstd_zero_frame(1 << 20), padding), "but its data yields only 1048576"},
        {"frames saying more than declared", join(zstd_zero_frame(declared), zstd_zero_frame(1)),
         "but its data yields more"},
    };
    TempDir dir;
    // Read after the frames are built, so their own memory does not count towards the growth.
    const size_t before = peakMemoryKiB();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto pack = createFrom(
            dir,
            write_zip({{.name = "a.png", .method = 93, .raw = c.frames, .declared_uncompressed = declared}}),
            "");
        ASSERT_TRUE(pack);
        // The full declared size is reported here: opening has accepted the entry, and the refusal
        // below comes from reading it.
        ASSERT_EQ(pack->getSize("a.png"), declared);
        // Starts with 4096 bytes in place, so the capacity of zero checked below proves that a
        // failed read also gives back the caller's old storage.
        std::vector<uint8_t> bytes(4096, 1);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Lumo::loadWholeFile(*pack, "a.png", bytes));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  (dir / "pack.lmz").string() + ": entry \"a.png\" declares 1500000000 bytes, " + c.why +
                      "; refused.\n");
        EXPECT_EQ(bytes.capacity(), 0u) << "released";
    }
    // The limit is 64 MiB for all three reads together, while a single entry declares about 1430
    // MiB.
    EXPECT_LT(peakMemoryKiB() - before, 64u * 1024) << "room taken for what the entries declare";
}

TEST(FileSystemZip, WholeFilesAreCheckedFromTheirFirstBytes) {
    // A check sees the first bytes, and the size the pack declares, before the rest is read.
    const std::vector<uint8_t> text = sample_bytes(300000, 4);
    // The same text is packed with zstd, deflate and no compression, so that each way of reading
    // runs the check. zeros.bin declares 1 GiB and really holds it, so nothing but the check can
    // refuse it.
    auto pack = [&](const TempDir& dir) {
        return createFrom(dir,
                          write_zip({{.name = "z.bin", .data = text, .method = 93},
                                     {.name = "d.bin", .data = text, .method = 8},
                                     {.name = "s.bin", .data = text},
                                     {.name = "zeros.bin",
                                      .method = 93,
                                      .raw = zstd_zero_frame(uint64_t(1) << 30),
                                      .declared_uncompressed = uint64_t(1) << 30}}),
                          "");
    };
    TempDir dir;
    auto zip = pack(dir);
    ASSERT_TRUE(zip);
    std::vector<std::pair<size_t, uint64_t>> seen;
    // 16 is the number of leading bytes the check is given. An empty answer accepts the file;
    // other text becomes the reason in the refusal message.
    Lumo::FileHeadCheck check{16, [&](std::span<const uint8_t> head, uint64_t size) -> std::string {
                                  seen.emplace_back(head.size(), size);
                                  if (head[0] == 0) return "but it starts with a zero";
                                  return {};
                              }};
    const size_t before = peakMemoryKiB();
    for (const char* name : {"z.bin", "d.bin", "s.bin"}) {
        SCOPED_TRACE(name);
        seen.clear();
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(Lumo::loadWholeFile(*zip, name, bytes, &check));
        EXPECT_EQ(bytes, text);
        // Exactly one call per file, with 16 bytes and the declared 300000, even though the whole
        // text is read afterwards.
        EXPECT_EQ(seen, (std::vector<std::pair<size_t, uint64_t>>{{16, text.size()}}));
    }
    std::vector<uint8_t> bytes;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Lumo::loadWholeFile(*zip, "zeros.bin", bytes, &check));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              (dir / "pack.lmz").string() +
                  ": entry \"zeros.bin\" declares 1073741824 bytes, but it starts with a zero; refused.\n");
    EXPECT_LT(peakMemoryKiB() - before, 32u * 1024) << "refused before the rest is decompressed";

    // A folder's files are read whole without the check: their sizes are their own.
    write_file(dir / "folder" / "zeros.bin", std::vector<uint8_t>(100, 0));
    Lumo::FileSystemDirectory folder(dir / "folder");
    seen.clear();
    // These bytes start with a zero, which the check would refuse. Success and an empty record
    // together show that it was not called.
    EXPECT_TRUE(Lumo::loadWholeFile(folder, "zeros.bin", bytes, &check));
    EXPECT_TRUE(seen.empty());
}

TEST(FileSystemZip, EntryCapsByKind) {
    EXPECT_EQ(Lumo::FileSystemZip::entryCap("lumo.json"), uint64_t(64) << 20);
    // The ending decides without regard to letter case, and the folder in front does not matter.
    EXPECT_EQ(Lumo::FileSystemZip::entryCap("sub/Other.JSON"), uint64_t(64) << 20);
    // 16384 x 16384 at 16 bytes a texel with all its mips, and its header.
    EXPECT_EQ(Lumo::FileSystemZip::entryCap("a.dds"), 148 + 5726623056ull);
    // A PNG of that size with 16-bit RGBA has 8 bytes a pixel and one filter byte per row,
    // 2147500032 bytes in all, and the cap has to leave room for more than that.
    EXPECT_GT(Lumo::FileSystemZip::entryCap("a.png"), uint64_t(16384) * (16384 * 8 + 1));
    EXPECT_LT(Lumo::FileSystemZip::entryCap("a.png"), Lumo::FileSystemZip::entryCap("a.dds"));
    EXPECT_EQ(Lumo::FileSystemZip::entryCap("lumo-low-mip-cache.bin"),
              Lumo::FileSystemZip::entryCap("a.dds"));
}

} // namespace
