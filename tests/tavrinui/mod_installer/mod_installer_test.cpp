// The mod installer on real archives in a fresh application folder: what is staged, what
// is refused with which text, what a commit or discard leaves, and that no archive writes
// outside the mods folder.
#include "tavrinui/mod_installer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "child_process.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/zip/test_writer.hpp"

namespace fs = std::filesystem;
using namespace tavrinui;
using nlohmann::json;
using tavrin::mods::testing::manifest;
using tavrin::mods::testing::mod_package_bytes;
using tavrin::mods::testing::read_text;
namespace zt = tavrin::zip::testing;

namespace {

// Builds a complete mod package in memory. The id is written into the binary file as well, so
// packages of different ids differ in content and a mixed-up copy shows in a byte comparison.
std::vector<uint8_t> package(const std::string& id, const std::string& version = "1.0.0") {
    json m = manifest(id);
    m["version"] = version;
    m["minimum_tavrin_version"] = "0.0.1";
    return mod_package_bytes(m, {{"mod_syms.bin", "symbols of " + id}});
}

// Method 8 is deflate and 0 is stored in the zip format, so a test can choose whether an entry is
// compressed.
zt::WriterEntry entry(const std::string& name, const std::vector<uint8_t>& data, uint16_t method = 8) {
    return {name, data, method};
}

// Every file and folder below `root`, relative.
std::set<std::string> listing(const fs::path& root) {
    // The error_code overload makes a missing root give an empty set instead of an exception.
    // fs::relative resolves symbolic links, so a link is listed under the path of its target.
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        names.insert(fs::relative(it->path(), root).string());
    return names;
}

// Gives each test its own application folder, with inputs kept in a sibling folder so that they
// don't show up in listings of the mods folder. Tests stage first and then commit or discard the
// returned batch.
class ModInstaller : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "tavrin-install-XXXXXX").string();
        root = mkdtemp(pattern.data());
        app = root / "app";
        mods = app / "mods";
        fs::create_directories(mods);
        fs::create_directories(root / "in");
        tavrin::set_config_path(app);
        // The file operation hooks outlive a single test, so they are reset both before and after
        // each one; a failing hook would otherwise reach the next test.
        set_installer_file_ops({});
    }
    void TearDown() override {
        set_installer_file_ops({});
        // With an error_code a failed removal doesn't throw out of the teardown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path input(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path path = root / "in" / name;
        zt::write_file(path, bytes);
        return path;
    }
    // Staging alone leaves only ".new" files; nothing takes its final name until
    // commit_mod_install runs on the batch.
    ModInstallBatch stage(const std::list<fs::path>& paths) {
        ModInstallBatch batch;
        stage_mod_install(paths, batch);
        return batch;
    }
    std::set<std::string> in_mods() { return listing(mods); }
    fs::path root, app, mods;
};

// The name needs a lower-case ".so" that is followed by the end or by another dot. So
// "libexample.so.2" and "archive.so.txt" count, while "x.sox", "archive.SO" and a plain "so"
// don't.
TEST(ModInstallerNames, NativeLibraryFiles) {
    const std::pair<const char*, bool> rows[] = {
        {"libexample.so", true}, {"libexample.so.2", true}, {"archive.so.txt", true},
        {"dir/x.so", true},      {"archive.SO", false},     {"mod.vtm", false},
        {"so", false},           {"x.sox", false},          {"libso.vtm", false},
    };
    for (const auto& [name, library] : rows)
        EXPECT_EQ(is_native_library_file(name), library) << name;
}

TEST_F(ModInstaller, ANativeLibraryRefusesTheWholeRequest) {
    const fs::path good = input("good.vtm", package("good"));
    const fs::path library = input("libexample.so.2", {1, 2, 3});
    // The good package comes first in the request, so the empty mods folder shows that a library
    // later in the list also keeps earlier files from being installed.
    const ModInstallBatch batch = stage({good, library});
    EXPECT_EQ(batch.errors,
              std::vector<std::string>{"The provided mod(s) must be installed without extracting the "
                                       "ZIP file(s). Please install the mod ZIP file(s) directly."});
    EXPECT_TRUE(batch.pending.empty());
    EXPECT_TRUE(in_mods().empty());
}

TEST_F(ModInstaller, FilesThatAreNoZipAreNamed) {
    std::vector<uint8_t> truncated = package("t");
    // Half of the bytes are cut off the end, and with them the end record from which a zip reader
    // finds the entries.
    truncated.resize(truncated.size() / 2);
    zt::Layout layout;
    std::vector<uint8_t> oversized = zt::write_zip({entry("a.vtm", package("a"), 0)}, &layout);
    zt::put32(oversized, layout.central_records[0] + 20, 1u << 30); // compressed size
    // Offset 24 of a central record holds the uncompressed size. Both sizes are raised together
    // because the entry is stored, so they still match and what is wrong is that 1 GiB of data
    // can't lie in this small file.
    zt::put32(oversized, layout.central_records[0] + 24, 1u << 30);
    const std::vector<uint8_t> twice =
        zt::write_zip({entry("a.vtm", package("a")), entry("a.vtm", package("a"))});
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"notes.txt", zt::bytes_of("hello")}, {"empty.zip", {}},    {"truncated.vtm", truncated},
        {"oversized.zip", oversized},         {"twice.zip", twice},
    };
    std::list<fs::path> paths;
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : files) {
        // Paths and expected texts are added in the same step, because the errors are compared in
        // the order of the request.
        paths.push_back(input(name, bytes));
        expected.push_back(name + " is not a valid zip or mod.");
    }
    // This file is not created; a path that can't be opened gets the same text as a file that is
    // no zip.
    paths.push_back(root / "in" / "missing.vtm");
    expected.push_back("missing.vtm is not a valid zip or mod.");
    const ModInstallBatch batch = stage(paths);
    EXPECT_EQ(batch.errors, expected);
    EXPECT_TRUE(batch.pending.empty());
    EXPECT_TRUE(in_mods().empty());
}

TEST_F(ModInstaller, PackagesAreStagedBesideTheirTarget) {
    const std::vector<uint8_t> bytes = package("alpha", "2.3.4-rc");
    const fs::path alpha = input("alpha.vtm", bytes);
    // A package without a mod.json is accepted here when it is an .lmz with a lumo.json. Its id
    // and display name then come from the file name, "pack", and its version is 0.0.0.
    const fs::path pack = input("pack.lmz", mod_package_bytes(nullptr, {{"lumo.json", "{}"}}));
    const fs::path bare = input("bare.lmz", mod_package_bytes(nullptr, {{"readme.txt", "x"}}));
    const fs::path broken = input("broken.vtm", mod_package_bytes(nullptr, {{"mod.json", "{"}}));
    // The installed file of the same name is what sets overwrites_existing for the pack, while
    // alpha has no such file and stays false.
    zt::write_file(mods / "pack.lmz", zt::bytes_of("installed"));

    const ModInstallBatch batch = stage({alpha, pack, bare, broken});
    // These errors show the full input path, unlike the zip errors, which show just the file name.
    EXPECT_EQ(batch.errors, (std::vector<std::string>{bare.string() + " is not a mod.",
                                                      broken.string() + " is not a mod."}));
    ASSERT_EQ(batch.pending.size(), 2u);
    const PendingModInstall& a = batch.pending[0];
    EXPECT_EQ(a.mod_id, "alpha");
    EXPECT_EQ(a.display_name, "alpha");
    // The suffix keeps its hyphen: "2.3.4-rc" becomes 2, 3, 4 and "-rc".
    EXPECT_EQ(a.version, (tavrin::Version{2, 3, 4, "-rc"}));
    EXPECT_EQ(a.mod_path, mods / "alpha.vtm");
    EXPECT_FALSE(a.overwrites_existing);
    EXPECT_EQ(zt::read_file(mods / "alpha.vtm.new"), bytes);
    const PendingModInstall& p = batch.pending[1];
    EXPECT_EQ(p.mod_id, "pack");
    EXPECT_EQ(p.display_name, "pack");
    EXPECT_EQ(p.version, (tavrin::Version{0, 0, 0, {}}));
    EXPECT_TRUE(p.overwrites_existing);
    // The installed pack.lmz and its staged copy stand side by side until a commit; the two
    // refused files leave nothing.
    EXPECT_EQ(in_mods(), (std::set<std::string>{"alpha.vtm.new", "pack.lmz", "pack.lmz.new"}));

    // A leftover staged copy is never overwritten for a package given directly.
    const ModInstallBatch again = stage({alpha});
    EXPECT_EQ(again.errors, std::vector<std::string>{"Unable to install alpha.vtm to mod directory."});
    EXPECT_TRUE(again.pending.empty());
}

TEST_F(ModInstaller, DeprecatedModsAreIgnored) {
    // The bound is inclusive: 0.9.0 and 1.0.0 are ignored, and 1.0.1 is staged.
    tavrin::mods::add_mod_deprecation("installer_old", 2, {1, 0, 0, {}});
    const fs::path old_package = input("old.vtm", package("installer_old", "0.9.0"));
    const fs::path newer = input("newer.vtm", package("installer_old", "1.0.1"));
    const fs::path zip =
        input("bundle.zip", zt::write_zip({entry("inner.vtm", package("installer_old", "1.0.0"))}));
    const ModInstallBatch batch = stage({old_package, newer, zip});
    const std::string reason = "This version of the mod is known to cause issues. Please update it";
    // For a package inside a zip the text names the entry, inner.vtm, and not the zip that holds
    // it.
    EXPECT_EQ(batch.errors, (std::vector<std::string>{"Ignoring old.vtm for installation. " + reason,
                                                      "Ignoring inner.vtm for installation. " + reason}));
    ASSERT_EQ(batch.pending.size(), 1u);
    EXPECT_EQ(batch.pending[0].mod_path, mods / "newer.vtm");
    EXPECT_EQ(in_mods(), std::set<std::string>{"newer.vtm.new"});
}

TEST_F(ModInstaller, AZipOfModsAttachesLibrariesToItsFirstPackage) {
    // This leftover is put there on purpose. For a package given directly it would be an error,
    // but an entry of a zip replaces it.
    zt::write_file(mods / "two.vtm.new", zt::bytes_of("leftover"));
    zt::write_file(mods / "libhelper.so", zt::bytes_of("installed library"));
    // Kept in a variable so that the staged bytes can be compared with it; the entry is stored
    // uncompressed, which also covers the other compression method.
    const std::vector<uint8_t> two = package("two");
    const fs::path zip =
        input("bundle.zip", zt::write_zip({
                                entry("readme.txt", zt::bytes_of("hi")),
                                entry("pack.lmz", mod_package_bytes(nullptr, {{"lumo.json", "{}"}})),
                                entry("libhelper.so", zt::bytes_of("library one")),
                                entry("one.vtm", package("one")),
                                entry("two.vtm", two, 0),
                                entry("libextra.so.1", zt::bytes_of("library two")),
                                entry("bad.vtm", zt::bytes_of("no zip")),
                                entry("nomod.vtm", mod_package_bytes(nullptr, {{"x", "y"}})),
                            }));
    const ModInstallBatch batch = stage({zip});
    EXPECT_EQ(batch.errors, (std::vector<std::string>{"Invalid mod (bad.vtm) in bundle.zip.",
                                                      "Invalid mod (nomod.vtm) in bundle.zip."}));
    // Five package entries give three pending installs: bad.vtm is no zip and nomod.vtm has no
    // manifest, and neither stops the entries around it.
    ASSERT_EQ(batch.pending.size(), 3u);
    EXPECT_EQ(batch.pending[0].mod_id, "pack");
    EXPECT_TRUE(batch.pending[0].additional_files.empty());
    EXPECT_EQ(batch.pending[1].mod_id, "one");
    // Both libraries go to "one", in archive order, although libhelper.so comes before it in the
    // zip and libextra.so.1 comes after "two". The pack is the first package in the zip but gets
    // none.
    EXPECT_EQ(batch.pending[1].additional_files,
              (std::vector<fs::path>{mods / "libhelper.so", mods / "libextra.so.1"}));
    EXPECT_TRUE(batch.pending[1].overwrites_existing); // through the installed library
    EXPECT_TRUE(batch.pending[2].additional_files.empty());
    EXPECT_EQ(zt::read_file(mods / "two.vtm.new"), two); // the leftover was truncated
    EXPECT_EQ(read_text(mods / "libhelper.so.new"), "library one");
    EXPECT_EQ(in_mods(), (std::set<std::string>{"pack.lmz.new", "one.vtm.new", "two.vtm.new", "libhelper.so",
                                                "libhelper.so.new", "libextra.so.1.new"}));

    // The vector starts with an old text to show that a commit clears it before reporting its own
    // errors.
    std::vector<std::string> errors{"stale"};
    commit_mod_install(batch, errors);
    EXPECT_TRUE(errors.empty());
    // Committing a package also moves its additional files into place, so no ".new" name is left,
    // and the old libhelper.so is replaced without a remaining backup.
    EXPECT_EQ(in_mods(),
              (std::set<std::string>{"pack.lmz", "one.vtm", "two.vtm", "libhelper.so", "libextra.so.1"}));
    EXPECT_EQ(read_text(mods / "libhelper.so"), "library one");
}

// With no package to attach it to, a library is not kept and leaves no staged file. A zip without
// entries gives the same error as one without packages.
TEST_F(ModInstaller, LibrariesWithoutAPackageAreDropped) {
    const fs::path zip = input("libs.zip", zt::write_zip({entry("libone.so", zt::bytes_of("one")),
                                                          entry("notes.txt", zt::bytes_of("text"))}));
    const fs::path empty = input("empty.zip", zt::write_zip({}));
    const ModInstallBatch batch = stage({zip, empty});
    EXPECT_EQ(batch.errors,
              (std::vector<std::string>{"No mods found in libs.zip.", "No mods found in empty.zip."}));
    EXPECT_TRUE(batch.pending.empty());
    EXPECT_TRUE(in_mods().empty());
}

// Names that would leave the mods folder write nothing anywhere and do not count as
// package entries; neither do links planted in the mods folder redirect a write.
TEST_F(ModInstaller, HostileArchivesWriteNothingOutsideTheModsFolder) {
    fs::create_directories(root / "outside");
    zt::write_file(root / "outside" / "victim.vtm", zt::bytes_of("keep"));
    // Through this link the entry "link/victim.vtm" would resolve to the folder outside the mods
    // folder.
    fs::create_directory_symlink(root / "outside", mods / "link");
    // The entry planted.vtm is staged as planted.vtm.new, which is exactly the name of this link,
    // so following it would overwrite victim.vtm.
    fs::create_symlink(root / "outside" / "victim.vtm", mods / "planted.vtm.new");
    const std::vector<uint8_t> mod = package("evil");
    // The name is 1,104 characters long, far more than a file name on Linux may have.
    const std::string long_name = std::string(1100, 'a') + ".vtm";
    const fs::path names = input(
        "names.zip", zt::write_zip({entry("../evil.vtm", mod), entry("/tmp/abs.vtm", mod),
                                    entry("a/../../x.vtm", mod), entry("..", mod), entry(long_name, mod)}));
    const fs::path links =
        input("links.zip", zt::write_zip({entry("link/victim.vtm", mod), entry("planted.vtm", mod)}));
    // The listing covers the whole test folder and is taken after the inputs are written, so
    // anything staging adds beside the mods folder makes the comparison fail.
    const std::set<std::string> before = listing(root);
    // The file may already exist in the shared /tmp for other reasons, so its state is compared
    // before and after instead of being expected absent.
    const bool tmp_had_abs = fs::exists("/tmp/abs.vtm.new");

    const ModInstallBatch batch = stage({names, links});
    // The five entries of names.zip don't count as packages, which gives one error for the whole
    // zip. Those of links.zip do count and fail one by one when they are written.
    EXPECT_EQ(batch.errors,
              (std::vector<std::string>{"No mods found in names.zip.", "Unable to write to mod directory.",
                                        "Unable to write to mod directory."}));
    EXPECT_TRUE(batch.pending.empty());
    EXPECT_EQ(listing(root), before);
    EXPECT_EQ(read_text(root / "outside" / "victim.vtm"), "keep");
    EXPECT_EQ(fs::exists("/tmp/abs.vtm.new"), tmp_had_abs);
}

// Stands in for the write operation and reports failure without touching the file, so the staged
// file already exists when the installer learns of the error.
bool failing_write(int, const void*, size_t) {
    return false;
}

TEST_F(ModInstaller, AFailedWriteDeletesTheStagedFile) {
    const fs::path zip =
        input("bundle.zip",
              zt::write_zip({entry("one.vtm", package("one")), entry("libone.so", zt::bytes_of("lib"))}));
    const fs::path direct = input("direct.vtm", package("direct"));
    // The first hook is for renames and the second for writes; nullptr leaves an operation as it
    // is.
    set_installer_file_ops({nullptr, &failing_write});
    const ModInstallBatch batch = stage({zip, direct});
    // The zip's error appears twice, once for the package entry and once for the library entry. A
    // package given directly has its own wording.
    EXPECT_EQ(batch.errors, (std::vector<std::string>{"Failed to install bundle.zip to mod directory.",
                                                      "Failed to install bundle.zip to mod directory.",
                                                      "Unable to install direct.vtm to mod directory."}));
    EXPECT_TRUE(batch.pending.empty());
    EXPECT_TRUE(in_mods().empty());
}

// Refuses just the move of a ".new" file to its final name. Moving the installed file to ".old"
// and back doesn't start from ".new", so these renames are really done, and the test can watch the
// backup return.
bool failing_second_rename(const fs::path& from, const fs::path& to) {
    if (from.extension() == ".new") return false;
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
}

TEST_F(ModInstaller, CommitKeepsTheInstalledFileWhenARenameFails) {
    for (const char* name : {"first.vtm", "second.vtm", "fresh.vtm"})
        zt::write_file(root / "in" / name, package(fs::path(name).stem().string()));
    zt::write_file(mods / "first.vtm", zt::bytes_of("installed first"));
    zt::write_file(mods / "second.vtm", zt::bytes_of("installed second"));
    // A folder that cannot be removed stands where the first one's backup would go.
    fs::create_directories(mods / "first.vtm.old" / "keep");
    // The non-empty folder at first.vtm.old makes the backup of first.vtm fail, while second.vtm
    // has no such obstacle.
    const ModInstallBatch batch = stage({root / "in" / "first.vtm", root / "in" / "second.vtm"});
    ASSERT_TRUE(batch.errors.empty());
    std::vector<std::string> errors;
    commit_mod_install(batch, errors);
    // One failed mod doesn't stop the batch: second.vtm is installed after the error for
    // first.vtm.
    EXPECT_EQ(errors, std::vector<std::string>{"Unable to rename first.vtm."});
    EXPECT_EQ(read_text(mods / "first.vtm"), "installed first");
    EXPECT_EQ(zt::read_file(mods / "second.vtm"), package("second"));
    // The failed mod's staged file is deleted, and the backup of second.vtm is gone after its
    // success.
    EXPECT_EQ(in_mods(),
              (std::set<std::string>{"first.vtm", "first.vtm.old", "first.vtm.old/keep", "second.vtm"}));

    // The staged file cannot take the place: the backup goes back.
    fs::remove_all(mods / "first.vtm.old");
    // Staging first.vtm again works because the failed commit left no first.vtm.new, which would
    // have been refused as a leftover.
    const ModInstallBatch retry = stage({root / "in" / "first.vtm", root / "in" / "fresh.vtm"});
    set_installer_file_ops({&failing_second_rename, nullptr});
    commit_mod_install(retry, errors);
    // The vector still held the message of the first commit, so two entries mean that it was
    // cleared. fresh.vtm fails without any installed file to restore.
    EXPECT_EQ(errors,
              (std::vector<std::string>{"Unable to rename first.vtm.", "Unable to rename fresh.vtm."}));
    EXPECT_EQ(read_text(mods / "first.vtm"), "installed first");
    // Neither a ".new" nor an ".old" file is left, and fresh.vtm doesn't appear at all.
    EXPECT_EQ(in_mods(), (std::set<std::string>{"first.vtm", "second.vtm"}));
}

TEST_F(ModInstaller, DiscardRemovesEveryStagedFileAndReportsNothing) {
    const fs::path zip =
        input("bundle.zip",
              zt::write_zip({entry("one.vtm", package("one")), entry("libone.so", zt::bytes_of("x"))}));
    ModInstallBatch batch = stage({zip});
    // The library belongs to the package's pending install, so one entry covers two staged files
    // and the discard has to delete both.
    ASSERT_EQ(batch.pending.size(), 1u);
    std::vector<std::string> errors{"stale"};
    discard_mod_install(batch, errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(in_mods().empty());
    // A second discard finds the files already gone, and that is not reported as an error.
    discard_mod_install(batch, errors); // nothing left to delete
    EXPECT_TRUE(errors.empty());
}

// Runs the installer tool in a child process. The argument pointers refer to the strings in args,
// which stay alive until execv replaces the process image.
tavrin::testing::ChildResult run(std::vector<std::string> args) {
    args.insert(args.begin(), MODINSTALL_PATH);
    return tavrin::testing::run_in_child([&] {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        // execv needs a null pointer as the end of the list.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. 127 is the shell's usual code for a command that can't be
        // run, and _exit skips the exit handlers copied from the parent.
        _exit(127);
    });
}

// An archive made by Debian's zip, through the tool.
TEST_F(ModInstaller, ToolStagesAndCommitsAZipOfTwoMods) {
    input("a.vtm", package("a"));
    input("b.vtm", package("b"));
    const fs::path zip = root / "two-mods.zip";
    // The -j option stores the names without folders, so the entries are plain a.vtm and b.vtm.
    const std::string command =
        "cd '" + (root / "in").string() + "' && zip -q -j '" + zip.string() + "' a.vtm b.vtm";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const auto staged = run({"--app", app.string(), "stage", zip.string()});
    EXPECT_EQ(staged.exit_code, 0) << staged.err;
    EXPECT_NE(staged.out.find("pending: a \"a\" 1.0.0 -> " + (mods / "a.vtm").string() + "\n"),
              std::string::npos)
        << staged.out;
    EXPECT_NE(staged.out.find("pending: b \"b\" 1.0.0"), std::string::npos);
    EXPECT_EQ(in_mods(), (std::set<std::string>{"a.vtm.new", "b.vtm.new"}));

    // This is a new process that finds the ".new" files of the stage run still in place; as
    // entries of a zip they may be replaced, so the commit succeeds.
    const auto committed = run({"--app", app.string(), "commit", zip.string()});
    EXPECT_EQ(committed.exit_code, 0) << committed.err;
    EXPECT_EQ(committed.out.find("error"), std::string::npos) << committed.out;
    EXPECT_EQ(in_mods(), (std::set<std::string>{"a.vtm", "b.vtm"}));

    // With both mods installed the tool reports an overwrite, yet a discard leaves the installed
    // files where they are.
    const auto overwriting = run({"--app", app.string(), "discard", zip.string()});
    EXPECT_NE(overwriting.out.find("(overwrites)"), std::string::npos);
    EXPECT_EQ(in_mods(), (std::set<std::string>{"a.vtm", "b.vtm"}));
}

} // namespace
