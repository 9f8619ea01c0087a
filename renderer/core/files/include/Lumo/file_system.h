#pragma once
// Read-only file systems of texture packs: a folder on disk or a zip archive (".lmz")
// mapped into memory. Paths are pack-relative, slash-separated, without a leading slash.
//
// Packs come with third-party mods: a path named by a pack never reaches outside the
// pack (absolute paths and paths climbing out with ".." are refused), and a file is only
// reported as loaded when all of it was read.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tavrin/zip/reader.hpp"

namespace Lumo {

class FileSystemIteratorImplementation {
public:
    virtual ~FileSystemIteratorImplementation() = default;
    virtual const std::string& value() = 0;
    virtual void increment() = 0;
    virtual bool equals(const FileSystemIteratorImplementation& other) const = 0;
};

// The files of a file system as one walk saw them, kept to answer many path probes
// without asking the storage for each.
class FileSystemListing {
public:
    enum class Kind : uint8_t { File, Directory, Other };
    enum class Probe : uint8_t { File, Missing, Unknown };

    // Records an entry of the walk under its pack-relative path. `File` and `Directory` are
    // only for entries reached through no symbolic link (each of their folders is a
    // `Directory` of the walk too); everything else is `Other`.
    void add(const std::string& path, Kind kind) {
        if (kind == Kind::Directory) {
            directories.insert(path);
        } else {
            entries.emplace(path, kind == Kind::File);
        }
    }

    // For a path in normal form (no ".", "..", empty or leading separators): `File` when it
    // is a file reached through no link, so that it exists and is its own canonical path;
    // `Missing` when its folder was walked and had no such entry; `Unknown` otherwise.
    Probe probe(const std::string& normalPath) const;

    // The files in the order, and with the names, that the file system's iterator gives.
    std::vector<std::string> files;

private:
    std::unordered_set<std::string> directories;   // few, so the folder checks stay cached
    std::unordered_map<std::string, bool> entries; // the rest: whether a plain file
};

// What a file's first bytes must agree with, for a reader that knows the kind of file it
// asks for (an image, say): `check` sees the first `headSize` bytes (all of a shorter file)
// and the size the pack declares for the file, and gives an empty text when they can belong
// together, else the reason, worded to follow "declares N bytes, " in the refusal message.
struct FileHeadCheck {
    size_t headSize = 0;
    tavrin::zip::HeadCheck check = {};
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual std::shared_ptr<FileSystemIteratorImplementation> begin() = 0;
    virtual std::shared_ptr<FileSystemIteratorImplementation> end() = 0;
    // Reads the whole file into `data`, which has room for `size` bytes.
    virtual bool load(const std::string& path, uint8_t* data, uint64_t size) = 0;
    // The file's size, 0 when unknown.
    virtual uint64_t getSize(const std::string& path) = 0;
    virtual bool exists(const std::string& path) = 0;
    // The path in the file system's canonical form, or an empty text.
    virtual std::string makeCanonical(const std::string& path) = 0;
    // One walk of the whole file system, or null when it keeps none (then walk it with the
    // iterator and ask it path by path).
    virtual std::unique_ptr<FileSystemListing> makeListing() { return nullptr; }
    // The whole file into `bytes`: see `loadWholeFile`. This default takes the file's size,
    // makes room for it and loads it; a folder's files are on the disk whole, so their sizes
    // are real and `check` is not used.
    virtual bool loadWhole(const std::string& path, std::vector<uint8_t>& bytes, const FileHeadCheck* check);
};

// The whole file into `bytes` (resized to it, its room reused). False, with `bytes` empty and
// its memory released, when the file is missing or empty, larger than
// `FileSystemZip::entryCap` allows for its name, refused by `check`, the memory for it cannot
// be had, or the read fails; never throws for a file's size. A zip pack's file is read into
// room that grows with what its data yields (`tavrin::zip::read_entry`), and its refusals
// print one message naming the pack and the file.
bool loadWholeFile(FileSystem& files, const std::string& path, std::vector<uint8_t>& bytes,
                   const FileHeadCheck* check = nullptr);

// An ordinary iterator over a file system's files:
//   for (FileSystemIterator it(fs.begin()), end(fs.end()); it != end; ++it) use(*it);
class FileSystemIterator {
public:
    FileSystemIterator() = default;
    explicit FileSystemIterator(std::shared_ptr<FileSystemIteratorImplementation> implementation)
        : implementation_(std::move(implementation)) {}

    const std::string& operator*() const { return implementation_->value(); }
    const std::string* operator->() const { return &implementation_->value(); }
    FileSystemIterator& operator++() {
        implementation_->increment();
        return *this;
    }
    bool operator==(const FileSystemIterator& other) const {
        if (!implementation_ || !other.implementation_) return implementation_ == other.implementation_;
        return implementation_->equals(*other.implementation_);
    }

private:
    std::shared_ptr<FileSystemIteratorImplementation> implementation_;
};

class FileSystemDirectoryIterator final : public FileSystemIteratorImplementation {
public:
    // An iterator that walks nothing (the end).
    FileSystemDirectoryIterator() = default;
    // Starts a recursive walk of `root` at its first regular file.
    explicit FileSystemDirectoryIterator(const std::filesystem::path& root);

    const std::string& value() override;
    void increment() override;
    bool equals(const FileSystemIteratorImplementation& other) const override;

private:
    void skipToRegularFile();

    std::filesystem::recursive_directory_iterator iterator;
    std::filesystem::path root;
    std::string cachedPath;
    bool cached = false;
};

class FileSystemDirectory final : public FileSystem {
public:
    explicit FileSystemDirectory(const std::filesystem::path& root);

    std::shared_ptr<FileSystemIteratorImplementation> begin() override;
    std::shared_ptr<FileSystemIteratorImplementation> end() override;
    bool load(const std::string& path, uint8_t* data, uint64_t size) override;
    uint64_t getSize(const std::string& path) override;
    bool exists(const std::string& path) override;
    std::string makeCanonical(const std::string& path) override;
    std::unique_ptr<FileSystemListing> makeListing() override;

private:
    // root / path, or nothing for a path that is absolute or climbs out of the root.
    bool resolve(const std::string& path, std::filesystem::path& full) const;

    std::filesystem::path root;
    std::shared_ptr<FileSystemDirectoryIterator> endIterator;
};

class FileSystemZip final : public FileSystem {
public:
    enum class Compression : uint32_t { STORED = 0, DEFLATE = 1, ZSTD = 2 };

    struct Entry {
        uint64_t localHeaderOffset = 0;
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        uint32_t crc32 = 0; // kept, not checked
        Compression compression = Compression::STORED;
    };
    using EntryMap = std::unordered_map<std::string, Entry>;

    // Null when the archive cannot be opened, mapped or indexed.
    //
    // Every entry's declared size is bounded before it is listed: its compressed data must
    // fit the archive, its size be one the method can expand that data to, and stay below
    // `entryCap` of its name. An entry that fails is left out, with one message naming the
    // pack and the entry, so no caller ever allocates what a damaged directory claims.
    static std::unique_ptr<FileSystem> create(const std::filesystem::path& zipPath,
                                              const std::string& basePath);

    FileSystemZip(const std::filesystem::path& zipPath, const std::string& basePath);
    ~FileSystemZip() override;
    FileSystemZip(const FileSystemZip&) = delete;
    FileSystemZip& operator=(const FileSystemZip&) = delete;

    std::shared_ptr<FileSystemIteratorImplementation> begin() override;
    std::shared_ptr<FileSystemIteratorImplementation> end() override;
    bool load(const std::string& path, uint8_t* data, uint64_t size) override;
    uint64_t getSize(const std::string& path) override;
    bool exists(const std::string& path) override;
    std::string makeCanonical(const std::string& path) override;
    // Reads the entry through `tavrin::zip::read_entry` with the name's cap and `check`.
    bool loadWhole(const std::string& path, std::vector<uint8_t>& bytes, const FileHeadCheck* check) override;

    bool isValid() const { return valid; }

    // The most bytes a pack may hold in one entry of this name: JSON (the database) is
    // capped at `tavrin::zip::json_file_cap`; a PNG or DDS image, and any other file, at the
    // largest image file of the largest legal texture (16384 texels a side).
    static uint64_t entryCap(const std::string& name);

private:
    struct MappedFile {
        int fd = -1;
        void* address = nullptr; // the mapping's failure value when not mapped
        uint64_t size = 0;
    };

    EntryMap entries;
    std::shared_ptr<FileSystemIteratorImplementation> endIterator;
    std::filesystem::path zipPath;
    MappedFile mappedFile;
    std::string basePath;
    bool valid = false;
};

class FileSystemZipIterator final : public FileSystemIteratorImplementation {
public:
    // The end iterator.
    FileSystemZipIterator() = default;
    explicit FileSystemZipIterator(const FileSystemZip::EntryMap& entries);

    const std::string& value() override;
    void increment() override;
    bool equals(const FileSystemIteratorImplementation& other) const override;

private:
    const FileSystemZip::EntryMap* entries = nullptr;
    FileSystemZip::EntryMap::const_iterator node;
    bool atEnd = true;
};

} // namespace Lumo
