#pragma once
// The two kinds of mod: a zip package (".vtm" and the other registered containers) and a
// folder, behind ModFileHandle.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tavrin/mods/manifest.hpp"

namespace tavrin::zip {
class Archive;
class FileSource;
struct Entry;
struct ReadResult;
enum class SizeCheck;
} // namespace tavrin::zip

namespace tavrin::mods {

// A mod's thumbnail ("thumb.dds" or "thumb.png" at its root) is drawn at 100 to 120 dp on the
// mods page and the game mode menu: a file of a few MiB holds one at any display's density
// (2048 x 2048 texels of BC3, or 1024 x 1024 uncompressed with its mips). A larger file, or an
// image whose header gives a side over `thumbnail_largest_side`, is refused with one message
// naming the mod and the file, and the mod has no thumbnail from it. Content that is neither
// a PNG nor a DDS header is kept as it is (the mods page shows nothing for it).
inline constexpr uint64_t thumbnail_file_cap = uint64_t{8} << 20;
inline constexpr uint32_t thumbnail_largest_side = 2048;
bool is_thumbnail_path(const std::string& path);
// The bytes of a thumbnail's header that are checked, and the check: empty when a file of
// `declared` bytes starting with `head` is acceptable, else the reason, worded to follow
// "declares N bytes, ".
inline constexpr size_t thumbnail_head_size = 24;
std::string thumbnail_refusal(std::span<const uint8_t> head, uint64_t declared);

// A zip package, from a file (read with positioned reads, so a package rewritten in
// place makes reads fail instead of ending the program) or from bytes in memory (not
// copied: they must outlive the handle).
//
// The whole central directory is checked when the handle is made: an entry whose data
// lies outside the file, a stored entry whose two sizes differ, a deflated or zstd entry
// that declares more than its data can yield, or two entries with one name make the package
// InvalidZip (a refused size is reported on standard error, naming the package and the
// entry). Names are looked up byte for byte, never joined to a path.
class ZipModFileHandle final : public ModFileHandle {
public:
    ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error);
    ZipModFileHandle(std::span<const uint8_t> bytes, ModOpenError& error);
    ~ZipModFileHandle() override;

    // An entry declaring more than a mod may read whole (a JSON file over
    // `zip::json_file_cap`, a thumbnail over `thumbnail_file_cap`, anything else over the
    // guest memory's writable size) reads as absent, without allocating, with the same message
    // as a refused package. Entries are read into room that grows with what their data yields
    // (`zip::read_entry`): one that yields fewer or more bytes than it declares, or a thumbnail
    // whose header is refused, reads as absent with one message naming the package and the
    // entry.
    std::vector<char> read_file(const std::string& path, bool& exists) override;
    bool file_exists(const std::string& path) override;

    // The archive for the installer's listing and streamed extraction (null after an
    // error).
    const zip::Archive* archive() const { return archive_.get(); }

    // Observes every read of a package file (tests count the bytes read).
    void set_read_hook(std::function<void(uint64_t offset, size_t count)> hook);

private:
    bool check_directory() const;
    void refuse(const zip::Entry& entry, zip::SizeCheck check, uint64_t cap) const;
    void refuse(const zip::Entry& entry, const zip::ReadResult& result, uint64_t cap) const;

    std::string name_; // the package's path, for messages

    std::shared_ptr<zip::FileSource> file_; // null for an archive in memory
    std::unique_ptr<zip::Archive> archive_;
};

// A mod folder.
class LooseModFileHandle final : public ModFileHandle {
public:
    LooseModFileHandle(const std::filesystem::path& path, ModOpenError& error);

    // Only regular files (symbolic links followed), read whole; a read that comes back
    // short gives `exists` false. Absolute paths and paths leaving the folder are absent.
    // A thumbnail is held to the same limits as in a package.
    std::vector<char> read_file(const std::string& path, bool& exists) override;
    bool file_exists(const std::string& path) override;

private:
    bool resolve(const std::string& path, std::filesystem::path& full) const;

    std::filesystem::path root_path;
};

} // namespace tavrin::mods
