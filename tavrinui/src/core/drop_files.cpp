// Mods installed by dropping files on the window (or through the mod menu's file dialog):
// the mods page comes up, a notice shows while the installer stages the files, errors are
// reported, replacing installed mods is asked first, then the batch is committed or
// discarded and the mod list rescanned.
#include <mutex>
#include <string>
#include <vector>

#include "tavrin/mod_access.hpp"
#include "tavrin/runtime.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/drop_install.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/prompts.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui.hpp"
#include "tavrinui/ui_state.hpp"
#include "ui_internal.hpp"

namespace tavrinui {

namespace {

// Pairs the installed mod's details (old) with those of its staged replacement (new); each entry
// becomes one line of the overwrite question.
struct OverwriteEntry {
    std::string old_name;
    std::string new_name;
    std::string old_id;
    std::string new_id;
    tavrin::Version old_version;
    tavrin::Version new_version;
};

DropServices real_services() {
    DropServices services;
    services.stage = [](const std::list<std::filesystem::path>& files, ModInstallBatch& batch) {
        stage_mod_install(files, {}, batch);
    };
    services.commit = [](const ModInstallBatch& batch, std::vector<std::string>& errors) {
        commit_mod_install(batch, errors);
    };
    services.discard = [](const ModInstallBatch& batch, std::vector<std::string>& errors) {
        discard_mod_install(batch, errors);
    };
    services.mod_id_from_filename = [](const std::string& name) {
        return tavrin::mods::get_mod_id_from_filename(name);
    };
    services.details_for_mod = [](const std::string& id) { return tavrin::mods::get_details_for_mod(id); };
    services.close_mods = [] { tavrin::mods::close_mods(); };
    return services;
}

// Guards the object behind `services_storage()`. That function takes no lock itself, so its
// callers must hold this one.
std::mutex services_mutex;
DropServices& services_storage() {
    static DropServices services = real_services();
    return services;
}

// Returns a copy: an install in progress keeps the services it began with, even if `set_services`
// replaces them meanwhile, and the slow calls run without the mutex held.
DropServices services() {
    std::lock_guard lock(services_mutex);
    return services_storage();
}

// Files dropped before the UI was up: handed to `drop_files` by the first frame after it.
std::mutex early_mutex;
std::list<std::filesystem::path> early_files;

// Puts breaks between lines, not after the last: {"a", "b"} gives "a\nb", and an empty list gives
// an empty string.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) text += "\n";
        text += lines[i];
    }
    return text;
}

// Rename failures of a commit reach the user in one message box.
void commit(const DropServices& s, const ModInstallBatch& batch) {
    std::vector<std::string> errors;
    s.commit(batch, errors);
    if (!errors.empty()) tavrinui::message_box(join_lines(errors).c_str());
}

// Makes the refresh request with no context open on this thread, then reopens the caller's
// context. A null id means that none was open.
void refresh_mod_list() {
    const ContextId reopen = try_close_current_context();
    request_mod_list_refresh(true);
    if (!reopen.is_null()) reopen.open();
}

} // namespace

// Stages the files as one batch, which then ends in one of three ways: errors discard it, a batch
// that replaces nothing is committed at once, and the rest waits for the user's answer. In the
// last case this returns with the batch still staged, and the prompt's actions settle it. Drops
// during a game are ignored.
void drop_files(const std::list<std::filesystem::path>& files) {
    if (tavrin::is_game_started()) return;
    if (!is_ui_started()) {
        std::lock_guard lock(early_mutex);
        early_files.insert(early_files.end(), files.begin(), files.end());
        return;
    }
    const DropServices s = services();
    config::select_tab("mods");
    // Hiding comes before the modal and the notice are opened; in the other order it would take
    // them down again.
    hide_all_contexts();
    config::open_modal();
    open_notice_prompt("Installing Mods", "Please Wait");
    ModInstallBatch batch;
    // Staging runs on this thread while the notice is up. A notice has no cancel action, so the
    // `close_prompt` after it just hides the prompt.
    s.stage(files, batch);
    close_prompt();

    // One error rejects the whole batch, including mods that staged without trouble. Errors from
    // the discard itself are not shown.
    if (!batch.errors.empty()) {
        open_info_prompt("Error Installing Mods", join_lines(batch.errors), "OK", nullptr,
                         ButtonStyle::Tertiary);
        std::vector<std::string> ignored;
        s.discard(batch, ignored);
        return;
    }

    std::vector<OverwriteEntry> entries;
    for (const PendingModInstall& pending : batch.pending) {
        if (!pending.overwrites_existing) continue;
        // The installed mod is found through the file name, not through `pending.mod_id`, because
        // the file being replaced can hold a mod with another id.
        const std::string id = s.mod_id_from_filename(pending.mod_path.filename().string());
        std::optional<tavrin::mods::ModDetails> details;
        if (!id.empty()) details = s.details_for_mod(id);
        if (details) {
            entries.push_back({details->display_name, pending.display_name, details->mod_id, pending.mod_id,
                               details->version, pending.version});
        } else {
            // Without an id or details the old mod is listed as "?" with a zero version, so the
            // user is still asked about the replacement.
            entries.push_back({"?", pending.display_name, std::string(), pending.mod_id,
                               tavrin::Version{0, 0, 0, {}}, pending.version});
        }
    }
    if (entries.empty()) {
        commit(s, batch);
        refresh_mod_list();
        return;
    }

    std::vector<std::string> lines;
    for (const OverwriteEntry& entry : entries) {
        // An unchanged name is written once, as "Foo (old -> new)"; a changed one gives "Foo (old)
        // -> Bar (new)".
        if (entry.old_name == entry.new_name) {
            lines.push_back(entry.old_name + " (" + entry.old_version.to_string() + " -> " +
                            entry.new_version.to_string() + ")");
        } else {
            lines.push_back(entry.old_name + " (" + entry.old_version.to_string() + ") -> " + entry.new_name +
                            " (" + entry.new_version.to_string() + ")");
        }
    }
    // The actions hold their own copies of the services and the batch, since this function has
    // returned by the time a button is pressed. The cancel action also runs if another prompt
    // replaces this one while it is shown. The final 1 puts the focus on Cancel.
    open_choice_prompt(
        "Overwrite Mods?", join_lines(lines), "Overwrite", "Cancel",
        [s, batch] {
            // Mods are closed before the commit replaces their files; the direct path above
            // replaces nothing and skips this.
            s.close_mods();
            commit(s, batch);
            refresh_mod_list();
        },
        [s, batch] {
            std::vector<std::string> ignored;
            s.discard(batch, ignored);
        },
        ButtonStyle::Success, ButtonStyle::Danger, 1);
}

namespace detail {

// Turns all early drops into one batch. The swap empties the list under the lock, and `drop_files`
// runs after its release because it may lock the same non-recursive mutex.
void run_early_drops() {
    std::list<std::filesystem::path> files;
    {
        std::lock_guard lock(early_mutex);
        files.swap(early_files);
    }
    if (!files.empty()) drop_files(files);
}

} // namespace detail

namespace drop_testing {

void set_services(const DropServices& replacement) {
    std::lock_guard lock(services_mutex);
    services_storage() = replacement;
}

// Clears queued early files too, so a drop left by one test does not reach the next.
void reset_services() {
    std::lock_guard lock(services_mutex);
    services_storage() = real_services();
    std::lock_guard early(early_mutex);
    early_files.clear();
}

} // namespace drop_testing

} // namespace tavrinui
