// Reading a code mod's symbols and placing its sections in guest memory: the order of the
// checks, the layout, data relocations, the bounds of guest memory, exports, events and
// hook slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "VXATavrin/mod_symbols.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/test_mods.hpp"

namespace fs = std::filesystem;
using namespace tavrin::mods;
using namespace tavrin::mods::testing;

namespace {

constexpr uint32_t load_address = 0x81000000;

// One section per size, linked at 0x80400000 upward, filled with the byte pattern
// (offset * 7 + section) and followed by `bss` zero bytes.
VXATavrin::Context sections_context(std::vector<std::pair<uint32_t, uint32_t>> size_and_bss) {
    VXATavrin::Context ctx;
    uint32_t vram = 0x80400000;
    for (size_t i = 0; i < size_and_bss.size(); ++i) {
        VXATavrin::Section s;
        // Sections are packed in the blob without gaps: sizes 0x20 and 0x8 give offsets 0 and
        // 0x20.
        s.rom_offset = static_cast<uint32_t>(ctx.code_bytes.size());
        s.vram = vram;
        s.size = size_and_bss[i].first;
        s.bss_size = size_and_bss[i].second;
        s.relocatable = true;
        // The factor 7 is odd, so the byte values repeat only after 256 bytes, and data copied
        // from a slightly wrong offset does not match.
        for (uint32_t k = 0; k < s.size; ++k)
            ctx.code_bytes.push_back(static_cast<uint8_t>(k * 7 + i));
        // The linked distance is fixed whatever the size, unlike the placed distance. Sections
        // therefore move by different amounts, and a relocation that used the wrong section's
        // movement would give a wrong address.
        vram += 0x10000;
        ctx.sections.push_back(s);
    }
    // This list runs parallel to the sections. Tests write to its element 0 directly, which needs
    // the entry to exist.
    ctx.section_function_indices.resize(ctx.sections.size());
    return ctx;
}

// The offset counts from the start of the section and is not checked against its size. The value
// 0x80410014 is stored as the bytes 80 41 00 14.
void set_blob_word(VXATavrin::Context& ctx, size_t section, uint32_t offset, uint32_t value) {
    uint8_t* at = ctx.code_bytes.data() + ctx.sections[section].rom_offset + offset;
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (24 - 8 * i)); // console byte order
}

// Only describes the relocation; the word to be relocated is set separately. The address is
// computed from the section's current vram, so a test that changes vram must do so before calling
// this.
VXATavrin::Reloc data_reloc(const VXATavrin::Context& ctx, size_t section, uint32_t offset, uint16_t target,
                            uint32_t target_offset) {
    VXATavrin::Reloc r;
    r.address = ctx.sections[section].vram + offset;
    r.type = VXATavrin::reloc_mips_32;
    r.target_section = target;
    r.target_section_offset = target_offset;
    return r;
}

class ModPlacement : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory);
        // A nonzero fill lets tests tell bytes that placement cleared from bytes it never touched.
        tavrin::fill_guest(memory.get(), load_address, 0xAB, 0x10000);
    }
    // Writes the mod folder and opens it; returns its index.
    size_t add_mod(const std::string& id, const ModFiles& files, nlohmann::json m = {}) {
        // An omitted or empty-brace argument is a null JSON value, which selects the standard
        // manifest.
        if (m.is_null()) m = manifest(id);
        write_mod_folder(app.mods / id, m, files);
        app.scan();
        // Each scan may order the mods differently, so the index is searched by id and should be
        // used only until the next add_mod.
        for (size_t i = 0; i < app.context().mod_count(); ++i) {
            if (app.context().get_mod_id(i) == id) return i;
        }
        ADD_FAILURE() << id << " not opened";
        return 0;
    }
    // Calls the symbol step directly, without the dependency checks and linking of a full load. On
    // success the occupied size is left in the size member, where the next placement can pick it
    // up.
    CodeModLoadError place(size_t index, uint32_t address = load_address, bool hooks = true) {
        return app.context().load_mod_symbols(memory.get(), {}, app.context().mod_at(index), address, hooks,
                                              size);
    }
    const ModHandle& mod(size_t index) { return app.context().get_mod(index); }

    tavrin::GuestMemory memory;
    TestApp app;
    // Starts at a value no test expects, so a placement that fails to set it is noticed.
    uint32_t size = 0xFFFF;
};

} // namespace

TEST_F(ModPlacement, SectionBssAndGapTakeTheirPlace) {
    VXATavrin::Context ctx = sections_context({{0x123, 0x10}});
    const size_t first = add_mod("first", code_mod_files(ctx));
    ASSERT_EQ(place(first), CodeModLoadError::Good);
    EXPECT_EQ(mod(first).section_load_addresses, std::vector<uint32_t>{load_address});
    // 0x123 bytes plus 0x10 of bss end at 0x133, which is rounded up to 0x140; the 0x400 gap after
    // the section brings the total to 0x540.
    EXPECT_EQ(size, 0x540u);
    for (uint32_t i = 0; i < 0x123; ++i)
        ASSERT_EQ(tavrin::read_u8(memory.get(), load_address + i), ctx.code_bytes[i]) << i;
    // Bytes sit at console address XOR 3 in host memory.
    EXPECT_EQ(memory.get()[(load_address + 1 - 0x80000000u) ^ 3u], ctx.code_bytes[1]);
    for (uint32_t i = 0x123; i < 0x133; ++i)
        ASSERT_EQ(tavrin::read_u8(memory.get(), load_address + i), 0) << i;
    // The first byte after the bss keeps the fill: the padding is counted in the size but not
    // cleared.
    EXPECT_EQ(tavrin::read_u8(memory.get(), load_address + 0x133), 0xAB);

    const size_t second = add_mod("second", code_mod_files(sections_context({{0x20, 0}, {0x8, 0}})));
    // The address argument is computed before the call overwrites size, so the second mod starts
    // where the first one's space ends, at load_address + 0x540.
    ASSERT_EQ(place(second, load_address + size), CodeModLoadError::Good);
    EXPECT_EQ(mod(second).section_load_addresses,
              (std::vector<uint32_t>{load_address + 0x540, load_address + 0x540 + 0x20 + 0x400}));
    // The 8-byte section is rounded up to 0x10, and the last section is followed by a gap as well.
    EXPECT_EQ(size, 0x20u + 0x400 + 0x10 + 0x400);
}

TEST_F(ModPlacement, DataRelocationsAddHowFarTheTargetMoved) {
    VXATavrin::Context ctx = sections_context({{0x40, 0}, {0x20, 0}, {0x10, 0}});
    ctx.sections[2].fixed_address = true;
    ctx.sections[2].globally_loaded = true;
    ctx.sections[2].vram = 0x80600000;
    set_blob_word(ctx, 0, 0x8, 0x80410000 + 0x14); // section 1 + 0x14
    // The result comes from the stored word, not from the relocation's target offset of 0. Section
    // 1 moves from 0x80410000 to 0x81000440, so 0xFFFFFFF0 + 0xBF0440 is cut to 32 bits and gives
    // 0x00BF0430.
    set_blob_word(ctx, 0, 0xC, 0xFFFFFFF0);        // wraps
    ctx.sections[0].relocs = {data_reloc(ctx, 0, 0x8, 1, 0x14), data_reloc(ctx, 0, 0xC, 1, 0)};
    // Built after vram was changed, so that the relocation's address lies in the section's final
    // range.
    ctx.sections[2].relocs = {data_reloc(ctx, 2, 0x4, 0, 0)};
    // A fixed section's content is what guest memory already holds. This is a pointer to section 0
    // as linked; that section moves by 0xC00000, so the word becomes 0x81000030.
    tavrin::write_u32(memory.get(), 0x80600004, 0x80400000 + 0x30);
    // A marker in a word without a relocation. If the section's blob bytes were copied, it would
    // read 0x02091017 instead.
    tavrin::write_u32(memory.get(), 0x80600000, 0x12345678);
    const size_t index = add_mod("relocs", code_mod_files(ctx));
    ASSERT_EQ(place(index), CodeModLoadError::Good);

    const auto& at = mod(index).section_load_addresses;
    ASSERT_EQ(at.size(), 3u);
    EXPECT_EQ(at[1], load_address + 0x40 + 0x400);
    EXPECT_EQ(at[2], 0x80600000u); // fixed: its own address, nothing copied, nothing counted
    EXPECT_EQ(size, 0x40u + 0x400 + 0x20 + 0x400);
    EXPECT_EQ(tavrin::read_u32(memory.get(), 0x80600000), 0x12345678u);
    // The stored 0x80410014 plus the movement of 0xBF0440 gives 0x81000454.
    EXPECT_EQ(tavrin::read_u32(memory.get(), load_address + 0x8), at[1] + 0x14);
    EXPECT_EQ(tavrin::read_u32(memory.get(), load_address + 0xC), 0xFFFFFFF0u + (at[1] - 0x80410000u));
    // Relocations inside a fixed section are applied at its own address.
    EXPECT_EQ(tavrin::read_u32(memory.get(), 0x80600004), load_address + 0x30);
}

TEST_F(ModPlacement, ChecksComeInOrder) {
    const ModFiles good = code_mod_files(sections_context({{0x10, 0}}));
    VXATavrin::Context hooked = sections_context({{0x10, 0}});
    VXATavrin::Function hook_function;
    hook_function.vram = hooked.sections[0].vram;
    hook_function.words = {0, 0};
    hooked.functions.push_back(hook_function);
    hooked.section_function_indices[0] = {0};
    // The first number is an index into the mod's functions; the next two identify the hooked
    // function by section and address.
    hooked.hook_definitions.push_back({0, 0x1000, 0x80100000, 0});
    VXATavrin::Context depends = sections_context({{0x10, 0}});
    // The "*" entry needs no line in the manifest: the row "declares" lists only other_mod and is
    // accepted.
    depends.add_dependency("*");
    depends.add_dependency("other_mod");
    nlohmann::json declares = manifest("declares");
    // An optional declaration is enough at this step, and other_mod does not have to be installed.
    declares["optional_dependencies"] = {"other_mod:1.0.0"};

    struct Row {
        std::string id;
        ModFiles files;
        nlohmann::json manifest;
        bool hooks;
        CodeModLoadError error;
    };
    // Turning hooks off matters only for a mod that has some, as "hooked" and "no_hooks" show. In
    // "garbage" both files exist, so the check for a missing partner passes and the content of the
    // symbol file decides.
    const Row rows[] = {
        {"syms_only",
         {{"mod_syms.bin", good.at("mod_syms.bin")}},
         {},
         true,
         CodeModLoadError::HasSymsButNoBinary},
        {"binary_only",
         {{"mod_binary.bin", good.at("mod_binary.bin")}},
         {},
         true,
         CodeModLoadError::HasBinaryButNoSyms},
        {"garbage",
         {{"mod_syms.bin", "not a symbol file"}, {"mod_binary.bin", ""}},
         {},
         true,
         CodeModLoadError::InvalidSymbolFile},
        {"hooked", code_mod_files(hooked), {}, false, CodeModLoadError::HooksUnavailable},
        {"hooked_ok", code_mod_files(hooked), {}, true, CodeModLoadError::Good},
        {"no_hooks", good, {}, false, CodeModLoadError::Good},
        {"undeclared", code_mod_files(depends), {}, true, CodeModLoadError::MissingDependencyInManifest},
        {"declares", code_mod_files(depends), declares, true, CodeModLoadError::Good},
    };
    for (const Row& row : rows) {
        // The mods of earlier rows stay in the app, so the index has to be fetched again after
        // each scan.
        const size_t index = add_mod(row.id, row.files, row.manifest);
        EXPECT_EQ(place(index, load_address, row.hooks), row.error) << row.id;
    }
}

TEST_F(ModPlacement, NothingIsWrittenPastGuestMemory) {
    // A bss of nearly 4 GiB, and a section whose end passes the mapped memory.
    VXATavrin::Context huge_bss = sections_context({{0x10, 0}, {0x10, 0xFFFFFF00}});
    const size_t bss = add_mod("huge_bss", code_mod_files(huge_bss));
    // Section 1 would start at 0x81000410. Its end, added in 32 bits, wraps to 0x81000320, which
    // looks like a valid address, so the bounds check must not rely on a wrapped sum.
    EXPECT_EQ(place(bss), CodeModLoadError::InvalidSymbolFile);

    const uint32_t guest_end = 0x80000000u + tavrin::guest_writable_size;
    const size_t late = add_mod("late", code_mod_files(sections_context({{0x200, 0}})));
    tavrin::fill_guest(memory.get(), guest_end - 0x100, 0xAB, 0x100);
    // Half of the section would fit, but it is refused as a whole; the next check shows that not
    // even its first byte was written.
    EXPECT_EQ(place(late, guest_end - 0x100), CodeModLoadError::InvalidSymbolFile);
    EXPECT_EQ(tavrin::read_u8(memory.get(), guest_end - 0x100), 0xAB);
    // Only the section itself has to fit. The gap that follows it is not held against the end of
    // memory.
    EXPECT_EQ(place(late, guest_end - 0x200), CodeModLoadError::Good); // exactly fits
    // The section would end at 0x80000100, inside guest memory, so checking the end alone would
    // let this start address through.
    EXPECT_EQ(place(late, 0x7FFFFF00), CodeModLoadError::InvalidSymbolFile);

    // A relocation in a fixed section outside guest memory.
    VXATavrin::Context fixed = sections_context({{0x10, 0}});
    fixed.sections[0].fixed_address = true;
    fixed.sections[0].globally_loaded = true;
    fixed.sections[0].vram = 0xA0000000;
    // Nothing is copied for a fixed section, so the relocated word is the only write here and
    // needs a bounds check of its own.
    fixed.sections[0].relocs = {data_reloc(fixed, 0, 0, 0, 0)};
    const size_t outside = add_mod("fixed_outside", code_mod_files(fixed));
    EXPECT_EQ(place(outside), CodeModLoadError::InvalidSymbolFile);
}

TEST_F(ModPlacement, TheReaderRefusesOutOfRangeIndices) {
    // These are refused before anything is placed; the code handles rely on it.
    VXATavrin::Context short_blob = sections_context({{0x40, 0}});
    ModFiles files = code_mod_files(short_blob);
    // The symbols still announce 0x40 bytes while the binary now holds 0x20.
    files["mod_binary.bin"].resize(0x20);
    EXPECT_EQ(place(add_mod("short_blob", files)), CodeModLoadError::InvalidSymbolFile);

    VXATavrin::Context beyond = sections_context({{0x10, 0}});
    // Offset 0x10 is the first byte after the section; 0xC is the last one where a whole word
    // fits.
    beyond.sections[0].relocs = {data_reloc(beyond, 0, 0x10, 0, 0)};
    EXPECT_EQ(place(add_mod("reloc_beyond", code_mod_files(beyond))), CodeModLoadError::InvalidSymbolFile);

    // A local target at the section count: written valid, then the key changed.
    VXATavrin::Context local = sections_context({{0x10, 0}});
    local.sections[0].relocs = {data_reloc(local, 0, 0x4, 0, 0x8)};
    ModFiles local_files = code_mod_files(local);
    std::string& syms = local_files["mod_syms.bin"];
    // The record as stored in the symbol file: offset in the section, type, target offset, and
    // target key. The key for local section 0 is the bare local bit.
    const uint32_t record[4] = {4, VXATavrin::reloc_mips_32, 8, VXATavrin::mod_symbols_layout::local_key_bit};
    const std::string needle(reinterpret_cast<const char*>(record), sizeof record);
    const size_t at = syms.find(needle);
    // Stops the test if the record is not stored in this form, before the edit below could use an
    // invalid position.
    ASSERT_NE(at, std::string::npos);
    // The key is the fourth 32-bit word and begins at byte 12. On a little-endian host that is its
    // lowest byte, so the section number changes from 0 to 1 and the local bit stays.
    syms[at + 12] = 1; // local section 1 of 1
    EXPECT_EQ(place(add_mod("local_target", local_files)), CodeModLoadError::InvalidSymbolFile);

    // Both kinds of definition name function 1 while the mod has only function 0, so each index
    // has to be checked against the function count.
    for (const bool hook : {false, true}) {
        VXATavrin::Context patched = sections_context({{0x10, 0}});
        VXATavrin::Function f;
        f.vram = patched.sections[0].vram;
        f.words = {0, 0};
        patched.functions.push_back(f);
        patched.section_function_indices[0] = {0};
        if (hook)
            patched.hook_definitions.push_back({1, 0x1000, 0x80100000, 0});
        else
            patched.replacement_definitions.push_back({1, 0x1000, 0x80100000, 0});
        const std::string id = hook ? "hook_index" : "replacement_index";
        EXPECT_EQ(place(add_mod(id, code_mod_files(patched))), CodeModLoadError::InvalidSymbolFile) << id;
    }
}

TEST_F(ModPlacement, ExportsEventsAndHookSlots) {
    VXATavrin::Context a = sections_context({{0x20, 0}});
    for (uint32_t i = 0; i < 3; ++i) {
        VXATavrin::Function f;
        f.vram = a.sections[0].vram + 8 * i;
        // Two zero words are two MIPS no-operation instructions, 8 bytes in all, which matches the
        // spacing of the functions' addresses.
        f.words = {0, 0};
        f.name = i == 2 ? "twice" : i == 0 ? "twice" : "once";
        a.functions.push_back(f);
        a.section_function_indices[0].push_back(i);
        a.export_function_indices.push_back(i);
    }
    a.add_declared_event("start");
    a.add_declared_event("stop");
    a.add_declared_event("start");
    // The third hook repeats the target of the first and must not get a slot of its own.
    a.hook_definitions = {{0, 0x1000, 0x80100000, 0}, {1, 0x1000, 0x80100008, 0}, {0, 0x1000, 0x80100000, 0}};
    VXATavrin::Context b = sections_context({{0x10, 0}});
    VXATavrin::Function f;
    f.vram = b.sections[0].vram;
    f.words = {0, 0};
    b.functions.push_back(f);
    b.section_function_indices[0] = {0};
    // The first hook shares its target with the other mod. The second differs only in the last
    // field, which becomes the true in the expected key and makes it a separate target.
    b.hook_definitions = {{0, 0x1000, 0x80100000, 0}, {0, 0x1000, 0x80100000, 1}};

    // Stands for events that exist before these mods are placed, so the count has to grow from 4
    // instead of restarting.
    app.context().set_num_events(4);
    add_mod("hooks_a", code_mod_files(a));
    const size_t ib = add_mod("hooks_b", code_mod_files(b));
    // The index returned for the first mod may be outdated after the second scan. With two mods,
    // the other index is 1 minus this one.
    const size_t ia = 1 - ib; // indices after the last scan
    ASSERT_EQ(place(ia), CodeModLoadError::Good);
    ASSERT_EQ(place(ib, load_address + size), CodeModLoadError::Good);

    EXPECT_EQ(mod(ia).exports_by_name.at("twice"), 0u); // the first index kept
    EXPECT_EQ(mod(ia).exports_by_name.at("once"), 1u);
    EXPECT_EQ(mod(ia).events_by_name.at("start"), 0u);
    EXPECT_EQ(mod(ia).events_by_name.at("stop"), 1u);
    // All three declarations count, the repeated "start" included, although the name leads to the
    // first one only.
    EXPECT_EQ(app.context().get_num_events(), 4u + 3);
    // Slots are numbered by first appearance across both mods: two from the first mod, then one
    // new target from the second. Placing the mods in the other order would change the numbers.
    const std::map<HookTarget, size_t> expected = {
        {{0x1000, 0x80100000, false}, 0}, {{0x1000, 0x80100008, false}, 1}, {{0x1000, 0x80100000, true}, 2}};
    EXPECT_EQ(app.context().get_hook_slot_indices(), expected);
}
