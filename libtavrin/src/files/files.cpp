#include "tavrin/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tavrin {

fs::path temp_path_of(const fs::path& path) {
    fs::path p = path;
    p += ".temp";
    return p;
}

fs::path backup_path_of(const fs::path& path) {
    fs::path p = path;
    p += ".bak";
    return p;
}

std::ifstream open_input_backup_file(const fs::path& path, std::ios_base::openmode mode) {
    return std::ifstream(backup_path_of(path), mode | std::ios_base::in);
}

std::ifstream open_input_file_with_backup(const fs::path& path, std::ios_base::openmode mode) {
    std::ifstream in(path, mode | std::ios_base::in);
    if (!in.is_open()) {
        in.clear();
        in.open(backup_path_of(path), mode | std::ios_base::in);
    }
    return in;
}

std::ofstream open_output_file_with_backup(const fs::path& path, std::ios_base::openmode mode) {
    return std::ofstream(temp_path_of(path), mode | std::ios_base::out | std::ios_base::trunc);
}

namespace {

bool fsync_path(const fs::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    int r;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    ::close(fd);
    // Directories on some file systems refuse fsync; that is not a data error.
    return r == 0 || errno == EINVAL || errno == EROFS;
}

bool fsync_parent(const fs::path& path) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    return fsync_path(dir, O_RDONLY | O_DIRECTORY);
}

// Copies src to dst, flushed to disk; dst is replaced only when the copy is complete.
bool durable_copy(const fs::path& src, const fs::path& dst) {
    fs::path staging = dst;
    staging += ".temp";
    std::error_code ec;
    if (!fs::copy_file(src, staging, fs::copy_options::overwrite_existing, ec)) {
        fs::remove(staging, ec);
        return false;
    }
    if (!fsync_path(staging, O_RDONLY) || ::rename(staging.c_str(), dst.c_str()) != 0) {
        fs::remove(staging, ec);
        return false;
    }
    return true;
}

// Makes `backup` hold the current content of `path` without touching `path`.
// A hard link shares the old content at no cost: the rename of the temporary file
// that follows gives `path` a new inode and leaves the backup with the old one.
bool make_backup(const fs::path& path, const fs::path& backup) {
    fs::path staging = backup;
    staging += ".temp";
    ::unlink(staging.c_str());
    if (::link(path.c_str(), staging.c_str()) == 0) {
        if (::rename(staging.c_str(), backup.c_str()) == 0) return true;
        ::unlink(staging.c_str());
        return false;
    }
    return durable_copy(path, backup);
}

} // namespace

bool finalize_output_file_with_backup(const fs::path& path) {
    const fs::path temp = temp_path_of(path);

    // The new content must be on disk before it can replace anything.
    if (!fsync_path(temp, O_RDONLY)) return false;

    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!ec && status.type() != fs::file_type::not_found) {
        if (!make_backup(path, backup_path_of(path))) return false;
    }

    if (::rename(temp.c_str(), path.c_str()) != 0) return false;
    fsync_parent(path);
    return true;
}

} // namespace tavrin
