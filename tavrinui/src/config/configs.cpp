// The settings registry: the option configurations of the settings pages, the ordered
// tab list, start-up loading, the settings modal and the unapplied-changes prompt.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>

#include "registry_internal.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/runtime.hpp"
#include "tavrininput/controls_file.hpp"
#include "tavrinui/buttons.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/config_options.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/modals.hpp"
#include "tavrinui/prompts.hpp"

namespace tavrinui::config {
namespace {

using tavrin::config::Config;

// A registered configuration with the callback that copies its values out for lock-free readers.
// The publisher is empty until `set_config_publisher` supplies one, so `finalize` and
// `publish_config` test it before calling.
struct ConfigEntry {
    std::string id;
    std::unique_ptr<Config> config; // held by pointer: references stay valid across registrations
    std::function<void(const Config&)> publisher;
};

// Recorded in call order by `create_config_tab` and `add_tab`, then replayed into the modal by
// `init_modal`. `hidden` holds a visibility request made before the modal exists; later requests
// go straight to the modal and leave this field alone.
struct TabEntry {
    std::string name;
    std::string id;
    TabCreate create;
    TabCanClose can_close;
    TabOnClose on_close;
    bool hidden = false;
};

// Delivers save-failure reports that were deferred out of a prompt's action: it lives in
// the modal's context and looks at every frame in which the modal is drawn.
class ReportRelay : public Element {
public:
    ReportRelay(ResourceId id, Element* parent)
        : Element(id, parent, events(EventType::Update), "div", false) {
        // The relay exists for its update events and has nothing to draw.
        set_display(Display::None);
    }
    std::string_view get_type_name() override { return "SettingsReportRelay"; }

protected:
    void process_event(const Event& event) override;
};

// `reports_mutex` guards `deferred_reports` alone. `modal` is a plain pointer, null until
// `init_modal` has finished and again after `forget_modal`.
struct Registry {
    std::vector<ConfigEntry> configs;
    std::vector<TabEntry> tabs;
    bool loaded = false;
    TabbedModal* modal = nullptr;
    std::mutex reports_mutex;
    std::vector<std::string> deferred_reports;
};

Registry& registry() {
    static Registry value;
    return value;
}

TabbedModal* require_modal() {
    TabbedModal* modal = registry().modal;
    if (modal == nullptr) throw std::runtime_error("Config modal has not been initialized.");
    return modal;
}

// Returns the exception instead of throwing it, so that callers write `throw no_tab(id)` and the
// compiler sees that the path ends there.
std::runtime_error no_tab(const std::string& id) {
    return std::runtime_error("No tab with ID '" + id + "' has been added to the config modal.");
}

// Runs `work` with the modal's context open on this thread; another context the thread
// had open is released meanwhile and reopened afterwards.
template <class Work> void with_modal_context(TabbedModal* modal, Work work) {
    const ContextId own = modal->get_context();
    // Restoring in a destructor puts the thread's former context back even when `work` throws.
    struct Restore {
        ContextId own;
        ContextId previous;
        ~Restore() {
            own.close();
            if (!previous.is_null()) previous.open();
        }
    };
    // The initialiser closes the thread's current context before `own.open()` runs. If that was
    // the modal's own context, it is closed here, opened for `work`, closed again and finally
    // reopened as `previous`.
    Restore restore{own, try_close_current_context()};
    own.open();
    work();
}

void report_now(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    open_info_prompt("Settings Not Saved", text, "OK", nullptr, ButtonStyle::Tertiary);
}

void ReportRelay::process_event(const Event& event) {
    if (event.type != EventType::Update) return;
    std::vector<std::string> reports;
    {
        // The list is swapped out in its own scope, so the mutex is free again before the prompt
        // opens. A report added meanwhile waits for a later update.
        std::lock_guard lock(registry().reports_mutex);
        reports.swap(registry().deferred_reports);
    }
    if (!reports.empty()) {
        std::string text;
        // Merges the reports into one prompt, with a line break before all but the first: "a" and
        // "b" become "a\nb".
        for (const std::string& report : reports)
            text += (text.empty() ? "" : "\n") + report;
        report_now(text);
    }
    // Asks for another update from within this one; the relay polls the list this way and would
    // stop looking without it.
    queue_update();
}

// Saves under the settings lock; the failure text, or empty on success.
std::string save_locked(Config& config) {
    // `publish_config` takes the same mutex again below, which works because it is recursive.
    std::lock_guard lock(settings_mutex());
    const bool written = config.save();
    // Published whether or not the write succeeded, because the changes stay in effect for this
    // run either way.
    publish_config(config);
    return written ? std::string() : save_failure_message(config);
}

// Both actions capture the id and look the configuration up when pressed, rather than holding a
// pointer while the prompt is open. The modal is closed from here just for `ModalClose`; in any
// other context the choice is carried out and the modal stays open.
void open_unapplied_prompt(const std::string& name, const std::string& id, TabCloseContext context) {
    const bool closing = context == TabCloseContext::ModalClose;
    auto after = [closing](bool saved) {
        // A failed save keeps the modal up, so that its report shows over the settings.
        if (closing && saved && registry().modal != nullptr) close_modal();
    };
    open_choice_prompt(
        name + " options have unapplied changes.", "Would you like to apply or discard the changes?", "Apply",
        "Discard",
        [id, after] {
            // A configuration that is no longer registered counts as saved, so the prompt can
            // still let the modal close.
            Config* config = detail::find_config(id);
            // This runs inside the prompt's own action, so a failure is queued for the
            // `ReportRelay` instead of opening a second prompt from here.
            const bool saved = config == nullptr || save_and_report_later(*config);
            after(saved);
        },
        [id, after] {
            if (Config* config = detail::find_config(id)) {
                // The lock covers the revert and the publish, and is released before `after`
                // closes the modal.
                std::lock_guard lock(settings_mutex());
                config->revert_pending();
                publish_config(*config);
            }
            after(true);
        },
        ButtonStyle::Success, ButtonStyle::Danger, 1);
}

} // namespace

namespace detail {
void report_save_failure(const std::string& text) {
    report_now(text);
}

// Returns the first entry with this id, or null. It takes no lock itself. The pointer stays valid
// as further configurations are added, until `reset_for_tests` clears the registry.
Config* find_config(const std::string& id) {
    for (ConfigEntry& entry : registry().configs)
        if (entry.id == id) return entry.config.get();
    return nullptr;
}
} // namespace detail

// Recursive because locked functions call each other: `set_value` holds it while `publish_config`
// locks it again, and `toggle_fullscreen` does the same with `push_graphics_config`.
std::recursive_mutex& settings_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

Config& create_config_tab(const std::string& name, const std::string& id, bool requires_confirmation) {
    Registry& r = registry();
    r.configs.push_back({id, std::make_unique<Config>(name, id, requires_confirmation), nullptr});
    Config& result = *r.configs.back().config;
    TabEntry tab;
    tab.name = name;
    tab.id = id;
    tab.create = [id](ContextId context, Element* parent) {
        Config* config = detail::find_config(id);
        if (config == nullptr) return;
        context.create_element<ConfigPageOptionsMenu>(parent, config, true);
    };
    // Returning false refuses the close; the prompt opened here then carries on, and its actions
    // close the modal themselves if that was the request.
    tab.can_close = [id, name](TabCloseContext context) {
        bool pending = false;
        {
            std::lock_guard lock(settings_mutex());
            Config* config = detail::find_config(id);
            pending =
                config != nullptr && config->get_requires_confirmation() && config->has_pending_changes();
        }
        // The prompt takes the UI state lock: opened after the settings lock is released.
        if (pending) open_unapplied_prompt(name, id, context);
        return !pending;
    };
    // A configuration without confirmation is written each time its tab closes. One that requires
    // confirmation is skipped here, since its changes are saved through the prompt or the page.
    tab.on_close = [id](TabCloseContext) {
        Config* config = detail::find_config(id);
        if (config == nullptr || config->get_requires_confirmation()) return;
        save_and_report(*config);
    };
    r.tabs.push_back(std::move(tab));
    return result;
}

void add_tab(const std::string& name, const std::string& id, TabCreate create, TabCanClose can_close,
             TabOnClose on_close) {
    registry().tabs.push_back(
        {name, id, std::move(create), std::move(can_close), std::move(on_close), false});
}

Config& get_config(const std::string& id) {
    Config* config = detail::find_config(id);
    if (config == nullptr) throw std::runtime_error("Could not find config with ID '" + id + "'.");
    return *config;
}

// Runs once, after the tabs are created and before `init_modal`. Each publisher follows its own
// load, so the published copies move from the defaults to the loaded values. The controls file is
// read after the settings lock is released.
void finalize() {
    Registry& r = registry();
    if (r.loaded) throw std::runtime_error("Configurations have already been loaded.");
    {
        std::lock_guard lock(settings_mutex());
        for (ConfigEntry& entry : r.configs) {
            entry.config->load();
            if (entry.publisher) entry.publisher(*entry.config);
        }
    }
    tavrininput::load_controls_config(tavrin::get_config_path() / "controls.json");
    r.loaded = true;
}

void init_modal() {
    Registry& r = registry();
    if (!r.loaded)
        throw std::runtime_error(
            "Configurations have not been loaded. Call tavrinui::config::finalize() first.");
    if (r.modal != nullptr) throw std::runtime_error("Config modal has already been initialized.");
    TabbedModal* modal = TabbedModal::create_modal(ModalType::Default);
    const ContextId context = modal->get_context();
    context.open();
    for (const TabEntry& tab : r.tabs) {
        modal->add_tab(tab.name, tab.id, tab.create, tab.can_close, tab.on_close);
        // Visibility is addressed by tab id, so the tab has to be added first.
        if (tab.hidden) modal->set_tab_visible(tab.id, false);
    }
    modal->set_active_tab(0);
    Container* right = modal->get_header()->right;
    IconButton* quit =
        context.create_element<IconButton>(right, std::string("icons/Quit.svg"), ButtonStyle::Basic, 56);
    quit->add_pressed_callback([] {
        if (tavrin::is_game_started())
            open_quit_game_prompt();
        else
            tavrin::quit();
    });
    IconButton* close =
        context.create_element<IconButton>(right, std::string("icons/X.svg"), ButtonStyle::Basic, 56);
    close->add_pressed_callback([] { close_modal(); });
    // Placed under the root of the modal's context, so that it receives updates along with the
    // modal whichever tab is active.
    context.create_element<ReportRelay>(context.get_root_element());
    context.close();
    // Stored last: until the modal is complete, `require_modal` still throws and `set_tab_visible`
    // still records into the tab list.
    r.modal = modal;
}

// Drops the pointer without destroying the modal; `init_modal` may then build a new one.
void forget_modal() {
    registry().modal = nullptr;
}

ContextId config_modal_context() {
    return require_modal()->get_context();
}

void open_modal() {
    TabbedModal* modal = require_modal();
    with_modal_context(modal, [modal] { modal->open(); });
}

void close_modal() {
    TabbedModal* modal = require_modal();
    with_modal_context(modal, [modal] { modal->close(); });
}

TabbedModal* get_config_modal() {
    return require_modal();
}

void select_tab(const std::string& id) {
    TabbedModal* modal = registry().modal;
    if (modal == nullptr) throw no_tab(id);
    with_modal_context(modal, [modal, &id] { modal->set_active_tab(id); });
}

// Works before and after `init_modal`. Before it, the request is kept in the tab entry and an
// unknown id throws; after it, the modal handles the id.
void set_tab_visible(const std::string& id, bool visible) {
    Registry& r = registry();
    if (r.modal == nullptr) {
        for (TabEntry& tab : r.tabs) {
            if (tab.id == id) {
                tab.hidden = !visible;
                return;
            }
        }
        throw no_tab(id);
    }
    TabbedModal* modal = r.modal;
    with_modal_context(modal, [modal, &id, visible] { modal->set_tab_visible(id, visible); });
}

// Stores the callback without running it, so a caller that needs the current values published at
// once must do that itself. An unknown id is ignored.
void set_config_publisher(const std::string& id, std::function<void(const Config&)> publisher) {
    std::lock_guard lock(settings_mutex());
    for (ConfigEntry& entry : registry().configs)
        if (entry.id == id) entry.publisher = std::move(publisher);
}

// Matches by address, so `config` must be the registered object itself; a copy would publish
// nothing.
void publish_config(const Config& config) {
    std::lock_guard lock(settings_mutex());
    for (ConfigEntry& entry : registry().configs)
        if (entry.config.get() == &config && entry.publisher) entry.publisher(config);
}

// Changes the value and refreshes the published copies, but writes no file. An unknown
// configuration id throws from `get_config`.
void set_value(const std::string& config_id, const std::string& option_id,
               const tavrin::config::ConfigValue& value) {
    std::lock_guard lock(settings_mutex());
    Config& config = get_config(config_id);
    config.update_option_value(option_id, value);
    publish_config(config);
}

std::string save_failure_message(const Config& config) {
    return "Could not write \"" + (config.get_config_folder() / config.get_file_name()).string() +
           "\". The changes stay in effect until the program closes.";
}

// `save_locked` has released the settings lock by the time the prompt opens.
bool save_and_report(Config& config) {
    const std::string failure = save_locked(config);
    if (!failure.empty()) report_now(failure);
    return failure.empty();
}

// For callers that cannot open a prompt now. The two mutexes are taken one after the other, not
// nested.
bool save_and_report_later(Config& config) {
    const std::string failure = save_locked(config);
    if (failure.empty()) return true;
    std::lock_guard lock(registry().reports_mutex);
    registry().deferred_reports.push_back(failure);
    return false;
}

// Hidden tabs are included.
std::vector<std::string> tab_titles() {
    std::vector<std::string> titles;
    for (const TabEntry& tab : registry().tabs)
        titles.push_back(tab.name);
    return titles;
}

// References returned by `create_config_tab` dangle after this, since clearing the entries
// destroys the configurations.
void reset_for_tests() {
    std::lock_guard lock(settings_mutex());
    Registry& r = registry();
    r.tabs.clear();
    r.configs.clear();
    r.loaded = false;
    r.modal = nullptr;
    detail::reset_general_graphics_for_tests();
    detail::reset_sound_for_tests();
    std::lock_guard reports(r.reports_mutex);
    r.deferred_reports.clear();
}

} // namespace tavrinui::config
