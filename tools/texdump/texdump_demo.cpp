// texdump_demo <folder>: the dump files of one synthetic texture, as texture capture writes them
// while dumping is on: a 16 x 16 CI4 texture loaded as a tile from RDRAM 0x1000 into TMEM word 0,
// drawn with an RGBA16 palette loaded from RDRAM 0x2000 into TMEM word 256. Prints the dump's
// base path ("<folder>/<16 hex digits>.v5"); `texpack_tool hash` on it prints the same digits.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "Lumo/texture_manager.h"

namespace {

// The capture's upload queue, unused here.
struct NoCache : Lumo::TextureUploadSink {
    void queueGPUUploadTMEM(uint64_t, uint64_t, const uint8_t*, int32_t, uint32_t, uint32_t, uint32_t,
                            const Lumo::LoadTile&, bool) override {}
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "cannot make the folder %s\n", folder.c_str());
        return 1;
    }

    std::vector<uint8_t> rdram(0x4000);
    std::atomic<uint64_t> readable{rdram.size()};
    // Texture: two 4-bit indices a byte, a diagonal pattern; palette: 16 RGBA16 colours.
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; x += 2) {
            rdram[0x1000 + y * 8 + x / 2] = uint8_t((((x + y) & 15) << 4) | ((x + 1 + y) & 15));
        }
    }
    for (uint32_t i = 0; i < 16; ++i) {
        const uint16_t color = uint16_t((i << 12) | ((15 - i) << 6) | (i << 1) | 1);
        rdram[0x2000 + i * 2] = uint8_t(color >> 8);
        rdram[0x2000 + i * 2 + 1] = uint8_t(color);
    }
    auto rdp = std::make_unique<Lumo::RDP>(nullptr);
    // TMEM as the loads left it: the indices at word 0, the palette entries (quadrupled) at 256.
    std::copy(rdram.begin() + 0x1000, rdram.begin() + 0x1000 + 128, rdp->tmem);
    for (uint32_t i = 0; i < 16; ++i) {
        for (uint32_t copy = 0; copy < 4; ++copy) {
            rdp->tmem[2048 + i * 8 + copy * 2] = rdram[0x2000 + i * 2];
            rdp->tmem[2048 + i * 8 + copy * 2 + 1] = rdram[0x2000 + i * 2 + 1];
        }
    }
    Lumo::LoadOperation& texture = rdp->tmemLoads[0];
    texture.type = Lumo::LoadOperation::Tile;
    texture.texture = Lumo::RDPImage{0x1000, 2, 0, 16};
    texture.tile.fmt = 2;
    texture.tile.line = 1;
    texture.tile.lrs = texture.tile.lrt = 15 << 2;
    Lumo::LoadOperation& palette = rdp->tmemLoads[256];
    palette.type = Lumo::LoadOperation::TLUT;
    palette.texture = Lumo::RDPImage{0x2000, 0, 2, 16};
    palette.tile.tmem = 256;
    palette.tile.lrs = 15 << 2;

    Lumo::LoadTile drawTile;
    drawTile.fmt = 2;
    drawTile.line = 1;
    drawTile.lrs = drawTile.lrt = 15 << 2;
    Lumo::TextureCaptureSource source;
    source.rdram = Lumo::GuestMemoryView(rdram.data(), &readable);
    source.rdp = rdp.get();
    source.dumpFolder = folder;
    NoCache cache;
    Lumo::TextureManager manager;
    const uint64_t hash = manager.uploadTMEM(source, drawTile, cache, 1, 16, 16, 0x8000);
    std::printf("%s\n", (folder / Lumo::TextureManager::dumpBaseName(hash)).c_str());
    return 0;
}
