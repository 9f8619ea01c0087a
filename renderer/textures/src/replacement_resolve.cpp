// Tying the entries of a pack's database to the pack's image files: by explicit path (the
// DDS file before the PNG file) or by the hash text in the file name (the auto path).
#include <algorithm>

#include "Lumo/file_system.h"
#include "Lumo/replacement_database.h"

namespace Lumo {

namespace {

// The known image extensions, in probe order.
constexpr std::string_view KnownExtensions[] = {".dds", ".png"};

char lowerByte(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = lowerByte(c);
    return result;
}

void toSlashes(std::string& text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
}

bool isKnownExtension(std::string_view extension) {
    if (extension.size() != 4) return false;
    const std::string lower = lowered(extension);
    return lower == KnownExtensions[0] || lower == KnownExtensions[1];
}

// A pack-relative path that stays inside the pack: not absolute, and never climbing above
// its root through ".." components (checked lexically, as the pack's file systems do).
// Downloaded packs must not make the loaders read files elsewhere on the disk.
bool staysInsidePack(std::string_view path) {
    if (path.empty() || path[0] == '/') return false;
    int64_t depth = 0;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component == "..") {
            if (--depth < 0) return false;
        } else if (!component.empty() && component != ".") {
            depth++;
        }
        start = end + 1;
    }
    return true;
}

// The path without "." and empty components, when it has no ".." component and is not
// absolute (such paths are its own canonical form on a pack walked without links).
bool plainNormalForm(std::string_view path, std::string& normal) {
    normal.clear();
    if (path.empty() || path[0] == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component == "..") return false;
        if (!component.empty() && component != ".") {
            if (!normal.empty()) normal += '/';
            normal += component;
        }
        start = end + 1;
    }
    return !normal.empty();
}

} // namespace

std::string ReplacementDatabase::removeKnownExtension(const std::string& path) {
    if (path.size() >= 4 && isKnownExtension(std::string_view(path).substr(path.size() - 4))) {
        return path.substr(0, path.size() - 4);
    }
    return path;
}

void ReplacementDatabase::resolvePaths(FileSystem& fileSystem, uint32_t directoryIndex,
                                       ReplacementResolvedPathMap& resolvedPaths,
                                       ReplacementPreloadSet* preloadSet) const {
    const bool rice = configuration.autoPath == ReplacementAutoPath::Rice;

    // The pack's files, listed once, by the key their names carry.
    std::unordered_map<std::string, std::string> autoPathFiles;
    auto listFile = [&](const std::string& path) {
        const size_t separator = path.find_last_of("/\\");
        const std::string_view name =
            std::string_view(path).substr(separator == std::string::npos ? 0 : separator + 1);
        const size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0 || !isKnownExtension(name.substr(dot))) return;

        std::string key;
        if (!rice) {
            key = lowered(name.substr(0, name.find('.')));
        } else {
            const size_t hash = name.find('#');
            const size_t underscore = name.rfind('_');
            if (hash == std::string_view::npos || underscore == std::string_view::npos ||
                hash >= underscore) {
                return;
            }
            key = lowered(name.substr(hash + 1, underscore - hash - 1));
        }
        std::string relative = path;
        toSlashes(relative);
        autoPathFiles[std::move(key)] = std::move(relative);
    };
    // A file system that keeps a listing also answers most path probes from it; the rest
    // (links, paths through links or with "..") are asked of the file system itself.
    // The auto-path keys are only needed when some entry names no path.
    const bool autoPaths =
        std::any_of(textures.begin(), textures.end(),
                    [](const ReplacementTexture& texture) { return texture.path.empty(); });
    const std::unique_ptr<FileSystemListing> listing = fileSystem.makeListing();
    if (listing != nullptr) {
        if (autoPaths) {
            for (const std::string& path : listing->files)
                listFile(path);
        }
    } else if (autoPaths) {
        for (FileSystemIterator file(fileSystem.begin()), end(fileSystem.end()); file != end; ++file)
            listFile(*file);
    }

    auto addRecord = [&](uint64_t hash, const std::string& path, const ReplacementTexture& texture) {
        if (resolvedPaths.count(hash) != 0) return;
        ReplacementResolvedPath& record = resolvedPaths[hash];
        record.directoryIndex = directoryIndex;
        record.hash = hash;
        record.relativePath = path;
        record.operation = texture.operation;
        record.shift = texture.shift;
        record.resolvedOperation = resolveOperation(path, texture.operation);
        record.resolvedShift = resolveShift(path, texture.shift);
        if (record.resolvedOperation == ReplacementOperation::Preload && preloadSet != nullptr) {
            preloadSet->insert(path);
        }
    };

    std::string normal;
    for (const ReplacementTexture& texture : textures) {
        const uint64_t hash = stringToHash(texture.hashes.lumo);
        if (texture.path.empty()) {
            const std::string& key = rice ? texture.hashes.rice : texture.hashes.lumo;
            const auto found = autoPathFiles.find(key);
            if (found != autoPathFiles.end()) addRecord(hash, found->second, texture);
            continue;
        }

        std::string stem = texture.path;
        toSlashes(stem);
        stem = removeKnownExtension(stem);
        for (std::string_view extension : KnownExtensions) {
            const std::string path = stem + std::string(extension);
            if (listing != nullptr && plainNormalForm(path, normal)) {
                const FileSystemListing::Probe probe = listing->probe(normal);
                if (probe == FileSystemListing::Probe::Missing) continue;
                if (probe == FileSystemListing::Probe::File) {
                    addRecord(hash, normal, texture);
                    break;
                }
            }
            std::string canonical = fileSystem.makeCanonical(path);
            if (!staysInsidePack(canonical) || !fileSystem.exists(canonical)) continue;
            toSlashes(canonical);
            addRecord(hash, canonical, texture);
            break;
        }
    }
}

void ReplacementDatabase::resolveOperations(ReplacementResolvedPathMap& resolvedPaths) const {
    for (auto& [hash, record] : resolvedPaths) {
        record.resolvedOperation = resolveOperation(record.relativePath, record.operation);
    }
}

void ReplacementDatabase::resolveShifts(ReplacementResolvedPathMap& resolvedPaths) const {
    for (auto& [hash, record] : resolvedPaths) {
        record.resolvedShift = resolveShift(record.relativePath, record.shift);
    }
}

} // namespace Lumo
