// The zip reader against archives written by the test writer, whole and corrupted.
#include "tavrin/zip/reader.hpp"
#include "tavrin/zip/test_writer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace tavrin::zip;
using namespace tavrin::zip::testing;

// A named vector picks this overload and is only borrowed, so it has to outlive the archive. A
// temporary picks the other overload below.
std::unique_ptr<Archive> open_bytes(const std::vector<uint8_t>& bytes) {
    return Archive::open_memory(bytes);
}

// An archive over bytes it keeps alive itself (a memory source never copies).
class OwnedSource final : public Source {
public:
    explicit OwnedSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), view_(bytes_) {}
    uint64_t size() const override { return view_.size(); }
    const uint8_t* bytes() const override { return view_.bytes(); }
    bool read_at(uint64_t offset, void* out, size_t count) const override {
        return view_.read_at(offset, out, count);
    }

private:
    // Declared before the view because members are built in this order and the view refers to
    // these bytes.
    std::vector<uint8_t> bytes_;
    MemorySource view_;
};

// The archive takes over the vector's bytes, which makes it valid to open the result of a call
// such as write_zip directly.
std::unique_ptr<Archive> open_bytes(std::vector<uint8_t>&& bytes) {
    return Archive::open(std::make_shared<OwnedSource>(std::move(bytes)));
}

// Every way of reading an entry must give the same bytes.
void expect_reads_as(const Archive& archive, const Entry& entry, const std::vector<uint8_t>& expected) {
    // Eight bytes beyond the entry act as a guard; their 0xEE must still be there after the
    // extraction.
    std::vector<uint8_t> buffer(expected.size() + 8, 0xEE);
    ASSERT_TRUE(archive.extract(entry, buffer.data(), buffer.size()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    for (size_t i = expected.size(); i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xEE) << "wrote past the entry";

    std::vector<uint8_t> whole;
    ASSERT_TRUE(archive.extract_to_vector(entry, whole));
    EXPECT_EQ(whole, expected);

    std::vector<uint8_t> streamed;
    // The chunks are joined in the order they arrive. Returning true asks for the next one;
    // returning false would make the extraction fail.
    ASSERT_TRUE(archive.extract_streamed(entry, [&](const uint8_t* data, size_t size) {
        streamed.insert(streamed.end(), data, data + size);
        return true;
    }));
    EXPECT_EQ(streamed, expected);
}

// Tells whether an entry is refused, either when the archive is opened or when the entry is read.
// It also expects all three ways of reading to agree, so a case fails its test if just one of them
// accepts the data.
bool extract_fails(const std::vector<uint8_t>& zip, size_t index = 0) {
    auto archive = open_bytes(zip);
    // Without a directory there is no entry to ask for, and the refusal counts as a failure.
    if (!archive) return true;
    const Entry& entry = archive->entry(index);
    // 1 MiB is more than the honest data of the cases, so the buffer's size is not what refuses
    // them.
    std::vector<uint8_t> buffer(1 << 20);
    std::vector<uint8_t> whole;
    const bool one = archive->extract(entry, buffer.data(), buffer.size());
    const bool two = archive->extract_to_vector(entry, whole);
    const bool three = archive->extract_streamed(entry, [](const uint8_t*, size_t) { return true; });
    EXPECT_EQ(one, two);
    EXPECT_EQ(one, three);
    // A failed read must not leave part of the entry behind in the vector.
    EXPECT_TRUE(whole.empty() || two);
    return !one;
}

TEST(ZipReader, ReadsEveryMethodFromMemoryAndFromAFile) {
    const std::vector<uint8_t> big = sample_bytes(700 << 10, 7);          // several file chunks
    const std::vector<uint8_t> noise = sample_bytes(300 << 10, 9, false); // deflate stores blocks
    const std::vector<WriterEntry> written = {
        {.name = "stored.bin", .data = big, .method = 0},  {.name = "deflate.bin", .data = big, .method = 8},
        {.name = "zstd.bin", .data = big, .method = 93},   {.name = "noise.bin", .data = noise, .method = 8},
        {.name = "empty-stored", .data = {}, .method = 0}, {.name = "empty-deflate", .data = {}, .method = 8},
        {.name = "empty-zstd", .data = {}, .method = 93},
    };
    const std::vector<uint8_t> zip = write_zip(written);
    TempDir dir;
    write_file(dir / "a.zip", zip);

    std::error_code error;
    std::vector<std::unique_ptr<Archive>> archives;
    // One archive works on bytes in memory and the other reads the same bytes from a file; the
    // loop below expects the same of both.
    archives.push_back(open_bytes(zip));
    archives.push_back(Archive::open_file(dir / "a.zip", error));
    for (const auto& archive : archives) {
        ASSERT_TRUE(archive);
        ASSERT_EQ(archive->entry_count(), written.size());
        for (size_t i = 0; i < written.size(); ++i) {
            SCOPED_TRACE(written[i].name);
            const Entry& entry = archive->entry(i);
            EXPECT_EQ(entry.name, written[i].name);
            EXPECT_EQ(entry.method, written[i].method);
            EXPECT_EQ(entry.uncompressed_size, written[i].data.size());
            expect_reads_as(*archive, entry, written[i].data);
        }
    }
}

TEST(ZipReader, DirectoryRecordsKeepRawNamesAttributesAndCrc) {
    Layout layout;
    const std::vector<uint8_t> zip = write_zip(
        {
            {.name = "dir\\sub\\a.png", .data = bytes_of("a"), .method = 0},
            {.name = "folder/", .data = {}, .method = 0},
            {.name = "dosdir",
             .data = {},
             .method = 0,
             .version_made_by = 0x0014,
             .external_attributes = 0x10},
            {.name = "unixfile", .data = bytes_of("x"), .method = 0, .external_attributes = 0x10},
            {.name = "odd", .data = bytes_of("odd"), .method = 14},
        },
        &layout, {.comment = "a comment that holds PK\x05\x06 inside"});
    // The comment contains the end record's own signature, so a search from the back of the
    // archive meets a false match before the real record and has to go on.
    auto archive = open_bytes(zip);
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->entry_count(), 5u);
    // Backslashes stay as they were written; the name is not turned into one with forward slashes.
    EXPECT_EQ(archive->entry(0).name, "dir\\sub\\a.png");
    EXPECT_EQ(archive->entry(0).crc32, 0xE8B7BE43u); // CRC-32 of "a"
    EXPECT_EQ(archive->entry(0).local_header_offset, layout.local_headers[0]);
    EXPECT_FALSE(archive->entry(0).is_directory());
    EXPECT_TRUE(archive->entry(1).is_directory());
    // Attribute 0x10 is the DOS directory bit. Here the zero high byte of version_made_by 0x0014
    // names DOS as the host, so the bit counts; the next entry has the same bit with the writer's
    // default host and stays a file.
    EXPECT_TRUE(archive->entry(2).is_directory());
    EXPECT_FALSE(archive->entry(3).is_directory());
    // An entry with a method the reader cannot decompress is still listed, and only reading it
    // fails.
    EXPECT_EQ(archive->entry(4).method, 14);
    std::vector<uint8_t> buffer(8);
    EXPECT_FALSE(archive->extract(archive->entry(4), buffer.data(), buffer.size())) << "unknown method";
}

TEST(ZipReader, Zip64RecordsAndExtraFields) {
    const std::vector<uint8_t> data = sample_bytes(5000, 3);
    const std::vector<uint8_t> zip = write_zip(
        {
            {.name = "a", .data = data, .method = 8, .zip64 = true},
            {.name = "b", .data = data, .method = 0, .zip64 = true},
            {.name = "c", .data = data, .method = 93},
        },
        nullptr, {.zip64 = true});
    auto archive = open_bytes(zip);
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->entry_count(), 3u);
    // The first two entries keep their sizes in zip64 fields, while the third is an ordinary one
    // in the same archive. All three must read alike.
    for (const Entry& entry : archive->entries()) {
        SCOPED_TRACE(entry.name);
        expect_reads_as(*archive, entry, data);
    }
}

TEST(ZipReader, FindIsExactAndNoticesRepeatedNames) {
    auto archive = open_bytes(write_zip({
        {.name = "mod.json", .data = bytes_of("first")},
        {.name = "sub/mod.json", .data = bytes_of("sub")},
        {.name = "mod.json", .data = bytes_of("second")},
    }));
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->has_repeated_names());
    const Entry* found = archive->find("mod.json");
    ASSERT_NE(found, nullptr);
    // Compares addresses, not contents: find returns a pointer into the archive's own list, and of
    // two equal names the first.
    EXPECT_EQ(found, &archive->entry(0));
    EXPECT_EQ(archive->find("Mod.json"), nullptr);
    EXPECT_EQ(archive->find("mod.json "), nullptr);
    // The explicit length of 9 includes the zero byte. Comparing as C strings would stop before it
    // and find the entry.
    EXPECT_EQ(archive->find(std::string_view("mod.json\0", 9)), nullptr);
    EXPECT_NE(archive->find("sub/mod.json"), nullptr);

    auto unique = open_bytes(write_zip({{.name = "a"}, {.name = "b"}}));
    ASSERT_TRUE(unique);
    EXPECT_FALSE(unique->has_repeated_names());
}

// Archives whose end records or central directory do not fit the file.
TEST(ZipReader, RefusesDirectoriesThatDoNotFit) {
    const std::vector<WriterEntry> two = {{.name = "a.png", .data = bytes_of("aaaa")},
                                          {.name = "b.png", .data = bytes_of("bb"), .method = 8}};
    Layout layout;
    const std::vector<uint8_t> good = write_zip(two, &layout);
    // The unchanged archive opens, so a refusal below is due to the one change made to it.
    ASSERT_TRUE(open_bytes(good));

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> corrupt;
    };
    // The cases edit fields by their place in the record. From the end record these are the entry
    // counts at 8 and 10, the directory size at 12, its offset at 16 and the comment length at 20;
    // from a central record the uncompressed size at 24, the name length at 28 and the extra
    // length at 30.
    const uint64_t end = layout.end_record;
    const uint64_t first = layout.central_records[0];
    const uint64_t second = layout.central_records[1];
    const std::vector<Case> cases = {
        {"empty", [](auto& z) { z.clear(); }},
        {"shorter than an end record", [](auto& z) { z.resize(21); }},
        {"last byte cut", [](auto& z) { z.pop_back(); }},
        {"cut in the directory", [&](auto& z) { z.resize(second + 10); }},
        {"comment runs past the end", [&](auto& z) { put16(z, end + 20, 1); }},
        {"directory offset past the end", [&](auto& z) { put32(z, end + 16, 0xFFFFFF00); }},
        {"directory size past the end record",
         [&](auto& z) { put32(z, end + 12, layout.central_directory_size + 1); }},
        {"entry count past the directory",
         [&](auto& z) {
             // Both counts, for this disk and in total, change together, so they still agree and
             // the missing third record is what has to be noticed.
             put16(z, end + 8, 3);
             put16(z, end + 10, 3);
         }},
        {"entry count far past the directory",
         [&](auto& z) {
             // 0xFFFE is the largest count that is not the zip64 marker 0xFFFF, so it is taken as
             // a real count.
             put16(z, end + 8, 0xFFFE);
             put16(z, end + 10, 0xFFFE);
         }},
        {"name length past the directory", [&](auto& z) { put16(z, second + 28, 0x4000); }},
        {"extra length past the directory", [&](auto& z) { put16(z, first + 30, 200); }},
        {"wrong record signature", [&](auto& z) { put32(z, second, 0x02014B51); }},
        {"saturated size without zip64 field", [&](auto& z) { put32(z, first + 24, 0xFFFFFFFF); }},
        {"a text file", [](auto& z) { z = bytes_of("{\"id\": \"not a zip\"}\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so changes do not add up.
        std::vector<uint8_t> zip = good;
        c.corrupt(zip);
        EXPECT_FALSE(open_bytes(zip));
        // Starts with one entry to show that a refused directory clears the list instead of
        // leaving the old content.
        std::vector<Entry> entries = {Entry{}};
        EXPECT_FALSE(read_central_directory(MemorySource(zip), entries));
        EXPECT_TRUE(entries.empty());
    }

    // Every truncation point of the archive is refused or read without touching more.
    for (size_t size = 0; size < good.size(); ++size) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        cut.shrink_to_fit(); // the sanitizer catches any read past the end
        if (auto archive = open_bytes(cut)) {
            // The result is ignored because a cut archive may fail in either way; what counts is
            // that the three ways of reading agree. The index comes from the entry's distance to
            // the first one in the list.
            for (const Entry& entry : archive->entries())
                extract_fails(cut, &entry - &archive->entry(0));
        }
    }
}

TEST(ZipReader, RefusesZip64RecordsThatDoNotFit) {
    const std::vector<WriterEntry> one = {{.name = "a", .data = bytes_of("abc"), .zip64 = true}};
    Layout layout;
    const std::vector<uint8_t> good = write_zip(one, &layout, {.zip64 = true});
    ASSERT_TRUE(open_bytes(good));
    const uint64_t z64 = layout.zip64_end;
    // The zip64 locator has 20 bytes and stands directly before the end record. Its bytes from 8
    // on hold the offset of the zip64 end record.
    const uint64_t locator = layout.end_record - 20;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> corrupt;
    };
    const std::vector<Case> cases = {
        {"locator points past the end", [&](auto& z) { put64(z, locator + 8, 0xFFFFFFFFFFFFFFF0ull); }},
        {"locator points at the locator", [&](auto& z) { put64(z, locator + 8, locator); }},
        {"wrong zip64 signature", [&](auto& z) { put32(z, z64, 0); }},
        {"directory offset and size overflow",
         [&](auto& z) {
             // The sum wraps around: 0x10 + 0xFFFFFFFFFFFFFFF8 is 8 in 64 bits, so a check that
             // simply adds size and offset would accept it.
             put64(z, z64 + 40, 0x10);
             put64(z, z64 + 48, 0xFFFFFFFFFFFFFFF8ull);
         }},
        {"huge entry count",
         [&](auto& z) {
             // The zip64 end record also has two counts, at 24 and 32, which are kept equal here.
             put64(z, z64 + 24, 1ull << 60);
             put64(z, z64 + 32, 1ull << 60);
         }},
        {"zip64 field too short", [&](auto& z) { put16(z, layout.central_records[0] + 46 + 1 + 2, 8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> zip = good;
        c.corrupt(zip);
        EXPECT_FALSE(open_bytes(zip));
    }

    // Offsets near the top of the 64-bit range: indexed, but never read.
    std::vector<uint8_t> zip = good;
    // The first value of the zip64 field follows the 46 fixed bytes of the central record, the
    // one-byte name and the field's 4-byte id and length. The uncompressed size is at 0, the
    // compressed size at 8 and the local header offset at 16.
    const uint64_t field = layout.central_records[0] + 46 + 1 + 4;
    put64(zip, field + 16, 0xFFFFFFFFFFFFFFF0ull); // local header offset
    EXPECT_TRUE(extract_fails(zip));
    zip = good;
    // Both sizes get the same value because the entry is stored, and differing sizes would be a
    // reason of their own to refuse it.
    put64(zip, field + 8, 0xFFFFFFFFFFFFFFF0ull); // compressed size
    put64(zip, field, 0xFFFFFFFFFFFFFFF0ull);     // uncompressed size
    EXPECT_TRUE(extract_fails(zip));
}

// Entries whose local header or data do not fit, or whose data does not decompress to
// the declared size.
TEST(ZipReader, RefusesEntriesThatDoNotDecompressToTheirSize) {
    const std::vector<uint8_t> data = sample_bytes(4000, 11);
    const std::vector<uint8_t> deflated = raw_deflate(data);
    const std::vector<uint8_t> frame = zstd_frame(data);
    // Drops the last bytes of a stream, so that what remains begins correctly and ends too early.
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.resize(v.size() - n);
        return v;
    };
    // A case is made wrong either through the entry, by declaring other sizes or giving raw
    // compressed bytes, or by changing the finished archive. The second needs the layout to find
    // the fields.
    struct Case {
        const char* what;
        WriterEntry entry;
        std::function<void(std::vector<uint8_t>&, const Layout&)> corrupt = nullptr;
    };
    const std::vector<Case> cases = {
        {"local header offset past the end",
         {.name = "a", .data = data},
         [](auto& z, const Layout& l) {
             // The local header offset is at 42 in a central record. Here it equals the archive's
             // size, so the header would start just behind the last byte.
             put32(z, l.central_records[0] + 42, static_cast<uint32_t>(z.size()));
         }},
        {"local header does not fit before the end",
         {.name = "a", .data = data},
         [](auto& z, const Layout& l) {
             // A local header has 30 fixed bytes and only 29 remain from this offset, so the
             // signature can be read but not the whole header.
             put32(z, l.central_records[0] + 42, static_cast<uint32_t>(z.size() - 29));
         }},
        {"wrong local signature",
         {.name = "a", .data = data},
         [](auto& z, const Layout& l) { put32(z, l.local_headers[0], 0x04034B51); }},
        {"local name length runs the data past the end",
         {.name = "a", .data = data},
         [](auto& z, const Layout& l) { put16(z, l.local_headers[0] + 26, 0xFFFF); }},
        {"data past the end",
         {.name = "a", .data = data, .declared_compressed = 1 << 20, .declared_uncompressed = 1 << 20}},
        {"stored with a larger uncompressed size",
         {.name = "a", .data = data, .declared_uncompressed = data.size() + 1}},
        {"stored with a smaller uncompressed size",
         {.name = "a", .data = data, .declared_uncompressed = data.size() - 1}},
        {"deflate stream ends early", {.name = "a", .data = data, .method = 8, .raw = cut(deflated, 10)}},
        {"deflate gives fewer bytes",
         {.name = "a", .data = data, .method = 8, .declared_uncompressed = data.size() + 1}},
        {"deflate gives more bytes",
         {.name = "a", .data = data, .method = 8, .declared_uncompressed = data.size() - 1}},
        {"deflate garbage", {.name = "a", .data = data, .method = 8, .raw = sample_bytes(300, 1, false)}},
        {"empty deflate data", {.name = "a", .data = data, .method = 8, .raw = std::vector<uint8_t>{}}},
        {"zstd frame cut", {.name = "a", .data = data, .method = 93, .raw = cut(frame, 3)}},
        {"zstd gives fewer bytes",
         {.name = "a", .data = data, .method = 93, .declared_uncompressed = data.size() + 1}},
        {"zstd gives more bytes",
         {.name = "a", .data = data, .method = 93, .declared_uncompressed = data.size() - 1}},
        {"zstd garbage", {.name = "a", .data = data, .method = 93, .raw = sample_bytes(300, 1, false)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout layout;
        std::vector<uint8_t> zip = write_zip({c.entry}, &layout);
        // Cases that are wrong through the entry alone leave the function empty, and calling an
        // empty one would throw.
        if (c.corrupt) c.corrupt(zip, layout);
        zip.shrink_to_fit();
        EXPECT_TRUE(extract_fails(zip));
        TempDir dir;
        write_file(dir / "z.zip", zip);
        std::error_code error;
        // The file gets the same checks because its source has no bytes to point into and has to
        // be read in pieces. A refusal on opening is accepted here too.
        if (auto archive = Archive::open_file(dir / "z.zip", error)) {
            std::vector<uint8_t> buffer(1 << 20);
            EXPECT_FALSE(archive->extract(archive->entry(0), buffer.data(), buffer.size()));
            EXPECT_FALSE(
                archive->extract_streamed(archive->entry(0), [](const uint8_t*, size_t) { return true; }));
        }
    }
}

TEST(ZipReader, BufferSizeAndWriterRefusal) {
    const std::vector<uint8_t> data = sample_bytes(1000, 5);
    for (uint16_t method : {0, 8, 93}) {
        SCOPED_TRACE(method);
        auto archive = open_bytes(write_zip({{.name = "a", .data = data, .method = method}}));
        ASSERT_TRUE(archive);
        // One byte too few: the entry is refused rather than cut to the room there is.
        std::vector<uint8_t> small(data.size() - 1);
        EXPECT_FALSE(archive->extract(archive->entry(0), small.data(), small.size()));
        // A callback that returns false ends the extraction, and the caller is told that it
        // failed.
        EXPECT_FALSE(
            archive->extract_streamed(archive->entry(0), [](const uint8_t*, size_t) { return false; }));
    }
}

TEST(ZipReader, SizesBeyondWhatTheDataCanYieldAreRefusedWithoutAllocating) {
    // Declared sizes over a few bytes of data: 4 GiB of deflate, 2^62 and 512 MiB of zstd (a
    // vector of 2^62 bytes cannot even be asked for), and a size over the caller's cap.
    const std::vector<uint8_t> text = sample_bytes(4000, 9);
    struct Case {
        const char* what;
        WriterEntry entry;
        uint64_t cap;
        SizeCheck check;
    };
    // 0xFFFFFFF0 stays just below the 32-bit zip64 marker, so that entry needs no zip64 field;
    // 2^62 does. The capped entry has 4000 bytes against a cap of 3999, so it is over by one.
    const std::vector<Case> cases = {
        {"deflate, 4 GiB",
         {.name = "a", .data = bytes_of("x"), .method = 8, .declared_uncompressed = 0xFFFFFFF0ull},
         UINT64_MAX,
         SizeCheck::beyond_ratio},
        {"zstd, 2^62 bytes",
         {.name = "a",
          .data = bytes_of("x"),
          .method = 93,
          .declared_uncompressed = 1ull << 62,
          .zip64 = true},
         UINT64_MAX,
         SizeCheck::beyond_ratio},
        {"zstd, 512 MiB",
         {.name = "a", .data = bytes_of("x"), .method = 93, .declared_uncompressed = 512ull << 20},
         UINT64_MAX,
         SizeCheck::beyond_ratio},
        {"over the caller's cap", {.name = "a", .data = text, .method = 93}, 3999, SizeCheck::over_cap},
        {"compressed data larger than the archive",
         {.name = "a", .data = text, .method = 93, .declared_compressed = 1ull << 40, .zip64 = true},
         UINT64_MAX,
         SizeCheck::outside_archive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto archive = open_bytes(write_zip({c.entry}));
        // These archives do open. A declared size is judged when the entry is read, not when the
        // directory is.
        ASSERT_TRUE(archive);
        // The check takes the directory's numbers, the archive's size and the cap, so it needs
        // none of the compressed data.
        EXPECT_EQ(check_declared_size(archive->entry(0), archive->source().size(), c.cap), c.check);
        std::vector<uint8_t> out;
        EXPECT_FALSE(archive->extract_to_vector(archive->entry(0), out, c.cap));
        // A capacity of 0 is stronger than an empty vector: it shows that no room is left
        // allocated.
        EXPECT_EQ(out.capacity(), 0u);
    }

    // At the bounds themselves: the largest ratios the formats reach still read.
    const std::vector<uint8_t> zeros(8 << 20, 0);
    // 8 MiB of zeros compress about as far as deflate and zstd can, so the limit on the ratio must
    // not be set any tighter than they reach.
    auto archive = open_bytes(write_zip({{.name = "d", .data = zeros, .method = 8},
                                         {.name = "z", .data = zeros, .method = 93},
                                         {.name = "t", .data = text, .method = 93}}));
    ASSERT_TRUE(archive);
    for (const Entry& entry : archive->entries()) {
        SCOPED_TRACE(entry.name);
        // The cap equals the size here, and equal still fits.
        EXPECT_EQ(check_declared_size(entry, archive->source().size(), entry.uncompressed_size),
                  SizeCheck::fits);
        std::vector<uint8_t> out;
        EXPECT_TRUE(archive->extract_to_vector(entry, out, entry.uncompressed_size));
        EXPECT_EQ(out.size(), entry.uncompressed_size);
    }
    // The compressed size is taken from the entry because it depends on the zstd library, while
    // the declared 8 << 20 is always 8388608.
    EXPECT_EQ(size_refusal_message("p.zip", "z", archive->entry(1), SizeCheck::beyond_ratio, 0),
              "p.zip: entry \"z\" declares 8388608 bytes, more than its " +
                  std::to_string(archive->entry(1).compressed_size) + " compressed bytes can yield; refused");
}

TEST(ZipReader, FileSourceFailsWhenTheFileShrinks) {
    const std::vector<uint8_t> data = sample_bytes(100000, 2, false);
    TempDir dir;
    // No method is given, so the noise is stored and its 100000 bytes reach well beyond the later
    // cut.
    write_file(dir / "a.zip", write_zip({{.name = "a", .data = data}}));
    std::error_code error;
    auto archive = Archive::open_file(dir / "a.zip", error);
    ASSERT_TRUE(archive);
    // The directory was read when the archive was opened, so the entry still looks whole; the
    // missing bytes show up only when its data is read.
    ASSERT_EQ(truncate((dir / "a.zip").c_str(), 5000), 0);
    std::vector<uint8_t> out;
    EXPECT_FALSE(archive->extract_to_vector(archive->entry(0), out));
    EXPECT_TRUE(out.empty());
}

TEST(ZipReader, FileSourceErrors) {
    TempDir dir;
    std::error_code error;
    EXPECT_FALSE(Archive::open_file(dir / "missing.zip", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(Archive::open_file(dir.path(), error));
    // Some error is expected for a folder, without fixing which one.
    EXPECT_TRUE(error);
    write_file(dir / "empty.zip", {});
    EXPECT_FALSE(Archive::open_file(dir / "empty.zip", error));
    // The folder before it left an error in this variable, so opening the empty file also has to
    // clear it. That is how a caller tells an unreadable file from one that is not a zip.
    EXPECT_FALSE(error) << "an empty file opens and is not a zip";
}

TEST(ZipReader, ReadsCountedThroughTheHook) {
    const std::vector<uint8_t> blob = sample_bytes(1 << 20, 4, false);
    TempDir dir;
    write_file(dir / "a.zip",
               write_zip({{.name = "blob", .data = blob}, {.name = "small", .data = bytes_of("hi")}}));
    std::error_code error;
    std::shared_ptr<FileSource> source = FileSource::open(dir / "a.zip", error);
    ASSERT_TRUE(source);
    uint64_t total = 0;
    // Set before the archive is opened, so the reads that look for the directory are counted as
    // well.
    source->set_read_hook([&](uint64_t, size_t count) { total += count; });
    auto archive = Archive::open(source);
    ASSERT_TRUE(archive);
    std::vector<uint8_t> small;
    ASSERT_TRUE(archive->extract_to_vector(*archive->find("small"), small));
    EXPECT_EQ(small, bytes_of("hi"));
    // The limit leaves room for a search over the longest possible tail, 22 bytes of end record
    // and 65535 of comment, which make 65557.
    EXPECT_LT(total, 70000u) << "the 1 MiB blob is never read";
}

// The process's peak resident size so far, in KiB.
size_t peak_memory_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss);
}

// The archive in memory and the same archive read from a file.
std::vector<std::unique_ptr<Archive>> both_sources(const std::vector<uint8_t>& zip, const TempDir& dir) {
    write_file(dir / "both.zip", zip);
    std::error_code error;
    std::vector<std::unique_ptr<Archive>> archives;
    // The explicit copy is a temporary, which picks the overload whose archive keeps its own
    // bytes.
    archives.push_back(open_bytes(std::vector<uint8_t>(zip)));
    archives.push_back(Archive::open_file(dir / "both.zip", error));
    return archives;
}

TEST(ZipReader, EntriesYieldingOtherThanTheirSizeAreRefusedWithMemoryThatFollowsTheData) {
    // Each entry declares far more than its data yields, within what its compressed bytes
    // could expand to: reading used to allocate and clear the declared size first.
    constexpr uint64_t gib = uint64_t{1} << 30;
    // A skippable frame adds compressed bytes but yields no output. With 40 KiB of it, 1 GiB is
    // about 26214 times the compressed data, which the size check still accepts.
    const std::vector<uint8_t> padding = zstd_skippable_frame(40 << 10);
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Noise hardly compresses, so its deflate stream is about 1 MiB. The declared 1 GiB is then
    // about 1024 times as much, just within what deflate can reach.
    const std::vector<uint8_t> noise = sample_bytes(1 << 20, 3, false);
    struct Case {
        const char* what;
        WriterEntry entry;
    };
    const std::vector<Case> cases = {
        {"zstd frame without a content size, 1 MiB for 1 GiB",
         {.name = "a",
          .method = 93,
          .raw = join(zstd_zero_frame(1 << 20, {}, false), padding),
          .declared_uncompressed = gib}},
        {"zstd frame saying 1 MiB, for 1 GiB",
         {.name = "a",
          .method = 93,
          .raw = join(zstd_zero_frame(1 << 20), padding),
          .declared_uncompressed = gib}},
        {"deflate stream of 1 MiB, for 1 GiB",
         {.name = "a", .data = noise, .method = 8, .declared_uncompressed = gib}},
        {"zstd frame of 3 MiB, for 2 MiB",
         {.name = "a",
          .method = 93,
          .raw = zstd_zero_frame(3 << 20, {}, false),
          .declared_uncompressed = 2 << 20}},
    };
    TempDir dir;
    // Taken after the inputs are built, so their memory is not counted as the reader's.
    const size_t before = peak_memory_kib();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& archive : both_sources(write_zip({c.entry}), dir)) {
            ASSERT_TRUE(archive);
            // Makes sure the entry passes the check on its declared size, so that the refusal
            // below comes from what its data really yields.
            ASSERT_EQ(check_declared_size(archive->entry(0), archive->source().size(), UINT64_MAX),
                      SizeCheck::fits);
            std::vector<uint8_t> out;
            EXPECT_FALSE(archive->extract_to_vector(archive->entry(0), out));
            EXPECT_EQ(out.capacity(), 0u);
        }
    }
    // The limit is 64 MiB in KiB. Taking and clearing the declared 1 GiB even once would go far
    // beyond it.
    EXPECT_LT(peak_memory_kib() - before, 64u * 1024) << "room taken for what the entries declare";
}

TEST(ZipReader, ReadEntryOutcomesAndMessages) {
    constexpr uint64_t mib = uint64_t{1} << 20;
    const std::vector<uint8_t> padding = zstd_skippable_frame(40 << 10);
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A head check as an image reader would make one: the first bytes must be the magic.
    ReadOptions magic;
    magic.head_size = 8;
    // An empty string accepts the entry, and any other text is the reason for the refusal.
    magic.check_head = [](std::span<const uint8_t> head, uint64_t) -> std::string {
        // The length is tested first because an entry shorter than the head arrives as it is:
        // "LOM" gives three bytes, and comparing four would read past them.
        if (head.size() < 4 || std::memcmp(head.data(), "LOMC", 4) != 0) return "but it starts with no magic";
        return {};
    };
    const std::vector<uint8_t> header = bytes_of("LOMC\3\0\0\0");
    const ReadOptions none;
    ReadOptions capped;
    capped.cap = 4999;
    // The message is left empty for the cases that succeed and for damaged data, for which no
    // refusal text is expected.
    struct Case {
        const char* what;
        WriterEntry entry;
        ReadOptions options;
        ReadStatus status;
        uint64_t yielded = 0;     // for short data
        std::string message = {}; // after "<archive>: entry \"a\" declares N bytes, "
    };
    const std::vector<Case> cases = {
        {"honest zstd frame of 3 MiB, its room grown twice",
         {.name = "a", .method = 93, .raw = zstd_zero_frame(3 * mib), .declared_uncompressed = 3 * mib},
         none,
         ReadStatus::ok},
        {"honest frame with its magic",
         {.name = "a",
          .method = 93,
          .raw = zstd_zero_frame(3 * mib, header),
          .declared_uncompressed = 3 * mib},
         magic,
         ReadStatus::ok},
        {"1 GiB of zeros without the magic",
         {.name = "a", .method = 93, .raw = zstd_zero_frame(1024 * mib), .declared_uncompressed = 1024 * mib},
         magic,
         ReadStatus::head_refused,
         0,
         "but it starts with no magic"},
        {"stored entry without the magic",
         {.name = "a", .data = sample_bytes(5000, 1)},
         magic,
         ReadStatus::head_refused,
         0,
         "but it starts with no magic"},
        {"deflate entry without the magic",
         {.name = "a", .data = sample_bytes(5000, 1), .method = 8},
         magic,
         ReadStatus::head_refused,
         0,
         "but it starts with no magic"},
        {"entry shorter than the head, checked whole",
         {.name = "a", .data = bytes_of("LOM"), .method = 8},
         magic,
         ReadStatus::head_refused,
         0,
         "but it starts with no magic"},
        {"short entry with the magic",
         {.name = "a", .data = bytes_of("LOMC"), .method = 93},
         magic,
         ReadStatus::ok},
        {"frame without a content size ends early",
         {.name = "a",
          .method = 93,
          .raw = join(zstd_zero_frame(mib, {}, false), padding),
          .declared_uncompressed = 512 * mib},
         none,
         ReadStatus::short_data,
         mib,
         "but its data yields only 1048576"},
        {"frame runs past the declared size",
         {.name = "a",
          .method = 93,
          .raw = zstd_zero_frame(3 * mib, {}, false),
          .declared_uncompressed = 2 * mib},
         none,
         ReadStatus::long_data,
         0,
         "but its data yields more"},
        {"deflate ends early",
         {.name = "a", .data = sample_bytes(mib, 3, false), .method = 8, .declared_uncompressed = 64 * mib},
         none,
         ReadStatus::short_data,
         mib,
         "but its data yields only 1048576"},
        {"over the caller's cap",
         {.name = "a", .data = sample_bytes(5000, 1), .method = 8},
         {.cap = 4999},
         ReadStatus::size_refused,
         0,
         "more than the 4999 bytes allowed for such a file"},
        {"damaged zstd data",
         {.name = "a", .data = bytes_of("x"), .method = 93, .raw = sample_bytes(300, 1, false)},
         none,
         ReadStatus::unreadable},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& archive : both_sources(write_zip({c.entry}), dir)) {
            ASSERT_TRUE(archive);
            // A source in memory can give a pointer to its bytes and a file source gives null,
            // which tells the two apart.
            const bool file = archive->source().bytes() == nullptr;
            SCOPED_TRACE(file ? "from a file" : "from memory");
            const Entry& entry = archive->entry(0);
            // Starts with 100 old characters, to show what becomes of earlier content and room on
            // success and on refusal.
            std::vector<char> out(100, 'x');
            const ReadResult result = archive->read(entry, out, c.options);
            EXPECT_EQ(result.status, c.status);
            if (c.status == ReadStatus::ok) {
                EXPECT_EQ(out.size(), entry.uncompressed_size);
                // For the 3 MiB entries this is exactly 3 MiB, and for the four bytes "LOMC" it is
                // the 100 that were there already.
                EXPECT_EQ(out.capacity(), std::max<uint64_t>(entry.uncompressed_size, 100))
                    << "no room beyond the entry, and the old room kept";
                continue;
            }
            // On refusal even the 100 characters the caller came with are gone, so no partly read
            // entry can be mistaken for a result.
            EXPECT_EQ(out.capacity(), 0u) << "released on refusal";
            // Frames in memory are measured by their headers, before they are decompressed.
            if (c.status == ReadStatus::short_data) {
                EXPECT_EQ(result.yielded, c.yielded);
            }
            // Puts the message together from its common start, the declared size and the reason of
            // the case. For example, a frame that yields 1 MiB where 512 MiB are declared reads
            // "declares 536870912 bytes, but its data yields only 1048576; refused".
            const std::string expected = c.message.empty() ? std::string()
                                                           : "p.zip: entry \"a\" declares " +
                                                                 std::to_string(entry.uncompressed_size) +
                                                                 " bytes, " + c.message + "; refused";
            // The cap is passed again because the text for a size over it names the number
            // allowed.
            EXPECT_EQ(read_refusal_message("p.zip", "a", entry, result, c.options.cap), expected);
        }
    }
}

TEST(ZipReader, AHeadCheckRefusesBeforeTheRestIsDecompressed) {
    // 1 GiB of zeros, declared honestly: the check of its first bytes refuses it after them.
    constexpr uint64_t gib = uint64_t{1} << 30;
    ReadOptions options;
    options.head_size = 4;
    size_t checks = 0;
    options.check_head = [&](std::span<const uint8_t> head, uint64_t declared) -> std::string {
        ++checks;
        // The entry is longer than the head, so the check gets exactly the four bytes it asked
        // for, and the declared size along with them.
        EXPECT_EQ(head.size(), 4u);
        EXPECT_EQ(declared, gib);
        return "but it starts with zeros";
    };
    TempDir dir;
    const size_t before = peak_memory_kib();
    for (const auto& archive : both_sources(
             write_zip(
                 {{.name = "a", .method = 93, .raw = zstd_zero_frame(gib), .declared_uncompressed = gib}}),
             dir)) {
        ASSERT_TRUE(archive);
        std::vector<uint8_t> out;
        EXPECT_EQ(archive->read(archive->entry(0), out, options).status, ReadStatus::head_refused);
    }
    // Two archives are read, so the check has run exactly once for each.
    EXPECT_EQ(checks, 2u);
    // Decompressing the whole entry into memory would take 1 GiB; the limit here is 32 MiB.
    EXPECT_LT(peak_memory_kib() - before, 32u * 1024);
}

TEST(ZipReader, ReadEntryReusesRoomThatFits) {
    const std::vector<uint8_t> data = sample_bytes(300000, 4);
    auto archive = open_bytes(write_zip({{.name = "z", .data = data, .method = 93},
                                         {.name = "d", .data = data, .method = 8},
                                         {.name = "s", .data = data}}));
    ASSERT_TRUE(archive);
    std::vector<uint8_t> out;
    // More than the 300000 bytes of each entry, so none of the reads has a reason to allocate.
    out.reserve(400000);
    const uint8_t* room = out.data();
    for (const Entry& entry : archive->entries()) {
        SCOPED_TRACE(entry.name);
        ASSERT_TRUE(archive->read(entry, out).ok());
        EXPECT_EQ(out, data);
        // The same address after each read shows that the room was neither released nor replaced,
        // whichever method the entry uses.
        EXPECT_EQ(out.data(), room);
    }
}

TEST(ZipReader, ConcurrentExtractionsShareOneSource) {
    const std::vector<uint8_t> data = sample_bytes(200000, 8);
    const std::vector<uint8_t> zip =
        write_zip({{.name = "d", .data = data, .method = 8}, {.name = "z", .data = data, .method = 93}});
    auto archive = open_bytes(zip);
    ASSERT_TRUE(archive);
    std::vector<std::thread> threads;
    // The threads count their successes here, and the one assertion is made after they have ended.
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run. The archive, the data and the counter are shared by reference and outlive the
        // threads.
        threads.emplace_back([&, t] {
            // Each thread writes to its own buffer, so the archive is the only thing the
            // extractions share.
            std::vector<uint8_t> out(data.size());
            for (int i = 0; i < 10; ++i) {
                // Even and odd thread numbers start with different entries and then alternate, so
                // deflate and zstd extractions can overlap in time.
                if (archive->extract(archive->entry((t + i) % 2), out.data(), out.size()) && out == data)
                    ++good;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Four threads with ten rounds each: one failed or mixed-up extraction would leave the count
    // below 40.
    EXPECT_EQ(good.load(), 40);
}

} // namespace
