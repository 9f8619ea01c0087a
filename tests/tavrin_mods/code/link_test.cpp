// Linking code mods built from C into the fixture game: replacements through the game's
// own entry, imports from the runtime and between mods, events, optional dependencies that
// are absent, conflicts. Each scenario runs with the mod translated live and with its
// ahead-of-time library beside an ".offline.vtm" package.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "VXATavrin/live_generator.hpp"
#include "child_process.hpp"
#include "fixture_game.h"
#include "tavrin/guest_memory.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/mods/function_patch.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/mod_events.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/overlays.hpp"

#ifndef FIXTURE_DIR
#define FIXTURE_DIR "" // no fixture mods without the MIPS cross compiler
#endif

namespace fs = std::filesystem;
using namespace tavrin::mods;
using namespace tavrin::mods::testing;

namespace {

constexpr uint32_t load_address = 0x81000000;

// v0 = a0 + 1000
void test_offset(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<int32_t>(ctx->r4) + 1000);
}
// v0 = a0 * 2 + 1000 * the calling mod's index
void test_double(uint8_t*, tavrin_context* ctx, size_t mod_index) {
    // For a0 = 4 and mod index 1 this gives 8 + 1000 = 1008. The extra argument isn't part of the
    // usual function signature, so linking needs a stub that supplies it.
    ctx->r2 = static_cast<gpr>(static_cast<int32_t>(ctx->r4) * 2 + 1000 * static_cast<int32_t>(mod_index));
}

// The defaults mean success. On failure, step tells how far the load got: open, place, handle or
// link. detail stays empty when placing fails, and id when a mod wasn't opened.
struct StepResult {
    std::string id;
    CodeModLoadError error = CodeModLoadError::Good;
    std::string detail;
    std::string step;
};

// Places, makes code handles for and links the mods in order, as a load does; the first
// failing step ends it.
StepResult load_code_mods(ModContext& context, uint8_t* rdram, const std::vector<std::string>& ids,
                          const BasePatchedFunctions& base_patched = {}) {
    std::vector<size_t> indices;
    // Collects the context's index for each id in the order asked for. An id without a mod leaves
    // fewer indices than ids, which ends the load before anything is placed.
    for (const std::string& id : ids) {
        for (size_t i = 0; i < context.mod_count(); ++i) {
            if (context.get_mod_id(i) == id) indices.push_back(i);
        }
    }
    if (indices.size() != ids.size()) return {"", CodeModLoadError::InternalError, "mod not opened", "open"};
    // Mod events are numbered after the runtime's own. Placing a mod raises the count by its
    // events, so the count read just before is that mod's base index, kept for the handle step.
    context.set_num_events(tavrin::num_base_events());
    for (size_t index : indices)
        context.select_mod_for_load(index);
    std::vector<uint32_t> base_events;
    uint32_t address = load_address;
    for (size_t index : indices) {
        base_events.push_back(static_cast<uint32_t>(context.get_num_events()));
        uint32_t size = 0;
        const CodeModLoadError error =
            context.load_mod_symbols(rdram, {}, context.mod_at(index), address, true, size);
        if (error != CodeModLoadError::Good) return {context.get_mod_id(index), error, "", "place"};
        address += size;
    }
    // The totals are final only when all mods are placed, and they are set before any handle is
    // made.
    set_event_count(context.get_num_events());
    set_hook_slot_count(context.get_hook_slot_indices().size());
    // All handles are made before the first mod is linked, because an import may lead to a
    // function of another mod, and that comes from the other mod's handle.
    for (size_t n = 0; n < indices.size(); ++n) {
        std::string detail;
        const CodeModLoadError error =
            context.create_mod_code_handle(context.mod_at(indices[n]), base_events[n], detail);
        if (error != CodeModLoadError::Good) return {ids[n], error, detail, "handle"};
    }
    // When one mod fails to link, those linked before it stay active until unload_mods.
    for (size_t n = 0; n < indices.size(); ++n) {
        std::string detail;
        const CodeModLoadError error =
            context.link_mod_code(context.mod_at(indices[n]), indices[n], base_patched, detail);
        if (error != CodeModLoadError::Good) return {ids[n], error, detail, "link"};
    }
    return {};
}

enum class CodePath { Live, Offline };

class ModLink : public ::testing::TestWithParam<CodePath> {
protected:
    void SetUp() override {
        if (std::string(FIXTURE_DIR).empty()) GTEST_SKIP() << "the MIPS cross compiler is not installed";
        ASSERT_TRUE(memory);
        set_up_game(true);
        tavrin::reset_context(ctx);
        ctx.r29 = tavrin::guest_vram_register(0x10000);
        // The host function behind add_op. A replacement overwrites its entry and leaves the
        // pointer valid, so calling it later shows whether the game reaches the mod or the
        // original.
        host_add = tavrin::get_function_by_section_rom_vram(FIXTURE_ROM_MAIN, FIXTURE_ADD_OP);
        ASSERT_NE(host_add, nullptr);
    }
    // gtest runs this even when SetUp skipped, so there may be no mod to unload. Mods go first,
    // while the game functions they changed are still registered.
    void TearDown() override {
        app.context().unload_mods();
        tavrin::reset_section_registries();
    }
    // Empties the registries first, so a test can call it again for a game with other exports.
    // Without exports, test_offset and test_double can't be resolved.
    void set_up_game(bool exports) {
        tavrin::reset_section_registries();
        tavrin::register_overlays(fixture_game_sections, fixture_game_overlays);
        tavrin::init_overlays();
        tavrin::load_overlays(FIXTURE_ROM_MAIN, FIXTURE_VRAM_MAIN, FIXTURE_SIZE_MAIN);
        if (exports) {
            tavrin::register_base_export("test_offset", test_offset);
            tavrin::register_base_export_with_mod("test_double", test_double);
        }
    }

    // The fixture mod `fixture` under the id, in the parameter's form.
    void add_mod(const std::string& id, const std::string& fixture, nlohmann::json m = {}) {
        if (m.is_null()) m = manifest(id);
        const fs::path dir = fs::path(FIXTURE_DIR) / ("mods_" + fixture);
        const ModFiles files = {{"mod_syms.bin", read_bytes(dir / "mod_syms.bin")},
                                {"mod_binary.bin", read_bytes(dir / "mod_binary.bin")}};
        if (GetParam() == CodePath::Live) {
            write_mod_folder(app.mods / id, m, files);
        } else {
            // The library goes beside the package under the matching name, id + ".offline.so",
            // where the handle step looks for it.
            write_mod_package(app.mods / (id + ".offline.vtm"), m, files);
            fs::copy_file(fs::path(FIXTURE_DIR) / ("mods_" + fixture + ".offline.so"),
                          app.mods / (id + ".offline.so"));
        }
    }
    StepResult load(const std::vector<std::string>& ids, const BasePatchedFunctions& base_patched = {}) {
        app.scan();
        return load_code_mods(app.context(), memory.get(), ids, base_patched);
    }
    // Gives the mod's position in the context, which test_double also receives. It need not be the
    // position in the load order.
    size_t index_of(const std::string& id) {
        for (size_t i = 0; i < app.context().mod_count(); ++i) {
            if (app.context().get_mod_id(i) == id) return i;
        }
        return SIZE_MAX;
    }
    tavrin_func_t* export_of(const std::string& id, const std::string& name) {
        tavrin_func_t* function = nullptr;
        EXPECT_TRUE(app.context().get_mod(index_of(id)).get_export_function(name, function)) << name;
        return function;
    }
    // Arguments are sign-extended from 32 bits, as MIPS registers hold them, and v0 comes back
    // signed so that it compares with plain integers.
    int64_t call(tavrin_func_t* function, uint32_t a0 = 0, uint32_t a1 = 0) {
        ctx.r4 = static_cast<gpr>(static_cast<int32_t>(a0));
        ctx.r5 = static_cast<gpr>(static_cast<int32_t>(a1));
        function(memory.get(), &ctx);
        return static_cast<int64_t>(ctx.r2);
    }

    tavrin::GuestMemory memory;
    tavrin_context ctx;
    TestApp app;
    tavrin_func_t* host_add = nullptr;
};

// gtest appends this to the test's name, so it must be unique per value and use only letters,
// digits and underscores.
std::string path_name(const ::testing::TestParamInfo<CodePath>& info) {
    return info.param == CodePath::Live ? "Live" : "Offline";
}

} // namespace

TEST_P(ModLink, ReplacementRunsThroughTheGamesEntryUntilRestored) {
    add_mod("replacer", "replace_add");
    const StepResult result = load({"replacer"});
    ASSERT_EQ(result.error, CodeModLoadError::Good) << result.step << " " << result.detail;

    // The replacement multiplies and adds 1000 through test_offset, giving 1042 where the original
    // gives 13. The host pointer, the lookup by address and the mod's export must all reach it.
    EXPECT_EQ(call(host_add, 6, 7), 42 + 1000);
    EXPECT_EQ(call(get_function(FIXTURE_ADD_OP), 6, 7), 42 + 1000);
    EXPECT_EQ(call(export_of("replacer", "mod_add"), 6, 7), 42 + 1000);
    const auto& replaced = app.context().get_replaced_functions();
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced.begin()->first, host_add);
    EXPECT_EQ(replaced.begin()->second.mod_id, "replacer");

    // The saved 16 bytes written back give the original function again.
    app.context().unload_mods();
    EXPECT_TRUE(app.context().get_replaced_functions().empty());
    EXPECT_EQ(call(host_add, 6, 7), 13);
    EXPECT_EQ(call(get_function(FIXTURE_ADD_OP), 6, 7), 13);
}

TEST_P(ModLink, EventsReachTheModsCallbacks) {
    add_mod("events", "events_mod");
    const StepResult result = load({"events"});
    ASSERT_EQ(result.error, CodeModLoadError::Good) << result.step << " " << result.detail;
    tavrin_func_t* fire = export_of("events", "fire");
    EXPECT_EQ(call(fire, 5), 5);
    // The result includes the first call's 5, so the total built up by the callback survives
    // between calls.
    EXPECT_EQ(call(fire, 2), 7);
    // No other mod adds events, so this one gets the number directly after the runtime's own; 99
    // would mean that nothing was written.
    size_t event = 99;
    EXPECT_TRUE(app.context().get_mod(index_of("events")).get_global_event_index("tick", event));
    EXPECT_EQ(event, tavrin::num_base_events());
}

TEST_P(ModLink, ImportsOfTwoModsReachTheirOwnTargets) {
    add_mod("replacer", "replace_add");
    add_mod("doubler", "import_other");
    const StepResult result = load({"replacer", "doubler"});
    ASSERT_EQ(result.error, CodeModLoadError::Good) << result.step << " " << result.detail;
    // test_double takes the importing mod's index, passed by a stub.
    const int64_t doubler = static_cast<int64_t>(index_of("doubler"));
    // test_double gives 8 + 1000 * index and the mod's own code adds 1. The replacement checked
    // next still adds its 1000 through test_offset, so the two mods' imports aren't mixed up.
    EXPECT_EQ(call(export_of("doubler", "call_double"), 4), 8 + 1000 * doubler + 1);
    EXPECT_EQ(call(host_add, 2, 3), 6 + 1000);
    // Import placeholders have no code: none of them is in the function lookup.
    for (uint32_t address = 0x8F000000; address < 0x8F000010; address += 4)
        EXPECT_EQ(tavrin::find_loaded_function(address), nullptr) << std::hex << address;
}

TEST_P(ModLink, TheFirstReplacementWins) {
    add_mod("first", "replace_add");
    add_mod("second", "replace_add");
    // Both mods replace add_op. Their handles are made without trouble; linking the second one
    // fails, and the detail names the mod that already holds the function.
    const StepResult result = load({"first", "second"});
    EXPECT_EQ(result.id, "second");
    EXPECT_EQ(result.error, CodeModLoadError::ModConflict);
    EXPECT_EQ(result.detail, "first");
    EXPECT_EQ(call(host_add, 6, 7), 1042);
    app.context().unload_mods();
    EXPECT_EQ(call(host_add, 6, 7), 13);
}

TEST_P(ModLink, BasePatchedFunctionsAreRefused) {
    add_mod("replacer", "replace_add");
    // The table, keyed by host function, marks add_op as already patched by the base program.
    // Linking refuses the mod and leaves the entry alone, so the call still gives 13.
    const StepResult result = load({"replacer"}, {{host_add, {0, 0}}});
    EXPECT_EQ(result.error, CodeModLoadError::BaseTavrinConflict);
    EXPECT_EQ(result.detail, "section: 0x1000 func: 0x80100000");
    EXPECT_EQ(call(host_add, 6, 7), 13);
}

TEST_P(ModLink, UnresolvedImportsAndStubFailures) {
    // Registers the game again without exports. The detail has the form dependency:function, with
    // * for the runtime.
    set_up_game(false);
    add_mod("replacer", "replace_add");
    StepResult result = load({"replacer"});
    EXPECT_EQ(result.error, CodeModLoadError::InvalidImport);
    EXPECT_EQ(result.detail, "*:test_offset");
    app.context().unload_mods();

    set_up_game(true);
    add_mod("doubler", "import_other");
    // The steps are done by hand to arm the allocation failure between handle and link. Live
    // translation allocates code too, so arming it earlier would fail the handle instead of the
    // stub.
    app.scan();
    const size_t index = index_of("doubler");
    app.context().set_num_events(0);
    uint32_t size = 0;
    ASSERT_EQ(app.context().load_mod_symbols(memory.get(), {}, app.context().mod_at(index), load_address,
                                             true, size),
              CodeModLoadError::Good);
    std::string detail;
    ASSERT_EQ(app.context().create_mod_code_handle(app.context().mod_at(index), 0, detail),
              CodeModLoadError::Good);
    VXATavrin::fail_next_code_allocations(1);
    EXPECT_EQ(app.context().link_mod_code(app.context().mod_at(index), index, {}, detail),
              CodeModLoadError::InternalError);
    EXPECT_EQ(detail, "Failed to create a stub for import test_double");
}

TEST_P(ModLink, AbsentOptionalDependency) {
    nlohmann::json optional = manifest("optional");
    optional["optional_dependencies"] = {"absent_mod:1.0.0"};
    // Both mods use the same fixture and name the same absent mod; only the manifest key differs,
    // so the outcome depends on whether the dependency is optional.
    add_mod("optional", "optional_dep", optional);
    nlohmann::json required = manifest("required");
    required["dependencies"] = {"absent_mod:1.0.0"};
    add_mod("required", "optional_dep", required);

    // Loads: the callback on the absent mod's event is dropped, its import gets a stub.
    StepResult result = load({"optional"});
    ASSERT_EQ(result.error, CodeModLoadError::Good) << result.step << " " << result.detail;
    app.context().unload_mods();
    result = load({"required"});
    EXPECT_EQ(result.error, CodeModLoadError::InternalError);
    EXPECT_EQ(result.detail, "Failed to find callback dependency while loading code: absent_mod");
    app.context().unload_mods();

    // Calling the import ends the program naming the mod, the function and the dependency
    // (the handler asks the program's mod context).
    const auto child = tavrin::testing::run_in_child([&] {
        ModContext& global = mod_context();
        global.add_mod_game_id("fixture");
        global.open_mods_in_folder(app.mods);
        // Exit codes 3, 4 and 5 mark a failed load, a missing export and a call that returned. The
        // fatal error gives 1, so another code tells where the child stopped.
        if (load_code_mods(global, memory.get(), {"optional"}).error != CodeModLoadError::Good) std::_Exit(3);
        tavrin_func_t* call_absent = nullptr;
        for (size_t i = 0; i < global.mod_count(); ++i) {
            if (global.get_mod_id(i) == "optional")
                global.get_mod(i).get_export_function("call_absent", call_absent);
        }
        if (call_absent == nullptr) std::_Exit(4);
        call(call_absent, 1);
        std::_Exit(5);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 1);
    EXPECT_NE(
        child.err.find("Fatal error in mod \"optional\": Called function \"absent_fn\" in unmet optional "
                       "dependency \"absent_mod\".\n"),
        std::string::npos)
        << child.err;
}

INSTANTIATE_TEST_SUITE_P(CodePaths, ModLink, ::testing::Values(CodePath::Live, CodePath::Offline), path_name);

namespace {

uint32_t stored(uint32_t instruction) {
    return __builtin_bswap32(instruction);
}

// One function (jr ra; nop) in one section at 0x81000000.
VXATavrin::Context one_function_context() {
    VXATavrin::Context ctx;
    VXATavrin::Section s;
    s.vram = 0x81000000;
    s.size = 8;
    s.relocatable = true;
    ctx.sections.push_back(s);
    VXATavrin::Function f;
    f.vram = s.vram;
    // Must agree with code_bytes below: the swapped 0x03E00008 lies in memory as 03 E0 00 08, and
    // the nop is zero in either order.
    f.words = {stored(0x03E00008), 0};
    ctx.functions.push_back(f);
    ctx.section_function_indices = {{0}};
    ctx.code_bytes = {0x03, 0xE0, 0x00, 0x08, 0, 0, 0, 0};
    return ctx;
}

// These mods are built in memory, so the tests run without the cross compiler. They are written as
// folders and translated live; no guest code is called, so no register context is needed.
class ModLinkDetails : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory);
        tavrin::reset_section_registries();
        tavrin::register_overlays(fixture_game_sections, fixture_game_overlays);
        tavrin::init_overlays();
        tavrin::load_overlays(FIXTURE_ROM_MAIN, FIXTURE_VRAM_MAIN, FIXTURE_SIZE_MAIN);
    }
    void TearDown() override {
        app.context().unload_mods();
        tavrin::reset_section_registries();
    }
    StepResult load(const std::string& id, const VXATavrin::Context& symbols) {
        write_mod_folder(app.mods / id, manifest(id), code_mod_files(symbols));
        app.scan();
        return load_code_mods(app.context(), memory.get(), {id});
    }
    tavrin::GuestMemory memory;
    TestApp app;
};

} // namespace

TEST_F(ModLinkDetails, ReplacementOfAMissingFunction) {
    VXATavrin::Context symbols = one_function_context();
    // Function 0 is to replace a function at 0x12AB0, which the section at ROM address 0x1000
    // doesn't have. The detail pads the function address to eight digits but not the section's.
    symbols.replacement_definitions.push_back({0, 0x1000, 0x12AB0, 0});
    const StepResult result = load("missing", symbols);
    EXPECT_EQ(result.error, CodeModLoadError::InvalidFunctionReplacement);
    EXPECT_EQ(result.detail, "section: 0x1000 func: 0x00012ab0");
}

TEST_F(ModLinkDetails, CallbackOnAnAbsentRuntimeEvent) {
    VXATavrin::Context symbols = one_function_context();
    // The dependency has to come first: the event refers to it by index 0, and the callback then
    // ties function 0 to the event's index.
    symbols.add_dependency("*");
    size_t event = 0;
    ASSERT_TRUE(symbols.add_dependency_event("no_such_event", 0, event));
    ASSERT_TRUE(symbols.add_event_callback(event, 0));
    // A missing runtime event is an error, unlike the event of an absent optional mod, whose
    // callback is dropped.
    const StepResult result = load("listener", symbols);
    EXPECT_EQ(result.error, CodeModLoadError::InvalidCallbackEvent);
    EXPECT_EQ(result.detail, "*:no_such_event");
}

TEST_F(ModLinkDetails, ReplacementsBeforeAFailingOneStayRecorded) {
    VXATavrin::Context symbols = one_function_context();
    // Replacements are applied in the order listed, so mul_op is patched before the second entry
    // fails. Its record must be kept for unload_mods to put the original bytes back.
    symbols.replacement_definitions.push_back({0, FIXTURE_ROM_MAIN, FIXTURE_MUL_OP, 0});
    symbols.replacement_definitions.push_back({0, 0x1000, 0x12AB0, 0});
    EXPECT_EQ(load("partial", symbols).error, CodeModLoadError::InvalidFunctionReplacement);
    tavrin_func_t* mul = tavrin::get_function_by_section_rom_vram(FIXTURE_ROM_MAIN, FIXTURE_MUL_OP);
    ASSERT_EQ(app.context().get_replaced_functions().size(), 1u);
    EXPECT_EQ(app.context().get_replaced_functions().count(mul), 1u);
    uint8_t entry[2];
    std::memcpy(entry, reinterpret_cast<const void*>(mul), 2);
    // 0x48 0xB8 begins the x86-64 instruction that loads a 64-bit constant into rax, so mul_op's
    // entry was overwritten. The check fits that processor alone.
    EXPECT_EQ(entry[0], 0x48);
    EXPECT_EQ(entry[1], 0xB8);
}
