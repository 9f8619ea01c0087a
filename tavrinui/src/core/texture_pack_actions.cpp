// Texture-pack actions: the mod system's callbacks queue them, the Gfx thread folds them
// into the renderer context's two sets before a display list and reloads the active packs.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "Lumo/texture_cache.h"
#include "tavrin/config.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrinui/renderer.hpp"
#include "tavrinui/tavrinui.hpp"

namespace tavrinui::renderer {

moodycamel::ConcurrentQueue<TexturePackAction> texture_pack_action_queue{1024};

const std::string texture_pack_enabled_option_id = "_tavrin_texture_pack_enabled";

namespace {

template <typename... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <typename... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

void report_option(const tavrin::config::ConfigOption& option, const char* problem) {
    const std::string text = "Mod has the special config option id for enabling an HD texture pack (\"" +
                             option.id + "\"), but the config option " + problem + ".";
    tavrinui::message_box(text.c_str());
}

} // namespace

bool is_texture_pack_enable_option(const tavrin::config::ConfigOption& option, bool report) {
    using tavrin::config::ConfigOptionType;
    if (option.id != texture_pack_enabled_option_id) return false;
    switch (option.type) {
    case ConfigOptionType::Bool:
        return true;
    case ConfigOptionType::Enum: {
        const auto* choices = std::get_if<tavrin::config::ConfigOptionEnum>(&option.variant);
        if (choices && choices->options.size() == 2) return true;
        if (report) report_option(option, "doesn't have exactly 2 values");
        return false;
    }
    default:
        if (report) report_option(option, "is not an enum");
        return false;
    }
}

void secondary_enable_texture_pack(const std::string& mod_id) {
    texture_pack_action_queue.enqueue(TexturePackSecondaryEnableAction{mod_id});
}

void secondary_disable_texture_pack(const std::string& mod_id) {
    texture_pack_action_queue.enqueue(TexturePackSecondaryDisableAction{mod_id});
}

void enable_texture_pack(tavrin::mods::ModContext& context, const tavrin::mods::ModHandle& mod) {
    const std::string& mod_id = mod.manifest.mod_id;
    texture_pack_action_queue.enqueue(TexturePackEnableAction{mod_id});

    // The caller holds the mod context's lock: read through the context, not the wrappers.
    const tavrin::config::ConfigSchema& schema = context.get_mod_config_schema(mod_id);
    const auto found = schema.options_by_id.find(texture_pack_enabled_option_id);
    if (found == schema.options_by_id.end() || found->second >= schema.options.size()) return;
    const tavrin::config::ConfigOption& option = schema.options[found->second];
    if (!is_texture_pack_enable_option(option, false)) return;

    // A value of another alternative than the option's type counts as off.
    const tavrin::config::ConfigValue value = context.get_mod_config_value_by_id(mod_id, option.id);
    bool on = false;
    if (option.type == tavrin::config::ConfigOptionType::Enum) {
        const auto* choice = std::get_if<uint32_t>(&value);
        on = choice && *choice != 0;
    } else {
        const auto* flag = std::get_if<bool>(&value);
        on = flag && *flag;
    }
    if (on) {
        secondary_enable_texture_pack(mod_id);
    } else {
        secondary_disable_texture_pack(mod_id);
    }
}

void disable_texture_pack(const tavrin::mods::ModHandle& mod) {
    texture_pack_action_queue.enqueue(TexturePackDisableAction{mod.manifest.mod_id});
}

void trigger_texture_pack_update() {
    texture_pack_action_queue.enqueue(TexturePackUpdateAction{});
}

void LumoContext::fold_texture_pack_actions() {
    TexturePackAction action;
    if (!texture_pack_action_queue.try_dequeue(action)) return;
    const auto apply = Overloaded{
        [this](TexturePackEnableAction& a) { enabled_texture_packs_.insert(std::move(a.mod_id)); },
        [this](TexturePackDisableAction& a) { enabled_texture_packs_.erase(a.mod_id); },
        [this](TexturePackSecondaryEnableAction& a) { option_disabled_texture_packs_.erase(a.mod_id); },
        [this](TexturePackSecondaryDisableAction& a) {
            option_disabled_texture_packs_.insert(std::move(a.mod_id));
        },
        [](TexturePackUpdateAction&) {},
    };
    do {
        std::visit(apply, action);
    } while (texture_pack_action_queue.try_dequeue(action));

    // Active: enabled and not switched off by the mod's option. The mod system is asked once
    // per id for its order and its path; a mod it no longer knows (its file went away and
    // the folder was scanned again) has no path and is left out, so the other packs load.
    struct Active {
        int order;
        std::filesystem::path path;
    };
    std::vector<Active> active;
    active.reserve(enabled_texture_packs_.size());
    for (const std::string& mod_id : enabled_texture_packs_) {
        if (option_disabled_texture_packs_.contains(mod_id)) continue;
        std::filesystem::path path = tavrin::mods::get_mod_path_by_id(mod_id);
        if (path.empty()) {
            if (reported_unknown_packs_.insert(mod_id).second) {
                std::fprintf(stderr, "Texture pack of mod %s skipped: the mod is no longer available\n",
                             mod_id.c_str());
            }
            continue;
        }
        active.push_back({tavrin::mods::get_mod_order_index_by_id(mod_id), std::move(path)});
    }
    // Descending mod order: the cache lets the last pack win, so the lowest index wins.
    std::sort(active.begin(), active.end(),
              [](const Active& a, const Active& b) { return a.order > b.order; });

    Lumo::TextureCache* cache = app_ ? app_->texture_cache() : nullptr;
    if (!cache) return;
    if (active.empty()) {
        cache->clearReplacementDirectories();
        return;
    }
    std::vector<Lumo::ReplacementDirectory> directories;
    directories.reserve(active.size());
    for (Active& pack : active)
        directories.push_back(Lumo::ReplacementDirectory{std::move(pack.path), std::string()});
    // A pack that cannot be opened is reported by the cache; nothing more to do here.
    cache->loadReplacementDirectories(directories);
}

} // namespace tavrinui::renderer
