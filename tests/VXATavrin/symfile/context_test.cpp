/*
 * Checks the bookkeeping of a Context: the lists it keeps in order and the maps that find entries
 * of those lists by name. The tests add dependencies, events, imports or callbacks and compare the
 * position each one got in its list with what the maps or out parameters report. The last test
 * fills a Context and moves it twice, by construction and by assignment, and checks after each
 * move that the source is back in its default state.
 */
#include <gtest/gtest.h>

#include "VXATavrin/context.hpp"

using namespace VXATavrin;

namespace {

Context with_dependencies(std::initializer_list<const char*> ids) {
    Context ctx;
    for (const char* id : ids) {
        ctx.add_dependency(id);
    }
    return ctx;
}

} // namespace

TEST(Context, DependenciesKeepNamesIndicesAndPerDependencyMapsInStep) {
    // The second "*" adds nothing, so three names remain at indices 0 to 2, in order of first
    // appearance.
    Context ctx = with_dependencies({".", "*", "other", "*"});
    ASSERT_EQ(ctx.dependencies, (std::vector<std::string>{".", "*", "other"}));
    ASSERT_EQ(ctx.dependency_indices_by_name.size(), 3u);
    for (size_t i = 0; i < ctx.dependencies.size(); i++) {
        EXPECT_EQ(ctx.dependency_indices_by_name.at(ctx.dependencies[i]), i);
    }
    // Both lists of maps are indexed by dependency, so each needs an entry per dependency even
    // before an event or import exists.
    EXPECT_EQ(ctx.dependency_event_indices.size(), 3u);
    EXPECT_EQ(ctx.dependency_import_indices.size(), 3u);
}

TEST(Context, DependencyEventsAreSharedByNameWithinOneDependency) {
    Context ctx = with_dependencies({"a", "b"});
    // No call here can yield 99, so a result of 0 or 1 proves that the call wrote it.
    size_t first = 99, again = 99, other_dep = 99;
    ASSERT_TRUE(ctx.add_dependency_event("on_frame", 0, first));
    ASSERT_TRUE(ctx.add_dependency_event("on_frame", 0, again));
    ASSERT_TRUE(ctx.add_dependency_event("on_frame", 1, other_dep));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(other_dep, 1u);
    ASSERT_EQ(ctx.dependency_event_refs.size(), 2u);
    EXPECT_EQ(ctx.dependency_event_refs[1].dependency_index, 1u);
    EXPECT_EQ(ctx.dependency_event_refs[1].event_name, "on_frame");

    size_t untouched = 77;
    // Index 2 is one past the last of the two dependencies. The refused call must leave both the
    // out parameter and the list alone.
    EXPECT_FALSE(ctx.add_dependency_event("on_frame", 2, untouched));
    EXPECT_EQ(untouched, 77u);
    EXPECT_EQ(ctx.dependency_event_refs.size(), 2u);
}

TEST(Context, ReimportingANameAppendsAndTheMapFollowsTheNewest) {
    Context ctx = with_dependencies({"*", "lib"});
    ctx.add_import_symbol("draw", 1);
    ctx.add_import_symbol("draw", 0);
    ctx.add_import_symbol("draw", 1);
    ASSERT_EQ(ctx.imports.size(), 3u);
    // The three imports sit at 0, 1 and 2. For dependency 1 the map entry moves from 0 to 2, while
    // dependency 0 keeps 1.
    EXPECT_EQ(ctx.dependency_import_indices[1].at("draw"), 2u);
    EXPECT_EQ(ctx.dependency_import_indices[0].at("draw"), 1u);
    const ImportSymbol& import = ctx.imports[2];
    EXPECT_EQ(import.section_index, import_section_index);
    EXPECT_EQ(import.section_offset, 0u);
    EXPECT_TRUE(import.is_function);
    EXPECT_EQ(import.dependency_index, 1u);
}

TEST(Context, DeclaredEventsAreFoundByNameAsEventSymbols) {
    Context ctx;
    ctx.add_declared_event("started");
    ctx.add_declared_event("stopped");
    const SymbolReference& ref = ctx.symbols_by_name.at("stopped");
    EXPECT_EQ(ref.section_index, event_section_index);
    EXPECT_EQ(ref.symbol_index, 1u);
    EXPECT_EQ(ctx.declared_events[1].name, "stopped");
    EXPECT_EQ(ctx.declared_events[1].section_index, event_section_index);

    ctx.add_event_callback(3, 4);
    // The first argument is the dependency event, the second the function. Neither exists in this
    // Context, so the indices are stored unchecked.
    ASSERT_EQ(ctx.event_callbacks.size(), 1u);
    EXPECT_EQ(ctx.event_callbacks[0].function_index, 4u);
    EXPECT_EQ(ctx.event_callbacks[0].dependency_event_index, 3u);

    HookDefinition& hook = ctx.add_hook_definition();
    EXPECT_EQ(hook, HookDefinition{});
    hook.flags = 1;
    EXPECT_EQ(ctx.hook_definitions.back().flags, 1u);
}

TEST(Context, MovingLeavesTheSourceFreshlyConstructed) {
    Context src = with_dependencies({"*"});
    src.sections.emplace_back();
    src.functions.emplace_back();
    src.vram_function_indices[0x80000000].push_back(0);
    src.code_bytes.assign(16, 1);
    src.add_import_symbol("f", 0);
    src.add_declared_event("e");
    // These four flags get the opposite of their defaults, otherwise a move that forgot to reset
    // them would go unnoticed.
    src.skip_call_offset_check = false;
    src.call_through_lookup_only = true;
    src.original_sections_relocatable = true;
    src.emit_trace_entries = true;

    auto expect_fresh = [](const Context& c) {
        EXPECT_TRUE(c.sections.empty());
        EXPECT_TRUE(c.functions.empty());
        EXPECT_TRUE(c.vram_function_indices.empty());
        EXPECT_TRUE(c.code_bytes.empty());
        EXPECT_TRUE(c.dependencies.empty());
        EXPECT_TRUE(c.dependency_indices_by_name.empty());
        EXPECT_TRUE(c.dependency_import_indices.empty());
        EXPECT_TRUE(c.imports.empty());
        EXPECT_TRUE(c.declared_events.empty());
        EXPECT_TRUE(c.symbols_by_name.empty());
        EXPECT_TRUE(c.skip_call_offset_check);
        EXPECT_FALSE(c.call_through_lookup_only);
        EXPECT_FALSE(c.original_sections_relocatable);
        EXPECT_FALSE(c.emit_trace_entries);
    };

    Context moved(std::move(src));
    // Reading src after the move is valid here because Context promises more than the usual
    // unspecified state: a moved-from object equals a new one.
    expect_fresh(src);
    EXPECT_EQ(moved.imports.size(), 1u);
    EXPECT_FALSE(moved.skip_call_offset_check);

    // The target starts with a dependency of its own, which the assignment must replace and not
    // merge.
    Context target = with_dependencies({"old"});
    target = std::move(moved);
    expect_fresh(moved);
    EXPECT_EQ(target.dependencies, std::vector<std::string>{"*"});
    EXPECT_EQ(target.code_bytes.size(), 16u);
    EXPECT_TRUE(target.emit_trace_entries);
}
