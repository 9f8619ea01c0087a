#pragma once
// UI contexts: one document-library document with everything the UI built inside it.
// Every screen of the program and every mod's UI is a context. A static store owns all
// of them; a thread works inside at most one context at a time, its open context, which
// it holds from `open` to `close`. Misuse of this interface is fatal (`context_error`).
//
// Lock order: the UI state mutex, then a context's own mutex, then the store mutex.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "tavrinui/document.hpp"
#include "tavrinui/element.hpp"
#include "tavrinui/resource_key_set.hpp"
#include "tavrinui/slot_map.hpp"
#include "tavrinui/ui_keys.hpp"

namespace Rml {
class ElementDocument;
class StyleSheetContainer;
} // namespace Rml

namespace tavrinui {

struct ContextData {
    ContextData(ResourceId root_key, Rml::ElementDocument* document);
    ~ContextData();
    ContextData(const ContextData&) = delete;
    ContextData& operator=(const ContextData&) = delete;

    std::mutex mutex;
    SlotMap<std::unique_ptr<Style>> resources;
    Rml::ElementDocument* document;
    Document root;
    Element* autofocus_element = nullptr;
    std::vector<Element*> root_children;
    ResourceKeySet pending_updates;
    // The storage of the set the last frame's updates were delivered from, reused by the next.
    ResourceKeySet delivered_updates;
    std::vector<QueuedText> queued_texts;
    bool captures_input = true;
    bool captures_mouse = true;
};

struct ContextStore {
    std::recursive_mutex mutex;
    SlotMap<ContextData> contexts;
    std::unordered_map<Rml::ElementDocument*, ContextId> documents;
    // Raised, under the mutex, after every change of `documents`: a document's context found
    // under one value holds for as long as the value stays.
    std::atomic<uint64_t> documents_generation{1};
    std::shared_ptr<Rml::StyleSheetContainer> base_style_sheet;
};

extern ContextStore context_store;
// Constant-initialised, so that every use reaches the variable directly (no
// thread-local wrapper call).
extern constinit thread_local ContextId opened_context_id;
extern constinit thread_local ContextData* opened_context_data;

// The stand-in document of contexts created without one (built on first use).
Rml::ElementDocument* dummy_document();

// A new hidden context over an empty "body" document of the UI's document context,
// whose relative URLs resolve against the assets folder. Error 0 when this thread has
// a context open.
ContextId create_context();
// A context over the document (null: the dummy document, and no document-map entry).
ContextId create_context(Rml::ElementDocument* document);
// A context over an RML file loaded into the UI's document context.
ContextId create_context(const std::filesystem::path& path);

// Closes this thread's open context, if any, and returns its key (-1 when none).
ContextId try_close_current_context();
// This thread's open context (error 5 when none).
ContextId get_current_context();
// The context owning a document, -1 when none.
ContextId get_context_from_document(Rml::ElementDocument* document);
// Empties and destroys every context (the UI deinit hook).
void destroy_all_contexts();

// Shows "Fatal error in mod - <message>." and ends the process with status 1.
[[noreturn]] void context_error(int index);
// The message of an error index ("Unknown UI context error" above 20).
const char* context_error_message(int index);

template <class T, class... Args> T* ContextId::create_element(Args&&... args) const {
    const ResourceId resource = create_resource_id(true);
    auto element = std::make_unique<T>(resource, std::forward<Args>(args)...);
    T* raw = element.get();
    add_resource(resource, std::move(element));
    return raw;
}

} // namespace tavrinui
