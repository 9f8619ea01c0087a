// The context store: every UI context, the per-thread open context, creation and
// destruction of contexts, the lookups made without opening one, and the fatal path.
#include <string>
#include <utility>
#include <vector>

#include <RmlUi/Core.h>

#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_state.hpp"
#include "vireomodern/error_handling.hpp"

namespace tavrinui {

ContextStore context_store;
constinit thread_local ContextId opened_context_id{null_key};
constinit thread_local ContextData* opened_context_data = nullptr;

namespace {

constexpr const char* error_messages[] = {
    "Attempted to open a UI context without closing another UI context",
    "Attempted to open an invalid UI context",
    "Attempted to close a UI context without one being open",
    "Attempted to close a different UI context than the one that's open",
    "Attempted to destroy an invalid UI element",
    "Attempted to get the current UI context with no UI context open",
    "Attempted to create a UI resource with no open UI context",
    "Attempted to create a UI resource in a different UI context than the one that's open",
    "Attempted to update a UI element with no open UI context",
    "Attempted to update a UI element in a different UI context than the one that's open",
    "Attempted to set the text of a UI element with no open UI context",
    "Attempted to set the text of a UI element in a different UI context than the one that's open",
    "Attempted to get a UI resource with no open UI context",
    "Failed to get a UI resource from the current open UI context",
    "Attempted to destroy a UI resource with no open UI context",
    "Attempted to destroy a UI resource in a different UI context than the one that's open",
    "Attempted to destroy a UI resource that doesn't exist in the current context",
    "Attempted to get the document of an invalid UI context",
    "Attempted to get the autofocus element of an invalid UI context",
    "Attempted to set the autofocus element of an invalid UI context",
    "Internal error in UI context",
};

using StoreLock = std::lock_guard<std::recursive_mutex>;

// This thread's last document lookup and the document map generation it was made under
// (0: none; the generations start at 1).
struct DocumentLookup {
    uint64_t generation = 0;
    Rml::ElementDocument* document = nullptr;
    ContextId context{null_key};
};
constinit thread_local DocumentLookup last_document_lookup;

// Called under the store lock after a change of the document map.
void documents_changed() {
    context_store.documents_generation.fetch_add(1, std::memory_order_release);
}

// The record of a key under the store lock; null for an invalid key.
ContextData* find_context(ContextId id) {
    StoreLock lock(context_store.mutex);
    return context_store.contexts.find(id.key);
}

// The record of a key, or the given error. The error is raised after the store lock
// is released.
ContextData* find_context_or(ContextId id, int error) {
    ContextData* data = find_context(id);
    if (data == nullptr) context_error(error);
    return data;
}

// Empties this thread's open context: the root document's children, then every
// element recorded under the root shim.
void clear_open_context(ContextId id, ContextData* data) {
    data->root.clear_children();
    std::vector<Element*> children = std::move(data->root_children);
    data->root_children.clear();
    for (Element* child : children)
        id.destroy_resource(child->get_resource_id());
}

} // namespace

namespace detail {
void slot_map_exhausted() {
    context_error(20);
}
} // namespace detail

const char* context_error_message(int index) {
    if (index < 0 || index > 20) return "Unknown UI context error";
    return error_messages[index];
}

void context_error(int index) {
    const std::string text = std::string("Fatal error in mod - ") + context_error_message(index) + ".";
    message_box(text.c_str());
    vireomodern::error_handling::quick_exit(__FILE__, __LINE__, "context_error", 1);
}

ContextData::ContextData(ResourceId, Rml::ElementDocument* document_)
    : document(document_), root(ResourceId{resources.insert()}, document_) {
    *resources.find(root.get_resource_id().key) =
        std::make_unique<Element>(root.get_resource_id(), document_);
}

ContextData::~ContextData() {
    // The whole context goes at once: unlink every element first, so that no destructor
    // reaches a sibling, a parent or a thread's open context while the map deletes them.
    for (uint32_t key : resources.live_keys()) {
        std::unique_ptr<Style>* slot = resources.find(key);
        if (*slot && (*slot)->is_element()) static_cast<Element*>(slot->get())->detach_for_teardown();
    }
    root.detach_for_teardown();
}

Rml::ElementDocument* dummy_document() {
    static Rml::ElementDocument document("");
    return &document;
}

ContextId create_context(Rml::ElementDocument* document) {
    const bool real_document = document != nullptr;
    if (!real_document) document = dummy_document();
    StoreLock lock(context_store.mutex);
    const ContextId id{context_store.contexts.insert(ResourceId{0}, document)};
    if (real_document && context_store.documents.try_emplace(document, id).second) documents_changed();
    return id;
}

ContextId create_context() {
    if (!opened_context_id.is_null()) context_error(0);
    std::lock_guard ui_lock(ui_state_mutex);
    Rml::ElementDocument* document = create_document();
    const ContextId id = create_context(document);
    if (document != nullptr) {
        id.open();
        Rml::DocumentHeader header;
        header.source = get_asset_path("").string();
        document->ProcessHeader(&header);
        id.close();
        document->Hide();
    }
    return id;
}

ContextId create_context(const std::filesystem::path& path) {
    if (!opened_context_id.is_null()) context_error(0);
    std::lock_guard ui_lock(ui_state_mutex);
    ContextId id = create_context(static_cast<Rml::ElementDocument*>(nullptr));
    id.open();
    Rml::ElementDocument* document = load_document(path.string());
    if (document != nullptr) {
        StoreLock lock(context_store.mutex);
        opened_context_data->document = document;
        opened_context_data->root.set_base(document);
        if (Style* shim =
                opened_context_data->resources.find(opened_context_data->root.get_resource_id().key)->get()) {
            static_cast<Element*>(shim)->set_base(document);
        }
    }
    id.close();
    if (document != nullptr) {
        StoreLock lock(context_store.mutex);
        if (context_store.documents.try_emplace(document, id).second) documents_changed();
    }
    return id;
}

void ContextId::open() const {
    if (!opened_context_id.is_null()) context_error(0);
    ContextData* data = find_context_or(*this, 1);
    data->mutex.lock();
    opened_context_data = data;
    opened_context_id = *this;
}

void ContextId::close() const {
    if (opened_context_id.is_null()) context_error(2);
    if (!(opened_context_id == *this)) context_error(3);
    ContextData* data = opened_context_data;
    opened_context_id = ContextId::null();
    opened_context_data = nullptr;
    data->mutex.unlock();
}

bool ContextId::open_if_not_already() const {
    if (opened_context_id == *this) return false;
    open();
    return true;
}

ContextId try_close_current_context() {
    const ContextId id = opened_context_id;
    if (!id.is_null()) ContextId{id}.close();
    return id;
}

ContextId get_current_context() {
    if (opened_context_id.is_null()) context_error(5);
    return opened_context_id;
}

void ContextId::destroy() const {
    find_context_or(*this, 4);
    // A destroyed context must not stay in the shown list, where the next frame would
    // open it.
    if (is_context_shown(*this)) hide_context(*this);
    open();
    clear();
    close();
    Rml::ElementDocument* owned_document = nullptr;
    {
        StoreLock lock(context_store.mutex);
        ContextData* data = context_store.contexts.find(key);
        if (data == nullptr) return;
        auto entry = context_store.documents.find(data->document);
        if (entry != context_store.documents.end() && entry->second == *this) {
            owned_document = data->document;
            context_store.documents.erase(entry);
            documents_changed();
        }
        context_store.contexts.erase(key);
    }
    // Only the context that owns its document closes it: another context created over
    // the same document keeps using it.
    if (owned_document != nullptr) {
        std::lock_guard ui_lock(ui_state_mutex);
        owned_document->Close();
    }
}

void ContextId::clear() const {
    if (opened_context_id.is_null()) context_error(14);
    if (!(opened_context_id == *this)) context_error(15);
    clear_open_context(*this, opened_context_data);
}

void destroy_all_contexts() {
    try_close_current_context();
    hide_all_contexts();
    std::vector<std::pair<uint32_t, ContextData*>> live;
    {
        StoreLock lock(context_store.mutex);
        for (uint32_t key : context_store.contexts.live_keys())
            live.emplace_back(key, context_store.contexts.find(key));
    }
    // Each context's own lock is taken without the store lock held (the UI's lock order is
    // a context's lock, then the store's); nothing creates or destroys contexts meanwhile.
    for (const auto& [key, data] : live) {
        std::lock_guard context_lock(data->mutex);
        opened_context_id = ContextId{key};
        opened_context_data = data;
        clear_open_context(ContextId{key}, data);
        opened_context_id = ContextId::null();
        opened_context_data = nullptr;
    }
    StoreLock lock(context_store.mutex);
    context_store.contexts.clear();
    context_store.documents.clear();
    documents_changed();
}

Rml::ElementDocument* ContextId::get_document() const {
    StoreLock lock(context_store.mutex);
    return find_context_or(*this, 17)->document;
}

Document* ContextId::get_root_element() const {
    StoreLock lock(context_store.mutex);
    return &find_context_or(*this, 17)->root;
}

Element* ContextId::get_last_focused_element() const {
    StoreLock lock(context_store.mutex);
    return get_root_element()->get_last_focused();
}

Element* ContextId::get_autofocus_element() const {
    StoreLock lock(context_store.mutex);
    return find_context_or(*this, 18)->autofocus_element;
}

void ContextId::set_autofocus_element(Element* element) const {
    StoreLock lock(context_store.mutex);
    find_context_or(*this, 19)->autofocus_element = element;
}

bool ContextId::captures_input() const {
    StoreLock lock(context_store.mutex);
    const ContextData* data = context_store.contexts.find(key);
    return data != nullptr && data->captures_input;
}

bool ContextId::captures_mouse() const {
    StoreLock lock(context_store.mutex);
    const ContextData* data = context_store.contexts.find(key);
    return data != nullptr && data->captures_mouse;
}

void ContextId::set_captures_input(bool captures) const {
    StoreLock lock(context_store.mutex);
    if (ContextData* data = context_store.contexts.find(key)) data->captures_input = captures;
}

void ContextId::set_captures_mouse(bool captures) const {
    StoreLock lock(context_store.mutex);
    if (ContextData* data = context_store.contexts.find(key)) data->captures_mouse = captures;
}

ContextId get_context_from_document(Rml::ElementDocument* document) {
    // Every listener of every event asks for the same document: the last answer stands while
    // the document map is unchanged.
    DocumentLookup& last = last_document_lookup;
    if (last.document == document &&
        last.generation == context_store.documents_generation.load(std::memory_order_acquire))
        return last.context;
    StoreLock lock(context_store.mutex);
    auto entry = context_store.documents.find(document);
    const ContextId context = entry == context_store.documents.end() ? ContextId::null() : entry->second;
    last =
        DocumentLookup{context_store.documents_generation.load(std::memory_order_relaxed), document, context};
    return context;
}

} // namespace tavrinui
