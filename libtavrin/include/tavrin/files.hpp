#pragma once
// Crash-safe replacement of files that must survive a crash or power loss.
//
// A file <name> has two companions in its folder: "<name>.temp" (the new content
// while it is being written) and "<name>.bak" (the content before the last
// successful replacement). Writers:
//   auto out = open_output_file_with_backup(path);   // give up if !out
//   out << content; out.close();                      // give up if out.fail()
//   bool ok = finalize_output_file_with_backup(path);
// Readers open the main file and fall back to the backup.
#include <filesystem>
#include <fstream>
#include <ios>

namespace tavrin {

// Input stream on path + ".bak" (caller's mode flags added to `in`).
std::ifstream open_input_backup_file(const std::filesystem::path& path,
                                     std::ios_base::openmode mode = std::ios_base::in);

// Input stream on the path; when that open fails, on path + ".bak" instead.
std::ifstream open_input_file_with_backup(const std::filesystem::path& path,
                                          std::ios_base::openmode mode = std::ios_base::in);

// Output stream on path + ".temp", truncated.
std::ofstream open_output_file_with_backup(const std::filesystem::path& path,
                                           std::ios_base::openmode mode = std::ios_base::out);

// Commits the closed temporary file: the previous content becomes "<name>.bak" and the
// temporary file replaces the main file in one atomic rename, after being flushed to
// disk. Returns false, leaving the main file and its backup as they were, when any
// step fails.
bool finalize_output_file_with_backup(const std::filesystem::path& path);

// The companion names.
std::filesystem::path temp_path_of(const std::filesystem::path& path);
std::filesystem::path backup_path_of(const std::filesystem::path& path);

} // namespace tavrin
