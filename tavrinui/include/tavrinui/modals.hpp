#pragma once
// Modals: full-screen dialogs in a UI context of their own. A dimmed overlay, a centred
// frame with a header and a body, and along the bottom a bar of action prompts (the keys
// or buttons bound to each menu action the modal reacts to, with the action's label).
// The tabbed form has a tab bar in the header and builds one page per tab in the body;
// a tab may refuse to be left.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavrininput/bindings.hpp"
#include "tavrinui/document.hpp"
#include "tavrinui/menu_keys.hpp"
#include "tavrinui/tabs.hpp"
#include "tavrinui/widgets.hpp"

namespace tavrinui {

// Stored and passed on; changes nothing in the behaviour.
enum class ModalType : uint32_t { Default = 0 };

// Why a tab is asked whether it may close.
enum class TabCloseContext : uint32_t { TabSwitch = 0, ModalClose = 1 };

struct MenuActionEntry {
    std::function<void()> callback;
    std::string label; // empty: reacts, shows no prompt
};

class ModalOverlay : public Element {
public:
    ModalOverlay(ResourceId id, Element* parent);
    ~ModalOverlay() override;
    std::string_view get_type_name() override { return "ModalOverlay"; }
    Element* get_modal() const { return modal_; }

protected:
    void process_event(const Event&) override {}

private:
    Element* modal_;
};

class Modal : public Element {
public:
    Modal(ResourceId id, Document* parent, ContextId context, ModalType type);
    ~Modal() override;
    std::string_view get_type_name() override { return "Modal"; }
    // A new context with a modal on its root; the context is left closed.
    static Modal* create_modal(ModalType type);

    // Shows the context (unless shown) and the modal.
    virtual void open();
    // Hides the modal and its context, then runs the close callback; true.
    virtual bool close();
    void set_menu_action(MenuAction action, std::function<void()> callback, const std::string& label);
    void remove_menu_action(MenuAction action);
    void set_on_close_callback(std::function<void()> callback);
    // Brings the prompt bar up to date for the input device (and profile) in use: when only the
    // glyphs change (the same actions with as many bindings each), the glyph labels take their
    // new texts in place; otherwise the bar is rebuilt.
    void refresh_action_prompts();

    bool is_open() const { return is_open_; }
    Element* get_frame() const { return frame_; }
    ConfigHeaderFooter* get_header() const { return header_; }
    ModalOverlay* get_overlay() const { return overlay_; }
    Element* get_body() const { return body_; }
    Element* get_prompt_bar() const { return prompt_bar_; }
    ContextId get_context() const { return context_; }
    ModalType get_modal_type() const { return type_; }
    tavrininput::InputDevice get_shown_input_device() const { return shown_input_device_; }
    int get_shown_profile() const { return shown_profile_; }

protected:
    void process_event(const Event& event) override;
    // The device and profile the prompts are for now; false when there is no device.
    static bool current_prompt_input(tavrininput::InputDevice& device, int& profile);

    bool is_open_ = false;
    Element* frame_ = nullptr;
    ConfigHeaderFooter* header_ = nullptr;
    ModalOverlay* overlay_ = nullptr;
    Element* body_ = nullptr;
    Element* prompt_bar_ = nullptr;
    ModalType type_;
    std::function<void()> on_close_;
    std::unordered_map<MenuAction, MenuActionEntry> menu_actions_;
    tavrininput::InputDevice shown_input_device_ = tavrininput::InputDevice::None;
    int shown_profile_ = -1;
    ContextId context_;

private:
    // One group of the prompt bar as shown: the action's label and its binding glyphs.
    struct PromptGroup {
        std::string label;
        int count = 0;
        std::string glyph_texts[2];
        Label* glyphs[2] = {nullptr, nullptr};
    };
    std::vector<PromptGroup> prompt_groups_;
};

// One tab of a tabbed modal.
class TabContext {
public:
    TabContext(std::string name, std::string id, std::function<void(ContextId, Element*)> create,
               std::function<bool(TabCloseContext)> can_close, std::function<void(TabCloseContext)> on_close);
    virtual ~TabContext();
    std::string name;
    std::string id;
    std::function<void(ContextId, Element* parent)> create; // builds the page into parent
    std::function<bool(TabCloseContext)> can_close;         // false keeps the tab; empty: yes
    std::function<void(TabCloseContext)> on_close;
};

class TabbedModal : public Modal {
public:
    TabbedModal(ResourceId id, Document* parent, ContextId context, ModalType type);
    ~TabbedModal() override;
    std::string_view get_type_name() override { return "TabbedModal"; }
    static TabbedModal* create_modal(ModalType type);

    // Also focuses the active tab and runs the tab change for it (leave callbacks with
    // TabSwitch even when it stays).
    void open() override;
    // False, changing nothing, when the active tab refuses to close.
    bool close() override;
    void add_tab(const std::string& name, const std::string& id,
                 std::function<void(ContextId, Element*)> create,
                 std::function<bool(TabCloseContext)> can_close = {},
                 std::function<void(TabCloseContext)> on_close = {});
    void set_active_tab(int index);
    void set_active_tab(const std::string& id);
    void set_tab_visible(const std::string& id, bool visible);

    TabSet* get_tab_set() const { return tab_set_; }
    int get_active_tab() const { return active_tab_; }
    int get_shown_tab() const { return shown_tab_; }
    const std::vector<TabContext>& get_tabs() const { return tabs_; }

protected:
    void process_event(const Event& event) override;

private:
    void initialize_tab(const TabContext& tab);
    void on_tab_changed(int index);
    void switch_tab(int step);
    int find_tab(const std::string& id) const;

    std::vector<TabContext> tabs_;
    TabSet* tab_set_ = nullptr;
    int shown_tab_ = -1;
    int active_tab_ = -1;
};

} // namespace tavrinui
