// Small records of the framebuffer manager: a tile of a framebuffer that a texture load
// covers, the framebuffer operations recorded with each framebuffer pair, and the per-workload
// buffer of RAM images.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace Lumo {

// A rectangle of a framebuffer in framebuffer pixels (right and bottom exclusive). Hashed as its
// 32 raw bytes, so every byte including the padding is defined: a new tile is all zero.
struct FramebufferTile {
    uint32_t address = 0;
    uint8_t siz = 0;
    uint8_t fmt = 0;
    uint8_t padding[2] = {0, 0};
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t lineWidth = 0;
    uint32_t mode = 0; // the framebuffer's dominant RGB dither mode

    bool isValid() const { return left < right && top < bottom; }
    bool operator==(const FramebufferTile& o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
};
static_assert(sizeof(FramebufferTile) == 32, "hashed as 32 raw bytes");

struct FramebufferOperation {
    enum Kind : int32_t { None = 0, WriteChanges = 1, CreateTileCopy = 2, ReinterpretTile = 3 };

    struct WriteChangesData {
        uint32_t address;
        uint64_t changePoolId;
    };
    struct CreateTileCopyData {
        uint32_t address;
        uint64_t tileCopyId;
        FramebufferTile tile;
    };
    struct ReinterpretTileData {
        uint64_t sourceId;
        uint8_t sourceSiz;
        uint8_t sourceFmt;
        uint64_t destinationId;
        uint8_t destinationSiz;
        uint8_t destinationFmt;
        uint8_t ulScaleS;
        uint8_t ulScaleT;
        uint32_t texelShift[2];
        uint32_t texelMask[2];
        uint64_t paletteHash; // 0: none
        int32_t paletteIndex;
    };

    int32_t kind = None;
    union {
        WriteChangesData writeChanges;
        CreateTileCopyData createTileCopy;
        ReinterpretTileData reinterpretTile;
    };

    FramebufferOperation() { std::memset(&reinterpretTile, 0, sizeof(reinterpretTile)); }

    static FramebufferOperation makeWriteChanges(uint32_t address, uint64_t changePoolId);
    static FramebufferOperation makeCreateTileCopy(uint32_t address, uint64_t tileCopyId,
                                                   const FramebufferTile& tile);
    static FramebufferOperation
    makeReinterpretTile(uint64_t sourceId, uint8_t sourceSiz, uint8_t sourceFmt, uint64_t destinationId,
                        uint8_t destinationSiz, uint8_t destinationFmt, uint8_t ulScaleS, uint8_t ulScaleT,
                        uint32_t texelShiftS, uint32_t texelShiftT, uint32_t texelMaskS, uint32_t texelMaskT,
                        uint64_t paletteHash, int32_t paletteIndex);
};

// RAM images copied for one workload, so the GPU side uploads what RAM held when the display
// list ran. Bytes are guest memory's host-order words, copied whole: an entry whose address is
// not a multiple of 4 starts at the word that holds its first byte (see `bytes`).
class FramebufferRAMBuffer {
public:
    struct Entry {
        uint32_t operationIndex = 0;
        uint32_t address = 0;
        uint32_t position = 0;
        uint32_t length = 0;
    };

    // Copies `length` bytes at the fill position (growing the store to (position + length) x 3/2
    // when it is too small) and records them under (operationIndex, address).
    void append(uint32_t operationIndex, uint32_t address, const uint8_t* bytes, uint32_t length);
    // The last entry with this address and an operation index not above the given one.
    std::optional<Entry> find(uint32_t operationIndex, uint32_t address) const;
    const uint8_t* bytes(const Entry& entry) const { return data_.data() + entry.position; }
    // Empties the buffer for the next workload (the storage is kept).
    void clear();

    const std::vector<Entry>& entries() const { return entries_; }
    size_t capacityBytes() const { return data_.size(); }

private:
    std::vector<uint8_t> data_;
    uint32_t position_ = 0;
    std::vector<Entry> entries_;
};

} // namespace Lumo
