#include "tavrin/files.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>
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

namespace {

std::error_code last_error() {
    return std::error_code(errno, std::generic_category());
}

// A name next to `base` (base + suffix + "." + six characters) that no other writer uses:
// the characters mix the process id, a per-process count and a random start, and the
// callers create the file exclusively, retrying on a clash.
fs::path unique_sibling(const fs::path& base, const char* suffix) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<uint64_t> counter{std::random_device{}()};
    uint64_t v = counter.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed) ^
                 (uint64_t(::getpid()) * 0xBF58476D1CE4E5B9ull);
    v ^= v >> 31;
    std::string tail(6, 'x');
    for (char& c : tail) {
        c = alphabet[v % 62];
        v /= 62;
    }
    fs::path p = base;
    p += suffix;
    p += ".";
    p += tail;
    return p;
}

// The temporary file each thread has open for each path it is writing.
struct PendingTemp {
    std::thread::id thread;
    fs::path path;
    fs::path temp;
};
std::mutex pending_mutex;
std::vector<PendingTemp>& pending() {
    static auto* list = new std::vector<PendingTemp>;
    return *list;
}

void register_temp(const fs::path& path, const fs::path& temp) {
    std::lock_guard lock(pending_mutex);
    for (PendingTemp& p : pending()) {
        if (p.thread == std::this_thread::get_id() && p.path == path) {
            if (p.temp != temp) ::unlink(p.temp.c_str()); // an earlier attempt never committed
            p.temp = temp;
            return;
        }
    }
    pending().push_back({std::this_thread::get_id(), path, temp});
}

// The calling thread's temporary file for the path, taken out of the list; the old
// shared name when there is none (content written by hand to "<name>.temp").
fs::path take_temp(const fs::path& path, bool& registered) {
    std::lock_guard lock(pending_mutex);
    auto& list = pending();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->thread == std::this_thread::get_id() && it->path == path) {
            fs::path temp = std::move(it->temp);
            list.erase(it);
            registered = true;
            return temp;
        }
    }
    registered = false;
    return temp_path_of(path);
}

// Creates a new, empty file under a unique name next to `base`; empty path on failure.
fs::path create_unique_file(const fs::path& base, const char* suffix) {
    for (int attempt = 0; attempt < 64; attempt++) {
        fs::path candidate = unique_sibling(base, suffix);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return {};
    }
    errno = EEXIST;
    return {};
}

bool fsync_path(const fs::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    int r;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    const int saved = errno;
    ::close(fd);
    errno = saved;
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
    fs::path staging = create_unique_file(dst, ".temp");
    if (staging.empty()) return false;
    std::error_code ec;
    if (!fs::copy_file(src, staging, fs::copy_options::overwrite_existing, ec)) {
        fs::remove(staging, ec);
        errno = ec ? ec.value() : EIO;
        return false;
    }
    if (!fsync_path(staging, O_RDONLY) || ::rename(staging.c_str(), dst.c_str()) != 0) {
        const int saved = errno;
        fs::remove(staging, ec);
        errno = saved;
        return false;
    }
    return true;
}

// Makes `backup` hold the current content of `path` without touching `path`.
// A hard link shares the old content at no cost: the rename of the temporary file
// that follows gives `path` a new inode and leaves the backup with the old one.
bool make_backup(const fs::path& path, const fs::path& backup) {
    // A folder where the backup goes is left alone: it holds something we know nothing
    // about, and refusing every save because of it would lose the user's changes. The
    // replacement stays atomic; only the previous version is not kept.
    struct stat st {};
    if (::stat(backup.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    for (int attempt = 0; attempt < 64; attempt++) {
        fs::path staging = unique_sibling(backup, ".temp");
        if (::link(path.c_str(), staging.c_str()) == 0) {
            if (::rename(staging.c_str(), backup.c_str()) == 0) {
                // When the backup already was this very file (another writer made it
                // a moment ago), rename leaves both names in place.
                ::unlink(staging.c_str());
                return true;
            }
            const int saved = errno;
            ::unlink(staging.c_str());
            errno = saved;
            return false;
        }
        if (errno != EEXIST) break;
    }
    return durable_copy(path, backup);
}

// A main file that exists must be a regular file this process can read before it is
// moved to the backup and replaced: a folder of that name, or a file the user cannot
// read, holds something we know nothing about.
bool replaceable(const fs::path& path, bool& exists) {
    struct stat st {};
    exists = false;
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
    exists = true;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

template <typename Buffer>
FileReadResult read_into(const fs::path& path, Buffer& out, std::error_code& error, size_t limit) {
    out.clear();
    error.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = last_error();
        return errno == ENOENT ? FileReadResult::Missing : FileReadResult::Error;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                    : std::make_error_code(std::errc::invalid_argument);
        ::close(fd);
        return FileReadResult::Error;
    }
    // One byte of room beyond the size, so that the end of the file is seen without
    // growing (and copying) the buffer.
    out.resize(std::min<size_t>(static_cast<size_t>(st.st_size) + 1, limit));
    size_t done = 0;
    while (done < limit) {
        if (done == out.size()) out.resize(std::min(limit, std::max<size_t>(out.size() * 2, 4096)));
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = last_error();
            ::close(fd);
            out.clear();
            return FileReadResult::Error;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return FileReadResult::Ok;
}

} // namespace

std::ofstream open_output_file_with_backup(const fs::path& path, std::ios_base::openmode mode) {
    return open_output_file_with_backup(path, BackupSuffixes{}, mode);
}

std::ofstream open_output_file_with_backup(const fs::path& path, const BackupSuffixes& suffixes,
                                           std::ios_base::openmode mode) {
    fs::path temp = create_unique_file(path, suffixes.temp);
    if (temp.empty()) return std::ofstream();
    std::ofstream out(temp, mode | std::ios_base::out | std::ios_base::trunc);
    if (!out.is_open()) {
        ::unlink(temp.c_str());
        return out;
    }
    register_temp(path, temp);
    return out;
}

void discard_output_file_with_backup(const fs::path& path) {
    bool registered = false;
    fs::path temp = take_temp(path, registered);
    if (registered) ::unlink(temp.c_str());
}

bool finalize_output_file_with_backup(const fs::path& path) {
    std::error_code ignored;
    return finalize_output_file_with_backup(path, ignored);
}

bool finalize_output_file_with_backup(const fs::path& path, std::error_code& error) {
    return finalize_output_file_with_backup(path, BackupSuffixes{}, error);
}

bool finalize_output_file_with_backup(const fs::path& path, const BackupSuffixes& suffixes,
                                      std::error_code& error) {
    error.clear();
    bool registered = false;
    const fs::path temp = take_temp(path, registered);
    auto fail = [&] {
        error = last_error();
        if (registered) ::unlink(temp.c_str());
        return false;
    };

    // The new content must be on disk before it can replace anything.
    if (!fsync_path(temp, O_RDONLY)) return fail();

    bool exists = false;
    if (!replaceable(path, exists)) return fail();
    fs::path backup = path;
    backup += suffixes.backup;
    if (exists && !make_backup(path, backup)) return fail();

    if (::rename(temp.c_str(), path.c_str()) != 0) return fail();
    fsync_parent(path);
    return true;
}

FileReadResult read_whole_file(const fs::path& path, std::string& out, std::error_code& error, size_t limit) {
    return read_into(path, out, error, limit);
}

FileReadResult read_whole_file(const fs::path& path, std::vector<uint8_t>& out, std::error_code& error,
                               size_t limit) {
    return read_into(path, out, error, limit);
}

} // namespace tavrin
