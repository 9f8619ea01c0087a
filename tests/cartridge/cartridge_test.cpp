// The fixture cartridge (cartridge.c, translated by vxa_translate) run on the runtime end
// to end: a synthetic 16 MiB image carries its code at ROM 0x1000, a game entry of ours
// names its hash and entry routine, and the launcher's path (select_rom, start_game) boots
// it with a fake renderer, fake input and SDL's "disk" audio driver. The cartridge writes
// its observations into flash save memory; each boot runs in a child process (the runtime
// starts once per process), which prints the save file's words after the quit. The second
// boot finds the first one's results in save memory.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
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
#include <vector>

#include "../tavrin/child_process.hpp"
#include "cart_results.h"
#include "fake_input.hpp"
#include "fake_renderer.hpp"
#include "tavrin/game_registry.hpp"
#include "tavrin/guest_memory.hpp"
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

namespace {

constexpr char game_id[] = "tavrin.fixture.cartridge";
constexpr char internal_name[] = "TAVRIN CARTRIDGE    ";
constexpr uint32_t entry_address = 0x80100000u;
constexpr uint32_t save_type_flash = 4;

// ---- the image --------------------------------------------------------------------------

const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(0x1000000, 0);
        const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
        std::memcpy(b.data(), magic, 4);
        std::memcpy(b.data() + 32, internal_name, sizeof(internal_name) - 1);
        for (size_t i = 0; i < fx_image_section_count; i++) {
            const vxa_image_section& s = fx_image_sections[i];
            if (s.size != 0) {
                std::memcpy(b.data() + 0x1000 + (s.vram - entry_address), s.bytes, s.size);
            }
        }
        for (uint32_t i = 0; i < CART_ROM_PATTERN_SIZE; i++) {
            b[CART_ROM_PATTERN_OFFSET + i] = CART_ROM_PATTERN_BYTE(i);
        }
        return b;
    }();
    return bytes;
}

// ---- one boot, in a child process ----------------------------------------------------------

std::atomic<uint8_t*> guest{nullptr};
std::atomic<bool> launched{false};
std::atomic<bool> cartridge_done{false};
std::chrono::steady_clock::time_point started_at;

void remember_memory(uint8_t* rdram, tavrin_context*) {
    guest.store(rdram);
}

} // namespace

// The cartridge's last call: its results are written. (Polling the done word in guest
// memory from this thread would race with the console thread that writes it.)
extern "C" void cart_signal_done_tavrin(uint8_t*, tavrin_context*) {
    cartridge_done.store(true, std::memory_order_release);
}

namespace {

// One pass of the main loop: start the game once (as the launcher does), then quit when
// the cartridge raised its done word. A boot that never finishes is ended after a minute
// so that the test reports instead of hanging.
void main_loop_pass(void*) {
    if (!launched.exchange(true)) {
        const fs::path file = tavrin::get_config_path() / "cartridge.z64";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(image().data()),
                   static_cast<std::streamsize>(image().size()));
        const auto result = tavrin::select_rom(file, game_id);
        std::printf("select_rom %d\n", static_cast<int>(result));
        tavrin::start_game(game_id, "");
        return;
    }
    if (cartridge_done.load(std::memory_order_acquire)) {
        std::printf("cartridge done\n");
        tavrin::quit();
    } else if (std::chrono::steady_clock::now() - started_at > std::chrono::minutes(1)) {
        std::printf("cartridge did not finish\n");
        tavrin::quit();
    }
}

void run_boot(const fs::path& folder) {
    started_at = std::chrono::steady_clock::now();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (folder / "audio.raw").c_str(), 1);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || !vireomodern::audio::SdlAudioOutput::instance().open()) {
        std::printf("no audio device: %s\n", SDL_GetError());
        return;
    }

    vireomodern::audio::set_main_volume(100.0);
    tavrin::set_config_path(folder);

    tavrin::register_overlays(fx_section_table, OverlaysByIndex{nullptr, 0});
    tavrin::GameEntry entry;
    entry.rom_hash = tavrin::rom_digest(image());
    entry.internal_name = internal_name;
    entry.display_name = "Fixture cartridge";
    entry.game_id = game_id;
    entry.save_type = save_type_flash;
    entry.entrypoint_address = static_cast<int32_t>(entry_address);
    entry.entrypoint = fx_cart_entry;
    entry.on_init_callback = remember_memory;
    tavrin::register_game(entry);

    vireomodern::testing::reset_fake_input();
    vireomodern::testing::fake_input().plug_controller(0, CART_PAD_BUTTONS, 1.0f, 0.0f);

    vireomodern::gfx_callbacks_t gfx;
    gfx.update_gfx = main_loop_pass;
    vireomodern::error_handling::callbacks_t errors;
    errors.message_box = [](const char* text) { std::printf("message box: %s\n", text); };
    const bool ok = tavrin::start(
        tavrin::Version{0, 1, 0, "-cartridge"}, nullptr, tavrin::rsp::callbacks_t{},
        vireomodern::testing::fake_renderer_callbacks(), vireomodern::audio::SdlAudioOutput::callbacks(),
        vireomodern::testing::fake_input_callbacks(), gfx, vireomodern::events::callbacks_t{}, errors,
        vireomodern::threads::callbacks_t{});
    vireomodern::audio::SdlAudioOutput::instance().close();
    std::printf("start %d\n", ok);

    std::ifstream save(folder / "saves" / (std::string(game_id) + ".bin"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(save)), std::istreambuf_iterator<char>());
    for (uint32_t i = 0; i < CART_R_COUNT && 4 * i + 3 < bytes.size(); i++) {
        const uint32_t word = (uint32_t{bytes[4 * i]} << 24) | (uint32_t{bytes[4 * i + 1]} << 16) |
                              (uint32_t{bytes[4 * i + 2]} << 8) | bytes[4 * i + 3];
        std::printf("R %u %08x\n", i, word);
    }
    std::fflush(stdout);
}

// ---- the parent's side --------------------------------------------------------------------

struct Boot {
    tavrin::testing::ChildResult child;
    std::map<uint32_t, uint32_t> results;

    uint32_t at(uint32_t index) const {
        const auto it = results.find(index);
        return it == results.end() ? 0xDEADDEADu : it->second;
    }
};

Boot boot(const fs::path& folder) {
    Boot b;
    image(); // built once, before the children
    b.child = tavrin::testing::run_in_child([&folder] { run_boot(folder); });
    std::istringstream lines(b.child.out);
    for (std::string line; std::getline(lines, line);) {
        unsigned index = 0, word = 0;
        if (std::sscanf(line.c_str(), "R %u %x", &index, &word) == 2) {
            b.results[index] = word;
        }
    }
    return b;
}

fs::path make_folder() {
    std::string pattern = (fs::temp_directory_path() / "tavrin-cartridge-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    return pattern;
}

std::vector<float> read_floats(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> floats(raw.size() / sizeof(float));
    std::memcpy(floats.data(), raw.data(), floats.size() * sizeof(float));
    return floats;
}

void expect_clean(const Boot& b) {
    ASSERT_TRUE(b.child.exited) << "signal " << b.child.signal << "\n" << b.child.out << b.child.err;
    EXPECT_EQ(b.child.exit_code, 0) << b.child.out << b.child.err;
    EXPECT_NE(b.child.out.find("select_rom 0\n"), std::string::npos) << b.child.out;
    EXPECT_NE(b.child.out.find("cartridge done\n"), std::string::npos) << b.child.out << b.child.err;
    EXPECT_NE(b.child.out.find("start 1\n"), std::string::npos) << b.child.out;
    EXPECT_EQ(b.child.out.find("message box"), std::string::npos) << b.child.out;
    EXPECT_EQ(b.at(CART_R_MAGIC), CART_MAGIC);
    EXPECT_EQ(b.at(CART_R_DONE), CART_MAGIC);
}

void expect_thread_order(const Boot& b) {
    // A (above main) at once; then E 7, C 5 (made ready after B), B 5, D 3.
    EXPECT_EQ(b.at(CART_R_THREAD_ORDER_0), 0x41454342u); // "AECB"
    EXPECT_EQ(b.at(CART_R_THREAD_ORDER_1), 0x44000000u); // "D"
    EXPECT_EQ(b.at(CART_R_PRIORITY_CHECK), 4u);
}

void expect_messages(const Boot& b) {
    EXPECT_EQ(b.at(CART_R_MESG_NONBLOCK), 0x0000FFu); // sent, sent, full
    EXPECT_EQ(b.at(CART_R_MESG_ORDER), 0x010902u);    // 1, then the jammed 9, then 2
    EXPECT_EQ(b.at(CART_R_MESG_EMPTY), 0xFFFFFFFFu);  // -1 on an empty queue
    // The receiver blocked (1), main went on (2), main's send woke it at once (3); it
    // replied with the message + 1.
    EXPECT_EQ(b.at(CART_R_MESG_BLOCKING), 0x005B0123u);
}

void expect_timers(const Boot& b) {
    if (b.at(CART_R_HAVE_TIMERS) != 1) {
        std::printf("note: the cartridge was built without the timer checks (no timer replacements)\n");
        return;
    }
    EXPECT_EQ(b.at(CART_R_TIMER_ORDER), 0x111u); // the 2 ms one-shot before the 10 ms period
    EXPECT_EQ(b.at(CART_R_TIMER_ONESHOT), 1u);
    EXPECT_EQ(b.at(CART_R_TIMER_PERIODIC), 3u);
    EXPECT_EQ(b.at(CART_R_TIMER_ELAPSED_OK), 1u);
}

void expect_devices(const Boot& b) {
    EXPECT_EQ(b.at(CART_R_DMA_PI), 64u);
    EXPECT_EQ(b.at(CART_R_DMA_EPI), 140u); // 40 bytes from an odd offset, nothing beyond
    EXPECT_EQ(b.at(CART_R_PAD_BUTTONS), CART_PAD_BUTTONS);
    EXPECT_EQ(b.at(CART_R_PAD_STICK), (82u << 8) | 0u); // full right on the octagon
    EXPECT_EQ(b.at(CART_R_PAD_STATUS), 0x01u);          // errno 0, port 0 present
    EXPECT_EQ(b.at(CART_R_VI_MESSAGES), 3u);
    EXPECT_EQ(b.at(CART_R_AI_RESULT), 0u);
    EXPECT_EQ(b.at(CART_R_INDIRECT), 169u); // ((3 * 2) + 7)^2 through the pointer table
}

void expect_waveform(const std::vector<float>& audio) {
    // The device got the waveform as floats (sample / 65536 at full volume), left first;
    // the batch's last 4 frames stay back as the converter's history.
    const size_t frames = CART_AUDIO_FRAMES - 4;
    std::vector<float> expected;
    for (uint32_t i = 0; i < frames; i++) {
        expected.push_back(static_cast<float>(CART_AUDIO_LEFT(i)) / 65536.0f);
        expected.push_back(static_cast<float>(-CART_AUDIO_LEFT(i)) / 65536.0f);
    }
    const auto found = std::search(audio.begin(), audio.end(), expected.begin(), expected.end());
    EXPECT_NE(found, audio.end()) << "the waveform is not in the " << audio.size()
                                  << " floats of the disk file";
}

// One test for both boots: each boot is a whole program run (about a second), and the
// second needs the first one's save memory.
TEST(Cartridge, TwoBootsObserveTheConsoleOs) {
    const fs::path folder = make_folder();
    const Boot first = boot(folder);
    const std::vector<float> audio = read_floats(folder / "audio.raw");
    const Boot second = boot(folder);
    std::error_code ec;
    fs::remove_all(folder, ec);

    for (const Boot* b : {&first, &second}) {
        SCOPED_TRACE(b == &first ? "first boot" : "second boot");
        expect_clean(*b);
        expect_thread_order(*b);
        expect_messages(*b);
        expect_timers(*b);
        expect_devices(*b);
    }
    {
        SCOPED_TRACE("save memory survives a second boot");
        EXPECT_EQ(first.at(CART_R_BOOT_COUNT), 1u);
        EXPECT_EQ(first.at(CART_R_PREVIOUS_MAGIC), 0u);
        EXPECT_EQ(second.at(CART_R_PREVIOUS_MAGIC), CART_MAGIC);
        EXPECT_EQ(second.at(CART_R_PREVIOUS_COUNT), 1u);
        EXPECT_EQ(second.at(CART_R_BOOT_COUNT), 2u);
    }
    {
        SCOPED_TRACE("audio of the first boot");
        expect_waveform(audio);
    }
}

} // namespace
