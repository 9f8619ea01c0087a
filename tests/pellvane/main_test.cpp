// The program's host callbacks and UI stand-ins, and the program itself as a process:
// start-up failures and a normal run that ends when the window is closed.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "child_process.hpp"
#include "host.hpp"
#include "pellvane/game_module.h"
#include "pellvane/natives.h"
#include "program_process.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/paths.hpp"
#include "tavrininput/tavrininput.hpp"
#include "tavrinui/renderer.hpp"
#include "tavrinui/tavrinui.hpp"

namespace {

namespace fs = std::filesystem;
using pellvane::testing::fresh_folder;
using pellvane::testing::Program;
using pellvane::testing::ProgramRun;

// Pins the values that the runtime receives to describe the game. The ids and the program id also
// serve as file and folder names, so changing one here means that existing user data is looked for
// elsewhere.
TEST(Host, GameEntryAndConstants) {
    const tavrin::GameEntry& entry = pellvane::game_entry();
    EXPECT_EQ(entry.internal_name, "TAM DORRICK PELLVANE");
    EXPECT_EQ(entry.internal_name.size(), 20u);
    EXPECT_EQ(entry.display_name, "Tam Dorrick Jr.'s Pellvane");
    EXPECT_EQ(entry.game_id, "pellvane.vxa.us.1.0");
    EXPECT_EQ(entry.mod_game_id, "pellvane");
    EXPECT_EQ(entry.save_type, 5u);
    // The address is stored sign-extended, so 0x80061600 appears with its upper 32 bits set.
    EXPECT_EQ(static_cast<uint64_t>(entry.entrypoint_address), 0xFFFFFFFF80061600ull);
    EXPECT_EQ(entry.entrypoint, &pellvane_game_entrypoint);
    EXPECT_EQ(entry.on_init_callback, &pellvane_on_init);
    EXPECT_EQ(entry.thread_start_callback, nullptr);
    EXPECT_TRUE(entry.has_compressed_code);
    ASSERT_NE(entry.preprocess_rom, nullptr);
    // An empty result is how the hook reports input that it cannot use, here sixteen zero bytes.
    EXPECT_TRUE(entry.preprocess_rom(std::vector<uint8_t>(16)).empty());
    // The thumbnail is a PNG.
    ASSERT_GT(entry.thumbnail.size(), 8u);
    // The size assertion above keeps this comparison inside the buffer. In the literal, the hex
    // escape ends after 89 because P is not a hex digit.
    EXPECT_EQ(std::memcmp(entry.thumbnail.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_STREQ(pellvane::program_name, "Tam Dorrick Jr.'s Pellvane: Tavriniled");
    EXPECT_STREQ(pellvane::program_id, "PellvaneTavriniled");
    tavrin::Version version;
    // Parsing and printing must agree, including the prerelease label after the hyphen.
    EXPECT_TRUE(tavrin::Version::from_string(pellvane::project_version_text, version));
    EXPECT_EQ(version.to_string(), "0.1.0-beta.1");
}

TEST(Host, ThreadNamesAndConnectedControllers) {
    // A console thread record: the id is the word at +0x14.
    alignas(8) uint8_t thread[0x40] = {};
    const int32_t id = -3;
    // memcpy puts the id into the raw bytes in host byte order. The negative value shows that the
    // name is formatted from a signed number.
    std::memcpy(thread + 0x14, &id, 4);
    EXPECT_EQ(pellvane::get_game_thread_name(reinterpret_cast<const vireomodern::OSThread*>(thread)),
              "[Game] -3");
    const int32_t other = 1234;
    std::memcpy(thread + 0x14, &other, 4);
    EXPECT_EQ(pellvane::get_game_thread_name(reinterpret_cast<const vireomodern::OSThread*>(thread)),
              "[Game] 1234");

    // The mode is shared by the whole process. While it is on, only controller 0 reports a device
    // and a pak, whatever players have been assigned.
    tavrininput::set_single_player_mode(true);
    for (int controller = 0; controller < 4; controller++) {
        const auto info = pellvane::get_connected_device_info(controller);
        const uint32_t expected = controller == 0 ? 1 : 0;
        EXPECT_EQ(info.connected_device, expected) << controller;
        EXPECT_EQ(info.connected_pak, expected) << controller;
    }
    // Outside single-player mode only assigned players count; none is assigned yet.
    tavrininput::set_single_player_mode(false);
    EXPECT_EQ(pellvane::get_connected_device_info(0).connected_device, 0u);
    // Puts the mode back on, so that later tests in this process do not start with multiplayer
    // rules.
    tavrininput::set_single_player_mode(true);
}

// Texture packs are a mod content type and a package kind; the registered callbacks queue
// the renderer's pack actions.
TEST(Host, TexturePackContentAndContainerTypes) {
    namespace tr = tavrinui::renderer;
    const fs::path folder = fresh_folder("packs");
    // The configuration path has to be set before the mod paths are initialised, since the package
    // below is put in the mods folder inside it and the scan must find it there.
    tavrin::set_config_path(folder);
    tavrin::init_mod_paths();
    ASSERT_TRUE(pellvane::register_texture_pack_types());
    EXPECT_FALSE(pellvane::register_texture_pack_types()) << "the container is registered once";
    // The null argument leaves out the manifest. The lumo.json entry alone is what makes the scan
    // recognise the package as a texture pack.
    tavrin::mods::testing::write_mod_package(folder / "mods" / "hd.lmz", nullptr, {{"lumo.json", "{}"}});
    ::testing::internal::CaptureStdout();
    tavrin::mods::scan_mods();
    const std::string scanned = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(scanned.find("Error"), std::string::npos) << scanned;
    // No manifest: the id is the file's stem.
    EXPECT_EQ(tavrin::mods::get_mod_id_from_filename("hd.lmz"), "hd");

    std::vector<size_t> kinds;
    {
        // Held while the mod context is read and the callbacks run. The enclosing block releases
        // it before the queue is drained and the mods are closed.
        std::lock_guard lock(tavrin::mods::mod_context_mutex());
        tavrin::mods::ModContext& mods = tavrin::mods::mod_context();
        ASSERT_EQ(mods.mod_count(), 1u);
        const tavrin::mods::ModHandle& mod = mods.get_mod(0);
        ASSERT_EQ(mod.content_types.size(), 1u);
        const tavrin::mods::ModContentType& type = mods.get_content_type(mod.content_types[0]);
        EXPECT_EQ(type.content_filename, "lumo.json");
        EXPECT_TRUE(type.allow_runtime_toggle);
        EXPECT_TRUE(mod.runtime_toggleable);
        // The callbacks are called directly, in the order enabled, disabled, reordered. Each one
        // only queues an action, which the loop below takes out again, so no renderer is needed.
        type.on_enabled(mods, mod);
        type.on_disabled(mods, mod);
        type.on_reordered(mods);
    }
    tr::TexturePackAction action;
    while (tr::texture_pack_action_queue.try_dequeue(action)) {
        // The index is the position of the action's type in the variant. Adding or moving an
        // alternative there changes the numbers expected below.
        kinds.push_back(action.index());
        if (const auto* enable = std::get_if<tr::TexturePackEnableAction>(&action)) {
            EXPECT_EQ(enable->mod_id, "hd");
        }
        if (const auto* disable = std::get_if<tr::TexturePackDisableAction>(&action)) {
            EXPECT_EQ(disable->mod_id, "hd");
        }
    }
    // Comparing the full list checks the order and also that registering and scanning queued
    // nothing else. It catches a wrong type too, for which both get_if checks above would simply
    // be skipped.
    EXPECT_EQ(kinds, (std::vector<size_t>{0, 1, 4}));
    tavrin::mods::close_mods();
    fs::remove_all(folder);
}

// Type 2 gets the audio microcode without a message; types 1 and 7 get a null pointer and one
// error line each. The different exit codes tell which check failed.
TEST(Host, MicrocodeForAudioTasksOnly) {
    const auto result = tavrin::testing::run_in_child([] {
        OSTask task{};
        task.type = 2;
        if (pellvane::get_rsp_microcode(&task) != pellvane_audio_microcode) _exit(3);
        task.type = 1;
        if (pellvane::get_rsp_microcode(&task) != nullptr) _exit(4);
        task.type = 7;
        if (pellvane::get_rsp_microcode(&task) != nullptr) _exit(5);
    });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "Unknown task: 1\nUnknown task: 7\n");
}

TEST(Host, MissingControllerDatabaseGivesOneLine) {
    const fs::path folder = fresh_folder("controllerdb");
    const auto result = tavrin::testing::run_in_child([&] {
        // The database is opened relative to the working folder. Changing that folder in the child
        // leaves the other tests' working folder alone.
        if (chdir(folder.c_str()) != 0) _exit(2);
        if (pellvane::load_controller_mappings()) _exit(3);
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before the second load reads it.
        std::ofstream("tavrincontrollerdb.txt")
            << "03000000000000000000000000000000,Test Pad,a:b0,b:b1,platform:Linux,\n";
        if (!pellvane::load_controller_mappings()) _exit(4);
    });
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The exact match also shows that the second, successful load printed nothing to standard
    // error.
    EXPECT_EQ(result.err, "Failed to load controller mappings: Couldn't open tavrincontrollerdb.txt\n");
    fs::remove_all(folder);
}

// Walks down the order of precedence: portable.txt in the working folder, then APP_FOLDER_PATH,
// then .config under the home folder. It runs in a child because it changes the environment, the
// working folder and the home lookup, and each exit code names one failed step.
TEST(AppFolderRules, PortableThenEnvironmentThenHome) {
    const fs::path folder = fresh_folder("rules");
    const auto result = tavrin::testing::run_in_child([&] {
        // The id becomes the last part of the path under .config, so it must be set before the
        // first query.
        tavrinui::programconfig::set_program_id("PellvaneTavriniled");
        if (chdir(folder.c_str()) != 0) _exit(2);
        setenv("HOME", "/home/someone", 1);
        unsetenv("APP_FOLDER_PATH");
        if (tavrinui::get_app_folder_path() != "/home/someone/.config/PellvaneTavriniled") _exit(3);
        setenv("APP_FOLDER_PATH", "", 1); // set counts, its value unchecked: the empty path
        if (!tavrinui::get_app_folder_path().empty()) _exit(4);
        setenv("APP_FOLDER_PATH", "/data/pellvane", 1);
        if (tavrinui::get_app_folder_path() != "/data/pellvane") _exit(5);
        // The file's existence is enough, as nothing is written to it. APP_FOLDER_PATH is still
        // set at this point, so the check below shows that the portable folder wins over it.
        std::ofstream("portable.txt") << "";
        if (tavrinui::get_app_folder_path() != fs::current_path()) _exit(6);
        // Never created by asking.
        fs::remove("portable.txt");
        // portable.txt had to be removed first, or this variable would not decide the result. The
        // returned path is ignored: what counts is that asking for it creates no folder.
        setenv("APP_FOLDER_PATH", (folder / "not_made").c_str(), 1);
        tavrinui::get_app_folder_path();
        if (fs::exists(folder / "not_made")) _exit(7);
        unsetenv("APP_FOLDER_PATH");
        unsetenv("HOME");
        // Without HOME, the passwd home; with no passwd home either, the empty path.
        if (tavrinui::get_app_folder_path() !=
            fs::path(getpwuid(getuid())->pw_dir) / ".config/PellvaneTavriniled")
            _exit(8);
        // Replaces the passwd lookup with one that finds nothing. The replacement stays in force,
        // so this comes after the check that uses the real passwd entry.
        tavrinui::platform::set_passwd_home_lookup([] { return std::optional<std::string>(); });
        if (!tavrinui::get_app_folder_path().empty()) _exit(10);
        if (!tavrinui::get_program_path().empty()) _exit(9);
    });
    EXPECT_EQ(result.exit_code, 0) << result.err;
    fs::remove_all(folder);
}

TEST(MessageBox, WithoutADisplayTheTextReachesStandardOutput) {
    // The display variables are removed in a child, so tests that need a display still find one.
    // With no box possible, the text must still come out, with its [ERROR] prefix.
    const auto result = tavrin::testing::run_in_child([] {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        tavrinui::programconfig::set_program_name("Test Program");
        tavrinui::message_box("Something went wrong");
    });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "[ERROR] Something went wrong\n");
}

TEST(Program, WithoutAnAudioDeviceItReportsAndEndsBeforeAnyWindow) {
    const fs::path folder = fresh_folder("no_audio");
    Program program(folder, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=nonexistent",
                             "APP_FOLDER_PATH=" + (folder / "app").string()});
    ASSERT_TRUE(program.started());
    const ProgramRun run = program.wait();
    EXPECT_EQ(run.status, 1);
    // The whole output is compared, which fixes the order too: the advice to the user comes first,
    // then SDL's own reason.
    EXPECT_EQ(run.out,
              "[ERROR] No audio device could be found. Please make sure an audio device is available.\n"
              "Error opening audio device: Audio target 'nonexistent' not available\n");
    // This text would appear once video had started, so its absence from both streams shows that
    // the audio check ended the run earlier.
    EXPECT_EQ(run.err.find("SDL Video Driver"), std::string::npos);
    EXPECT_EQ(run.out.find("SDL Video Driver"), std::string::npos);
    fs::remove_all(folder);
}

TEST(Program, WithoutADisplaySdlFailsToStart) {
    const fs::path folder = fresh_folder("no_display");
    // The dummy audio driver gets the program past its audio check, so that the failure comes from
    // SDL's start instead.
    Program program(folder, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER=dummy",
                             "APP_FOLDER_PATH=" + (folder / "app").string()});
    ASSERT_TRUE(program.started());
    const ProgramRun run = program.wait();
    EXPECT_EQ(run.status, 1);
    // Only the fixed beginning of each message is matched, because what follows is the library's
    // own wording.
    EXPECT_NE(run.err.find("Failed to load controller mappings: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Failed to initialize SDL2: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Exiting with exit status '1'. Function create_gfx"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("SDL Video Driver"), std::string::npos);
    // Started in a folder without assets, it found the ones beside itself.
    EXPECT_EQ(run.out.find("assets folder"), std::string::npos) << run.out;
    // The settings were set up before the runtime started.
    EXPECT_TRUE(fs::exists(folder / "app" / "graphics.json"));
    fs::remove_all(folder);
}

TEST(Program, WithoutItsAssetsItEndsWithOneMessageNamingTheFoldersTried) {
    // A link to the program in a folder of its own: no assets folder beside it, in its share
    // folder or in the folder it runs in.
    const fs::path folder = fresh_folder("no_assets");
    fs::create_directories(folder / "bin");
    const fs::path program_file = folder / "bin" / "pellvane";
    std::error_code error;
    // A hard link has a path of its own, whereas a symbolic link could be resolved to the real
    // program, which has assets beside it. Hard links cannot cross file systems, so a failure
    // falls back to a copy.
    fs::create_hard_link(PELLVANE_PROGRAM, program_file, error);
    if (error) fs::copy_file(PELLVANE_PROGRAM, program_file);
    // An assets folder without the fonts (as the source tree's own) does not count.
    fs::create_directories(folder / "run" / "assets");
    std::ofstream(folder / "run" / "assets" / "tavrin.rcss") << "body {}\n";
    Program program(folder,
                    {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=dummy",
                     "APP_FOLDER_PATH=" + (folder / "app").string()},
                    program_file.string());
    ASSERT_TRUE(program.started());
    const ProgramRun run = program.wait();
    EXPECT_EQ(run.status, 1);
    // The program prints resolved paths, so the expected ones are built from the canonical folder
    // in case the temporary folder is reached through a link. The order is the search order:
    // working folder, program folder, then share beside bin.
    const fs::path real = fs::canonical(folder);
    EXPECT_EQ(run.out, "[ERROR] Could not find the program's assets folder. Folders tried:\n" +
                           (real / "run/assets").string() + "\n" + (real / "bin/assets").string() + "\n" +
                           (real / "share/pellvane/assets").string() + "\n");
    // It ended before SDL started or the runtime set anything up.
    EXPECT_EQ(run.err.find("Failed to initialize SDL2"), std::string::npos) << run.err;
    // The run without a display does leave this file behind, so its absence here shows that the
    // assets check comes before the settings are set up.
    EXPECT_FALSE(fs::exists(folder / "app" / "graphics.json"));
    fs::remove_all(folder);
}

} // namespace
