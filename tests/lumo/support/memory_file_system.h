/*
 * Stands in for a pack's file listing without touching a disk: only paths exist, and loading fails
 * for each of them. A walk goes over the given list by index, while existence checks use a hash
 * set built from that same list. Paths queried through exists and makeCanonical are logged in call
 * order while recording is on, so a test can count or compare lookups.
 */
#pragma once
// A texture pack held in memory: its files in the order given (the walk order), existence
// by hash lookup, and optionally a record of every path a caller asked about.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "Lumo/file_system.h"

namespace lumo_test {

class MemoryFileSystem final : public Lumo::FileSystem {
public:
    // existing_ is built from the member files_, not from the moved-from parameter, so files_ must
    // stay declared before existing_.
    explicit MemoryFileSystem(std::vector<std::string> files)
        : files_(std::move(files)), existing_(files_.begin(), files_.end()) {}

    class Iterator final : public Lumo::FileSystemIteratorImplementation {
    public:
        // Borrows the list, so an iterator must not outlive its file system.
        Iterator(const std::vector<std::string>* files, size_t index) : files_(files), index_(index) {}
        const std::string& value() override { return (*files_)[index_]; }
        void increment() override { index_++; }
        bool equals(const Lumo::FileSystemIteratorImplementation& other) const override {
            const auto* memory = dynamic_cast<const Iterator*>(&other);
            return memory != nullptr && memory->index_ == index_;
        }

    private:
        const std::vector<std::string>* files_;
        size_t index_;
    };

    std::shared_ptr<Lumo::FileSystemIteratorImplementation> begin() override {
        walks++;
        return std::make_shared<Iterator>(&files_, 0);
    }
    std::shared_ptr<Lumo::FileSystemIteratorImplementation> end() override {
        return std::make_shared<Iterator>(&files_, files_.size());
    }
    bool load(const std::string&, uint8_t*, uint64_t) override { return false; }
    uint64_t getSize(const std::string&) override { return 0; }
    bool exists(const std::string& path) override {
        if (recording) existsCalls.push_back(path);
        // extraExisting lets a path exist without appearing in a walk.
        return existing_.count(path) != 0 || extraExisting.count(path) != 0;
    }
    // Like a zip archive: the path unchanged, unless the test maps it.
    std::string makeCanonical(const std::string& path) override {
        // The log keeps the path as asked, before any mapping replaces it.
        if (recording) probes.push_back(path);
        if (!canonicalOverride.empty()) {
            const auto mapped = canonicalOverride.find(path);
            if (mapped != canonicalOverride.end()) return mapped->second;
        }
        return path;
    }

    const std::vector<std::string>& files() const { return files_; }

    bool recording = true;
    std::vector<std::string> probes;
    std::vector<std::string> existsCalls;
    std::set<std::string> extraExisting;
    std::map<std::string, std::string> canonicalOverride;
    int walks = 0;

private:
    std::vector<std::string> files_;
    std::unordered_set<std::string> existing_;
};

} // namespace lumo_test
