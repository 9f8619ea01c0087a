/*
 * Moves whole contexts by swapping them with empty ones, and appends dependencies, imports,
 * events, callbacks and hooks to the tables of a context. Each add function takes the new entry's
 * index from the table's size before appending, so indices are positions in order of addition and
 * stay valid as long as nothing is removed. Dependencies come first, since imports and dependency
 * events are filed under a dependency's index.
 */
#include "VXATavrin/context.hpp"

#include <utility>

namespace VXATavrin {

// Starts from a default context and swaps, so the moved-from object ends up as a default one and
// can be filled again.
Context::Context(Context&& other) noexcept : Context() {
    swap(other);
}

Context& Context::operator=(Context&& other) noexcept {
    if (this != &other) {
        // The old contents swap into `taken` and are destroyed with it on leaving the block, while
        // `other` is left as a default context.
        Context taken(std::move(other));
        swap(taken);
    }
    return *this;
}

// Both moves rest on this list: a member of Context not named here would stay behind in the source
// when a context is moved.
void Context::swap(Context& other) noexcept {
    using std::swap;
    swap(original_sections, other.original_sections);
    swap(original_symbols, other.original_symbols);
    swap(symbols_by_name, other.symbols_by_name);
    swap(original_sections_relocatable, other.original_sections_relocatable);
    swap(sections, other.sections);
    swap(functions, other.functions);
    swap(section_function_indices, other.section_function_indices);
    swap(vram_function_indices, other.vram_function_indices);
    swap(section_redirects, other.section_redirects);
    swap(code_bytes, other.code_bytes);
    swap(skip_call_offset_check, other.skip_call_offset_check);
    swap(call_through_lookup_only, other.call_through_lookup_only);
    swap(dependencies, other.dependencies);
    swap(dependency_indices_by_name, other.dependency_indices_by_name);
    swap(imports, other.imports);
    swap(dependency_event_refs, other.dependency_event_refs);
    swap(dependency_event_indices, other.dependency_event_indices);
    swap(dependency_import_indices, other.dependency_import_indices);
    swap(replacement_definitions, other.replacement_definitions);
    swap(export_function_indices, other.export_function_indices);
    swap(event_callbacks, other.event_callbacks);
    swap(declared_events, other.declared_events);
    swap(hook_definitions, other.hook_definitions);
    swap(emit_trace_entries, other.emit_trace_entries);
}

// A known id returns its existing index and adds nothing: adding "a", "b", "a" to an empty context
// returns 0, 1, 0. The two per-dependency maps grow together with `dependencies`, so one index
// serves all three.
size_t Context::add_dependency(const std::string& id) {
    auto [it, inserted] = dependency_indices_by_name.try_emplace(id, dependencies.size());
    if (inserted) {
        dependencies.push_back(id);
        dependency_event_indices.emplace_back();
        dependency_import_indices.emplace_back();
    }
    return it->second;
}

// The dependency index is not checked here, so the caller must pass one of an existing dependency.
// A repeated name adds a second import, and the lookup then gives the newer one.
void Context::add_import_symbol(const std::string& name, size_t dependency_index) {
    dependency_import_indices[dependency_index][name] = imports.size();
    imports.push_back(ImportSymbol{name, import_section_index, 0, true, dependency_index});
}

// Returns false for an unknown dependency and leaves event_index untouched. Names are unique
// within one dependency, but the index counts across all of them, because it is a position in
// dependency_event_refs.
bool Context::add_dependency_event(const std::string& name, size_t dependency_index, size_t& event_index) {
    if (dependency_index >= dependency_indices_by_name.size() ||
        dependency_index >= dependency_event_indices.size()) {
        return false;
    }
    auto& by_name = dependency_event_indices[dependency_index];
    auto [it, inserted] = by_name.try_emplace(name, dependency_event_refs.size());
    if (inserted) {
        dependency_event_refs.push_back(DependencyEventRef{dependency_index, name});
    }
    event_index = it->second;
    return true;
}

// Neither index is checked here, and the result is true in every case. The parameters come in the
// opposite order to the fields of EventCallback.
bool Context::add_event_callback(size_t dependency_event_index, size_t function_index) {
    event_callbacks.push_back(EventCallback{function_index, dependency_event_index});
    return true;
}

void Context::add_declared_event(const std::string& name) {
    // Must run before the append, while the size is still the new event's index. A repeated name
    // now points at the newer event.
    symbols_by_name[name] = SymbolReference{event_section_index, declared_events.size()};
    declared_events.push_back(EventSymbol{name, event_section_index, 0, true});
}

// The reference is good only until a later addition makes the vector reallocate.
HookDefinition& Context::add_hook_definition() {
    return hook_definitions.emplace_back();
}

} // namespace VXATavrin
