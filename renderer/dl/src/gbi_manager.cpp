// The microcode manager: identification of a task's microcode and the per-family records.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "Lumo/gbi.h"

namespace Lumo {

namespace {

// A family of None marks a record as not yet set up; getRDPGBI and getGBIForDescriptor test for it
// before installing handlers.
void resetRecord(GBI& gbi) {
    gbi.ucode = GBIUCode::None;
    gbi.resetFromTask = nullptr;
    gbi.resetFromLoad = nullptr;
    std::fill(std::begin(gbi.handlers), std::end(gbi.handlers), nullptr);
    gbi.constants.clear();
    std::fill(std::begin(gbi.flags), std::end(gbi.flags), uint8_t(0));
    gbi.pointLighting = 0;
}

// Console values in guest memory: a 32-bit word reads as it is, a half-word at console address
// A lies at host address A XOR 2.
uint32_t consoleWord(const uint8_t* rdram, uint32_t address) {
    uint32_t value;
    std::memcpy(&value, rdram + address, sizeof(value));
    return value;
}

uint16_t consoleHalf(const uint8_t* rdram, uint32_t address) {
    uint16_t value;
    // The XOR swaps the two halves of a word: console address 0x414 is read at 0x416, and 0x416 at
    // 0x414. The copy through memcpy avoids an unaligned or wrongly typed access.
    std::memcpy(&value, rdram + (address ^ 2u), sizeof(value));
    return value;
}

} // namespace

// Only a pointer to the database is kept, so the database must outlive the manager.
GBIManager::GBIManager(const GBIDatabase& database) : database_(&database) {
    for (GBI& gbi : records)
        resetRecord(gbi);
    setupExtendedCommands();
}

GBIManager::~GBIManager() {
    for (GBI& gbi : records)
        gbi.constants.clear();
}

GBI* GBIManager::getRDPGBI() {
    // The numeric value of the family is the index into records, so the enumeration and the array
    // size have to agree.
    GBI* gbi = &records[uint32_t(GBIUCode::RDP)];
    // The record is filled on first use and handed out unchanged afterwards. The false passed
    // below differs from the true that getGBIForDescriptor passes.
    if (gbi->ucode == GBIUCode::None) {
        gbi->ucode = GBIUCode::RDP;
        GBI::setupRDPCommands(gbi, false);
    }
    return gbi;
}

const GBIDescriptor* GBIManager::descriptorFor(GBIUCode ucode) {
    // Several descriptors may share a family; the first in table order is returned, and null if
    // none has it.
    for (const GBIDescriptor& descriptor : gbiDescriptors) {
        if (descriptor.ucode == ucode) return &descriptor;
    }
    return nullptr;
}

GBI* GBIManager::getGBIForUCode(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress) {
    const GBIDescriptor* descriptor = matchDescriptor(rdram, textAddress, dataAddress);
    // Null travels up to loadUCodeGBI, which then clears its handler table so that display lists
    // stop running.
    if (descriptor == nullptr) return nullptr;
    return getGBIForDescriptor(descriptor);
}

const GBIDescriptor* GBIManager::matchDescriptor(const uint8_t* rdram, uint32_t textAddress,
                                                 uint32_t dataAddress) const {
    const std::vector<GBISegment>& text = database_->text();
    const std::vector<GBISegment>& data = database_->data();
    // No range is checked here. The caller must make sure that the longest prefix of each table is
    // readable from these addresses, as loadUCodeGBI does.
    const int32_t textIndex = GBIDatabase::match(rdram + textAddress, text);
    const int32_t dataIndex = GBIDatabase::match(rdram + dataAddress, data);
    if (textIndex < 0 || dataIndex < 0) {
        std::fprintf(stderr, "Unable to find a matching GBI in the current database. This game is not "
                             "supported in HLE.\n");
        // This only prints hints for whoever extends the database; the result is null whatever it
        // finds.
        detectName(rdram, dataAddress);
        return nullptr;
    }

    // The last candidate of the text row that the data row names as well.
    const GBIDescriptor* descriptor = nullptr;
    // Candidates are compared by address, so both tables must point at the same descriptor
    // objects. The search does not stop at a hit: with text candidates A, B, C and data candidates
    // C, A, the result is C.
    for (const GBIDescriptor* candidate : text[size_t(textIndex)].candidates) {
        for (const GBIDescriptor* other : data[size_t(dataIndex)].candidates) {
            if (candidate == other) descriptor = candidate;
        }
    }
    // Here each segment matched a row on its own, but the two rows have no descriptor in common.
    if (descriptor == nullptr) {
        std::fprintf(stderr, "Unable to find a GBI that is shared between the text and data segment. Is the "
                             "GBI database configured incorrectly?\n");
        return nullptr;
    }
    return descriptor;
}

GBI* GBIManager::getGBIForDescriptor(const GBIDescriptor* descriptor) {
    // A None descriptor selects record 0, whose family stays None: its display-processor
    // commands are installed again at every such identification and no family set-up runs.
    GBI* gbi = &records[uint32_t(descriptor->ucode)];
    if (gbi->ucode == GBIUCode::None) {
        gbi->ucode = descriptor->ucode;
        // The display-processor commands go in first because the family set-up overwrites some of
        // them and relies on the rest staying.
        GBI::setupRDPCommands(gbi, true);
        setupFamily(gbi, descriptor->ucode);
    }
    // These fields are written on every call, outside the test above. Descriptors of one family
    // share a record, and its handlers stay while the flags must follow the descriptor chosen
    // last.
    gbi->flags[GBI::LXVariant] = descriptor->lxVariant;
    gbi->flags[GBI::NoN] = descriptor->noN;
    gbi->flags[GBI::Rej] = descriptor->rej;
    gbi->flags[GBI::HBuild] = descriptor->hBuild;
    gbi->pointLighting = descriptor->pointLighting;
    return gbi;
}

void GBIManager::setupFamily(GBI* gbi, GBIUCode ucode) {
    switch (ucode) {
    case GBIUCode::F3D:
        setupF3D(gbi);
        break;
    case GBIUCode::F3DVariantA:
        setupF3DVariantA(gbi);
        break;
    case GBIUCode::F3DVariantB:
        setupF3DVariantB(gbi);
        break;
    case GBIUCode::F3DVariantC:
        setupF3DVariantC(gbi);
        break;
    case GBIUCode::F3DEX:
        setupF3DEX(gbi);
        break;
    case GBIUCode::F3DEX2:
        setupF3DEX2(gbi);
        break;
    case GBIUCode::F3DZEX2:
        setupF3DZEX2(gbi);
        break;
    case GBIUCode::S2DEX:
        setupS2DEX(gbi);
        break;
    case GBIUCode::S2DEX2:
        setupS2DEX2(gbi);
        break;
    case GBIUCode::L3DEX2:
        setupL3DEX2(gbi);
        break;
    // These two have no handlers of their own and keep just the display-processor commands
    // installed by the caller.
    case GBIUCode::None:
    case GBIUCode::RDP:
        break;
    }
}

void GBIManager::detectName(const uint8_t* rdram, uint32_t dataAddress) {
    // The segment in the console's byte order.
    char buffer[NameDetectorBytes];
    // Bytes lie reversed within each 32-bit word, so the XOR reads offsets 3, 2, 1, 0 for the
    // first four characters of an aligned segment.
    for (uint32_t i = 0; i < NameDetectorBytes; ++i)
        buffer[i] = char(rdram[(dataAddress + i) ^ 3u]);
    const std::string_view all(buffer, sizeof(buffer));
    const size_t start = all.find("RSP");
    if (start == std::string_view::npos) return;
    size_t end = start;
    // The name ends at a line feed, a zero or any other byte up to 10, or at the end of the
    // buffer. The cast keeps bytes from 0x80 up from counting as negative where char is signed.
    while (end < all.size() && uint8_t(all[end]) > 10)
        ++end;
    const std::string_view name = all.substr(start, end - start);
    // The view has no terminating zero, so the length is passed along with the pointer.
    std::fprintf(stderr, "Detected name in data: %.*s\n", int(name.size()), name.data());

    const bool version2 = name.find("2.") != std::string_view::npos;
    if (version2 && name.find("F3DEX") != std::string_view::npos) {
        // The final 1 makes up for a length stored less one: a word of 0x1000 and a half-word of
        // 0xFFF print 0x2000.
        const uint32_t textSize =
            consoleWord(rdram, dataAddress + 0x410) + consoleHalf(rdram, dataAddress + 0x414) + 1;
        std::fprintf(stderr, "Detected text size is 0x%X\n", textSize);
        std::fprintf(stderr, "Estimated data size is 0x%X\n",
                     uint32_t(consoleHalf(rdram, dataAddress + 0x380)));
    }
    // The same sum is taken at this family's own offsets, and no data size is printed for it.
    if (version2 && name.find("S2DEX") != std::string_view::npos) {
        const uint32_t textSize =
            consoleWord(rdram, dataAddress + 0x31C) + consoleHalf(rdram, dataAddress + 0x320) + 1;
        std::fprintf(stderr, "Detected text size is 0x%X\n", textSize);
    }
}

} // namespace Lumo
