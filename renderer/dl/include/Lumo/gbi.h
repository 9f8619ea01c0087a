// Microcode identification: which graphics microcode a task names, found by hashing the first
// bytes of its text and data segments against two signature databases, and the command table
// of each microcode family.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Lumo/display_list.h"

namespace Lumo {

// The command family; also the index of the family's record in the manager.
enum class GBIUCode : uint32_t {
    None = 0, // recognised, without a command table of its own
    RDP = 1,  // raw display-processor commands only
    F3D = 2,
    F3DVariantA = 3, // with a four-triangle command
    F3DVariantB = 4, // with a four-triangle command, packed vertices and a vertex colour table
    F3DVariantC = 5, // vertex indices in units of 5, auxiliary-word commands one opcode down
    F3DEX = 6,
    F3DEX2 = 7,
    F3DZEX2 = 8,
    S2DEX = 9,
    S2DEX2 = 10,
    L3DEX2 = 11,
};
constexpr uint32_t GBIUCodeCount = 12;

// The handler record of one family.
struct GBI {
    // The descriptor flags, in this order.
    enum Flag : uint32_t { LXVariant = 0, NoN = 1, Rej = 2, HBuild = 3 };

    GBIUCode ucode = GBIUCode::None; // None while the record is not built
    GBIResetCallback resetFromTask = nullptr;
    GBIResetCallback resetFromLoad = nullptr;
    GBIHandler handlers[256] = {};
    // The family's bits for matrix parameters, smooth shading and culling, by key.
    std::unordered_map<uint32_t, uint32_t> constants;
    uint8_t flags[4] = {0, 0, 0, 0};
    uint8_t pointLighting = 0;

    // Entry 0 becomes a no-op; with `hle` the display-processor commands go to their full
    // opcodes (0xE4 to 0xFF), otherwise to opcode & 0x3F with the raw triangles at 0x08 to 0x0F.
    static void setupRDPCommands(GBI* gbi, bool hle);
};

// One row of the descriptor table.
struct GBIDescriptor {
    const char* name; // for the people who keep the table; never read at run time
    GBIUCode ucode;
    uint8_t lxVariant;
    uint8_t noN;
    uint8_t rej;
    uint8_t hBuild;
    uint8_t pointLighting;
};
constexpr uint32_t GBIDescriptorCount = 110;
extern const GBIDescriptor gbiDescriptors[GBIDescriptorCount];

// One signature row: the XXH3-64 of the first `size` bytes of a segment, and the descriptors of
// the microcode builds that share that prefix. A probe row (hash `ProbeHash`) prints the digest
// it sees on standard output, so a maintainer can learn the hash of a new microcode.
struct GBISegment {
    static constexpr uint64_t ProbeHash = 0xFFFFFFFFFFFFFFFFull;
    uint32_t size = 0;
    uint64_t hash = 0;
    std::vector<const GBIDescriptor*> candidates;
};

// The signature databases of the text and data segments, each sorted by ascending size (rows of
// one size keep their order).
class GBIDatabase {
public:
    GBIDatabase(std::vector<GBISegment> textRows, std::vector<GBISegment> dataRows);
    // The rows of the known microcode builds.
    static const GBIDatabase& builtIn();

    const std::vector<GBISegment>& text() const { return text_; }
    const std::vector<GBISegment>& data() const { return data_; }
    // The largest prefix either database hashes (what a pass reads of a segment).
    uint32_t largestTextSize() const;
    uint32_t largestDataSize() const;
    // Hashes growing prefixes of the segment at `segment` in one pass (XXH3-64, each digest that
    // of its prefix) against `rows` in their order; the last matching row wins. -1 when none
    // matches.
    static int32_t match(const uint8_t* segment, const std::vector<GBISegment>& rows);
    // The builds of `match`: one for every processor, and one with AVX2, which `match` takes
    // where the processor has it (matchAVX2 must not be called elsewhere). Both give the same.
    static int32_t matchBaseline(const uint8_t* segment, const std::vector<GBISegment>& rows);
    static int32_t matchAVX2(const uint8_t* segment, const std::vector<GBISegment>& rows);
    static bool hasAVX2();

private:
    std::vector<GBISegment> text_;
    std::vector<GBISegment> data_;
};

class GBIManager {
public:
    // The bytes of the data segment that the name detector reads, and the last one its size
    // lines read.
    static constexpr uint32_t NameDetectorBytes = 2048;

    // Identifies microcode against `database`, which outlives the manager.
    explicit GBIManager(const GBIDatabase& database = GBIDatabase::builtIn());
    ~GBIManager();
    GBIManager(const GBIManager&) = delete;
    GBIManager& operator=(const GBIManager&) = delete;

    // The record of the microcode whose segments lie at rdram + textAddress and rdram +
    // dataAddress (both masked to 0xFFFFF8), or null when the databases do not know it (the
    // reasons go to standard error). A recognised microcode without a command table gives
    // record 0. The caller makes sure the hashed bytes are readable.
    GBI* getGBIForUCode(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress);
    // The record of a microcode the caller already knows, as identification would select it.
    GBI* getGBIForDescriptor(const GBIDescriptor* descriptor);
    // The record of raw display-processor commands, built at the first request.
    GBI* getRDPGBI();
    // Diagnostics after a failed match: the microcode name found in the data segment and, for
    // the families that carry them there, the segment sizes.
    static void detectName(const uint8_t* rdram, uint32_t dataAddress);

    const GBIDatabase& database() const { return *database_; }

    GBI records[GBIUCodeCount];
    // The first descriptor of a family.
    static const GBIDescriptor* descriptorFor(GBIUCode ucode);

private:
    // The descriptor both segments name (null, with the reasons on standard error, when none).
    const GBIDescriptor* matchDescriptor(const uint8_t* rdram, uint32_t textAddress,
                                         uint32_t dataAddress) const;

    const GBIDatabase* database_;
    // Fills a family's record the first time it is selected.
    static void setupFamily(GBI* gbi, GBIUCode ucode);
};

// The family set-ups: constants, command handlers and reset callbacks of one family.
void setupF3D(GBI* gbi);
void setupF3DVariantA(GBI* gbi);
void setupF3DVariantB(GBI* gbi);
void setupF3DVariantC(GBI* gbi);
void setupF3DEX(GBI* gbi);
void setupF3DEX2(GBI* gbi);
void setupF3DZEX2(GBI* gbi);
void setupS2DEX(GBI* gbi);
void setupS2DEX2(GBI* gbi);
void setupL3DEX2(GBI* gbi);

// The extended command set: once a display list enables it under an opcode, every command with
// that opcode goes to `dispatchExtendedCommand`, which runs entry w0[0..23] of the table.
constexpr uint32_t ExtendedCommandCount = 52;
extern GBIHandler extendedCommandTable[ExtendedCommandCount];
// Fills the table; idempotent.
void setupExtendedCommands();
void dispatchExtendedCommand(State* state, DisplayList** position);

} // namespace Lumo
