// The mod installer's extraction and commit, each against a reference measured in the same
// run:
// - BM_StageZipOfPackages: a zip of 3 deflated ".vtm" entries of 50 MiB each staged into
//   the mods folder (streamed extraction, then each package opened and identified), the
//   staged files discarded after each round; reference BM_ReferenceInflateToFiles: zlib's
//   raw inflate of the same entries written to files with plain `write` calls. The counter
//   peak_growth_MiB is the growth of the peak resident size over one staging.
// - BM_CommitInstalls: 200 pending installs, half of them overwriting an installed file;
//   reference BM_ReferenceRenames: 200 plain renames plus one rename and one unlink per
//   overwrite. The files are laid out again (untimed) before each round.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>

#include "tavrin/mods/test_mods.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/zip/reader.hpp"
#include "tavrin/zip/test_writer.hpp"
#include "tavrinui/mod_installer.hpp"

namespace {

namespace fs = std::filesystem;
namespace zt = tavrin::zip::testing;

constexpr size_t entry_size = 50u << 20;

// A temporary tree for the whole run. The config path is its "app" folder, so "app/mods" is the
// mods folder, while the zip to install lies outside it in the root.
struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "tavrin-installer-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        mods = root / "app" / "mods";
        fs::create_directories(mods);
        tavrin::set_config_path(root / "app");
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    fs::path mods;
};

// Created on first use and kept until the program ends, so every benchmark works in the same
// folder.
Folder& folder() {
    static Folder instance;
    return instance;
}

// The zip of three packages, written once.
const fs::path& bundle() {
    // The lambda runs on the first call only; later calls return the stored path, and the large
    // zip is not built again.
    static const fs::path path = [] {
        std::vector<zt::WriterEntry> entries;
        for (int i = 0; i < 3; ++i) {
            const std::string id = "big_" + std::to_string(i);
            // The 4096 bytes held back leave room for the manifest and the zip records, so a
            // package stays close to entry_size.
            std::vector<uint8_t> blob = zt::sample_bytes(entry_size - 4096, 11 + i, true);
            // The inner files are stored (method 0) and the package itself is deflated in the
            // outer zip (method 8), so the data has one layer of compression to undo.
            std::vector<zt::WriterEntry> inner{
                {"mod.json", zt::bytes_of(tavrin::mods::testing::manifest(id).dump()), 0},
                {"data.bin", std::move(blob), 0}};
            entries.push_back({id + ".vtm", zt::write_zip(inner), 8});
        }
        const fs::path file = folder().root / "bundle.zip";
        zt::write_file(file, zt::write_zip(entries));
        return file;
    }();
    return path;
}

// Finds the line that starts with the key and parses the number after it: "VmRSS:   20480 kB"
// gives 20480, as stoul skips the leading blanks and stops at the unit. The key must include the
// colon, or stoul would meet it first and throw. A key that is not found gives 0.
size_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stoul(line.substr(std::string(key).size()));
    }
    return 0;
}

void BM_StageZipOfPackages(benchmark::State& state) {
    const fs::path& zip = bundle();
    double growth = 0;
    for (auto _ : state) {
        { std::ofstream("/proc/self/clear_refs") << "5"; } // resets the peak resident size
        // Read after the reset, so the peak taken below belongs to this round's staging.
        const size_t before = status_kib("VmRSS:");
        tavrinui::ModInstallBatch batch;
        tavrinui::stage_mod_install({zip}, batch);
        // The cast comes before the subtraction, so a peak below the starting size gives a
        // negative number instead of wrapping around. From 30720 to 51200 KiB is a growth of 20
        // MiB; the largest round is kept.
        growth = std::max(growth, (static_cast<double>(status_kib("VmHWM:")) - before) / 1024.0);
        if (batch.pending.size() != 3) state.SkipWithError("staging failed");
        state.PauseTiming();
        std::vector<std::string> errors;
        // Dropping the staged files untimed lets the next round start from the same folder.
        tavrinui::discard_mod_install(batch, errors);
        state.ResumeTiming();
    }
    state.counters["peak_growth_MiB"] = growth;
    // Counts the unpacked size, nominally 150 MiB a round, as the reference does, so the two rates
    // compare.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 3 * entry_size));
}

void BM_ReferenceInflateToFiles(benchmark::State& state) {
    const fs::path& zip = bundle();
    std::error_code ec;
    const auto archive = tavrin::zip::Archive::open_file(zip, ec);
    std::vector<uint8_t> input;
    // Inflated data passes through this 1 MiB buffer, so a 50 MiB entry takes about fifty writes.
    std::vector<uint8_t> output(1 << 20);
    for (auto _ : state) {
        for (const tavrin::zip::Entry& entry : archive->entries()) {
            const uint64_t offset = *tavrin::zip::locate_data(archive->source(), entry);
            // The whole compressed entry is read into memory at once; the buffer is reused between
            // entries.
            input.resize(entry.compressed_size);
            archive->source().read_at(offset, input.data(), input.size());
            const fs::path out_path = folder().mods / (entry.name + ".ref");
            const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            z_stream stream{};
            // Negative window bits select raw deflate, since a zip entry has no zlib header or
            // checksum around its data.
            inflateInit2(&stream, -MAX_WBITS);
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(input.size());
            int result = Z_OK;
            // Z_OK means there is more to come. The piece that ends the stream is still written
            // before the loop stops on Z_STREAM_END.
            while (result == Z_OK) {
                stream.next_out = output.data();
                stream.avail_out = static_cast<uInt>(output.size());
                result = inflate(&stream, Z_NO_FLUSH);
                const size_t produced = output.size() - stream.avail_out;
                // A short or failed write replaces the result, which ends the loop and makes the
                // check below report the entry.
                if (::write(fd, output.data(), produced) != static_cast<ssize_t>(produced)) result = Z_ERRNO;
            }
            inflateEnd(&stream);
            ::close(fd);
            if (result != Z_STREAM_END) state.SkipWithError("inflate failed");
            state.PauseTiming();
            fs::remove(out_path, ec);
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 3 * entry_size));
}

constexpr int installs = 200;

// 200 staged files, half with an installed file in their place.
tavrinui::ModInstallBatch lay_out_installs() {
    // Every file gets a staged ".new" copy, and the even ones also an installed file: commit_0.vtm
    // is an overwrite, commit_1.vtm a fresh install. That makes 100 of each.
    tavrinui::ModInstallBatch batch;
    const fs::path& mods = folder().mods;
    for (int i = 0; i < installs; ++i) {
        tavrinui::PendingModInstall install;
        install.mod_path = mods / ("commit_" + std::to_string(i) + ".vtm");
        zt::write_file(fs::path(install.mod_path.string() + ".new"), zt::bytes_of("new"));
        if (i % 2 == 0) zt::write_file(install.mod_path, zt::bytes_of("old"));
        batch.pending.push_back(install);
    }
    return batch;
}

void clear_installs() {
    std::error_code ec;
    for (int i = 0; i < installs; ++i)
        fs::remove(folder().mods / ("commit_" + std::to_string(i) + ".vtm"), ec);
}

void BM_CommitInstalls(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const tavrinui::ModInstallBatch batch = lay_out_installs();
        // New for each round, so the check after the commit sees this round's errors alone.
        std::vector<std::string> errors;
        state.ResumeTiming();
        tavrinui::commit_mod_install(batch, errors);
        state.PauseTiming();
        if (!errors.empty()) state.SkipWithError("commit failed");
        clear_installs();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * installs));
}

void BM_ReferenceRenames(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const tavrinui::ModInstallBatch batch = lay_out_installs();
        state.ResumeTiming();
        for (const tavrinui::PendingModInstall& install : batch.pending) {
            const std::string target = install.mod_path.string();
            // Tested before anything moves, because after the second rename the target exists in
            // either case.
            const bool overwrite = access(target.c_str(), F_OK) == 0;
            // The old file is moved aside and unlinked only after the new one is in place. A round
            // comes to 300 renames and 100 unlinks, plus 200 access checks.
            if (overwrite) ::rename(target.c_str(), (target + ".old").c_str());
            ::rename((target + ".new").c_str(), target.c_str());
            if (overwrite) ::unlink((target + ".old").c_str());
        }
        state.PauseTiming();
        clear_installs();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * installs));
}

} // namespace

// Real time is used because CPU time would leave out the waiting for the disk.
BENCHMARK(BM_StageZipOfPackages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReferenceInflateToFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CommitInstalls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceRenames)->Unit(benchmark::kMicrosecond);
