#include "tavrin/saves.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <concurrentqueue/blockingconcurrentqueue.h> // brings the lightweight semaphore with its macros

#include "tavrin/files.hpp"
#include "tavrin/game_registry.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/paths.hpp"
#include "vireomodern/error_handling.hpp"

namespace fs = std::filesystem;

namespace tavrin {

namespace {

constexpr const char* write_failed_text = "Failed to write to the save file. Check your file permissions and "
                                          "whether the save folder has been moved "
                                          "to Dropbox or similar, as this can cause issues.";

struct SaveState {
    std::mutex mutex; // the save mutex: guards `buffer` and `dirty` changes
    std::vector<uint8_t> buffer;
    std::atomic<bool> dirty{false}; // changed since the last successful write

    std::mutex path_mutex;
    fs::path path;
    std::string game_id;

    std::atomic<uint64_t> changes{0}; // every change of the buffer counts one
    moodycamel::LightweightSemaphore flush_requested;
    moodycamel::LightweightSemaphore flushed;
    std::mutex file_mutex;   // one file write at a time, whoever calls it
    std::mutex writer_mutex; // guards starting and joining the writer
    std::thread writer;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> writes{0};
};

// Lives for the whole process; never destroyed, so a writer still running at exit is
// not torn down under itself.
SaveState& state() {
    static SaveState* s = new SaveState;
    return *s;
}

// A change of the buffer: counted, and seen by the writer at its next 10 ms tick. The
// console thread pays one atomic increment; it never wakes the writer.
void changed() {
    state().changes.fetch_add(1, std::memory_order_release);
}

// [offset, offset + count) clamped to the buffer; returns the bytes inside.
uint32_t inside(const std::vector<uint8_t>& buffer, uint32_t offset, uint32_t count) {
    if (offset >= buffer.size()) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(count, buffer.size() - offset));
}

// Reads up to `limit` bytes of a file; false when it is missing or cannot be read. A
// file that exists but cannot be read (a folder of that name, no permission, an I/O
// error) is named on standard error; the writer never replaces it.
bool read_prefix(const fs::path& path, size_t limit, std::vector<uint8_t>& out) {
    std::error_code error;
    switch (read_whole_file(path, out, error, limit)) {
    case FileReadResult::Ok:
        return true;
    case FileReadResult::Missing:
        return false;
    case FileReadResult::Error:
        break;
    }
    std::fprintf(stderr, "Could not read the save file %s: %s\n", path.c_str(), error.message().c_str());
    return false;
}

fs::path make_save_path(const fs::path& subfolder, const std::string& name) {
    fs::path p = get_config_path() / "saves";
    if (!subfolder.empty()) p /= subfolder;
    return p / (name + ".bin");
}

// Gathers bursts of changes into one write: every 10 ms the writer looks at the change
// count; a burst ends at the first tick without a change, or once it has gathered 129
// changes, and is then written once.
void writer_loop(uint64_t seen) {
    constexpr uint64_t burst_limit = 129;
    SaveState& s = state();
    uint64_t burst_start = seen;
    bool in_burst = false;
    while (!s.stop.load(std::memory_order_acquire)) {
        const bool flush = s.flush_requested.wait(10000);
        const uint64_t now = s.changes.load(std::memory_order_acquire);
        if (now != seen) {
            if (!in_burst) burst_start = seen;
            in_burst = true;
            seen = now;
            if (now - burst_start >= burst_limit) {
                write_save_file();
                in_burst = false;
            }
        } else if (in_burst) {
            write_save_file();
            in_burst = false;
        }
        if (flush) {
            // Whatever was changed before the request reaches the current file.
            if (s.dirty.load(std::memory_order_acquire)) write_save_file();
            in_burst = false;
            seen = s.changes.load(std::memory_order_acquire);
            s.flushed.signal();
        }
    }
    // Anything changed after the last round is written before the writer ends.
    if (s.dirty.load(std::memory_order_acquire)) write_save_file();
    while (s.flush_requested.tryWait())
        s.flushed.signal();
}

void flush_pending() {
    SaveState& s = state();
    auto writer_running = [&] {
        std::lock_guard lock(s.writer_mutex);
        return s.writer.joinable();
    };
    bool answered = false;
    if (writer_running()) {
        s.flush_requested.signal();
        // The writer answers within a round (having written what was dirty); should it
        // be stopped meanwhile, the write is done here.
        while (!(answered = s.flushed.wait(50000))) {
            if (!writer_running()) {
                answered = s.flushed.tryWait(); // its last answer may have come just now
                break;
            }
        }
    }
    if (!answered && s.dirty.load(std::memory_order_acquire)) write_save_file();
}

} // namespace

void init_saves(uint8_t* rdram, const std::string& game_id) {
    (void)rdram;
    SaveState& s = state();
    flush_pending();
    {
        std::lock_guard lock(s.path_mutex);
        s.game_id = game_id;
        s.path = make_save_path({}, game_id);
    }
    {
        std::lock_guard lock(s.mutex);
        s.buffer.resize(get_save_size(get_save_type()), 0);
    }
    load_save_file();
    std::lock_guard lock(s.writer_mutex);
    if (!s.writer.joinable()) {
        s.stop.store(false, std::memory_order_release);
        // The count is taken here, not in the new thread: changes made before the
        // thread first runs belong to its first burst.
        s.writer = std::thread(writer_loop, s.changes.load(std::memory_order_acquire));
    }
}

void change_save_file(const fs::path& subfolder, const std::string& name) {
    SaveState& s = state();
    flush_pending();
    {
        std::lock_guard lock(s.path_mutex);
        s.path = make_save_path(subfolder, name.empty() ? s.game_id : name);
    }
    load_save_file();
}

fs::path get_save_file_path() {
    SaveState& s = state();
    std::lock_guard lock(s.path_mutex);
    return s.path;
}

void join_save_writer() {
    SaveState& s = state();
    std::lock_guard lock(s.writer_mutex);
    if (!s.writer.joinable()) return;
    s.stop.store(true, std::memory_order_release);
    s.writer.join();
    s.stop.store(false, std::memory_order_release);
}

void load_save_file() {
    SaveState& s = state();
    const fs::path path = get_save_file_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);

    size_t size;
    {
        std::lock_guard lock(s.mutex);
        size = s.buffer.size();
    }
    // Read one byte more than the save size, so that a longer file is told apart.
    std::vector<uint8_t> main_bytes, backup_bytes;
    const bool main_ok = read_prefix(path, size + 1, main_bytes);
    const bool backup_ok = (main_ok && main_bytes.size() == size)
                               ? false
                               : read_prefix(backup_path_of(path), size + 1, backup_bytes);
    const std::vector<uint8_t>* use = nullptr;
    if (main_ok && main_bytes.size() == size) {
        use = &main_bytes;
    } else if (backup_ok && backup_bytes.size() == size) {
        use = &backup_bytes;
    } else if (main_ok) {
        use = &main_bytes;
    } else if (backup_ok) {
        use = &backup_bytes;
    }

    std::lock_guard lock(s.mutex);
    std::fill(s.buffer.begin(), s.buffer.end(), 0);
    if (use) std::copy_n(use->begin(), std::min(use->size(), s.buffer.size()), s.buffer.begin());
    s.dirty.store(false, std::memory_order_release);
}

bool write_save_file() {
    SaveState& s = state();
    std::lock_guard file_lock(s.file_mutex);
    const fs::path path = get_save_file_path();
    std::vector<uint8_t> snapshot;
    {
        std::lock_guard lock(s.mutex);
        s.dirty.store(false, std::memory_order_release);
        snapshot = s.buffer;
    }
    if (snapshot.empty()) return true; // a game without save memory has no file

    bool ok = false;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    {
        std::ofstream out = open_output_file_with_backup(path, std::ios::binary);
        if (out.is_open()) {
            out.write(reinterpret_cast<const char*>(snapshot.data()),
                      static_cast<std::streamsize>(snapshot.size()));
            out.close();
            ok = !out.fail();
            if (!ok) {
                ec = std::make_error_code(std::errc::io_error);
                discard_output_file_with_backup(path);
            }
        } else {
            ec = std::error_code(errno, std::generic_category());
        }
    }
    if (ok) ok = finalize_output_file_with_backup(path, ec);
    if (!ok) {
        // The previous file stays; the next change (or the writer's last round) tries again.
        s.dirty.store(true, std::memory_order_release);
        std::fprintf(stderr, "Could not write the save file %s: %s\n", path.c_str(), ec.message().c_str());
        vireomodern::error_handling::message_box(write_failed_text);
        return false;
    }
    s.writes.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void save_write_from_guest(uint8_t* rdram, uint32_t vram, uint32_t offset, uint32_t count) {
    SaveState& s = state();
    {
        std::lock_guard lock(s.mutex);
        const uint32_t n = inside(s.buffer, offset, count);
        if (n > 0) copy_from_guest(rdram, vram, std::span<uint8_t>(s.buffer.data() + offset, n));
        s.dirty.store(true, std::memory_order_release);
    }
    changed();
}

void save_read_to_guest(uint8_t* rdram, uint32_t vram, uint32_t offset, uint32_t count) {
    SaveState& s = state();
    uint32_t n;
    {
        std::lock_guard lock(s.mutex);
        n = inside(s.buffer, offset, count);
        if (n > 0) copy_to_guest(rdram, vram, std::span<const uint8_t>(s.buffer.data() + offset, n));
    }
    if (n < count) fill_guest(rdram, vram + n, 0, count - n);
}

void save_write_bytes(const uint8_t* bytes, uint32_t offset, uint32_t count) {
    SaveState& s = state();
    {
        std::lock_guard lock(s.mutex);
        const uint32_t n = inside(s.buffer, offset, count);
        if (n > 0) std::memcpy(s.buffer.data() + offset, bytes, n);
        s.dirty.store(true, std::memory_order_release);
    }
    changed();
}

void save_fill(uint32_t offset, uint32_t length, uint8_t value) {
    SaveState& s = state();
    {
        std::lock_guard lock(s.mutex);
        const uint32_t n = inside(s.buffer, offset, length);
        if (n > 0) std::memset(s.buffer.data() + offset, value, n);
        s.dirty.store(true, std::memory_order_release);
    }
    changed();
}

void save_read_bytes(uint8_t* out, uint32_t offset, uint32_t count) {
    SaveState& s = state();
    std::lock_guard lock(s.mutex);
    const uint32_t n = inside(s.buffer, offset, count);
    if (n > 0) std::memcpy(out, s.buffer.data() + offset, n);
    std::memset(out + n, 0, count - n);
}

uint32_t save_buffer_size() {
    SaveState& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<uint32_t>(s.buffer.size());
}

uint64_t save_file_write_count() {
    return state().writes.load(std::memory_order_relaxed);
}

} // namespace tavrin
