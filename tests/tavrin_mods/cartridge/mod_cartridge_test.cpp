// The fixture cartridge booted through the runtime's real boot path with mods in the
// application folder's "mods" folder. The cartridge's mod replaces plus_seven (x + 100) and
// hooks square at its entry and return, so its calls through the table of function
// pointers give (3 * 2 + 100)^2 instead of (3 * 2 + 7)^2; the hooks write the call count
// and the result they read beside the cartridge's done word. The mod runs as a live package
// and as an offline package with its library; broken packages beside it are reported and
// change nothing; a disabled mod leaves the cartridge as it is; a mod with a missing
// dependency stops the start with the mod error report. Each boot runs in a child process.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "cart_results.h"
#include "child_process.hpp"
#include "fake_input.hpp"
#include "fake_renderer.hpp"
#include "tavrin/game_registry.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/overlays.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/runtime.hpp"
#include "translated_module.hpp"
#include "vireomodern/audio.hpp"

extern "C" {
void fx_cart_entry(uint8_t* rdram, tavrin_context* ctx);
extern const vxa_image_section fx_image_sections[];
extern const size_t fx_image_section_count;
extern SectionTableData fx_section_table;
}

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Also names the save file that run_boot reads back, "tavrin.fixture.cartridge.bin".
constexpr char game_id[] = "tavrin.fixture.cartridge";
// The manifests carry this shorter id, and it is registered with the mod system; the two must
// match for a mod to belong to this game.
constexpr char mod_game_id[] = "cartridge";
// Padded with spaces to 20 characters. The ROM header gets these without the closing zero.
constexpr char internal_name[] = "TAVRIN CARTRIDGE    ";
constexpr uint32_t entry_address = 0x80100000u;
constexpr uint32_t save_type_flash = 4;
// Two words: the call count from the entry hook, then at +4 the result seen by the return hook.
constexpr uint32_t mod_words_address = 0x80700010u; // beside the done word at 0x80700000

// Builds the 16 MiB ROM once and keeps it, so the bytes that are hashed for registration are the
// same bytes that are written to disk.
const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(0x1000000, 0);
        const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
        std::memcpy(b.data(), magic, 4);
        std::memcpy(b.data() + 32, internal_name, sizeof(internal_name) - 1);
        for (size_t i = 0; i < fx_image_section_count; i++) {
            const vxa_image_section& s = fx_image_sections[i];
            // The entry address corresponds to ROM offset 0x1000, so a section at 0x80100400 lands
            // at 0x1400. Empty sections are skipped.
            if (s.size != 0) std::memcpy(b.data() + 0x1000 + (s.vram - entry_address), s.bytes, s.size);
        }
        // Written after the sections, so the pattern wins if the two ever overlap.
        for (uint32_t i = 0; i < CART_ROM_PATTERN_SIZE; i++)
            b[CART_ROM_PATTERN_OFFSET + i] = CART_ROM_PATTERN_BYTE(i);
        return b;
    }();
    return bytes;
}

// ---- one boot, in a child process ----------------------------------------------------------

std::atomic<uint8_t*> guest{nullptr};
// Set by the first pass of the main loop, so the ROM is selected and the game started once.
std::atomic<bool> launched{false};
std::atomic<bool> cartridge_done{false};
// Tells a game that stopped with an error from one that has not started yet, as is_game_started is
// false in both cases.
std::atomic<bool> message_shown{false};
std::chrono::steady_clock::time_point started_at;

// Runs as the game's init callback and keeps the guest memory pointer for guest_word.
void remember_memory(uint8_t* rdram, tavrin_context*) {
    guest.store(rdram);
}

// Reads an aligned word in host order: 0x80700010 is offset 0x700010 from the start of guest
// memory. The pointer must be stored already, so the main loop calls this after the cartridge has
// signalled that it is done.
uint32_t guest_word(uint32_t address) {
    uint32_t word = 0;
    std::memcpy(&word, guest.load() + (address - 0x80000000u), 4);
    return word;
}

} // namespace

extern "C" void cart_signal_done_tavrin(uint8_t*, tavrin_context*) {
    // The release store pairs with the acquire load in the main loop: once that sees true, it also
    // sees the guest words written before this call.
    cartridge_done.store(true, std::memory_order_release);
}

namespace {

// Called over and over by the runtime during tavrin::start. The first pass launches the game, and
// later passes wait for one of three endings: the cartridge is done, an error brought back the
// launcher, or a minute has passed. Each prints its own line for the parent and then quits, which
// lets start return.
void main_loop_pass(void*) {
    // exchange returns the old value, so just the first pass enters this branch.
    if (!launched.exchange(true)) {
        const fs::path file = tavrin::get_config_path() / "cartridge.z64";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(image().data()),
                   static_cast<std::streamsize>(image().size()));
        // The parent looks for "select_rom 0", so any other result fails the test with the number
        // in its log.
        std::printf("select_rom %d\n", static_cast<int>(tavrin::select_rom(file, game_id)));
        tavrin::start_game(game_id, "");
        return;
    }
    if (cartridge_done.load(std::memory_order_acquire)) {
        // The console thread wrote the hook words before its last call.
        std::printf("cartridge done\nM 0 %08x\nM 1 %08x\n", guest_word(mod_words_address),
                    guest_word(mod_words_address + 4));
        tavrin::quit();
    } else if (message_shown.load() && !tavrin::is_game_started()) {
        std::printf("back at the launcher\n");
        tavrin::quit();
    } else if (std::chrono::steady_clock::now() - started_at > std::chrono::minutes(1)) {
        // The limit turns a hang into a finished child whose output lacks "cartridge done".
        std::printf("cartridge did not finish\n");
        tavrin::quit();
    }
}

// The child's whole life: set up audio, register the game and its mods, run until the main loop
// quits, then print what the cartridge saved. Results leave the process as text on stdout, since
// the parent cannot see the child's memory.
void run_boot(const fs::path& folder) {
    started_at = std::chrono::steady_clock::now();
    // SDL's disk driver writes the sound to a file, so no sound card is needed. Both variables
    // must be set before the audio subsystem starts and reads them.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (folder / "audio.raw").c_str(), 1);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || !vireomodern::audio::SdlAudioOutput::instance().open()) {
        std::printf("no audio device: %s\n", SDL_GetError());
        return;
    }
    // The ROM, the mods, mods.json and the saves are all found under this folder.
    tavrin::set_config_path(folder);

    tavrin::register_overlays(fx_section_table, OverlaysByIndex{nullptr, 0});
    tavrin::GameEntry entry;
    // Hashes the same image that the main loop writes to cartridge.z64, so the selected file
    // matches the registered game.
    entry.rom_hash = tavrin::rom_digest(image());
    entry.internal_name = internal_name;
    entry.display_name = "Fixture cartridge";
    entry.game_id = game_id;
    entry.mod_game_id = mod_game_id;
    entry.save_type = save_type_flash;
    entry.entrypoint_address = static_cast<int32_t>(entry_address);
    entry.entrypoint = fx_cart_entry;
    entry.on_init_callback = remember_memory;
    tavrin::mods::connect_runtime();
    tavrin::register_game(entry);
    tavrin::mods::add_mod_game_id(mod_game_id);

    vireomodern::testing::reset_fake_input();
    // The held buttons come back among the cartridge's results as CART_R_PAD_BUTTONS.
    vireomodern::testing::fake_input().plug_controller(0, CART_PAD_BUTTONS, 1.0f, 0.0f);

    vireomodern::gfx_callbacks_t gfx;
    gfx.update_gfx = main_loop_pass;
    vireomodern::error_handling::callbacks_t errors;
    // The callback receives nothing but the text, so it reports through a global flag. The flag is
    // set after the text is printed, so the message comes before "back at the launcher" in the
    // output.
    errors.message_box = [](const char* text) {
        std::printf("message box: %s\n", text);
        std::fflush(stdout);
        message_shown.store(true);
    };
    const bool ok = tavrin::start(
        tavrin::Version{0, 1, 0, "-cartridge"}, nullptr, tavrin::rsp::callbacks_t{},
        vireomodern::testing::fake_renderer_callbacks(), vireomodern::audio::SdlAudioOutput::callbacks(),
        vireomodern::testing::fake_input_callbacks(), gfx, vireomodern::events::callbacks_t{}, errors,
        vireomodern::threads::callbacks_t{});
    vireomodern::audio::SdlAudioOutput::instance().close();
    std::printf("start %d\n", ok);

    // Read after start has returned. The cartridge leaves its results in its save, and a missing
    // file gives no R lines.
    std::ifstream save(folder / "saves" / (std::string(game_id) + ".bin"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(save)), std::istreambuf_iterator<char>());
    // A word is used only when all four of its bytes exist: a 10-byte file gives words 0 and 1, as
    // word 2 would need byte 11.
    for (uint32_t i = 0; i < CART_R_COUNT && 4 * i + 3 < bytes.size(); i++) {
        // The save is big-endian whatever the host is: bytes 00 00 2B E4 make 0x2BE4, which is
        // 11236.
        const uint32_t word = (uint32_t{bytes[4 * i]} << 24) | (uint32_t{bytes[4 * i + 1]} << 16) |
                              (uint32_t{bytes[4 * i + 2]} << 8) | bytes[4 * i + 3];
        std::printf("R %u %08x\n", i, word);
    }
    std::fflush(stdout);
}

// ---- the parent's side --------------------------------------------------------------------

struct Boot {
    // Exit state and captured output; the two maps below are parsed from the output.
    tavrin::testing::ChildResult child;
    std::map<uint32_t, uint32_t> results;
    std::map<uint32_t, uint32_t> mod_words;

    uint32_t at(uint32_t index) const {
        const auto it = results.find(index);
        // Stands for a word that was not printed. Zero would not do, because a test expects real
        // zeros from hooks that did not run.
        return it == results.end() ? 0xDEADDEADu : it->second;
    }
    uint32_t mod_word(uint32_t index) const {
        const auto it = mod_words.find(index);
        return it == mod_words.end() ? 0xDEADDEADu : it->second;
    }
    // Counts each position where the text occurs, so a test can ask for exactly one report and
    // notice a repeated one.
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = child.out.find(text); at != std::string::npos; at = child.out.find(text, at + 1))
            ++n;
        return n;
    }
    std::string log() const { return child.out + child.err; }
};

Boot boot(const fs::path& folder) {
    Boot b;
    // Builds the image in the parent first, so the children inherit it instead of filling and
    // patching 16 MiB in each boot.
    image();
    b.child = tavrin::testing::run_in_child([&folder] { run_boot(folder); });
    std::istringstream lines(b.child.out);
    for (std::string line; std::getline(lines, line);) {
        unsigned index = 0, word = 0;
        // Both fields must match, so ordinary log lines are passed over. The word is hexadecimal
        // without a prefix: "M 1 00002be4" sets mod word 1 to 11236.
        if (std::sscanf(line.c_str(), "R %u %x", &index, &word) == 2) b.results[index] = word;
        if (std::sscanf(line.c_str(), "M %u %x", &index, &word) == 2) b.mod_words[index] = word;
    }
    return b;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Returns -1 when the command was killed or could not be started, a value no exit code has.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

json cartmod_manifest() {
    return {{"game_id", mod_game_id}, {"id", "cartmod"},       {"display_name", "Cartridge Mod"},
            {"version", "1.0.0"},     {"authors", {"Tester"}}, {"minimum_tavrin_version", "0.0.0"}};
}

class ModCartridge : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavrin-mod-cartridge-XXXXXX").string();
        // mkdtemp writes the final name into pattern, so root is taken from it afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        mods = root / "mods";
        fs::create_directories(mods);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A real zip made by Debian's zip from the manifest and the mod's two code files.
    void write_package(const fs::path& package) {
        // The staging folder lies beside "mods" and not in it, so its loose manifest is not found
        // as a mod of its own.
        const fs::path stage = root / "stage";
        fs::create_directories(stage);
        write_file(stage / "mod.json", cartmod_manifest().dump(4));
        fs::copy_file(fs::path(MOD_FILES) / "mod_syms.bin", stage / "mod_syms.bin",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(fs::path(MOD_FILES) / "mod_binary.bin", stage / "mod_binary.bin",
                      fs::copy_options::overwrite_existing);
        // zip adds to an archive that exists already, so an old one is removed to start from
        // nothing. The -j option drops the folder names, which puts mod.json at the root of the
        // package.
        fs::remove(package);
        ASSERT_EQ(run(std::string(ZIP_PROGRAM) + " -q -j '" + package.string() + "' '" +
                      (stage / "mod.json").string() + "' '" + (stage / "mod_syms.bin").string() + "' '" +
                      (stage / "mod_binary.bin").string() + "'"),
                  0);
    }
    // Beside the good package: one cut short, one with two entries of one name, one whose
    // only manifest lies outside the package's root.
    void write_broken_packages(const fs::path& good) {
        const std::string bytes = read_file(good);
        // A zip keeps its directory of entries at the end, so the first half of the file has none.
        write_file(mods / "truncated.vtm", bytes.substr(0, bytes.size() / 2));
        // Python's zipfile writes two entries of one name with no more than a warning, and it
        // accepts a name that starts with "../".
        const std::string script = "import sys, zipfile, warnings\n"
                                   "warnings.simplefilter('ignore')\n"
                                   "manifest = sys.argv[3]\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                   "    z.writestr('mod.json', manifest)\n"
                                   "    z.writestr('mod.json', manifest)\n"
                                   "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
                                   "    z.writestr('../mod.json', manifest)\n";
        write_file(root / "broken.py", script);
        json other = cartmod_manifest();
        // An id of its own keeps the broken packages from being taken for second copies of
        // cartmod.
        other["id"] = "broken";
        const fs::path manifest_file = root / "broken.json";
        write_file(manifest_file, other.dump());
        // The shell reads the manifest with cat inside double quotes, so its own quotes and spaces
        // arrive in Python as one argument.
        ASSERT_EQ(run(std::string(PYTHON3) + " '" + (root / "broken.py").string() + "' '" +
                      (mods / "duplicate.vtm").string() + "' '" + (mods / "escape.vtm").string() +
                      "' \"$(cat '" + manifest_file.string() + "')\""),
                  0);
    }
    void write_mods_json(bool enabled) {
        // A disabled mod keeps its place in mod_order and is missing from enabled_mods, so the
        // disabled test boots with a mod that is known but switched off.
        write_file(root / "mods.json",
                   json{{"enabled_mods", enabled ? json::array({"cartmod"}) : json::array()},
                        {"mod_order", json::array({"cartmod"})}}
                       .dump(4));
    }

    fs::path root;
    fs::path mods;
};

// What every normal boot must show: a clean exit, the ROM accepted, one finish, no message box and
// the done word in the save. The whole log goes with each failure, as the child's output is the
// one trace of what happened.
void expect_finished(const Boot& b) {
    ASSERT_TRUE(b.child.exited) << "signal " << b.child.signal << "\n" << b.log();
    EXPECT_EQ(b.child.exit_code, 0) << b.log();
    EXPECT_EQ(b.count("select_rom 0\n"), 1u) << b.log();
    EXPECT_EQ(b.count("cartridge done\n"), 1u) << b.log();
    EXPECT_EQ(b.count("message box"), 0u) << b.log();
    EXPECT_EQ(b.at(CART_R_DONE), CART_MAGIC) << b.log();
}

} // namespace

TEST_F(ModCartridge, TheModReplacesAndHooksThroughTheLiveAndTheOfflinePath) {
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline package" : "live package");
        // Both rounds share one folder. Without this the live package would still be there in the
        // second round, with the same id as the offline one.
        for (const auto& file : fs::directory_iterator(mods))
            fs::remove(file.path());
        const fs::path package = mods / (offline ? "cartmod.offline.vtm" : "cartmod.vtm");
        write_package(package);
        // The library has the package's name with .so in place of .vtm and lies next to it.
        if (offline) fs::copy_file(MOD_LIBRARY, mods / "cartmod.offline.so");
        // The good mod must load with three unreadable packages as its neighbours, and each of
        // those must be reported once under its own path.
        write_broken_packages(package);
        write_mods_json(true);

        const Boot b = boot(root);
        expect_finished(b);
        EXPECT_EQ(b.count("Loading mod cartmod\n"), 1u) << b.log();
        // Without the mod this would be (6 + 7)^2 = 169, so 11236 shows that the replacement was
        // reached through the function pointer table.
        EXPECT_EQ(b.at(CART_R_INDIRECT), 11236u); // (6 + 100)^2
        EXPECT_EQ(b.mod_word(0), 1u);             // square entered once
        // The hook at the return saw the result computed from the replaced value, so hook and
        // replacement work in the same run.
        EXPECT_EQ(b.mod_word(1), 11236u);         // and returned its result
        EXPECT_EQ(b.count("Error opening mod"), 3u) << b.log();
        for (const char* name : {"truncated.vtm", "duplicate.vtm", "escape.vtm"})
            EXPECT_EQ(b.count(std::string("Error opening mod ") + (mods / name).string()), 1u)
                << name << b.log();
        // The rest of the cartridge's observations are those of a boot without mods.
        EXPECT_EQ(b.at(CART_R_DMA_PI), 64u);
        // The pad and the 64 counted for the transfer do not pass through the mod's functions, so
        // they must stay as they are without it.
        EXPECT_EQ(b.at(CART_R_PAD_BUTTONS), CART_PAD_BUTTONS);
    }
}

TEST_F(ModCartridge, ADisabledModLeavesTheCartridgeAsItIs) {
    write_package(mods / "cartmod.vtm");
    write_mods_json(false);
    const Boot b = boot(root);
    expect_finished(b);
    EXPECT_EQ(b.count("Loading mod"), 0u) << b.log();
    EXPECT_EQ(b.at(CART_R_INDIRECT), 169u); // ((3 * 2) + 7)^2
    // Real zeros, not the 0xDEADDEAD of a missing line: the words were printed, and no hook had
    // written to them.
    EXPECT_EQ(b.mod_word(0), 0u);
    EXPECT_EQ(b.mod_word(1), 0u);
}

TEST_F(ModCartridge, AMissingDependencyStopsTheStartWithTheReport) {
    json needy = cartmod_manifest();
    needy["id"] = "needy";
    needy["display_name"] = "Needy Mod";
    // The manifest asks for a version as well, but the report below gives just the id, absent_dep.
    needy["dependencies"] = {"absent_dep:1.0.0"};
    // An unpacked folder with nothing but a manifest will do, since the start stops at the
    // dependency before any code is needed.
    write_file(mods / "needy" / "mod.json", needy.dump(4));
    write_file(root / "mods.json", json{{"enabled_mods", {"needy"}}}.dump(4));
    const Boot b = boot(root);
    ASSERT_TRUE(b.child.exited) << b.log();
    EXPECT_EQ(b.count("message box: Error loading mods:\n\nNeedy Mod: Missing dependency (absent_dep)\n"), 1u)
        << b.log();
    // After the message the main loop finds no game running and quits, so the child ends by itself
    // and well before the time limit.
    EXPECT_EQ(b.count("back at the launcher\n"), 1u) << b.log();
    EXPECT_EQ(b.count("cartridge done"), 0u) << b.log();
}
