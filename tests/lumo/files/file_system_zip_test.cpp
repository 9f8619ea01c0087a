// Zip packs: indexing under a base path, loading, and archives that must be refused.
#include "Lumo/file_system.h"
#include "tavrin/zip/test_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace tavrin::zip::testing;

std::vector<std::string> listing(Lumo::FileSystem& fileSystem) {
    std::vector<std::string> names;
    for (Lumo::FileSystemIterator it(fileSystem.begin()), end(fileSystem.end()); it != end; ++it) {
        names.push_back(*it);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::unique_ptr<Lumo::FileSystem> createFrom(const TempDir& dir, const std::vector<uint8_t>& zip,
                                             const std::string& basePath) {
    write_file(dir / "pack.lmz", zip);
    return Lumo::FileSystemZip::create(dir / "pack.lmz", basePath);
}

TEST(FileSystemZip, IndexesUnderTheBasePath) {
    const std::vector<uint8_t> a = sample_bytes(3000, 1);
    const std::vector<uint8_t> b = sample_bytes(5000, 2);
    const std::vector<uint8_t> c = sample_bytes(7000, 3);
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
    EXPECT_EQ(listing(*pack), (std::vector<std::string>{"c.png", "dir/sub/b.png", "textures/a.png"}));

    struct Expect {
        std::string path;
        const std::vector<uint8_t>* bytes;
    };
    for (const Expect& e : {Expect{"textures/a.png", &a}, Expect{"dir/sub/b.png", &b}, Expect{"c.png", &a}}) {
        SCOPED_TRACE(e.path);
        EXPECT_TRUE(pack->exists(e.path));
        EXPECT_EQ(pack->getSize(e.path), e.bytes->size());
        EXPECT_EQ(pack->makeCanonical(e.path), e.path);
        std::vector<uint8_t> exact(e.bytes->size());
        ASSERT_TRUE(pack->load(e.path, exact.data(), exact.size()));
        EXPECT_EQ(exact, *e.bytes);
        std::vector<uint8_t> small(e.bytes->size() - 1);
        EXPECT_FALSE(pack->load(e.path, small.data(), small.size()));
        std::vector<uint8_t> larger(e.bytes->size() + 16, 0x5A);
        ASSERT_TRUE(pack->load(e.path, larger.data(), larger.size()));
        EXPECT_TRUE(std::equal(e.bytes->begin(), e.bytes->end(), larger.begin()));
        EXPECT_TRUE(std::all_of(larger.end() - 16, larger.end(), [](uint8_t v) { return v == 0x5A; }));
    }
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
    EXPECT_EQ(listing(*whole),
              (std::vector<std::string>{"other/d.png", "pack", "pack/c.png", "pack/dir/sub/b.png",
                                        "pack/textures/a.png", "packed/e.png"}));
}

TEST(FileSystemZip, IteratorsMeetAtTheSharedEnd) {
    TempDir dir;
    auto empty = createFrom(dir, write_zip({}), "");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->begin()->equals(*empty->end()));
    EXPECT_EQ(empty->end(), empty->end());

    auto pack = createFrom(dir, write_zip({{.name = "a"}, {.name = "b"}}), "");
    ASSERT_TRUE(pack);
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
        std::function<std::filesystem::path()> make;
        std::string message;
    };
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
             put16(zip, layout.central_records[0] + 28, 0x7000);
             write_file(dir / "corrupt.lmz", zip);
             return dir / "corrupt.lmz";
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path path = c.make();
        testing::internal::CaptureStderr();
        auto pack = Lumo::FileSystemZip::create(path, "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_FALSE(pack);
    }
}

TEST(FileSystemZip, EntriesThatDoNotFitFailToLoad) {
    const std::vector<uint8_t> data = sample_bytes(2000, 4);
    std::vector<uint8_t> cutDeflate = raw_deflate(data);
    cutDeflate.resize(cutDeflate.size() - 8);
    struct Case {
        const char* what;
        WriterEntry entry;
        std::function<void(std::vector<uint8_t>&, const Layout&)> corrupt = nullptr;
    };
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
        std::vector<uint8_t> buffer(1 << 20);
        EXPECT_FALSE(pack->load("a", buffer.data(), buffer.size()));
    }
}

} // namespace
