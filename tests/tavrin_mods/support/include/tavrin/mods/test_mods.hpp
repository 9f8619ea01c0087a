#pragma once
// Mod folders and packages for tests: a manifest with every required key, written as a
// folder or as a zip package together with any other files.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavrin/mods/mod_context.hpp"

namespace tavrin::mods::testing {

// Every required key: "game_id", "id", "display_name" (the id), "version" 1.0.0,
// "authors", "minimum_tavrin_version" 0.0.0.
nlohmann::json manifest(const std::string& mod_id, const std::string& game_id = "fixture");

// File name -> content. A null manifest writes no "mod.json".
using ModFiles = std::map<std::string, std::string>;

void write_mod_folder(const std::filesystem::path& folder, const nlohmann::json& manifest,
                      const ModFiles& files = {});
std::vector<uint8_t> mod_package_bytes(const nlohmann::json& manifest, const ModFiles& files = {});
void write_mod_package(const std::filesystem::path& file, const nlohmann::json& manifest,
                       const ModFiles& files = {});

// A mod settings file as the save thread writes it.
void write_mod_settings(const std::filesystem::path& file, const std::string& mod_id,
                        const nlohmann::json& storage);

std::string read_text(const std::filesystem::path& file);

// "mod_syms.bin" (written from the Context) and "mod_binary.bin" (its code_bytes), the
// files of a code mod.
ModFiles code_mod_files(const VXATavrin::Context& context);

// The bytes of a file as a string (for ModFiles).
std::string read_bytes(const std::filesystem::path& file);

// An application folder in a fresh temporary folder (the program's configuration folder
// while it lives), with "mods" and "mod_config", and a mod context whose mod list file is
// "mods.json" there and whose game ids are "fixture" (0) and "other" (1). The save thread's
// batches close only at a flush or at the end unless a wait is given.
class TestApp {
public:
    explicit TestApp(std::chrono::microseconds batch_wait = std::chrono::hours(1));
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    ModContext& context() { return *context_; }
    // Scans "mods" and applies "mods.json"; the open errors by file name.
    std::map<std::string, ModOpenErrorDetails> scan();
    // Ends the context (its save thread writes what it collected).
    void end_context() { context_.reset(); }

    std::filesystem::path root;
    std::filesystem::path mods;
    std::filesystem::path mods_json;
    std::filesystem::path mod_config;

private:
    std::unique_ptr<ModContext> context_;
};

} // namespace tavrin::mods::testing
