// Mod file handles: zip packages from files and from memory, and mod folders.
#include "tavrin/mods/file_handle.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include "tavrin/zip/reader.hpp"
#include "tavrin/zip/test_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::mods;
using namespace tavrin::zip::testing;

// The tests write packages and folders into a temporary directory, open them through a zip or
// loose handle, and compare the open error, the contents and the exists flag. Refusals come at two
// points: opening rejects a broken package as a whole, while reading rejects a single entry and
// reports it as absent. Several tests also compare the message on stderr and watch the process's
// peak memory, because a declared size must not decide how much is allocated. This manifest is the
// usual content of mod.json in them.
const std::string manifest_text =
    R"({"game_id": "fixture", "id": "m", "display_name": "M", "version": "1.0.0",
 "authors": ["A"], "minimum_tavrin_version": "0.1.0"})";

// Handles return vectors of char while the zip writer takes bytes of uint8_t, so expected contents
// are converted here for comparison.
std::vector<char> chars(const std::string& text) {
    return {text.begin(), text.end()};
}

// The constructor reports failure through its error argument, so a handle exists even when the
// open failed, and out receives it in either case. Without out the handle is destroyed on return
// and just the error is left.
ModOpenError open_zip(const fs::path& path, std::unique_ptr<ZipModFileHandle>* out = nullptr) {
    ModOpenError error = ModOpenError::Good;
    auto handle = std::make_unique<ZipModFileHandle>(path, error);
    if (out) *out = std::move(handle);
    return error;
}

TEST(ModFileHandle, ZipPackageLookupsAreExact) {
    TempDir dir;
    // Method 8 is deflate and 93 is zstd; the entries that name no method leave the choice to the
    // writer. Two names differ by case alone, and "sub" occurs only as the prefix of another name.
    write_file(dir / "pkg.vtm", write_zip({
                                    {.name = "mod.json", .data = bytes_of(manifest_text), .method = 8},
                                    {.name = "sub/mod.json", .data = bytes_of("sub")},
                                    {.name = "Mod.JSON", .data = bytes_of("case")},
                                    {.name = "thumb.png", .data = sample_bytes(5000, 1), .method = 93},
                                    {.name = "empty", .data = {}},
                                }));
    std::unique_ptr<ZipModFileHandle> handle;
    ASSERT_EQ(open_zip(dir / "pkg.vtm", &handle), ModOpenError::Good);
    bool exists = false;
    EXPECT_EQ(handle->read_file("mod.json", exists), chars(manifest_text));
    EXPECT_TRUE(exists);
    EXPECT_EQ(handle->read_file("thumb.png", exists).size(), 5000u);
    EXPECT_TRUE(exists);
    // An empty entry and an absent one both give an empty vector; the exists flag is the one thing
    // that tells them apart.
    EXPECT_TRUE(handle->read_file("empty", exists).empty());
    EXPECT_TRUE(exists);
    for (const char* absent :
         {"Mod.json", "mod.JSON", "sub", "sub/", "/mod.json", "./mod.json", "mod.json/"}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(handle->file_exists(absent));
        // Set to true first, so the false below must have been written by read_file.
        exists = true;
        EXPECT_TRUE(handle->read_file(absent, exists).empty());
        EXPECT_FALSE(exists);
    }
    EXPECT_TRUE(handle->file_exists("sub/mod.json"));
    EXPECT_TRUE(handle->file_exists("Mod.JSON"));
}

TEST(ModFileHandle, ZipPackageMadeByInfoZip) {
    if (std::system("command -v zip > /dev/null 2>&1") != 0) GTEST_SKIP() << "zip is not installed";
    TempDir dir;
    write_file(dir / "src" / "mod.json", bytes_of(manifest_text));
    write_file(dir / "src" / "data" / "blob.bin", sample_bytes(100000, 2));
    // zip runs inside src so that the stored names are relative to it, and the package goes one
    // folder up so that it does not become part of its own input.
    const std::string command = "cd '" + (dir / "src").string() + "' && zip -qr ../good.vtm .";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::unique_ptr<ZipModFileHandle> handle;
    ASSERT_EQ(open_zip(dir / "good.vtm", &handle), ModOpenError::Good);
    bool exists = false;
    EXPECT_EQ(handle->read_file("mod.json", exists), chars(manifest_text));
    EXPECT_EQ(handle->read_file("data/blob.bin", exists).size(), 100000u);
    EXPECT_TRUE(exists);
    EXPECT_TRUE(handle->file_exists("data/")) << "Info-ZIP stores folder entries; lookups take stored names";
    EXPECT_FALSE(handle->file_exists("data"));
}

TEST(ModFileHandle, ZipFromMemoryDoesNotCopy) {
    std::vector<uint8_t> bytes = write_zip({{.name = "mod.json", .data = bytes_of("{\"a\": 1}")}});
    // Starts as an error, so the Good checked below must come from the constructor.
    ModOpenError error = ModOpenError::FileError;
    // The handle reads straight from this vector's storage, so the vector must outlive it and must
    // not reallocate while it is in use.
    ZipModFileHandle handle(std::span<const uint8_t>(bytes), error);
    ASSERT_EQ(error, ModOpenError::Good);
    // Change the stored bytes after opening: the handle reads the caller's memory.
    const size_t at =
        std::search(bytes.begin(), bytes.end(), std::begin("{\"a\""), std::end("{\"a\"") - 1) - bytes.begin();
    // Counting from the brace, the text {"a": 1} has its digit at offset 6, so this turns the
    // stored 1 into a 2 without changing any length.
    bytes[at + 6] = '2';
    bool exists = false;
    EXPECT_EQ(handle.read_file("mod.json", exists), chars("{\"a\": 2}"));

    std::vector<uint8_t> junk = bytes_of("not a zip");
    // A handle whose open failed must still answer lookups, with every name absent, rather than
    // touch an archive it does not have.
    ZipModFileHandle bad(std::span<const uint8_t>(junk), error);
    EXPECT_EQ(error, ModOpenError::InvalidZip);
    EXPECT_FALSE(bad.file_exists("mod.json"));
}

// On Linux ru_maxrss is the process's highest resident size so far, in KiB. It never falls, so the
// difference between two readings tells how far the peak rose, not how much was allocated in
// between.
size_t peak_memory_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss);
}

TEST(ModFileHandle, PackagesThatAreRefused) {
    TempDir dir;
    const std::vector<uint8_t> data = bytes_of(manifest_text);
    Layout layout;
    // The writer also fills layout with the offsets of the central directory and its records; the
    // rows below use them to cut or patch the package at an exact place.
    const std::vector<uint8_t> good = write_zip(
        {{.name = "mod.json", .data = data}, {.name = "b", .data = sample_bytes(3000, 3)}}, &layout);
    // Each row builds its bytes only when its turn comes. The lambdas refer to good, data and
    // layout, which must stay alive until the loop is done.
    struct Row {
        std::string what;
        std::function<std::vector<uint8_t>()> make;
        ModOpenError error;
    };
    const std::vector<Row> rows = {
        {"a text file", [] { return bytes_of("{\"id\": \"x\"}\n"); }, ModOpenError::InvalidZip},
        {"an empty file", [] { return std::vector<uint8_t>{}; }, ModOpenError::InvalidZip},
        {"last byte cut", [&] { return std::vector<uint8_t>(good.begin(), good.end() - 1); },
         ModOpenError::InvalidZip},
        {"cut in the central directory",
         [&] {
             // Ends five bytes into the second central record, so the rest of the directory and
             // the end record after it are gone.
             return std::vector<uint8_t>(
                 good.begin(), good.begin() + static_cast<std::ptrdiff_t>(layout.central_records[1] + 5));
         },
         ModOpenError::InvalidZip},
        {"stored entry larger than its data",
         [&] { return write_zip({{.name = "mod.json", .data = data, .declared_uncompressed = 1ull << 32}}); },
         ModOpenError::InvalidZip},
        {"4 GiB stored entry",
         [&] {
             // Both declared sizes agree here, unlike in the row above, so comparing one with the
             // other finds nothing wrong; the data is simply not there.
             return write_zip({{.name = "mod.json",
                                .data = data,
                                .declared_compressed = 0xFFFFFFFFull,
                                .declared_uncompressed = 0xFFFFFFFFull}});
         },
         ModOpenError::InvalidZip},
        {"512 MiB zstd entry",
         [&] {
             // At 32768 bytes out for each byte in, 512 MiB would need at least 16384 compressed
             // bytes, and the manifest has fewer than 200 even before compression.
             return write_zip(
                 {{.name = "mod.json", .data = data, .method = 93, .declared_uncompressed = 512ull << 20}});
         },
         ModOpenError::InvalidZip},
        {"4 GiB deflated entry",
         [&] {
             // Deflate yields at most about 1032 bytes for each byte in, so 4 GiB would need some
             // 4 MiB of compressed data.
             return write_zip(
                 {{.name = "mod.json", .data = data, .method = 8, .declared_uncompressed = 1ull << 32}});
         },
         ModOpenError::InvalidZip},
        {"entry data outside the file",
         [&] {
             // Offset 42 of a central record holds the position of the entry's local header.
             // Pointing it at the central directory leaves the entry with neither a local header
             // nor data in front of the directory.
             std::vector<uint8_t> zip = good;
             put32(zip, layout.central_records[1] + 42, static_cast<uint32_t>(layout.central_directory));
             return zip;
         },
         ModOpenError::InvalidZip},
        {"two entries with one name",
         [&] {
             // Lookups go by exact name, so with two equal names it would be unclear which
             // manifest is meant; the whole package is refused.
             return write_zip({{.name = "mod.json", .data = data}, {.name = "mod.json", .data = data}});
         },
         ModOpenError::InvalidZip},
        {"the good package", [&] { return good; }, ModOpenError::Good},
    };
    // Taken after the good package is built, so its cost is not counted against the rows.
    const size_t before = peak_memory_kib();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<uint8_t> bytes = row.make();
        write_file(dir / "x.vtm", bytes);
        EXPECT_EQ(open_zip(dir / "x.vtm"), row.error);
        // The same bytes must give the same result whether they come from a file or from memory.
        ModOpenError error = ModOpenError::Good;
        ZipModFileHandle from_memory(std::span<const uint8_t>(bytes), error);
        EXPECT_EQ(error, row.error);
    }
    // The limit is 64 MiB, while the rows declare up to 4 GiB, so a single allocation of such a
    // size that is also filled would show here.
    EXPECT_LT(peak_memory_kib() - before, 64u * 1024) << "no large allocation for declared sizes";

    EXPECT_EQ(open_zip(dir / "missing.vtm"), ModOpenError::FileError);
    // Root can open a file whatever its permissions say, so the check makes sense only for other
    // users. A file that cannot be opened is a FileError, not an InvalidZip.
    if (geteuid() != 0) {
        write_file(dir / "locked.vtm", good);
        fs::permissions(dir / "locked.vtm", fs::perms::none);
        EXPECT_EQ(open_zip(dir / "locked.vtm"), ModOpenError::FileError);
    }
}

TEST(ModFileHandle, EntriesOverWhatAModMayReadReadAsAbsent) {
    // Within what their data can yield (zstd up to 32768:1), but over what a mod may read
    // whole: guest memory's writable size for a binary, the JSON cap for a manifest.
    TempDir dir;
    // The size matters: 20000 bytes at 32768:1 could yield 655360000, more than either entry
    // declares, so the open accepts the package and the refusal is left to the read. The noise is
    // given as the raw entry data, since the read must stop before decompressing it.
    const std::vector<uint8_t> noise = sample_bytes(20000, 5, false);
    write_file(dir / "z.vtm", write_zip({{.name = "mod_binary.bin",
                                          .data = noise,
                                          .method = 93,
                                          .raw = noise,
                                          .declared_uncompressed = (512ull << 20) + 1},
                                         {.name = "mod.json",
                                          .data = noise,
                                          .method = 93,
                                          .raw = noise,
                                          .declared_uncompressed = (64ull << 20) + 1}}));
    std::unique_ptr<ZipModFileHandle> handle;
    ASSERT_EQ(open_zip(dir / "z.vtm", &handle), ModOpenError::Good);
    const size_t before = peak_memory_kib();
    // Each entry declares exactly one byte over its limit: 536870912 + 1 for the binary and
    // 67108864 + 1 for the manifest.
    for (const auto& [name, message] :
         {std::pair<std::string, std::string>{"mod_binary.bin", "declares 536870913 bytes, more than the "
                                                                "536870912 bytes allowed for such a file"},
          {"mod.json", "declares 67108865 bytes, more than the 67108864 bytes allowed for such a file"}}) {
        SCOPED_TRACE(name);
        // The entry is still listed: the size limit applies when it is read, not when it is looked
        // up, so file_exists and the exists flag of read_file differ here.
        EXPECT_TRUE(handle->file_exists(name));
        bool exists = true;
        // The capture has to be closed by GetCapturedStderr before the next turn starts another
        // one.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(handle->read_file(name, exists).empty());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  (dir / "z.vtm").string() + ": entry \"" + name + "\" " + message + "; refused.\n");
        EXPECT_FALSE(exists);
    }
    EXPECT_LT(peak_memory_kib() - before, 64u * 1024);
}

TEST(ModFileHandle, ZstdEntriesClaimingMoreThanTheirDataAreRefused) {
    // A package of a few hundred bytes whose manifest claims 500 MiB of zstd output: every
    // read used to allocate that much before failing, so a scan took seconds and half a GiB.
    const fs::path package = fs::path(TAVRIN_HOSTILE_MODS) / "zstd_claim.vtm";
    // Under 512 bytes at 32768:1 gives less than 16 MiB, far below the 524288000 bytes claimed, so
    // the open itself can refuse the package.
    ASSERT_LT(fs::file_size(package), 512u);
    const size_t before = peak_memory_kib();
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_zip(package), ModOpenError::InvalidZip);
    const std::string message = testing::internal::GetCapturedStderr();
    // Only the start and the end of the message are compared, which leaves out the compressed size
    // between them.
    EXPECT_TRUE(message.starts_with(package.string() +
                                    ": entry \"mod.json\" declares 524288000 bytes, more than its "))
        << message;
    EXPECT_TRUE(message.ends_with(" compressed bytes can yield; refused.\n")) << message;

    const std::vector<uint8_t> bytes = read_file(package);
    ModOpenError error = ModOpenError::Good;
    testing::internal::CaptureStderr();
    // A package in memory has no path, so the message names it with a fixed phrase instead.
    ZipModFileHandle from_memory(std::span<const uint8_t>(bytes), error);
    EXPECT_EQ(error, ModOpenError::InvalidZip);
    EXPECT_TRUE(
        testing::internal::GetCapturedStderr().starts_with("mod package in memory: entry \"mod.json\""));
    EXPECT_LT(peak_memory_kib() - before, 64u * 1024);
}

// The signature and IHDR chunk of a PNG image (the CRC is not read), or a DDS header's start.
std::vector<uint8_t> png_head(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores these big-endian, width first: 4096 becomes 00 00 10 00.
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(value >> shift));
    // Bit depth 8, colour type 6 and three zero fields finish the 13 bytes of IHDR; the last four
    // zeros stand where the CRC goes.
    out.insert(out.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return out;
}
std::vector<uint8_t> dds_head(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out = bytes_of("DDS ");
    // 128 bytes are the four of the magic and the 124 of the header that follows it.
    out.resize(128, 0);
    // DDS is little-endian and puts the height, at offset 12, before the width, at 16. A height of
    // 4096 is written as 00 10 00 00.
    for (int i = 0; i < 4; ++i) {
        out[12 + i] = static_cast<uint8_t>(height >> (8 * i));
        out[16 + i] = static_cast<uint8_t>(width >> (8 * i));
    }
    return out;
}

TEST(ModFileHandle, EntriesAreReadIntoRoomThatFollowsTheirData) {
    // A package of a few kilobytes whose entries declare hundreds of MiB: every read used to
    // allocate and clear the declared size before a byte was decompressed.
    const uint64_t mib = 1 << 20;
    // Decoders pass over a skippable frame without producing output, so it adds compressed size
    // only. With 16 KiB of it, 32768:1 allows 512 MiB, enough for a claim of 400 MiB to pass the
    // check at opening and reach the read.
    const std::vector<uint8_t> padding = zstd_skippable_frame(16 << 10);
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Sets the compressed bytes and the declared size independently, so a row can claim more than
    // its frame holds.
    auto frame = [](const std::string& name, std::vector<uint8_t> raw, uint64_t declared) {
        return WriterEntry{
            .name = name, .method = 93, .raw = std::move(raw), .declared_uncompressed = declared};
    };
    struct Row {
        std::string what;
        WriterEntry entry;
        std::string why; // after "declares N bytes, "; empty: read
    };
    // The rows with a reason fail on the thumbnail byte limit, on the size in the image header, or
    // on data that gives less or more than declared. The limit on dimensions is not one of area:
    // 64 x 4096 is refused with 262144 pixels, while 2048 x 2048 is read with 4194304. The two
    // claims of 400 MiB stop at 1048576, the 1 MiB their frame really yields, and the patch yields
    // 5000 bytes where 4000 are declared.
    const std::vector<Row> rows = {
        {"thumbnail of 512 MiB", frame("thumb.png", zstd_zero_frame(512 * mib), 512 * mib),
         "more than the 8388608 bytes allowed for such a file"},
        {"DDS thumbnail of 512 MiB", frame("thumb.dds", zstd_zero_frame(512 * mib), 512 * mib),
         "more than the 8388608 bytes allowed for such a file"},
        {"thumbnail of a 4096 x 4096 PNG",
         frame("thumb.png", zstd_zero_frame(mib, png_head(4096, 4096)), mib),
         "but its PNG header describes a 4096 x 4096 image, larger than a thumbnail"},
        {"thumbnail of a 64 x 4096 DDS", frame("thumb.dds", zstd_zero_frame(mib, dds_head(64, 4096)), mib),
         "but its DDS header describes a 64 x 4096 image, larger than a thumbnail"},
        {"thumbnail of a 2048 x 2048 PNG",
         frame("thumb.png", zstd_zero_frame(mib, png_head(2048, 2048)), mib), ""},
        {"thumbnail of anything else",
         {.name = "thumb.png", .data = sample_bytes(5000, 1), .method = 93},
         ""},
        {"binary whose frame ends early",
         frame("mod_binary.bin", join(zstd_zero_frame(mib, {}, false), padding), 400 * mib),
         "but its data yields only 1048576"},
        {"symbols whose frame says less",
         frame("mod_syms.bin", join(zstd_zero_frame(mib), padding), 400 * mib),
         "but its data yields only 1048576"},
        {"patch that yields more",
         {.name = "patch.bps", .data = sample_bytes(5000, 2), .method = 8, .declared_uncompressed = 4000},
         "but its data yields more"},
    };
    TempDir dir;
    const size_t before = peak_memory_kib();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<uint8_t> bytes = write_zip({row.entry});
        // Shows that the package itself is small, so any large rise in memory would come from the
        // declared sizes.
        ASSERT_LT(bytes.size(), 40000u);
        write_file(dir / "x.vtm", bytes);
        std::unique_ptr<ZipModFileHandle> from_file;
        // The open has to succeed in every row, since these refusals belong to the read and
        // concern one entry, not the package.
        ASSERT_EQ(open_zip(dir / "x.vtm", &from_file), ModOpenError::Good);
        ModOpenError error = ModOpenError::FileError;
        ZipModFileHandle from_memory(std::span<const uint8_t>(bytes), error);
        ASSERT_EQ(error, ModOpenError::Good);
        // Both handles go through the same checks; only the name at the start of the message
        // differs.
        for (auto [handle, name] :
             {std::pair<ModFileHandle*, std::string>{from_file.get(), (dir / "x.vtm").string()},
              {&from_memory, "mod package in memory"}}) {
            // Starts as the opposite of the expected answer, so read_file has to write it in both
            // cases.
            bool exists = !row.why.empty();
            testing::internal::CaptureStderr();
            const std::vector<char> read = handle->read_file(row.entry.name, exists);
            const std::string message = testing::internal::GetCapturedStderr();
            EXPECT_EQ(exists, row.why.empty()) << name;
            if (row.why.empty()) {
                EXPECT_EQ(message, "");
                // A row that sets no declared size declares the true size of its data.
                EXPECT_EQ(read.size(), row.entry.declared_uncompressed.value_or(row.entry.data.size()));
            } else {
                EXPECT_TRUE(read.empty());
                const uint64_t declared = row.entry.declared_uncompressed.value_or(row.entry.data.size());
                EXPECT_EQ(message, name + ": entry \"" + row.entry.name + "\" declares " +
                                       std::to_string(declared) + " bytes, " + row.why + "; refused.\n");
            }
        }
    }
    // One bound for all rows together, whose claims reach 512 MiB each.
    EXPECT_LT(peak_memory_kib() - before, 64u * 1024) << "room taken for what the entries declare";
}

TEST(ModFileHandle, LooseThumbnailsHaveThePackagesLimits) {
    TempDir dir;
    std::vector<uint8_t> big_png = png_head(4096, 4096);
    // Zeros after the header bring the file to 1000 bytes, far under the byte limit, so only the
    // dimensions can refuse it.
    big_png.resize(1000, 0);
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string why; // after "has N bytes, "; empty: read
    };
    // The byte limit is inclusive: 8388608 bytes are read and 8388609 are refused. It goes by
    // name, since data.bin of the larger size is read. Bytes with no recognisable image header,
    // such as the three of "PNG" or a file of zeros, have no dimensions to check and are read as
    // they are.
    const std::vector<Row> rows = {
        {"thumb.png", std::vector<uint8_t>(thumbnail_file_cap + 1, 0),
         "more than the 8388608 bytes allowed for such a file"},
        {"thumb.png", big_png, "but its PNG header describes a 4096 x 4096 image, larger than a thumbnail"},
        {"thumb.dds", dds_head(4096, 64),
         "but its DDS header describes a 4096 x 64 image, larger than a thumbnail"},
        {"thumb.png", bytes_of("PNG"), ""},
        {"thumb.dds", std::vector<uint8_t>(thumbnail_file_cap, 0), ""},
        {"data.bin", std::vector<uint8_t>(thumbnail_file_cap + 1, 0), ""},
    };
    for (const Row& row : rows) {
        // Names repeat between the rows, so the reason is added to tell them apart.
        SCOPED_TRACE(std::string(row.name) + " " + row.why);
        write_file(dir / "mod" / row.name, row.bytes);
        ModOpenError error = ModOpenError::FileError;
        LooseModFileHandle handle(dir / "mod", error);
        ASSERT_EQ(error, ModOpenError::Good);
        bool exists = !row.why.empty();
        testing::internal::CaptureStderr();
        const std::vector<char> read = handle.read_file(row.name, exists);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(exists, row.why.empty());
        if (row.why.empty()) {
            EXPECT_EQ(read.size(), row.bytes.size());
            EXPECT_EQ(message, "");
        } else {
            // A loose file has a real size, so the message says "has" where one about a package
            // entry says "declares".
            EXPECT_EQ(message, (dir / "mod").string() + ": file \"" + row.name + "\" has " +
                                   std::to_string(row.bytes.size()) + " bytes, " + row.why + "; refused.\n");
        }
    }
}

TEST(ModFileHandle, NamesAreNeverJoinedToAPath) {
    TempDir dir;
    write_file(dir / "mod.json", bytes_of(manifest_text)); // beside the package: must not be found
    // Stored names that would leave the package's folder if they were taken as paths:
    // "../mod.json" would reach the real manifest written above.
    write_file(dir / "pkg" / "p.vtm", write_zip({{.name = "../mod.json", .data = bytes_of("up")},
                                                 {.name = "/mod.json", .data = bytes_of("abs")}}));
    std::unique_ptr<ZipModFileHandle> handle;
    ASSERT_EQ(open_zip(dir / "pkg" / "p.vtm", &handle), ModOpenError::Good);
    EXPECT_FALSE(handle->file_exists("mod.json"));
    bool exists = true;
    EXPECT_TRUE(handle->read_file("mod.json", exists).empty());
    EXPECT_FALSE(exists);
    // The name is found because it is stored in exactly this form, and gives the entry's "up"
    // rather than the text of the file in the parent folder.
    EXPECT_EQ(handle->read_file("../mod.json", exists), chars("up"));
}

TEST(ModFileHandle, ManifestReadTouchesOnlyTheTailAndItsEntry) {
    TempDir dir;
    // A stored megabyte in front of the manifest: reading the package from its start, or reading
    // it whole, would go far over the limits below.
    const std::vector<uint8_t> blob = sample_bytes(1 << 20, 4, false);
    // The spaces make the manifest larger without changing its JSON.
    const std::vector<uint8_t> manifest = bytes_of(manifest_text + std::string(2048, ' '));
    write_file(dir / "p.vtm", write_zip({{.name = "blob.bin", .data = blob},
                                         {.name = "mod.json", .data = manifest, .method = 8}}));
    std::unique_ptr<ZipModFileHandle> handle;
    uint64_t total = 0;
    {
        // Count from the first read: open the source through the reader with a hook.
        std::error_code error;
        auto source = tavrin::zip::FileSource::open(dir / "p.vtm", error);
        ASSERT_TRUE(source);
        // The hook adds the length of each read to total. It holds a reference to total, and the
        // archive that owns the source is gone at the end of this block, before total is used
        // again.
        source->set_read_hook([&](uint64_t, size_t count) { total += count; });
        auto archive = tavrin::zip::Archive::open(std::move(source));
        ASSERT_TRUE(archive);
    }
    const uint64_t open_bytes = total;
    // 65557 is the 22-byte end record plus the longest comment, 65535 bytes; 20 more are the zip64
    // locator that can stand in front of it.
    EXPECT_LE(open_bytes, 65557u + 20u) << "one read of the tail holds the end records and the directory";

    ASSERT_EQ(open_zip(dir / "p.vtm", &handle), ModOpenError::Good);
    total = 0;
    // Set after the open and with the count back at zero, so only the read of the manifest is
    // counted.
    handle->set_read_hook([&](uint64_t, size_t count) { total += count; });
    bool exists = false;
    EXPECT_EQ(handle->read_file("mod.json", exists).size(), manifest.size());
    const uint64_t compressed = raw_deflate(manifest).size();
    // 30 bytes are the fixed part of a local header. The sum leaves no room for the name behind it
    // or for a second pass over the data.
    EXPECT_LE(total, 30 + compressed) << "the local header and the entry's data";
}

TEST(ModFileHandle, LooseFolder) {
    TempDir dir;
    write_file(dir / "mod" / "mod.json", bytes_of(manifest_text));
    write_file(dir / "mod" / "empty.bin", {});
    write_file(dir / "mod" / "sub" / "a.bin", bytes_of("a"));
    write_file(dir / "outside.bin", bytes_of("secret"));
    // Links are followed when reading, so link.bin must give the contents of sub/a.bin.
    fs::create_symlink(dir / "mod" / "sub" / "a.bin", dir / "mod" / "link.bin");

    ModOpenError error = ModOpenError::Good;
    LooseModFileHandle handle(dir / "mod", error);
    ASSERT_EQ(error, ModOpenError::Good);
    bool exists = false;
    EXPECT_EQ(handle.read_file("mod.json", exists), chars(manifest_text));
    EXPECT_TRUE(exists);
    EXPECT_TRUE(handle.file_exists("empty.bin"));
    EXPECT_TRUE(handle.read_file("empty.bin", exists).empty());
    EXPECT_TRUE(exists);
    EXPECT_EQ(handle.read_file("link.bin", exists), chars("a"));
    EXPECT_TRUE(handle.file_exists("link.bin"));
    EXPECT_EQ(handle.read_file("sub/a.bin", exists), chars("a"));
    // A folder, a missing file, an empty name, two ways of climbing out and an absolute path. The
    // last matters because joining an absolute path with std::filesystem drops the left side, so a
    // plain join would open outside.bin itself.
    for (const std::string& absent :
         std::vector<std::string>{"sub", "missing", "", "../outside.bin", "sub/../../outside.bin",
                                  (dir / "outside.bin").string()}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(handle.file_exists(absent));
        exists = true;
        EXPECT_TRUE(handle.read_file(absent, exists).empty());
        EXPECT_FALSE(exists);
    }

    // A loose handle needs a folder: an existing plain file gives NotAFileOrFolder, while a path
    // that does not exist gives FileError.
    LooseModFileHandle file(dir / "outside.bin", error);
    EXPECT_EQ(error, ModOpenError::NotAFileOrFolder);
    LooseModFileHandle missing(dir / "missing", error);
    EXPECT_EQ(error, ModOpenError::FileError);
}

TEST(ModFileHandle, LooseFileThatComesBackShortIsAbsent) {
    // Kernel attribute files claim a page and give a few bytes.
    const fs::path attribute = "/sys/devices/system/cpu/online";
    std::error_code status_error;
    // The test depends on the reported size being one 4096-byte page; where the file is missing or
    // reports another size, there is nothing to check.
    if (fs::file_size(attribute, status_error) != 4096 || status_error) GTEST_SKIP() << "no attribute file";
    TempDir dir;
    fs::create_directories(dir / "mod");
    // Linked under a name the handle can look up, so the read meets a file that ends before its
    // reported size.
    fs::create_symlink(attribute, dir / "mod" / "mod_binary.bin");
    ModOpenError error = ModOpenError::Good;
    LooseModFileHandle handle(dir / "mod", error);
    bool exists = true;
    // The few bytes that did arrive must not be returned: a partly read file counts as absent.
    EXPECT_TRUE(handle.read_file("mod_binary.bin", exists).empty());
    EXPECT_FALSE(exists);
}

} // namespace
