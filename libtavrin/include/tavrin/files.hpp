#pragma once
// Crash-safe replacement of files that must survive a crash or power loss.
//
// A file <name> has two companions in its folder: a temporary file holding the new
// content while it is being written, and "<name>.bak" (the content before the last
// successful replacement). Writers:
//   auto out = open_output_file_with_backup(path);   // give up if !out
//   out << content; out.close();                      // discard and give up if out.fail()
//   bool ok = finalize_output_file_with_backup(path);
// Readers open the main file and fall back to the backup.
//
// Every writer gets a temporary file of its own ("<name>.temp.XXXXXX", created new),
// so two writers of one file (two instances of the program sharing a folder, or the
// program and a tool) never write into each other's content: whichever commits last
// wins, and the main file is always one complete version. The temporary file belongs
// to the thread that opened it until that thread commits or discards it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ios>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace tavrin {

// Input stream on path + ".bak" (caller's mode flags added to `in`).
std::ifstream open_input_backup_file(const std::filesystem::path& path,
                                     std::ios_base::openmode mode = std::ios_base::in);

// Input stream on the path; when that open fails, on path + ".bak" instead.
std::ifstream open_input_file_with_backup(const std::filesystem::path& path,
                                          std::ios_base::openmode mode = std::ios_base::in);

// The companion names of one kind of file: the temporary file's suffix (a unique tail is
// added to it) and the backup's. The plain functions use ".temp" and ".bak".
struct BackupSuffixes {
    const char* temp = ".temp";
    const char* backup = ".bak";
};

// Output stream on a new temporary file next to the path, owned by the calling thread
// until it calls finalize_output_file_with_backup or discard_output_file_with_backup
// for the same path. The stream is not open when the file cannot be created.
std::ofstream open_output_file_with_backup(const std::filesystem::path& path,
                                           std::ios_base::openmode mode = std::ios_base::out);

// Commits the closed temporary file: the previous content becomes "<name>.bak" and the
// temporary file replaces the main file in one atomic rename, after being flushed to
// disk. Returns false, leaving the main file and its backup as they were and removing
// the temporary file, when any step fails. A main file that exists but cannot be read
// (a folder of that name, no read permission) is never replaced or moved: the commit
// fails. `error` receives the reason of a failure.
bool finalize_output_file_with_backup(const std::filesystem::path& path);
bool finalize_output_file_with_backup(const std::filesystem::path& path, std::error_code& error);
// The same with other companion names (the backup is path + suffixes.backup).
std::ofstream open_output_file_with_backup(const std::filesystem::path& path, const BackupSuffixes& suffixes,
                                           std::ios_base::openmode mode = std::ios_base::out);
bool finalize_output_file_with_backup(const std::filesystem::path& path, const BackupSuffixes& suffixes,
                                      std::error_code& error);

// Removes the calling thread's temporary file for the path (a writer that gives up
// after a failed write).
void discard_output_file_with_backup(const std::filesystem::path& path);

// The companion names. temp_path_of is the name older versions wrote to; nothing
// reads it.
std::filesystem::path temp_path_of(const std::filesystem::path& path);
std::filesystem::path backup_path_of(const std::filesystem::path& path);

// Reading a whole file, telling a missing file apart from one that exists but cannot
// be read (a folder of that name, no permission, an I/O error): only ENOENT is Missing.
enum class FileReadResult { Ok, Missing, Error };

// Reads at most `limit` bytes of a regular file; `error` receives the reason of an Error.
FileReadResult read_whole_file(const std::filesystem::path& path, std::string& out, std::error_code& error,
                               size_t limit = std::numeric_limits<size_t>::max());
FileReadResult read_whole_file(const std::filesystem::path& path, std::vector<uint8_t>& out,
                               std::error_code& error, size_t limit = std::numeric_limits<size_t>::max());

} // namespace tavrin
