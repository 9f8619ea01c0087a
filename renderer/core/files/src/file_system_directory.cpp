// A texture pack served from a folder on disk.
#include "Lumo/file_system.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumo {

namespace fs = std::filesystem;

FileSystemListing::Probe FileSystemListing::probe(const std::string& normalPath) const {
    const auto found = entries.find(normalPath);
    if (found != entries.end()) return found->second ? Probe::File : Probe::Unknown;
    if (normalPath.empty() || directories.count(normalPath) != 0) return Probe::Unknown;
    // Absent from the walk means missing only when its folder is the root or a folder the
    // walk went through (a folder reached through a link is not walked).
    const size_t separator = normalPath.rfind('/');
    if (separator == std::string::npos || directories.count(normalPath.substr(0, separator)) != 0) {
        return Probe::Missing;
    }
    return Probe::Unknown;
}

FileSystemDirectoryIterator::FileSystemDirectoryIterator(const fs::path& root) : iterator(root), root(root) {
    skipToRegularFile();
}

void FileSystemDirectoryIterator::skipToRegularFile() {
    // The walk's cached type is used unless it is unknown or a link; then the status is
    // read through the link. Directories are descended into by the walk itself.
    while (iterator != fs::recursive_directory_iterator() && !iterator->is_regular_file()) {
        ++iterator;
    }
}

const std::string& FileSystemDirectoryIterator::value() {
    if (!cached) {
        // Walk paths are the root followed by the entry's components.
        cachedPath = iterator->path().lexically_relative(root).generic_string();
        cached = true;
    }
    return cachedPath;
}

void FileSystemDirectoryIterator::increment() {
    ++iterator;
    cached = false;
    skipToRegularFile();
}

bool FileSystemDirectoryIterator::equals(const FileSystemIteratorImplementation& other) const {
    const auto* directory = dynamic_cast<const FileSystemDirectoryIterator*>(&other);
    return directory != nullptr && iterator == directory->iterator;
}

FileSystemDirectory::FileSystemDirectory(const fs::path& root)
    : root(root), endIterator(std::make_shared<FileSystemDirectoryIterator>()) {}

std::shared_ptr<FileSystemIteratorImplementation> FileSystemDirectory::begin() {
    return std::make_shared<FileSystemDirectoryIterator>(root);
}

std::shared_ptr<FileSystemIteratorImplementation> FileSystemDirectory::end() {
    return endIterator;
}

bool FileSystemDirectory::resolve(const std::string& path, fs::path& full) const {
    const fs::path relative(path);
    if (relative.has_root_path()) return false;
    const fs::path normal = relative.lexically_normal();
    if (!normal.empty() && *normal.begin() == "..") return false;
    full = root / normal;
    return true;
}

bool FileSystemDirectory::load(const std::string& path, uint8_t* data, uint64_t size) {
    fs::path full;
    if (!resolve(path, full)) return false;
    // Non-blocking, so that a pipe placed in a pack cannot stall the loader; regular files
    // are unaffected.
    const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};

    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    if (fileSize > size) return false;

    uint64_t done = 0;
    while (done < fileSize) {
        const ssize_t got = ::read(fd, data + done, fileSize - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false; // cut short
        done += static_cast<uint64_t>(got);
    }
    return true;
}

uint64_t FileSystemDirectory::getSize(const std::string& path) {
    fs::path full;
    if (!resolve(path, full)) return 0;
    std::error_code error;
    const uintmax_t size = fs::file_size(full, error);
    return error ? 0 : size;
}

bool FileSystemDirectory::exists(const std::string& path) {
    fs::path full;
    if (path.empty() || !resolve(path, full)) return false;
    return fs::exists(full);
}

std::string FileSystemDirectory::makeCanonical(const std::string& path) {
    fs::path full;
    if (!resolve(path, full)) return {};
    std::error_code error;
    const fs::path canonical = fs::canonical(full, error);
    if (error) return {};
    const fs::path canonicalRoot = fs::canonical(root, error);
    if (error) return {};
    return canonical.lexically_relative(canonicalRoot).generic_string();
}

std::unique_ptr<FileSystemListing> FileSystemDirectory::makeListing() {
    auto listing = std::make_unique<FileSystemListing>();
    // The same walk as the iterator's: links to folders are not followed, so every entry
    // that is not a link itself is reached through real folders only.
    // Walk paths are the root followed by the entry's components: the relative path is
    // the text after the root (the iterator's own computation where that does not hold).
    std::string rootText = root.native();
    if (!rootText.empty() && rootText.back() != '/') rootText += '/';
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        const fs::directory_entry& entry = *it;
        const std::string& native = entry.path().native();
        std::string path;
        if (!rootText.empty() && native.size() > rootText.size() &&
            native.compare(0, rootText.size(), rootText) == 0 && native[rootText.size()] != '/') {
            path.assign(native, rootText.size());
        } else {
            path = entry.path().lexically_relative(root).generic_string();
        }
        FileSystemListing::Kind kind = FileSystemListing::Kind::Other;
        if (!entry.is_symlink()) {
            if (entry.is_directory()) {
                kind = FileSystemListing::Kind::Directory;
            } else if (entry.is_regular_file()) {
                kind = FileSystemListing::Kind::File;
            }
        }
        listing->add(path, kind);
        if (entry.is_regular_file()) listing->files.push_back(std::move(path));
    }
    return listing;
}

} // namespace Lumo
