/*
 * Puts mod fixtures on disk or in memory and runs a mod context over them. A manifest and a map of
 * file names to content go in, and come out either as plain files in a folder or as zip entries,
 * so one fixture can be opened in both shapes. The test application owns a temporary tree: it
 * builds the folders first, then the context that points into them. Tests fill the mods folder and
 * then scan it, and the context ends before the tree is deleted.
 */
#include "tavrin/mods/test_mods.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "VXATavrin/mod_symbols.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/zip/test_writer.hpp"

namespace fs = std::filesystem;

namespace tavrin::mods::testing {

nlohmann::json manifest(const std::string& mod_id, const std::string& game_id) {
    // The outer list becomes a JSON object because each element is a pair that starts with a
    // string; the inner list with one string becomes the array ["Tester"].
    return {{"game_id", game_id}, {"id", mod_id},          {"display_name", mod_id},
            {"version", "1.0.0"}, {"authors", {"Tester"}}, {"minimum_tavrin_version", "0.0.0"}};
}

namespace {

void write_text(const fs::path& file, const std::string& text) {
    // Creating the parent here lets a file name contain folders, such as "sub/a.txt".
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace

void write_mod_folder(const fs::path& folder, const nlohmann::json& manifest, const ModFiles& files) {
    fs::create_directories(folder);
    if (!manifest.is_null()) write_text(folder / "mod.json", manifest.dump(4));
    // These files come after the manifest, so a "mod.json" in the map replaces the generated one.
    for (const auto& [name, content] : files)
        write_text(folder / name, content);
}

std::vector<uint8_t> mod_package_bytes(const nlohmann::json& manifest, const ModFiles& files) {
    std::vector<zip::testing::WriterEntry> entries;
    // 8 is the zip format's number for deflate.
    if (!manifest.is_null()) entries.push_back({"mod.json", zip::testing::bytes_of(manifest.dump(4)), 8});
    for (const auto& [name, content] : files)
        entries.push_back({name, zip::testing::bytes_of(content), 8});
    return zip::testing::write_zip(entries);
}

void write_mod_package(const fs::path& file, const nlohmann::json& manifest, const ModFiles& files) {
    fs::create_directories(file.parent_path());
    zip::testing::write_file(file, mod_package_bytes(manifest, files));
}

void write_mod_settings(const fs::path& file, const std::string& mod_id, const nlohmann::json& storage) {
    write_text(file, nlohmann::json{{"mod_id", mod_id},
                                    {"mod_version", "1.0.0"},
                                    {"tavrin_version", "0.1.0"},
                                    {"storage", storage}}
                         .dump(4));
}

ModFiles code_mod_files(const VXATavrin::Context& context) {
    const std::vector<uint8_t> symbols = VXATavrin::write_mod_symbols(context);
    // Built from iterator ranges, so zero bytes inside the data do not end the strings.
    return {{"mod_syms.bin", std::string(symbols.begin(), symbols.end())},
            {"mod_binary.bin", std::string(context.code_bytes.begin(), context.code_bytes.end())}};
}

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TestApp::TestApp(std::chrono::microseconds batch_wait) {
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "tavrin-mods-XXXXXX").string();
    root = mkdtemp(pattern.data());
    mods = root / "mods";
    mods_json = root / "mods.json";
    mod_config = root / "mod_config";
    fs::create_directories(mods);
    fs::create_directories(mod_config);
    set_config_path(root);
    context_ = std::make_unique<ModContext>(batch_wait);
    context_->set_mods_config_path(mods_json);
    context_->set_mod_config_directory(mod_config);
    context_->add_mod_game_id("fixture");
    context_->add_mod_game_id("other");
}

TestApp::~TestApp() {
    // The context goes first because its save thread may still write below the root.
    context_.reset();
    // With an error code a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
}

std::map<std::string, ModOpenErrorDetails> TestApp::scan() {
    std::map<std::string, ModOpenErrorDetails> errors;
    // The name is read before the assignment moves the error; of two errors with one file name the
    // later stays.
    for (ModOpenErrorDetails& error : context_->open_mods_in_folder(mods))
        errors[error.mod_path.filename().string()] = std::move(error);
    context_->apply_mods_json();
    return errors;
}

} // namespace tavrin::mods::testing
