// A texture pack served from a zip archive mapped into memory.
#include "Lumo/file_system.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace Lumo {

namespace {

// Rebuilds the reader's form of an indexed entry for each read. The name is not carried over:
// lookups go by the map key, and refusal messages are given the path separately.
tavrin::zip::Entry toReaderEntry(const FileSystemZip::Entry& entry) {
    tavrin::zip::Entry result;
    result.local_header_offset = entry.localHeaderOffset;
    result.compressed_size = entry.compressedSize;
    result.uncompressed_size = entry.uncompressedSize;
    result.crc32 = entry.crc32;
    switch (entry.compression) {
    case FileSystemZip::Compression::STORED:
        result.method = tavrin::zip::method_stored;
        break;
    case FileSystemZip::Compression::DEFLATE:
        result.method = tavrin::zip::method_deflate;
        break;
    case FileSystemZip::Compression::ZSTD:
        result.method = tavrin::zip::method_zstd;
        break;
    }
    return result;
}

constexpr uint64_t LargestTextureSide = 16384;

// The suffix must be given in lower case, since only the name's characters are lowered: "A.PNG"
// ends with ".png". The cast keeps bytes above 127 from reaching tolower as negative values, which
// is undefined.
bool endsWith(const std::string& name, const char* suffix) {
    const size_t length = std::strlen(suffix);
    if (name.size() < length) return false;
    for (size_t i = 0; i < length; i++) {
        const char c = name[name.size() - length + i];
        if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) return false;
    }
    return true;
}

// A DDS file of the largest texture in the widest format (16 bytes a texel) with its whole
// mip chain, after its header (148 bytes with the extended header).
constexpr uint64_t largestDDSFile() {
    uint64_t bytes = 148;
    // Sides run 16384, 8192, down to 1, and the shift then gives 0 and ends the loop. The top
    // level alone is 16384 * 16384 * 16 = 4 GiB and the chain adds about a third, so the sum needs
    // 64 bits.
    for (uint64_t side = LargestTextureSide; side > 0; side >>= 1)
        bytes += side * side * 16;
    return bytes;
}

// A PNG file of the largest texture at 16 bits a channel, its rows stored uncompressed
// (a filter byte each, five bytes of block header every 65535 bytes), with room for
// chunk headers and ancillary chunks.
constexpr uint64_t largestPNGFile() {
    // A row is 16384 * 8 + 1 = 131073 bytes, which makes 2147500032 bytes for all rows. Dividing
    // by 65535 gives 32768 full blocks, and the added one covers the partly filled last block.
    const uint64_t rows = LargestTextureSide * (LargestTextureSide * 8 + 1);
    return rows + (rows / 65535 + 1) * 5 + (uint64_t{16} << 20);
}

} // namespace

// Goes by the name's ending alone, whatever the file holds. Indexing and both whole-file readers
// take their limit from here, so a change moves all of them together.
uint64_t FileSystemZip::entryCap(const std::string& name) {
    if (endsWith(name, ".json")) return tavrin::zip::json_file_cap;
    if (endsWith(name, ".png")) return largestPNGFile();
    return largestDDSFile();
}

bool FileSystem::loadWhole(const std::string& path, std::vector<uint8_t>& bytes, const FileHeadCheck*) {
    bytes.clear();
    const uint64_t size = getSize(path);
    // A size of 0 stands for missing, unknown and empty alike, so all three are refused before any
    // memory is requested.
    if (size == 0 || size > FileSystemZip::entryCap(path)) {
        // Assigning a new vector gives the memory back; clear() alone would keep the capacity.
        bytes = std::vector<uint8_t>();
        return false;
    }
    try {
        bytes.resize(size_t(size));
    } catch (const std::bad_alloc&) {
        bytes = std::vector<uint8_t>();
        return false;
    }
    if (load(path, bytes.data(), size)) return true;
    bytes = std::vector<uint8_t>();
    return false;
}

bool loadWholeFile(FileSystem& files, const std::string& path, std::vector<uint8_t>& bytes,
                   const FileHeadCheck* check) {
    return files.loadWhole(path, bytes, check);
}

std::unique_ptr<FileSystem> FileSystemZip::create(const std::filesystem::path& zipPath,
                                                  const std::string& basePath) {
    auto fileSystem = std::make_unique<FileSystemZip>(zipPath, basePath);
    if (!fileSystem->isValid()) return nullptr;
    return fileSystem;
}

// Opens, measures and maps the archive, then indexes its usable entries. A constructor has no
// result to return, so each early exit leaves `valid` false for create() to turn into null, and
// leaves the descriptor and address in a state the destructor can handle.
FileSystemZip::FileSystemZip(const std::filesystem::path& zipPath, const std::string& basePath)
    : endIterator(std::make_shared<FileSystemZipIterator>()), zipPath(zipPath) {
    // The destructor compares with MAP_FAILED, not null, so this must be set before the first
    // return.
    mappedFile.address = MAP_FAILED;
    mappedFile.fd = ::open(zipPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (mappedFile.fd < 0) {
        std::fprintf(stderr, "open for %s failed with error %s.\n", zipPath.c_str(), std::strerror(errno));
        return;
    }
    const off_t end = ::lseek(mappedFile.fd, 0, SEEK_END);
    if (end < 0) {
        std::fprintf(stderr, "lseek failed with error %s.\n", std::strerror(errno));
        ::close(mappedFile.fd);
        // Reset so that the destructor does not close the same descriptor again.
        mappedFile.fd = -1;
        return;
    }
    mappedFile.size = static_cast<uint64_t>(end);
    // A mapping of length 0 is refused by mmap, so an empty file ends in the failure branch below.
    mappedFile.address = ::mmap(nullptr, mappedFile.size, PROT_READ, MAP_PRIVATE, mappedFile.fd, 0);
    if (mappedFile.address == MAP_FAILED) {
        std::fprintf(stderr, "mmap failed with error %s.\n", std::strerror(errno));
        ::close(mappedFile.fd);
        mappedFile.fd = -1;
        return;
    }

    // The added slash makes the prefix match whole folder names: base "pack" accepts "pack/a.dds",
    // listed as "a.dds", but not "package/a.dds".
    this->basePath = basePath.empty() ? std::string() : basePath + "/";
    const tavrin::zip::MemorySource source(
        {static_cast<const uint8_t*>(mappedFile.address), mappedFile.size});
    std::vector<tavrin::zip::Entry> archiveEntries;
    valid = tavrin::zip::read_central_directory(source, archiveEntries);
    if (!valid) return;

    entries.reserve(archiveEntries.size());
    for (tavrin::zip::Entry& archiveEntry : archiveEntries) {
        if (archiveEntry.is_directory()) continue;
        // From here the archive entry's own name is moved away; use the local one, as the refusal
        // message below does.
        std::string name = std::move(archiveEntry.name);
        // Done before the prefix test, so that "pack\a.dds" is also found under base "pack".
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!this->basePath.empty()) {
            if (name.compare(0, this->basePath.size(), this->basePath) != 0) continue;
            name.erase(0, this->basePath.size());
        }
        if (name.empty()) continue;

        Entry entry;
        switch (archiveEntry.method) {
        case tavrin::zip::method_stored:
            entry.compression = Compression::STORED;
            break;
        case tavrin::zip::method_deflate:
            entry.compression = Compression::DEFLATE;
            break;
        case tavrin::zip::method_zstd:
            entry.compression = Compression::ZSTD;
            break;
        default:
            // An entry with another compression method is left out without a message, unlike one
            // refused for its size.
            continue;
        }
        const uint64_t cap = entryCap(name);
        const tavrin::zip::SizeCheck check =
            tavrin::zip::check_declared_size(archiveEntry, mappedFile.size, cap);
        if (check != tavrin::zip::SizeCheck::fits) {
            std::fprintf(
                stderr, "%s.\n",
                tavrin::zip::size_refusal_message(zipPath.string(), name, archiveEntry, check, cap).c_str());
            continue;
        }
        entry.localHeaderOffset = archiveEntry.local_header_offset;
        entry.compressedSize = archiveEntry.compressed_size;
        entry.uncompressedSize = archiveEntry.uncompressed_size;
        entry.crc32 = archiveEntry.crc32;
        // When two accepted entries end up with the same name, the later one in the archive's
        // directory replaces the earlier.
        entries.insert_or_assign(std::move(name), entry);
    }
}

FileSystemZip::~FileSystemZip() {
    // Tests the address rather than `valid`, because an archive that was mapped but could not be
    // indexed still has to be unmapped.
    if (mappedFile.address != MAP_FAILED) ::munmap(mappedFile.address, mappedFile.size);
    if (mappedFile.fd >= 0) ::close(mappedFile.fd);
}

std::shared_ptr<FileSystemIteratorImplementation> FileSystemZip::begin() {
    // The iterator points into this object's map, so it must not outlive the file system.
    return std::make_shared<FileSystemZipIterator>(entries);
}

std::shared_ptr<FileSystemIteratorImplementation> FileSystemZip::end() {
    // One shared end serves every walk, since end iterators are compared by their flag and not by
    // position.
    return endIterator;
}

bool FileSystemZip::load(const std::string& path, uint8_t* data, uint64_t size) {
    const auto it = entries.find(path);
    // The path must match an indexed name exactly, including case; nothing is normalised here. The
    // buffer may be larger than the entry but not smaller.
    if (it == entries.end() || size < it->second.uncompressedSize) return false;
    const tavrin::zip::MemorySource source(
        {static_cast<const uint8_t*>(mappedFile.address), mappedFile.size});
    return tavrin::zip::extract(source, toReaderEntry(it->second), data, size);
}

bool FileSystemZip::loadWhole(const std::string& path, std::vector<uint8_t>& bytes,
                              const FileHeadCheck* check) {
    const auto it = entries.find(path);
    // Missing and empty entries are refused silently, before the reader is called; messages are
    // printed only for a failed read.
    if (it == entries.end() || it->second.uncompressedSize == 0) {
        bytes = std::vector<uint8_t>();
        return false;
    }
    tavrin::zip::ReadOptions options;
    options.cap = entryCap(path);
    // Without a check the options keep their default head settings.
    if (check != nullptr) {
        options.head_size = check->headSize;
        options.check_head = check->check;
    }
    const tavrin::zip::MemorySource source(
        {static_cast<const uint8_t*>(mappedFile.address), mappedFile.size});
    const tavrin::zip::Entry entry = toReaderEntry(it->second);
    const tavrin::zip::ReadResult result = tavrin::zip::read_entry(source, entry, bytes, options);
    if (result.ok()) return true;
    const std::string message =
        tavrin::zip::read_refusal_message(zipPath.string(), path, entry, result, options.cap);
    if (!message.empty()) std::fprintf(stderr, "%s.\n", message.c_str());
    return false;
}

uint64_t FileSystemZip::getSize(const std::string& path) {
    const auto it = entries.find(path);
    return it == entries.end() ? 0 : it->second.uncompressedSize;
}

bool FileSystemZip::exists(const std::string& path) {
    return entries.find(path) != entries.end();
}

// Indexed names serve as the canonical form, so the path comes back unchanged, even when the pack
// has no such entry. Use exists() to find out whether it is there.
std::string FileSystemZip::makeCanonical(const std::string& path) {
    return path;
}

// The flag is worked out from the starting node, so an empty map gives an iterator that is at its
// end from the start.
FileSystemZipIterator::FileSystemZipIterator(const FileSystemZip::EntryMap& entries)
    : entries(&entries), node(entries.begin()), atEnd(node == entries.end()) {}

// Only valid before the end: an end iterator has no entry to name.
const std::string& FileSystemZipIterator::value() {
    return node->first;
}

void FileSystemZipIterator::increment() {
    if (atEnd) return;
    ++node;
    atEnd = node == entries->end();
}

bool FileSystemZipIterator::equals(const FileSystemIteratorImplementation& other) const {
    const auto* zip = dynamic_cast<const FileSystemZipIterator*>(&other);
    if (zip == nullptr) return false;
    // The flags are compared first because a default-built end iterator has no usable node, and
    // comparing it with one from a map would be undefined. Two iterators at their end are equal;
    // one at its end never equals one that is not.
    if (atEnd || zip->atEnd) return atEnd == zip->atEnd;
    return node == zip->node;
}

} // namespace Lumo
