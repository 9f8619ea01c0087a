#pragma once
// The mod installer: files dropped on the window or picked in the mod menu are staged into
// the mods folder as "<target>.new" copies, then committed (renamed into place, the old
// file kept as "<target>.old" until the rename has succeeded) or discarded. Nothing
// installed is touched before the commit, and nothing is written outside the mods folder:
// zip entries with absolute names or ".." components are skipped, and staged files are
// created without following symbolic links.
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "tavrin/version.hpp"

namespace tavrin::mods {
class ZipModFileHandle;
}

namespace tavrinui {

struct PendingModInstall {
    std::string mod_id;
    std::string display_name;
    tavrin::Version version{-1, -1, -1, {}};
    std::filesystem::path mod_path;                      // final place; staged at + ".new"
    std::vector<std::filesystem::path> additional_files; // native libraries of the same archive
    bool overwrites_existing = false;
};

struct ModInstallBatch {
    std::vector<std::string> errors; // user-facing texts, in the order they arose
    std::vector<PendingModInstall> pending;
};

// Replaces the batch's contents with the result of staging `paths` into the mods folder
// (`tavrin::get_mods_directory`, which must exist).
void stage_mod_install(const std::list<std::filesystem::path>& paths, ModInstallBatch& batch);
// The form the file-drop flow calls; the callback is not used.
void stage_mod_install(const std::list<std::filesystem::path>& paths,
                       const std::function<void(const std::filesystem::path&)>& callback,
                       ModInstallBatch& batch);
// Renames every staged file into place; one text per file that could not be.
void commit_mod_install(const ModInstallBatch& batch, std::vector<std::string>& errors);
// Deletes every staged file; reports nothing.
void discard_mod_install(const ModInstallBatch& batch, std::vector<std::string>& errors);
// ".so" as the extension, or ".so." anywhere in the file name (case-sensitive).
bool is_native_library_file(const std::filesystem::path& path);

// The steps, for tests and tools.
void stage_mod_package(const std::filesystem::path& source, tavrin::mods::ZipModFileHandle& archive,
                       ModInstallBatch& batch);
void stage_mods_from_zip(const std::filesystem::path& source, tavrin::mods::ZipModFileHandle& archive,
                         ModInstallBatch& batch);
void replace_with_staged_file(std::vector<std::string>& errors, const std::filesystem::path& final_path);

// Test seams: the installer's renames and its writes of extracted data go through these
// (null: the real calls). A rename returns false on failure; a write is asked to write the
// whole chunk.
struct InstallerFileOps {
    bool (*rename)(const std::filesystem::path& from, const std::filesystem::path& to) = nullptr;
    bool (*write)(int fd, const void* data, size_t size) = nullptr;
};
void set_installer_file_ops(const InstallerFileOps& ops);

} // namespace tavrinui
