// Mod file handles over zip packages and folders.
#include "tavrin/mods/file_handle.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "tavrin/guest_memory.hpp"
#include "tavrin/zip/reader.hpp"

namespace tavrin::mods {

namespace {

// Local header size: the smallest distance between an entry's header and its data.
constexpr uint64_t local_header_size = 30;

// The size test comes first because name.size() - suffix.size() is unsigned and would wrap for a
// name shorter than the suffix. For "a.json" and ".json" the comparison starts at position 1.
bool ends_with(const std::string& name, std::string_view suffix) {
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The most a mod may read whole from one entry: a JSON file (the manifest) is capped like a
// texture pack's database, a thumbnail by what a thumbnail needs; anything else is bounded by
// the guest memory it is meant for.
uint64_t entry_cap(const std::string& name) {
    if (ends_with(name, ".json")) return zip::json_file_cap;
    if (is_thumbnail_path(name)) return thumbnail_file_cap;
    return guest_writable_size;
}

// Each byte is widened before its shift: left as a promoted int, a top byte of 0x80 or more would
// be shifted into the sign bit. The caller guarantees four readable bytes; 00 00 01 00 gives 256.
uint32_t read_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

// The match is exact, so "art/thumb.png" is an ordinary file. Both handles use this test to decide
// whether the thumbnail cap and the header check apply.
bool is_thumbnail_path(const std::string& path) {
    return path == "thumb.dds" || path == "thumb.png";
}

// An empty result means accepted. A refusal starts with "but its" because it continues a sentence
// that has already named the file and its size. The second parameter stays unnamed as only the
// leading bytes decide; the zip reader takes this function by pointer as its head check.
std::string thumbnail_refusal(std::span<const uint8_t> head, uint64_t) {
    static constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint32_t width = 0, height = 0;
    const char* kind = nullptr;
    // A PNG's size is in its first chunk, IHDR; a DDS file's in its header (height first).
    if (head.size() >= 24 && std::memcmp(head.data(), png_signature, 8) == 0 &&
        std::memcmp(head.data() + 12, "IHDR", 4) == 0) {
        width = read_be32(head.data() + 16);
        height = read_be32(head.data() + 20);
        kind = "PNG";
    } else if (head.size() >= 20 && std::memcmp(head.data(), "DDS ", 4) == 0) {
        height = read_le32(head.data() + 12);
        width = read_le32(head.data() + 16);
        kind = "DDS";
    } else {
        // Bytes with neither signature, or too few of them to hold both sides, are not refused
        // here.
        return {};
    }
    // A side exactly at the limit passes; one side beyond it is enough to refuse.
    if (width <= thumbnail_largest_side && height <= thumbnail_largest_side) return {};
    return "but its " + std::string(kind) + " header describes a " + std::to_string(width) + " x " +
           std::to_string(height) + " image, larger than a thumbnail";
}

// The outcome is reported through error alone. After a failure archive_ is null, so read_file and
// file_exists then answer as if the package had no entries.
ZipModFileHandle::ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error)
    : name_(path.string()) {
    std::error_code open_error;
    file_ = zip::FileSource::open(path, open_error);
    if (!file_) {
        error = ModOpenError::FileError;
        return;
    }
    archive_ = zip::Archive::open(file_);
    // The short circuit matters: check_directory dereferences archive_ and may run only when the
    // archive was opened.
    error = archive_ && check_directory() ? ModOpenError::Good : ModOpenError::InvalidZip;
    if (error != ModOpenError::Good) archive_.reset();
}

// No file_ is set on this path, so set_read_hook has no effect on a handle made from memory.
ZipModFileHandle::ZipModFileHandle(std::span<const uint8_t> bytes, ModOpenError& error)
    : name_("mod package in memory") {
    archive_ = zip::Archive::open_memory(bytes);
    error = archive_ && check_directory() ? ModOpenError::Good : ModOpenError::InvalidZip;
    if (error != ModOpenError::Good) archive_.reset();
}

ZipModFileHandle::~ZipModFileHandle() = default;

// Judges the whole directory when the package is opened, so one bad entry refuses the package
// before any entry is read. archive_ must not be null.
bool ZipModFileHandle::check_directory() const {
    // Entries are looked up by name alone, so a name has to lead to exactly one of them.
    if (archive_->has_repeated_names()) return false;
    const uint64_t directory = archive_->directory_offset();
    for (const zip::Entry& entry : archive_->entries()) {
        // Header, name and data must end before the central directory; nothing is read.
        uint64_t end = 0;
        // The sizes come from the package, so both additions are checked for wrapping. A header at
        // 100 with an 8-byte name and 50 compressed bytes ends at 188 at the earliest; a directory
        // starting at 188 still passes.
        if (__builtin_add_overflow(entry.local_header_offset, local_header_size + entry.name.size(), &end) ||
            __builtin_add_overflow(end, entry.compressed_size, &end) || end > directory) {
            return false;
        }
        // Stored data is a plain copy, so its two sizes have to agree.
        if (entry.method == zip::method_stored && entry.compressed_size != entry.uncompressed_size)
            return false;
        // A size its data cannot yield (deflate beyond 1032:1, zstd beyond 32768:1).
        const zip::SizeCheck check = zip::check_declared_size(entry, directory, UINT64_MAX);
        // UINT64_MAX takes the place of a cap here: limits that depend on the file's name are
        // applied only when read_file asks for that entry.
        if (check != zip::SizeCheck::fits) {
            refuse(entry, check, UINT64_MAX);
            return false;
        }
    }
    return true;
}

void ZipModFileHandle::set_read_hook(std::function<void(uint64_t, size_t)> hook) {
    if (file_) file_->set_read_hook(std::move(hook));
}

// exists becomes true only after a complete read, so a refused entry looks like a missing one to
// the caller. An empty entry gives an empty vector with exists true; test the flag, not the
// vector.
std::vector<char> ZipModFileHandle::read_file(const std::string& path, bool& exists) {
    exists = false;
    if (!archive_) return {};
    const zip::Entry* entry = archive_->find(path);
    if (!entry) return {};
    zip::ReadOptions options;
    options.cap = entry_cap(path);
    if (is_thumbnail_path(path)) {
        options.head_size = thumbnail_head_size;
        options.check_head = &thumbnail_refusal;
    }
    std::vector<char> out;
    const zip::ReadResult result = archive_->read(*entry, out, options);
    if (!result.ok()) {
        refuse(*entry, result, options.cap);
        return {};
    }
    exists = true;
    return out;
}

void ZipModFileHandle::refuse(const zip::Entry& entry, zip::SizeCheck check, uint64_t cap) const {
    std::fprintf(stderr, "%s.\n", zip::size_refusal_message(name_, entry.name, entry, check, cap).c_str());
}

void ZipModFileHandle::refuse(const zip::Entry& entry, const zip::ReadResult& result, uint64_t cap) const {
    const std::string message = zip::read_refusal_message(name_, entry.name, entry, result, cap);
    // An empty message means there is nothing to report, and no line is printed.
    if (!message.empty()) std::fprintf(stderr, "%s.\n", message.c_str());
}

// Asks the directory only; read_file can still refuse an entry that is found here.
bool ZipModFileHandle::file_exists(const std::string& path) {
    return archive_ && archive_->find(path) != nullptr;
}

LooseModFileHandle::LooseModFileHandle(const std::filesystem::path& path, ModOpenError& error)
    : root_path(path) {
    std::error_code status_error;
    const std::filesystem::file_status status = std::filesystem::status(path, status_error);
    if (status_error) {
        error = ModOpenError::FileError;
    } else if (!std::filesystem::is_directory(status)) {
        error = ModOpenError::NotAFileOrFolder;
    } else {
        error = ModOpenError::Good;
    }
}

// Works on the text of the path without touching the disk, and leaves full unchanged when it
// returns false. "a/../b.txt" resolves to "b.txt" under the root, while "a/../../b.txt" is
// rejected.
bool LooseModFileHandle::resolve(const std::string& path, std::filesystem::path& full) const {
    const std::filesystem::path relative(path);
    if (relative.has_root_path()) return false;
    const std::filesystem::path normal = relative.lexically_normal();
    // Normalising moves any ".." that cannot be cancelled to the front, so looking at the first
    // component is enough.
    if (normal.empty() || *normal.begin() == "..") return false;
    full = root_path / normal;
    return true;
}

std::vector<char> LooseModFileHandle::read_file(const std::string& path, bool& exists) {
    exists = false;
    std::filesystem::path full;
    if (!resolve(path, full)) return {};
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the regular-file test
    // below then turns it away.
    const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    // Closes the descriptor on every return path below.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    struct stat info {};
    // The check uses the open descriptor, so kind and size belong to the file being read even if
    // the path is replaced meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};

    const bool thumbnail = is_thumbnail_path(path);
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "%s: file \"%s\" has %llu bytes, %s; refused.\n", root_path.c_str(),
                     path.c_str(), static_cast<unsigned long long>(size), why.c_str());
    };
    // Checked before the buffer is allocated, so an oversized thumbnail costs no memory.
    if (thumbnail && size > thumbnail_file_cap) {
        refuse("more than the " + std::to_string(thumbnail_file_cap) + " bytes allowed for such a file");
        return {};
    }
    std::vector<char> out(static_cast<size_t>(size));
    size_t done = 0;
    // One read may deliver fewer bytes than asked for, so the loop continues from done; an
    // interrupted call is repeated.
    while (done < out.size()) {
        const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {}; // an error, or the file came back short
        done += static_cast<size_t>(got);
    }
    if (thumbnail) {
        const std::string why = thumbnail_refusal(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out.data()), out.size()), size);
        if (!why.empty()) {
            refuse(why);
            return {};
        }
    }
    exists = true;
    return out;
}

// A folder, a rejected path and a failed status query all give false, without throwing.
bool LooseModFileHandle::file_exists(const std::string& path) {
    std::filesystem::path full;
    if (!resolve(path, full)) return false;
    std::error_code error;
    return std::filesystem::is_regular_file(full, error);
}

} // namespace tavrin::mods
