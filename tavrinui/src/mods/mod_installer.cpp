// The mod installer: staging dropped files as ".new" copies in the mods folder, committing
// them with ".old" backups, discarding them.
#include "tavrinui/mod_installer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "tavrin/mod_access.hpp"
#include "tavrin/mods/file_handle.hpp"
#include "tavrin/mods/manifest.hpp"
#include "tavrin/zip/reader.hpp"

namespace fs = std::filesystem;

namespace tavrinui {

namespace {

// The error_code overload reports failure as false instead of throwing, which lets the callers
// clean up and go on with other files.
bool real_rename(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
}

// Writes the whole buffer or fails. A single write may take only part of the data, so the loop
// moves on by what was taken: 100 bytes with 60 written leaves 40 for the next round. An
// interrupted call is repeated, and a result of 0 counts as failure so that the loop cannot spin
// forever.
bool real_write(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Replaceable rename and write operations, shared by the whole installer. A member left empty
// means the real function is used.
InstallerFileOps file_ops;

bool do_rename(const fs::path& from, const fs::path& to) {
    return (file_ops.rename ? file_ops.rename : real_rename)(from, to);
}

bool do_write(int fd, const void* data, size_t size) {
    return (file_ops.write ? file_ops.write : real_write)(fd, data, size);
}

// Appends to the full name, so the extension is kept: "pack.lmz" becomes "pack.lmz.new". Replacing
// the extension instead would give "pack.vtm" and "pack.lmz" the same staged name.
fs::path with_suffix(const fs::path& path, const char* suffix) {
    fs::path result = path;
    result += suffix;
    return result;
}

// For cleanup, where a missing file is normal and a failed removal is not reported.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Whether something (a symbolic link included) is at the path.
bool present(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

// Creates (or truncates) a staged file for writing. The last component is never followed
// when it is a symbolic link, so a planted link cannot redirect the write.
int open_staged(const fs::path& path, bool exclusive) {
    // With exclusive set, an existing file makes the open fail. Without it, a leftover staged file
    // is emptied and reused. Single packages use the first way, entries of a ZIP the second.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    return ::open(path.c_str(), flags, 0644);
}

// A mod found in an archive whose final place is `target`; nothing when the archive holds
// neither a manifest that parses nor (for ".lmz") a texture-pack database.
std::optional<PendingModInstall> identify(tavrin::mods::ModFileHandle& archive, const fs::path& target) {
    PendingModInstall install;
    bool exists = false;
    const std::vector<char> manifest_bytes = archive.read_file("mod.json", exists);
    if (exists) {
        tavrin::mods::ModManifest manifest;
        std::string detail;
        // A manifest that is there but does not parse rejects the archive. There is no fall back
        // to the texture-pack check below.
        if (tavrin::mods::parse_mod_json(manifest_bytes, manifest, detail, nullptr) !=
            tavrin::mods::ModOpenError::Good) {
            return std::nullopt;
        }
        install.mod_id = manifest.mod_id;
        install.display_name = manifest.display_name;
        // A texture pack without a manifest is named after its file: "forest.lmz" gets the id and
        // display name "forest" and version 0.0.0. The test uses the final path because the staged
        // one ends in ".new".
        install.version = manifest.version;
    } else if (target.extension() == ".lmz" && archive.file_exists("lumo.json")) {
        install.mod_id = target.stem().string();
        install.display_name = install.mod_id;
        install.version = tavrin::Version{0, 0, 0, {}};
    } else {
        return std::nullopt;
    }
    install.mod_path = target;
    return install;
}

// The deprecation text for an identified mod, or nothing.
std::optional<std::string> deprecation_of(const PendingModInstall& install, const std::string& file_name) {
    // Whether a mod is deprecated depends on its id and version, while the reason text is looked
    // up by id alone.
    if (!tavrin::mods::is_mod_deprecated(install.mod_id, install.version)) return std::nullopt;
    return "Ignoring " + file_name + " for installation. " +
           tavrin::mods::get_mod_deprecation_reason_text(
               tavrin::mods::get_mod_deprecation_reason(install.mod_id));
}

// Copies `source` to the new file `staged` (which must not exist yet).
bool copy_to_new_file(const fs::path& source, const fs::path& staged) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // When this open fails, nothing is removed: a file already at the staged path was not made by
    // this call.
    const int out = open_staged(staged, true);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<uint8_t> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t count = ::read(in, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        // A negative count is a read error and 0 is the end of the file. Both leave the loop, but
        // only the error marks the copy as failed.
        if (count < 0) ok = false;
        if (count <= 0) break;
        if (!do_write(out, buffer.data(), static_cast<size_t>(count))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // Closing can report a write error that was delayed, so its result counts towards success.
    if (::close(out) != 0) ok = false;
    if (!ok) remove_quietly(staged);
    return ok;
}

// Streams one entry into its staged file (already open); false when the data could not
// be read to its declared end or written.
bool extract_into(const tavrin::zip::Archive& archive, const tavrin::zip::Entry& entry, int fd) {
    // Remembers a failed write separately from the extractor's own result. The callback also
    // returns it, to tell the extractor whether to go on.
    bool written = true;
    const bool extracted = archive.extract_streamed(entry, [&](const uint8_t* data, size_t size) {
        written = do_write(fd, data, size);
        return written;
    });
    // This function takes over the descriptor and closes it on success and failure alike, so the
    // caller must not close it. Removing a partial file is left to the caller.
    const bool closed = ::close(fd) == 0;
    return extracted && written && closed;
}

// Entry names that may name a file below the mods folder: not empty, not longer than 1023
// bytes (a longer name is never cut to something else), no NUL, relative, and no ".."
// component.
bool is_safe_entry_name(const std::string& name) {
    if (name.empty() || name.size() > 1023 || name.find('\0') != std::string::npos) return false;
    const fs::path relative(name);
    if (relative.has_root_path()) return false;
    // Whole components are compared, so "a..b.vtm" passes while "sub/../b.vtm" is refused, even
    // though it would end up inside the folder.
    for (const fs::path& component : relative) {
        if (component == "..") return false;
    }
    return true;
}

// Whether the folder that would hold `target` really lies inside the mods folder (a
// symbolic link inside it may point elsewhere).
bool stays_inside(const fs::path& mods, const fs::path& target) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(mods, ec);
    if (ec) return false;
    // The parent is resolved, not the target, since the target need not exist yet. Resolving
    // follows the links in the part of the path that does exist.
    const fs::path parent = fs::weakly_canonical(target.parent_path(), ec);
    if (ec) return false;
    auto r = root.begin();
    auto p = parent.begin();
    // Each component of the root must match the start of the parent. Comparing text prefixes would
    // wrongly accept "/data/mods2" as being inside "/data/mods".
    for (; r != root.end(); ++r, ++p) {
        if (p == parent.end() || *r != *p) return false;
    }
    return true;
}

} // namespace

// Replaces both operations at once. Passing a default InstallerFileOps with empty members brings
// the real ones back.
void set_installer_file_ops(const InstallerFileOps& ops) {
    file_ops = ops;
}

// The second test catches versioned libraries: "libx.so.1" has the extension ".1" but contains
// ".so.".
bool is_native_library_file(const fs::path& path) {
    const std::string name = path.filename().string();
    return path.extension() == ".so" || name.find(".so.") != std::string::npos;
}

// Starts the batch anew. Clearing it forgets earlier pending installs without deleting their
// ".new" files, so commit or discard an earlier batch first. A leftover staged package would also
// make the next copy of the same file fail.
void stage_mod_install(const std::list<fs::path>& paths, ModInstallBatch& batch) {
    batch.errors.clear();
    batch.pending.clear();
    // This pass runs before anything is staged, so one loose library rejects the whole drop and
    // leaves no files behind.
    for (const fs::path& path : paths) {
        if (is_native_library_file(path)) {
            batch.errors.push_back(
                "The provided mod(s) must be installed without extracting the ZIP file(s). "
                "Please install the mod ZIP file(s) directly.");
            return;
        }
    }
    // From here each path stands alone: a bad one adds an error and the others are still staged.
    for (const fs::path& path : paths) {
        tavrin::mods::ModOpenError error = tavrin::mods::ModOpenError::Good;
        tavrin::mods::ZipModFileHandle archive(path, error);
        if (error != tavrin::mods::ModOpenError::Good) {
            batch.errors.push_back(path.filename().string() + " is not a valid zip or mod.");
            continue;
        }
        const fs::path extension = path.extension();
        if (extension == ".lmz" || extension == ".vtm") {
            stage_mod_package(path, archive, batch);
        } else {
            stage_mods_from_zip(path, archive, batch);
        }
    }
}

void stage_mod_install(const std::list<fs::path>& paths, const std::function<void(const fs::path&)>&,
                       ModInstallBatch& batch) {
    stage_mod_install(paths, batch);
}

// Checks the archive where it lies and copies it only once it is known to be a usable mod, so a
// refused package leaves nothing to clean up.
void stage_mod_package(const fs::path& source, tavrin::mods::ZipModFileHandle& archive,
                       ModInstallBatch& batch) {
    const std::string file_name = source.filename().string();
    const fs::path target = tavrin::get_mods_directory() / source.filename();
    std::optional<PendingModInstall> install = identify(archive, target);
    if (!install) {
        batch.errors.push_back(source.string() + " is not a mod.");
        return;
    }
    if (std::optional<std::string> ignored = deprecation_of(*install, file_name)) {
        batch.errors.push_back(std::move(*ignored));
        return;
    }
    if (!copy_to_new_file(source, with_suffix(target, ".new"))) {
        batch.errors.push_back("Unable to install " + file_name + " to mod directory.");
        return;
    }
    // Recorded after the copy, but it looks at the final path, which staging does not touch.
    install->overwrites_existing = present(target);
    batch.pending.push_back(std::move(*install));
}

void stage_mods_from_zip(const fs::path& source, tavrin::mods::ZipModFileHandle& handle,
                         ModInstallBatch& batch) {
    const std::string zip_name = source.filename().string();
    const fs::path mods = tavrin::get_mods_directory();
    const tavrin::zip::Archive* archive = handle.archive();
    bool saw_package = false;
    // Position in batch.pending of the first accepted ".vtm" from this ZIP. An index stays right
    // while the list grows, where a pointer could be left dangling.
    std::optional<size_t> anchor;
    std::vector<fs::path> libraries;
    const std::string failed = "Failed to install " + zip_name + " to mod directory.";

    // A null archive skips the loop, and the call then ends with the "No mods found" error.
    for (size_t index = 0; archive && index < archive->entry_count(); ++index) {
        const tavrin::zip::Entry& entry = archive->entry(index);
        if (!is_safe_entry_name(entry.name)) continue;
        const fs::path target = mods / fs::path(entry.name);
        const fs::path extension = target.extension();
        const bool package = extension == ".lmz" || extension == ".vtm";
        // Directory entries are left out here, because a folder may also have a name ending in
        // ".so".
        const bool library = !package && !entry.is_directory() && is_native_library_file(target);
        if (!package && !library) continue;
        // Set before extraction, so a package that fails later reports its own error and not "No
        // mods found" as well.
        if (package) saw_package = true;
        const fs::path staged = with_suffix(target, ".new");
        const std::string entry_name = target.filename().string();

        // A target outside the mods folder and a file that cannot be opened both give -1 and share
        // one error path.
        const int fd = stays_inside(mods, target) ? open_staged(staged, false) : -1;
        if (fd < 0) {
            batch.errors.push_back(package ? "Unable to write to mod directory." : failed);
            continue;
        }
        if (!extract_into(*archive, entry, fd)) {
            remove_quietly(staged);
            batch.errors.push_back(failed);
            continue;
        }
        // Libraries wait until the whole ZIP has been read, since a library may come before the
        // mod it belongs to.
        if (library) {
            libraries.push_back(target);
            continue;
        }

        const std::string invalid = "Invalid mod (" + entry_name + ") in " + zip_name + ".";
        tavrin::mods::ModOpenError error = tavrin::mods::ModOpenError::Good;
        // The staged copy itself is opened and identified, so the check covers the bytes that will
        // be installed.
        tavrin::mods::ZipModFileHandle extracted(staged, error);
        if (error != tavrin::mods::ModOpenError::Good) {
            remove_quietly(staged);
            batch.errors.push_back(invalid);
            continue;
        }
        std::optional<PendingModInstall> install = identify(extracted, target);
        if (!install) {
            remove_quietly(staged);
            batch.errors.push_back(invalid);
            continue;
        }
        if (std::optional<std::string> ignored = deprecation_of(*install, entry_name)) {
            remove_quietly(staged);
            batch.errors.push_back(std::move(*ignored));
            continue;
        }
        install->overwrites_existing = present(target);
        batch.pending.push_back(std::move(*install));
        // Taken right after the push, so size minus 1 is this mod. If earlier ZIPs left two
        // pending installs, the first ".vtm" here gets index 2. An ".lmz" does not become the
        // owner of libraries.
        if (!anchor && extension == ".vtm") anchor = batch.pending.size() - 1;
    }

    // All libraries go to the anchor mod, to be committed or discarded with it. If no ".vtm" was
    // accepted, their staged copies are deleted, as no pending install would refer to them.
    for (const fs::path& library : libraries) {
        if (anchor) {
            PendingModInstall& owner = batch.pending[*anchor];
            owner.additional_files.push_back(library);
            // Replacing an existing library counts as overwriting, even when the mod file itself
            // is new.
            if (present(library)) owner.overwrites_existing = true;
        } else {
            remove_quietly(with_suffix(library, ".new"));
        }
    }
    if (!saw_package) batch.errors.push_back("No mods found in " + zip_name + ".");
}

// Swaps in the staged file in two renames: "a.vtm" to "a.vtm.old", then "a.vtm.new" to "a.vtm".
// The staged file must exist already. On failure it is removed, so that install cannot be retried
// without staging again.
void replace_with_staged_file(std::vector<std::string>& errors, const fs::path& final_path) {
    const fs::path staged = with_suffix(final_path, ".new");
    const fs::path backup = with_suffix(final_path, ".old");
    const std::string failure = "Unable to rename " + final_path.filename().string() + ".";
    bool backed_up = false;
    if (present(final_path)) {
        // Clears a backup left by an earlier run, so that the ".old" file made next holds the
        // current version.
        remove_quietly(backup);
        // If the backup cannot be made, the installed file is still in its place and only the
        // staged one is dropped.
        if (!do_rename(final_path, backup)) {
            remove_quietly(staged);
            errors.push_back(failure);
            return;
        }
        backed_up = true;
    }
    if (!do_rename(staged, final_path)) {
        remove_quietly(staged);
        // Only a backup made here goes back: a stale ".old" never replaces anything.
        if (backed_up) real_rename(backup, final_path);
        errors.push_back(failure);
        return;
    }
    // The backup goes last, once the new file is in place. Until then it is the only copy of the
    // previous version.
    remove_quietly(backup);
}

// Each file is replaced separately. A failure adds an error and the remaining files are still
// handled, with no undo of those already replaced.
void commit_mod_install(const ModInstallBatch& batch, std::vector<std::string>& errors) {
    errors.clear();
    for (const PendingModInstall& install : batch.pending) {
        replace_with_staged_file(errors, install.mod_path);
        for (const fs::path& file : install.additional_files)
            replace_with_staged_file(errors, file);
    }
}

// Deletes the staged copies and leaves installed files alone. The error list is only cleared: a
// staged file that cannot be removed is not reported.
void discard_mod_install(const ModInstallBatch& batch, std::vector<std::string>& errors) {
    errors.clear();
    for (const PendingModInstall& install : batch.pending) {
        remove_quietly(with_suffix(install.mod_path, ".new"));
        for (const fs::path& file : install.additional_files)
            remove_quietly(with_suffix(file, ".new"));
    }
}

} // namespace tavrinui
