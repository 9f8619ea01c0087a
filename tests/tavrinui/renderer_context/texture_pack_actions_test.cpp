// Texture-pack actions end to end: mods with "lumo.json" in a fresh application folder, the
// process-wide mod context running the pack callbacks, a renderer context over a recorder
// whose texture cache is a real one, and after every display list the packs the cache holds,
// in order. Built twice: on the recording device (label cpu) and on the machine's device
// (PACKS_ON_VULKAN, label gpu), where the winning replacement is also read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Lumo/replacement_database.h"
#include "Lumo/texture_cache.h"
#include "application_recorder.hpp"
#include "recording_device.h"
#include "tavrin/mod_access.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/paths.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/renderer.hpp"
#include "tavrinui/tavrinui.hpp"
#include "test_dir.hpp"
#include "texture_cache_rig.h"

#ifdef PACKS_ON_VULKAN
#include "readback.h"
#include "vulkan_test_support.h"
using PackTestBase = varnel::test::ValidatedVulkanTest;
#else
using PackTestBase = ::testing::Test;
#endif

namespace {

namespace fs = std::filesystem;
namespace tr = tavrinui::renderer;
using nlohmann::json;
using tavrin::mods::testing::manifest;
using tavrin::mods::testing::write_mod_folder;

constexpr uint64_t Shared = 0x0000000000000AB1;

// The pack callbacks as the program registers them.
void on_enabled(tavrin::mods::ModContext& context, const tavrin::mods::ModHandle& mod) {
    tr::enable_texture_pack(context, mod);
}
void on_disabled(tavrin::mods::ModContext&, const tavrin::mods::ModHandle& mod) {
    tr::disable_texture_pack(mod);
}
void on_reordered(tavrin::mods::ModContext&) {
    tr::trigger_texture_pack_update();
}

void register_pack_type() {
    static const bool registered = [] {
        tavrin::mods::ModContentType type;
        type.content_filename = "lumo.json";
        type.allow_runtime_toggle = true;
        type.on_enabled = on_enabled;
        type.on_disabled = on_disabled;
        type.on_reordered = on_reordered;
        return tavrin::mods::register_container_type("lmz", {tavrin::mods::register_content_type(type)},
                                                     false);
    }();
    ASSERT_TRUE(registered);
}

void drain_queue() {
    tr::TexturePackAction action;
    while (tr::texture_pack_action_queue.try_dequeue(action)) {
    }
}

std::string bytes_text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A pack database replacing the shared hash with "s.png".
std::string database() {
    return "{\"configuration\": {\"hashVersion\": 5, \"configurationVersion\": 3}, \"textures\": [{\"path\": "
           "\"s.png\", \"hashes\": {\"lumo\": \"" +
           Lumo::ReplacementDatabase::hashToString(Shared) + "\"}, \"operation\": \"stall\"}]}";
}

class TexturePackActions : public PackTestBase {
protected:
    void SetUp() override {
#ifdef PACKS_ON_VULKAN
        PackTestBase::SetUp();
        if (HasFatalFailure()) return;
        createDevice();
        if (HasFatalFailure()) return;
        rig = std::make_unique<lumo_test::TextureCacheRig>(renderInterface.get(), device.get());
#else
        recording.recordTextures = true;
        rig = std::make_unique<lumo_test::TextureCacheRig>(&recordingInterface, &recording);
#endif
        vireomodern::renderer::detail::reset_renderer_state();
        tavrinui::config::reset_for_tests();
        tavrinui::config::create_graphics_tab("Graphics");
        tavrin::set_config_path(app.path());
        tavrin::init_mod_paths();
        tavrin::mods::add_mod_game_id("fixture");
        register_pack_type();
        scan();
        drain_queue();

        rig->start(1);
        context = std::make_unique<tr::LumoContext>(
            nullptr, nullptr, 2, false,
            [this](const Lumo::Application::Core&, const Lumo::ApplicationConfiguration&) {
                auto recorder = std::make_unique<tavrinui_testing::Recorder>(&calls);
                recorder->cache = rig->cache.get();
                return recorder;
            });
        ASSERT_TRUE(context->valid());
        tavrinui::platform::set_message_box_recorder(
            [this](const std::string&, const std::string& text) { messages.push_back(text); });
    }
    void TearDown() override {
        tavrinui::platform::set_message_box_recorder(nullptr);
        context.reset();
        rig.reset();
        drain_queue();
        {
            std::lock_guard lock(tavrin::mods::mod_context_mutex());
            tavrin::mods::mod_context().flush_saves();
        }
        tavrin::mods::close_mods();
        tavrinui::config::reset_for_tests();
        vireomodern::renderer::detail::reset_renderer_state();
#ifdef PACKS_ON_VULKAN
        PackTestBase::TearDown();
#endif
    }

    static void scan() {
        ::testing::internal::CaptureStdout();
        tavrin::mods::scan_mods();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    }

    // A pack mod whose image of the shared hash is `size` pixels wide, of colour `rgba`.
    void add_pack(const std::string& id, uint32_t size, const json& options = nullptr,
                  uint32_t rgba = 0x000000FF) {
        json m = manifest(id);
        if (!options.is_null()) m["config_schema"] = {{"options", options}};
        write_mod_folder(
            mods() / id, m,
            {{"lumo.json", database()}, {"s.png", bytes_text(lumo_test::solidPng(size, size, rgba))}});
    }
    static fs::path mods() {
        return tavrin::get_mods_directory();
    }
    // "mods.json" with this order; nothing enabled (the tests enable through the callbacks).
    void write_order(const std::vector<std::string>& order) {
        std::ofstream(app / "mods.json")
            << json{{"enabled_mods", json::array()}, {"mod_order", order}}.dump();
    }

    // What the mod system does when a pack's content becomes active: its on-enabled callbacks.
    static void enable(const std::string& id) {
        std::lock_guard lock(tavrin::mods::mod_context_mutex());
        tavrin::mods::ModContext& mods = tavrin::mods::mod_context();
        for (size_t i = 0; i < mods.mod_count(); i++) {
            if (mods.get_mod_id(i) != id) continue;
            std::string error;
            ASSERT_EQ(mods.activate_mod_content(mods.mod_at(i), error), tavrin::mods::ModLoadError::Good);
            return;
        }
        FAIL() << "no mod " << id;
    }
    static void disable(const std::string& id) {
        std::lock_guard lock(tavrin::mods::mod_context_mutex());
        tavrin::mods::ModContext& mods = tavrin::mods::mod_context();
        for (size_t i = 0; i < mods.mod_count(); i++) {
            if (mods.get_mod_id(i) == id) tr::disable_texture_pack(mods.get_mod(i));
        }
    }
    static void move(const std::string& id, size_t index) {
        std::lock_guard lock(tavrin::mods::mod_context_mutex());
        tavrin::mods::mod_context().move_mod_in_order("", id, index);
    }

    void display_list() {
        OSTask task{};
        context->send_dl(&task);
    }
    // The cache's packs, as mod folder names, in load order.
    std::vector<std::string> packs() {
        std::vector<std::string> names;
        for (const Lumo::ReplacementDirectory& d : rig->cache->inspectPacks().directories) {
            EXPECT_TRUE(d.zipBasePath.empty());
            names.push_back(d.path.filename().string());
        }
        return names;
    }
    // The width of the shared hash's replacement (0: none): the winning pack.
    uint32_t winner_width() {
        if (!uploaded) {
            rig->queue(Shared, {}, 8, 8, Lumo::LoadTile{}, false);
            rig->cache->waitForGPUUploads();
            uploaded = true;
        }
        rig->waitForQuiet();
        Lumo::Texture* replacement = rig->replacementOf(Shared);
        return replacement ? replacement->width : 0;
    }

    TempDir app;
#ifndef PACKS_ON_VULKAN
    lumo_test::RecordingInterface recordingInterface;
    lumo_test::RecordingDevice recording;
#endif
    std::unique_ptr<lumo_test::TextureCacheRig> rig;
    std::vector<std::string> calls;
    std::vector<std::string> messages;
    std::unique_ptr<tr::LumoContext> context;
    bool uploaded = false;
};

using Names = std::vector<std::string>;

TEST(TexturePackActionTypes, VariantOrderAndReservedId) {
    EXPECT_EQ(tr::TexturePackAction(tr::TexturePackEnableAction{}).index(), 0u);
    EXPECT_EQ(tr::TexturePackAction(tr::TexturePackDisableAction{}).index(), 1u);
    EXPECT_EQ(tr::TexturePackAction(tr::TexturePackSecondaryEnableAction{}).index(), 2u);
    EXPECT_EQ(tr::TexturePackAction(tr::TexturePackSecondaryDisableAction{}).index(), 3u);
    EXPECT_EQ(tr::TexturePackAction(tr::TexturePackUpdateAction{}).index(), 4u);
    EXPECT_EQ(tr::texture_pack_enabled_option_id, "_tavrin_texture_pack_enabled");
}

TEST(TexturePackOption, ShapesAndTheirMessages) {
    using tavrin::config::ConfigOption;
    using tavrin::config::ConfigOptionEnum;
    using tavrin::config::ConfigOptionType;
    std::vector<std::string> messages;
    tavrinui::platform::set_message_box_recorder(
        [&](const std::string&, const std::string& text) { messages.push_back(text); });
    const std::string prefix = "Mod has the special config option id for enabling an HD texture pack "
                               "(\"_tavrin_texture_pack_enabled\"), "
                               "but the config option ";
    const auto enum_of = [](size_t count) {
        ConfigOptionEnum e;
        for (uint32_t i = 0; i < count; i++)
            e.options.push_back({i, "k" + std::to_string(i), "n"});
        return e;
    };
    struct Case {
        const char* name;
        std::string id;
        ConfigOptionType type;
        tavrin::config::ConfigOptionVariant variant;
        bool valid;
        std::string message; // with report set
    };
    const Case cases[] = {
        {"bool", tr::texture_pack_enabled_option_id, ConfigOptionType::Bool,
         tavrin::config::ConfigOptionBool{}, true, ""},
        {"enum of two", tr::texture_pack_enabled_option_id, ConfigOptionType::Enum, enum_of(2), true, ""},
        {"enum of three", tr::texture_pack_enabled_option_id, ConfigOptionType::Enum, enum_of(3), false,
         prefix + "doesn't have exactly 2 values."},
        {"enum of one", tr::texture_pack_enabled_option_id, ConfigOptionType::Enum, enum_of(1), false,
         prefix + "doesn't have exactly 2 values."},
        {"number", tr::texture_pack_enabled_option_id, ConfigOptionType::Number,
         tavrin::config::ConfigOptionNumber{}, false, prefix + "is not an enum."},
        {"string", tr::texture_pack_enabled_option_id, ConfigOptionType::String,
         tavrin::config::ConfigOptionString{}, false, prefix + "is not an enum."},
        {"another id", "enabled", ConfigOptionType::Bool, tavrin::config::ConfigOptionBool{}, false, ""},
    };
    for (const Case& c : cases) {
        ConfigOption option;
        option.id = c.id;
        option.type = c.type;
        option.variant = c.variant;
        messages.clear();
        EXPECT_EQ(tr::is_texture_pack_enable_option(option, false), c.valid) << c.name;
        EXPECT_TRUE(messages.empty()) << c.name;
        EXPECT_EQ(tr::is_texture_pack_enable_option(option, true), c.valid) << c.name;
        EXPECT_EQ(messages, c.message.empty() ? Names{} : Names{c.message}) << c.name;
    }
    tavrinui::platform::set_message_box_recorder(nullptr);
}

// Indices 0, 2, 1 load as 2, 1, 0, so the pack first in the mod order wins the shared
// texture; enabling, disabling and reordering each take effect at the next display list.
TEST_F(TexturePackActions, FoldingFollowsEnableDisableAndOrder) {
    add_pack("a", 8);
    add_pack("b", 16);
    add_pack("c", 32);
    write_order({"a", "c", "b"});
    scan();

    display_list();
    EXPECT_EQ(packs(), Names{}) << "an empty queue loads nothing";

    enable("a");
    enable("b");
    enable("c");
    EXPECT_EQ(packs(), Names{}) << "nothing before the display list";
    display_list();
    EXPECT_EQ(packs(), (Names{"b", "c", "a"}));
    EXPECT_EQ(winner_width(), 8u);
    EXPECT_EQ(context->enabled_texture_packs().size(), 3u);

    disable("a");
    display_list();
    EXPECT_EQ(packs(), (Names{"b", "c"}));
    EXPECT_EQ(winner_width(), 32u);

    move("b", 0); // the mod system's reorder queues Update
    display_list();
    EXPECT_EQ(packs(), (Names{"c", "b"}));
    EXPECT_EQ(winner_width(), 16u);

    // Update alone reloads the same list.
    tr::trigger_texture_pack_update();
    display_list();
    EXPECT_EQ(packs(), (Names{"c", "b"}));

    disable("b");
    disable("c");
    display_list();
    EXPECT_EQ(packs(), Names{}) << "none active clears the cache";
    EXPECT_EQ(winner_width(), 0u);
    // The display list itself still ran after the actions.
    EXPECT_EQ(calls.back(), "processDisplayLists 0");
}

TEST_F(TexturePackActions, OptionSwitchesAndTheirOrderAgainstEnable) {
    add_pack("a", 8);
    add_pack("b", 16);
    scan();

    // Enable then SecondaryDisable, and SecondaryDisable before Enable: inactive either way.
    enable("a");
    tr::secondary_disable_texture_pack("a");
    tr::secondary_disable_texture_pack("b");
    enable("b");
    display_list();
    EXPECT_EQ(packs(), Names{});

    tr::secondary_enable_texture_pack("b");
    display_list();
    EXPECT_EQ(packs(), Names{"b"});
    EXPECT_EQ(context->option_disabled_texture_packs().count("a"), 1u);

    // Disabled while its option is on: the option alone does not bring it back.
    disable("b");
    tr::secondary_enable_texture_pack("a");
    display_list();
    EXPECT_EQ(packs(), Names{"a"});
}

// The mod's own pack option decides the secondary action queued after Enable.
TEST_F(TexturePackActions, ThePackOptionOfTheModAtEnable) {
    const auto option = [](const char* type, json extra) {
        json o = {{"id", tr::texture_pack_enabled_option_id}, {"name", "HD textures"}, {"type", type}};
        o.update(extra);
        return json::array({o});
    };
    add_pack("bool_off", 8, option("Bool", {{"default", false}}));
    add_pack("bool_on", 16, option("Bool", {{"default", true}}));
    add_pack("enum_on", 32, option("Enum", {{"options", {"Off", "On"}}, {"default", "On"}}));
    add_pack("enum_off", 40, option("Enum", {{"options", {"Off", "On"}}, {"default", "Off"}}));
    // Wrongly shaped: no secondary action and no message, so the pack is on.
    add_pack("enum_three", 48, option("Enum", {{"options", {"A", "B", "C"}}, {"default", "A"}}));
    add_pack("number", 56, option("Number", {{"min", 0}, {"max", 1}, {"step", 1}, {"default", 0}}));
    write_order({"bool_off", "bool_on", "enum_on", "enum_off", "enum_three", "number"});
    scan();
    for (const char* id : {"bool_off", "bool_on", "enum_on", "enum_off", "enum_three", "number"})
        enable(id);
    display_list();
    EXPECT_EQ(packs(), (Names{"number", "enum_three", "enum_on", "bool_on"}));
    EXPECT_TRUE(messages.empty());

    // The mod menu turns the option on: the pack comes back at the next display list.
    tavrin::mods::set_mod_config_value_by_id("bool_off", tr::texture_pack_enabled_option_id, true);
    tr::secondary_enable_texture_pack("bool_off");
    display_list();
    EXPECT_EQ(packs(), (Names{"number", "enum_three", "enum_on", "bool_on", "bool_off"}));

    // Enabled again after its option was turned off: Enable, then SecondaryDisable.
    disable("bool_on");
    tavrin::mods::set_mod_config_value_by_id("bool_on", tr::texture_pack_enabled_option_id, false);
    enable("bool_on");
    display_list();
    EXPECT_EQ(packs(), (Names{"number", "enum_three", "enum_on", "bool_off"}));
}

// A pack whose mod went away without a Disable (its folder deleted and the mods scanned
// again) is left out with one line on standard error; the other packs still load.
TEST_F(TexturePackActions, AModThatWentAwayDoesNotDropTheOthers) {
    add_pack("a", 8);
    add_pack("gone", 16);
    write_order({"a", "gone"});
    scan();
    enable("a");
    enable("gone");
    display_list();
    EXPECT_EQ(packs(), (Names{"gone", "a"}));

    tavrin::mods::close_mods();
    fs::remove_all(mods() / "gone");
    scan();
    ::testing::internal::CaptureStderr();
    tr::trigger_texture_pack_update();
    display_list();
    tr::trigger_texture_pack_update();
    display_list();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(packs(), Names{"a"});
    EXPECT_EQ(err, "Texture pack of mod gone skipped: the mod is no longer available\n");
    EXPECT_EQ(winner_width(), 8u);
}

// A ".lmz" package is a pack of the container type: its id comes from the file name and
// the cache opens the archive itself.
TEST_F(TexturePackActions, PackagesLoadFromTheArchive) {
    tavrin::mods::testing::write_mod_package(
        mods() / "textures.lmz", nullptr,
        {{"lumo.json", database()}, {"s.png", bytes_text(lumo_test::solidPng(24, 24, 0xFF))}});
    scan();
    enable("textures");
    display_list();
    EXPECT_EQ(packs(), Names{"textures.lmz"});
    EXPECT_EQ(winner_width(), 24u);
}

#ifdef PACKS_ON_VULKAN
// What the renderer samples: the replacement image of the first pack in the mod order, read
// back from the device, before and after the order changes.
TEST_F(TexturePackActions, TheFirstModInTheOrderPaintsTheSharedTexture) {
    add_pack("red", 64, nullptr, 0xD02020FF);
    add_pack("blue", 64, nullptr, 0x2040D0FF);
    write_order({"red", "blue"});
    scan();
    enable("red");
    enable("blue");
    display_list();
    ASSERT_EQ(winner_width(), 64u);

    std::unique_ptr<varnel::RenderCommandQueue> queue =
        device->createCommandQueue(varnel::RenderCommandListType_DIRECT);
    const auto winner = [&] {
        rig->waitForQuiet();
        Lumo::Texture* replacement = rig->replacementOf(Shared);
        EXPECT_NE(replacement, nullptr);
        if (!replacement) return std::vector<uint8_t>();
        return lumo_test::readTexture(*device, *queue, *replacement->texture, 64, 64);
    };
    const auto pixel = [](const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y) {
        const uint8_t* p = &rgba[(size_t(y) * 64 + x) * 4];
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    const std::vector<uint8_t> first = winner();
    ASSERT_EQ(first.size(), 64u * 64 * 4);
    EXPECT_EQ(pixel(first, 48, 48), 0xD02020FFu);
    EXPECT_EQ(pixel(first, 8, 8), 0xE89090FFu) << "the lighter corner of the image";

    move("blue", 0);
    display_list();
    const std::vector<uint8_t> second = winner();
    ASSERT_EQ(second.size(), 64u * 64 * 4);
    EXPECT_EQ(pixel(second, 48, 48), 0x2040D0FFu);

    // Both side by side: before and after the reorder.
    std::vector<uint8_t> both(128 * 64 * 4);
    for (uint32_t y = 0; y < 64; y++) {
        std::copy_n(&first[y * 256], 256, &both[y * 512]);
        std::copy_n(&second[y * 256], 256, &both[y * 512 + 256]);
    }
    lumo_test::savePng("texture_pack_actions_winners", 128, 64, both.data());
    queue.reset();
}
#endif

} // namespace
