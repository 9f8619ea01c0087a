// texpack_tool: looks at texture packs from the command line.
//   texpack_tool normalize <in.json> <out.json>   read a database and write it back
//   texpack_tool resolve <pack folder>            the pack's entries tied to their files
//   texpack_tool dds <file>                       the fields of a DDS header
//   texpack_tool hash <dump base>                 the TMEM hash of a texture dump (version 5), from
//                                                 "<base>.tmem" and "<base>.tile.json"
//   texpack_tool load [--png <file>] <pack>...    the packs loaded by a texture cache on the machine's
//                                                 device, then its pool; --png: the preloaded
//                                                 replacements read back side by side in hash order
//   texpack_tool edit <pack folder> --add <hash> <relative path> [--shift none|half] [--save]
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "Lumo/dds_header.h"
#include "Lumo/file_system.h"
#include "Lumo/replacement_database.h"
#include "Lumo/tmem_hash.h"
#include "texpack_cache.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: texpack_tool normalize <in.json> <out.json>\n"
                 "       texpack_tool resolve <pack folder>\n"
                 "       texpack_tool dds <file>\n"
                 "       texpack_tool hash <dump base>\n"
                 "       texpack_tool load [--png <file>] <pack>...\n"
                 "       texpack_tool edit <pack folder> --add <hash> <relative path> [--shift none|half] "
                 "[--save]\n");
    return 2;
}

bool readFile(const std::filesystem::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream content;
    content << in.rdbuf();
    if (in.bad()) return false;
    text = content.str();
    return true;
}

// Reads a database from its text; prints the loader's message on failure.
bool parseDatabase(const std::string& text, Lumo::ReplacementDatabase& database) {
    try {
        Lumo::from_json(nlohmann::json::parse(text), database);
        return true;
    } catch (const nlohmann::json::exception& error) {
        std::fprintf(stderr, "JSON parsing error: %s\n", error.what());
        return false;
    }
}

// The whole text goes to a temporary file next to the target, which is renamed into place
// only once complete: a failed run leaves no partial output behind.
bool writeFile(const std::filesystem::path& path, const std::string& text) {
    std::string temporary = path.string() + ".temp.XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            ok = errno == EINTR;
            continue;
        }
        done += static_cast<size_t>(written);
    }
    ok = ::close(fd) == 0 && ok;
    std::error_code error;
    if (ok) std::filesystem::rename(temporary, path, error);
    if (!ok || error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

int normalize(const std::string& in, const std::string& out) {
    std::string text;
    if (!readFile(in, text)) {
        std::fprintf(stderr, "cannot read %s\n", in.c_str());
        return 1;
    }
    Lumo::ReplacementDatabase database;
    if (!parseDatabase(text, database)) return 1;
    std::string written;
    try {
        written = Lumo::databaseToText(database);
    } catch (const nlohmann::json::exception& error) {
        std::fprintf(stderr, "JSON writing error: %s\n", error.what());
        return 1;
    }
    if (!writeFile(out, written)) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

int resolve(const std::string& folder) {
    Lumo::FileSystemDirectory pack(folder);
    const uint64_t size = pack.getSize("lumo.json");
    std::string text(size, '\0');
    if (size == 0 || !pack.load("lumo.json", reinterpret_cast<uint8_t*>(text.data()), size)) {
        std::fprintf(stderr, "cannot read %s/lumo.json\n", folder.c_str());
        return 1;
    }
    Lumo::ReplacementDatabase database;
    if (!parseDatabase(text, database)) return 1;
    Lumo::ReplacementResolvedPathMap resolved;
    database.resolvePaths(pack, 0, resolved, nullptr);

    std::vector<const Lumo::ReplacementResolvedPath*> records;
    for (const auto& [hash, record] : resolved)
        records.push_back(&record);
    std::sort(records.begin(), records.end(), [](const auto* a, const auto* b) { return a->hash < b->hash; });
    for (const Lumo::ReplacementResolvedPath* record : records) {
        std::printf("%s %s %s %s\n", Lumo::ReplacementDatabase::hashToString(record->hash).c_str(),
                    record->relativePath.c_str(), Lumo::toText(record->resolvedOperation),
                    Lumo::toText(record->resolvedShift));
    }
    return 0;
}

int dds(const std::string& file) {
    std::string bytes;
    if (!readFile(file, bytes)) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    Lumo::DDSDescriptor out;
    if (Lumo::decodeDDSHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out)) {
        std::fprintf(stderr, "%s: not a readable DDS header\n", file.c_str());
        return 1;
    }
    std::printf("format %" PRIu32 "\ntype %u\nwidth %" PRIu32 "\nheight %" PRIu32 "\ndepth %" PRIu32
                "\nmipCount %" PRIu32 "\narraySize %" PRIu32 "\nrowPitch %" PRIu32 "\ndepthPitch %" PRIu32
                "\nbitsPerPixelOrBlock %" PRIu32 "\nblockWidth %" PRIu32 "\nblockHeight %" PRIu32
                "\ncompressed %d\nsrgb %d\nheaderSize %" PRIu32 "\nrenderFormat %" PRIu32 "\n",
                out.format, unsigned(out.type), out.width, out.height, out.depth, out.mipCount, out.arraySize,
                out.rowPitch, out.depthPitch, out.bitsPerPixelOrBlock, out.blockWidth, out.blockHeight,
                out.compressed ? 1 : 0, out.srgb ? 1 : 0, out.headerSize,
                Lumo::renderFormatFromDXGI(out.format));
    return 0;
}

// The hash of a dump from its TMEM image and its tile description; the dump's base name ends in
// these 16 digits followed by ".v5".
int hash(const std::string& base) {
    std::string tmem, tileText;
    if (!readFile(base + ".tmem", tmem) || tmem.size() != 4096) {
        std::fprintf(stderr, "cannot read 4096 bytes of %s.tmem\n", base.c_str());
        return 1;
    }
    if (!readFile(base + ".tile.json", tileText)) {
        std::fprintf(stderr, "cannot read %s.tile.json\n", base.c_str());
        return 1;
    }
    try {
        const nlohmann::json description = nlohmann::json::parse(tileText);
        const nlohmann::json& t = description.at("tile");
        Lumo::LoadTile tile;
        tile.fmt = t.at("fmt").get<uint8_t>();
        tile.siz = t.at("siz").get<uint8_t>();
        tile.line = t.at("line").get<uint16_t>();
        tile.tmem = t.at("tmem").get<uint16_t>();
        tile.palette = t.at("palette").get<uint8_t>();
        tile.cms = t.at("cms").get<uint8_t>();
        tile.cmt = t.at("cmt").get<uint8_t>();
        tile.masks = t.at("masks").get<uint8_t>();
        tile.maskt = t.at("maskt").get<uint8_t>();
        tile.shifts = t.at("shifts").get<uint8_t>();
        tile.shiftt = t.at("shiftt").get<uint8_t>();
        tile.uls = t.at("uls").get<uint16_t>();
        tile.ult = t.at("ult").get<uint16_t>();
        tile.lrs = t.at("lrs").get<uint16_t>();
        tile.lrt = t.at("lrt").get<uint16_t>();
        const std::string tlutText = description.at("tlut").get<std::string>();
        const uint32_t tlut = tlutText == "RGBA16" ? 0x8000 : tlutText == "IA16" ? 0xC000 : 0;
        const uint64_t value = Lumo::hashTMEM(reinterpret_cast<const uint8_t*>(tmem.data()), tile,
                                              description.at("width").get<uint16_t>(),
                                              description.at("height").get<uint16_t>(), tlut, 5);
        std::printf("%016" PRIx64 "\n", value);
    } catch (const nlohmann::json::exception& error) {
        std::fprintf(stderr, "JSON parsing error: %s\n", error.what());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "normalize" && argc == 4) return normalize(argv[2], argv[3]);
    if (mode == "resolve" && argc == 3) return resolve(argv[2]);
    if (mode == "dds" && argc == 3) return dds(argv[2]);
    if (mode == "hash" && argc == 3) return hash(argv[2]);
    if (mode == "load") return loadPacks(std::vector<std::string>(argv + 2, argv + argc));
    if (mode == "edit") return editPack(std::vector<std::string>(argv + 2, argv + argc));
    return usage();
}
