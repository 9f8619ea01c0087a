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
enum class SizeCheck;
} // namespace tavrin::zip

namespace tavrin::mods {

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
    // `zip::json_file_cap`, anything else over the guest memory's writable size) reads as
    // absent, without allocating, with the same message as a refused package.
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
    std::vector<char> read_file(const std::string& path, bool& exists) override;
    bool file_exists(const std::string& path) override;

private:
    bool resolve(const std::string& path, std::filesystem::path& full) const;

    std::filesystem::path root_path;
};

} // namespace tavrin::mods
