// The game registry and the image check that turns a user's image into the stored copy.
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/resource.h>

#include "support.hpp"
#include "tavrin/files.hpp"
#include "tavrin/game_registry.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/pi.hpp"
#include "test_image.hpp"
#include "vireomodern/error_handling.hpp"

namespace fs = std::filesystem;
using tavrin::RomValidationError;

namespace {

// A small image: the header magic, a name at 32, then patterned bytes.
std::vector<uint8_t> small_image(const std::string& name, uint8_t salt, size_t size = 4096) {
    // The image must reach past 32 + name.size(), since the name is copied in without a terminator
    // and the pattern goes on right behind it. Another salt changes the bytes outside the magic
    // and the name, which gives an image of the same name with other content.
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + salt);
    const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    std::memcpy(b.data(), magic, 4);
    std::memcpy(b.data() + 32, name.data(), name.size());
    return b;
}

class RomCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // Stored copies go to the app subfolder while the tests' input files lie directly in dir,
        // so the two cannot be confused.
        tavrin::set_config_path(dir.path() / "app");
        fs::create_directories(dir.path() / "app");
    }
    // A fresh game id per registration: the registry keeps the first entry of an id.
    tavrin::GameEntry register_small(const std::vector<uint8_t>& image, const std::string& name) {
        // The counter is static because the registry lives as long as the process: a counter per
        // fixture would hand out the same id again, and the first entry, with its old hash, would
        // win.
        static int counter = 0;
        tavrin::GameEntry e;
        e.game_id = "test.game." + std::to_string(++counter);
        e.display_name = "Test";
        e.internal_name = name;
        // The hash is taken over the big-endian bytes, so an input in another byte order can match
        // only after it has been normalised.
        e.rom_hash = tavrin::rom_digest(image);
        tavrin::register_game(e);
        return e;
    }
    fs::path stored(const tavrin::GameEntry& e) { return dir.path() / "app" / (e.game_id + ".z64"); }
    fs::path file(const std::string& name, const std::vector<uint8_t>& bytes) {
        write_bytes(dir / name, bytes);
        return dir / name;
    }
    TempDir dir;
};

TEST_F(RomCheck, EveryByteOrderStoresTheBigEndianImage) {
    const test_image::Image image = test_image::build();
    const tavrin::GameEntry e = register_small(image.bytes, test_image::internal_name);
    for (auto order : {test_image::Order::BigEndian, test_image::Order::HalfwordSwapped,
                       test_image::Order::WordReversed}) {
        // Without the removal, a copy left by the previous byte order would satisfy the comparison
        // even if this round stored nothing.
        fs::remove(stored(e));
        const fs::path input = file("input.img", test_image::in_order(image.bytes, order));
        EXPECT_EQ(tavrin::select_rom(input, e.game_id), RomValidationError::Good);
        EXPECT_EQ(read_bytes(stored(e)), image.bytes);
        // A successful store must clean up after itself: neither the temporary file nor the backup
        // of the replaced copy may remain.
        EXPECT_FALSE(fs::exists(tavrin::temp_path_of(stored(e))));
        EXPECT_FALSE(fs::exists(tavrin::backup_path_of(stored(e))));
    }
}

TEST_F(RomCheck, ByteOrdersAreToldApartByTheFirstWord) {
    struct Case {
        std::vector<uint8_t> first;
        tavrin::RomByteOrder order;
        std::vector<uint8_t> normalised;
    };
    // The first four bytes alone decide the order, and the last four show what the conversion does
    // to ordinary data: 1 2 3 4 becomes 2 1 4 3 for swapped halfwords and 4 3 2 1 for reversed
    // words. An unknown order leaves the bytes as they are.
    const std::vector<Case> cases = {
        {{0x80, 0x37, 0x12, 0x40, 1, 2, 3, 4},
         tavrin::RomByteOrder::BigEndian,
         {0x80, 0x37, 0x12, 0x40, 1, 2, 3, 4}},
        {{0x37, 0x80, 0x40, 0x12, 1, 2, 3, 4},
         tavrin::RomByteOrder::HalfwordSwapped,
         {0x80, 0x37, 0x12, 0x40, 2, 1, 4, 3}},
        {{0x40, 0x12, 0x37, 0x80, 1, 2, 3, 4},
         tavrin::RomByteOrder::WordReversed,
         {0x80, 0x37, 0x12, 0x40, 4, 3, 2, 1}},
        {{0x80, 0x37, 0x40, 0x12, 1, 2, 3, 4},
         tavrin::RomByteOrder::Unknown,
         {0x80, 0x37, 0x40, 0x12, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        // Normalising works in place, so it gets a copy and the table stays constant.
        std::vector<uint8_t> bytes = c.first;
        const auto order = tavrin::detect_rom_byte_order(bytes);
        EXPECT_EQ(order, c.order);
        tavrin::normalize_rom_byte_order(bytes, order);
        EXPECT_EQ(bytes, c.normalised);
    }
}

TEST_F(RomCheck, ResultsForImagesThatDoNotMatch) {
    const std::string name = "TAM DORRICK PELLVANE";
    const std::vector<uint8_t> good = small_image(name, 1);
    const tavrin::GameEntry e = register_small(good, name);
    std::vector<uint8_t> swapped_magic = good;
    // The magic becomes 80 37 40 12, which fits none of the three known byte orders.
    std::swap(swapped_magic[2], swapped_magic[3]);
    std::vector<uint8_t> magic_only(good.begin(), good.begin() + 4);
    std::vector<uint8_t> up_to_name(good.begin(),
                                    good.begin() + 48); // 4..48 bytes: the name would run past the end
    // Six bytes start with a valid word-reversed magic but end in half a word, so the conversion
    // has to cope with a length that is not a multiple of four.
    std::vector<uint8_t> word_reversed_short = {0x40, 0x12, 0x37, 0x80, 9, 9};

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        RomValidationError expected;
    };
    // The internal name separates the two mismatches: content that differs under the expected name
    // is a wrong version, a different name is a wrong game. Files too short to hold the name count
    // as no image, and an empty file is treated like one that cannot be opened.
    const std::vector<Case> cases = {
        {"same name, other content", small_image(name, 2), RomValidationError::IncorrectVersion},
        {"other name", small_image("SOMETHING ELSE", 1), RomValidationError::IncorrectRom},
        {"unknown magic", swapped_magic, RomValidationError::NotARom},
        {"one byte", {0x80}, RomValidationError::NotARom},
        {"magic only", magic_only, RomValidationError::NotARom},
        {"header cut before the name ends", up_to_name, RomValidationError::NotARom},
        {"short word-reversed file", word_reversed_short, RomValidationError::NotARom},
        {"empty file", {}, RomValidationError::FailedToOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tavrin::select_rom(file("in.img", c.bytes), e.game_id), c.expected);
        // No rejected image may leave a stored copy behind, and since the loop never stores one, a
        // leftover would point at the case named in the trace.
        EXPECT_FALSE(fs::exists(stored(e)));
    }
    EXPECT_EQ(tavrin::select_rom(dir / "missing.img", e.game_id), RomValidationError::FailedToOpen);
}

TEST_F(RomCheck, EmptyInternalNameMeansIncorrectVersion) {
    // With no name to compare, a hash mismatch cannot be blamed on a different game, so the result
    // falls to the version error.
    const tavrin::GameEntry e = register_small(small_image("A", 1), "");
    EXPECT_EQ(tavrin::select_rom(file("in.img", small_image("B", 3)), e.game_id),
              RomValidationError::IncorrectVersion);
}

TEST_F(RomCheck, UnknownGameIdIsOtherErrorWithoutReadingTheFile) {
    // A directory cannot be read as a file: had it been read, the result would be FailedToOpen.
    fs::create_directories(dir / "a-directory");
    // The id is looked up before the path is touched, which the result for this unreadable path
    // proves.
    EXPECT_EQ(tavrin::select_rom(dir / "a-directory", "no.such.game"), RomValidationError::OtherError);
}

TEST_F(RomCheck, StoredCopyThatCannotBeWrittenIsAnError) {
    const std::vector<uint8_t> good = small_image("NAME", 1);
    const tavrin::GameEntry e = register_small(good, "NAME");
    // The application folder is a regular file: nothing can be created in it.
    write_bytes(dir / "not-a-folder", {1});
    // The path changes only after registration, and the image itself is valid, so the error can
    // come only from the attempt to store it.
    tavrin::set_config_path(dir / "not-a-folder");
    EXPECT_EQ(tavrin::select_rom(file("in.img", good), e.game_id), RomValidationError::OtherError);
}

TEST_F(RomCheck, FullDiskKeepsThePreviousStoredCopy) {
    // The image has to be larger than the 4096-byte file limit set below, or the write would
    // succeed.
    const std::vector<uint8_t> good = small_image("NAME", 1, 64 * 1024);
    const tavrin::GameEntry e = register_small(good, "NAME");
    const std::vector<uint8_t> previous = {1, 2, 3};
    write_bytes(stored(e), previous);
    const fs::path input = file("in.img", good);
    // The file size limit and the ignored signal affect the whole process, so the attempt runs in
    // a child and the result travels back as its exit status. A child that did not exit normally
    // would give -1, which matches no expected value.
    const int status = run_in_child([&] {
        // By default SIGXFSZ kills a process that exceeds its file size limit. Ignored, it lets
        // the write fail with an error instead, much as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        return static_cast<int>(tavrin::select_rom(input, e.game_id));
    });
    EXPECT_EQ(status, static_cast<int>(RomValidationError::OtherError));
    // The old copy must survive byte for byte, so the new image may not be written over it
    // directly; the half-written temporary file has to be gone as well.
    EXPECT_EQ(read_bytes(stored(e)), previous);
    EXPECT_FALSE(fs::exists(tavrin::temp_path_of(stored(e))));
}

TEST_F(RomCheck, StoredCopyCheckDeletesOnlyRealMismatches) {
    const std::vector<uint8_t> good = small_image("NAME", 1);
    const tavrin::GameEntry e = register_small(good, "NAME");

    write_bytes(stored(e), good);
    EXPECT_TRUE(tavrin::check_stored_rom(e));
    EXPECT_TRUE(fs::exists(stored(e)));

    // Unreadable (here: not a regular file) is kept for the next start.
    fs::remove(stored(e));
    // A directory in place of the file cannot be read as an image. Neither the check nor the load
    // may delete it, because a failed read says nothing about the content.
    fs::create_directory(stored(e));
    EXPECT_FALSE(tavrin::check_stored_rom(e));
    EXPECT_TRUE(fs::exists(stored(e)));
    EXPECT_FALSE(tavrin::load_stored_rom(e.game_id));
    EXPECT_TRUE(fs::exists(stored(e)));
    fs::remove(stored(e));

    // Read whole and different: deleted.
    write_bytes(stored(e), small_image("NAME", 9));
    // Here the file could be read in full and its hash differs, so the check removes it.
    EXPECT_FALSE(tavrin::check_stored_rom(e));
    EXPECT_FALSE(fs::exists(stored(e)));

    EXPECT_FALSE(tavrin::check_stored_rom(e)); // missing
}

TEST_F(RomCheck, LoadedCopyFillsTheRomStore) {
    const std::vector<uint8_t> good = small_image("NAME", 4);
    const tavrin::GameEntry e = register_small(good, "NAME");
    EXPECT_FALSE(tavrin::load_stored_rom("no.such.game"));
    // Selecting writes the stored copy; the load below then reads that copy into the ROM store,
    // where get_rom finds it.
    EXPECT_EQ(tavrin::select_rom(file("in.img", good), e.game_id), RomValidationError::Good);
    ASSERT_TRUE(tavrin::load_stored_rom(e.game_id));
    auto rom = tavrin::get_rom();
    EXPECT_EQ(std::vector<uint8_t>(rom.begin(), rom.end()), good);

    tavrin::check_stored_roms();
    EXPECT_TRUE(tavrin::is_rom_valid(e.game_id));
    fs::remove(stored(e));
    // Validity is asked again only after a new check, because check_stored_roms is the step that
    // looks at the files; the removal before it makes the stored copy invalid.
    tavrin::check_stored_roms();
    EXPECT_FALSE(tavrin::is_rom_valid(e.game_id));
}

TEST_F(RomCheck, FirstEntryOfAnIdIsKept) {
    tavrin::GameEntry a;
    a.game_id = "twice";
    a.display_name = "First";
    tavrin::register_game(a);
    a.display_name = "Second";
    // The second registration of the same id is ignored without an error, so the changed display
    // name has no effect.
    tavrin::register_game(a);
    EXPECT_EQ(tavrin::find_game("twice")->display_name, "First");

    // The registry lists its entries in registration order, each id once.
    tavrin::GameEntry b;
    b.game_id = "after";
    b.display_name = "After";
    tavrin::register_game(b);
    std::vector<std::string> ids;
    // Other tests in the same process may have registered games too, so the checks look for the
    // entry and its direct successor instead of fixed positions.
    for (const tavrin::GameEntry& entry : tavrin::registered_games())
        ids.push_back(entry.game_id + "/" + entry.display_name);
    const auto twice = std::find(ids.begin(), ids.end(), "twice/First");
    ASSERT_NE(twice, ids.end());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "twice/First"), 1);
    // This stops the test before the next line would dereference the end of the list.
    ASSERT_NE(twice + 1, ids.end());
    EXPECT_EQ(*(twice + 1), "after/After");
}

TEST(SaveTypeQueries, FollowTheRunningGamesSaveType) {
    struct Case {
        uint32_t type;
        bool eeprom, sram, flash;
    };
    // Types 1 and 2 both stand for EEPROM, 3 for SRAM and 4 for flash. Type 5 permits all three,
    // while 0 and the out-of-range 6 permit none.
    for (const Case c : std::vector<Case>{{0, false, false, false},
                                          {1, true, false, false},
                                          {2, true, false, false},
                                          {3, false, true, false},
                                          {4, false, false, true},
                                          {5, true, true, true},
                                          {6, false, false, false}}) {
        tavrin::set_save_type(c.type);
        EXPECT_EQ(tavrin::get_save_type(), c.type);
        EXPECT_EQ(tavrin::eeprom_allowed(), c.eeprom) << c.type;
        EXPECT_EQ(tavrin::sram_allowed(), c.sram) << c.type;
        EXPECT_EQ(tavrin::flashram_allowed(), c.flash) << c.type;
    }
}

using RomDeathTest = RomCheck;

TEST_F(RomDeathTest, EmptyDisplayNameEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tavrin::GameEntry e;
    e.game_id = "nameless";
    // The entry has an id but an empty display name, and registering it must end the program with
    // status 1. The pattern stops after "at file " so that the test does not depend on a source
    // path.
    EXPECT_EXIT(
        tavrin::register_game(e), ::testing::ExitedWithCode(1),
        "Game display name was not set.\nExiting with exit status '1'. Function register_game, at file ");
}

// The fatal path shared by the runtime.
void show_in_test(const char* text) {
    // The prefix distinguishes text that arrives through the callback from the same text printed
    // directly to stderr.
    std::fprintf(stderr, "[box] %s\n", text);
}

TEST(FatalPathDeathTest, MessageThenQuickExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The callback is installed inside the statement, so it takes effect only in the child
    // process. The message is expected twice, first plain and then through the box, and the exit
    // status 3 is the one handed to quick_exit.
    EXPECT_EXIT(
        {
            vireomodern::error_handling::set_callbacks({&show_in_test});
            vireomodern::error_handling::message_box("Something failed");
            vireomodern::error_handling::quick_exit("some/file.cpp", 42, "some_function", 3);
        },
        ::testing::ExitedWithCode(3),
        "Something failed\n\\[box\\] Something failed\nExiting with exit status '3'. Function some_function, "
        "at "
        "file some/file.cpp:42\n");
}

} // namespace

namespace {

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more shifted
    // by 24 would overflow a signed int. Reading through at() turns an offset past the end into an
    // exception.
    return static_cast<uint32_t>(b.at(at)) << 24 | b.at(at + 1) << 16 | b.at(at + 2) << 8 | b.at(at + 3);
}
uint32_t be16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b.at(at)) << 8 | b.at(at + 1);
}

// Unpacks one segment of the synthetic image the way the game's loader lays it out:
// stored, or 0x2000-byte blocks of raw bytes or control bits with pairs and literals.
bool unpack_segment(const std::vector<uint8_t>& image, uint32_t s, std::vector<uint8_t>& out) {
    // The table at 0x68B8 has 12 bytes per segment: start, end and kind. The entry of segment 2,
    // for example, lies at 0x68D0.
    const uint32_t start = be32(image, 0x68B8 + 12 * s), end = be32(image, 0x68B8 + 12 * s + 4),
                   kind = be32(image, 0x68B8 + 12 * s + 8);
    const size_t before = out.size();
    // Kinds 0 and 1 mark a segment stored as it is; a larger value is the unpacked size, which the
    // last line compares with what was produced.
    if (kind < 2) {
        out.insert(out.end(), image.begin() + start, image.begin() + end);
        return true;
    }
    if (start >= end) return false;
    // Blocks begin every 0x2000 bytes of the image, each with an 8-byte header giving the unpacked
    // length and the offsets of the pairs and literals.
    for (uint32_t block = start; block < end; block += 0x2000) {
        const uint32_t length = be16(image, block + 2), p = be16(image, block + 4),
                       d = be16(image, block + 6);
        // A pair offset of 0 marks a raw block, whose bytes follow the header directly.
        if (p == 0) {
            out.insert(out.end(), image.begin() + block + 8, image.begin() + block + 8 + length);
            continue;
        }
        // Three streams are read side by side, with positions relative to the block: control words
        // behind the header, pairs at p and literals at d.
        size_t control_at = block + 8, pair_at = block + p, literal_at = block + d;
        uint32_t control = 0;
        int bits_left = 0;
        const size_t block_start = out.size();
        while (out.size() - block_start < length) {
            // A new control word is fetched only when another bit is needed, so nothing is read
            // past the last one in use. Bits are taken from the top: 1 means a literal, 0 a pair.
            if (bits_left == 0) {
                control = be32(image, control_at);
                control_at += 4;
                bits_left = 32;
            }
            const bool literal = control & 0x80000000u;
            control <<= 1;
            --bits_left;
            if (literal) {
                out.push_back(image.at(literal_at++));
            } else {
                const uint8_t b0 = image.at(pair_at), b1 = image.at(pair_at + 1);
                pair_at += 2;
                // The high nibble gives 3 to 18 bytes, the other twelve bits a distance of 1 to
                // 4096. The pair 21 04 copies 5 bytes from 261 back.
                const size_t count = (b0 >> 4) + 3, back = ((b0 & 0xF) << 8 | b1) + 1;
                // Copying byte by byte matters when the distance is shorter than the count: with a
                // distance of 1, the last byte is repeated count times.
                for (size_t i = 0; i < count; ++i)
                    out.push_back(out.at(out.size() - back));
            }
        }
    }
    return out.size() - before == kind;
}

TEST(TestImage, SegmentsUnpackToTheirContent) {
    const test_image::Image image = test_image::build();
    ASSERT_EQ(image.bytes.size(), 0x1000000u);
    EXPECT_EQ(std::string(image.bytes.begin() + 32, image.bytes.begin() + 52), "TAM DORRICK PELLVANE");
    EXPECT_EQ(std::string(image.bytes.begin() + 0x3B, image.bytes.begin() + 0x3F), "NQRE");

    // One index stands alone at 0x77B8, then nine records 0x30 apart hold two each, which makes
    // the 19 checked below. The order counts because the segments are appended one after another.
    std::vector<uint32_t> order = {be32(image.bytes, 0x77B8)};
    for (uint32_t at = 0x77E8; at <= 0x7968; at += 0x30) {
        order.push_back(be32(image.bytes, at));
        order.push_back(be32(image.bytes, at + 4));
    }
    ASSERT_EQ(order.size(), 19u);
    // The unpacked form starts with the whole image, and the segments follow behind it.
    std::vector<uint8_t> out = image.bytes;
    std::set<uint32_t> kinds;
    for (uint32_t s : order) {
        ASSERT_TRUE(unpack_segment(image.bytes, s, out)) << s;
        const uint32_t start = be32(image.bytes, 0x68B8 + 12 * s),
                       kind = be32(image.bytes, 0x68B8 + 12 * s + 8);
        // Packed segments are sorted by the pair offset of their first block: zero counts as 2 for
        // raw, anything else as 3, so the set shows that each branch of the unpacker was used.
        kinds.insert(kind < 2 ? kind : (image.bytes[start + 4] | image.bytes[start + 5]) == 0 ? 2 : 3);
    }
    EXPECT_EQ(out, test_image::unpacked(image));
    EXPECT_EQ(kinds, (std::set<uint32_t>{0, 1, 2, 3})) << "stored (both kinds), raw blocks and packed blocks";
}

} // namespace
