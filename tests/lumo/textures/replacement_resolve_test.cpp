// Tying database entries to pack files: auto paths in both naming schemes, explicit paths
// with their probes, record precedence, preload sets, and paths that leave the pack.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "Lumo/file_system.h"
#include "Lumo/replacement_database.h"
#include "memory_file_system.h"

using namespace Lumo;

namespace {

using lumo_test::MemoryFileSystem;

// An empty path asks for the automatic lookup by hash text, and a non-empty one is probed as
// given. Operation and shift default to Auto, which leaves the choice to the filters and the
// configured defaults.
ReplacementTexture entry(const std::string& path, const std::string& lumo, const std::string& rice = "",
                         ReplacementOperation operation = ReplacementOperation::Auto,
                         ReplacementShift shift = ReplacementShift::Auto) {
    ReplacementTexture texture;
    texture.path = path;
    texture.hashes.lumo = lumo;
    texture.hashes.rice = rice;
    texture.operation = operation;
    texture.shift = shift;
    return texture;
}

// Each call starts from an empty map, so no earlier record can shadow a new one. The directory
// index is fixed at 7 so that a test can recognize it in the records.
ReplacementResolvedPathMap resolve(const ReplacementDatabase& database, MemoryFileSystem& fileSystem,
                                   ReplacementPreloadSet* preload = nullptr) {
    ReplacementResolvedPathMap map;
    database.resolvePaths(fileSystem, 7, map, preload);
    return map;
}

// Looks up with find, since indexing would insert an empty record and a missing hash could not be
// told from a resolved one.
std::string pathOf(const ReplacementResolvedPathMap& map, uint64_t hash) {
    const auto found = map.find(hash);
    return found == map.end() ? std::string("<unresolved>") : found->second.relativePath;
}

} // namespace

TEST(ReplacementResolveAutoPath, LumoSchemeKeys) {
    // The key of a file is its name without folders, cut at the first dot and lowered in case.
    // Only .png and .dds files take part, whatever the case of the extension.
    MemoryFileSystem pack({
        "0123456789ABCDEF.PNG",      // upper-case name: found by lower-case digits
        "tex/abc.def.png",           // key "abc"
        "skip/00000000000000aa.jpg", // unknown extension
        "skip/00000000000000bb.tmem", "dup/00000000000000cc.png",
        "later/00000000000000cc.dds", // same key, later in the walk: wins
        "00000000000000dd",           // no extension
        "deep\\00000000000000ee.Dds", // separator of the other kind
    });
    ReplacementDatabase database;
    // The hash text serves twice: as text it is compared with the file keys, and as a hexadecimal
    // number it becomes the key of the map, so "abc" lands at 0xABC.
    database.textures = {
        entry("", "0123456789abcdef"),
        entry("", "abc"),
        entry("", "00000000000000aa"),
        entry("", "00000000000000bb"),
        entry("", "00000000000000cc"),
        entry("", "00000000000000dd"),
        entry("", "00000000000000EE"), // upper-case digits find no file
        entry("", "00000000000000ee", "", ReplacementOperation::Stall),
    };
    const ReplacementResolvedPathMap map = resolve(database, pack);
    // One walk of the pack serves all eight entries; a walk per entry would make large databases
    // slow.
    EXPECT_EQ(pack.walks, 1);
    EXPECT_EQ(pathOf(map, 0x0123456789ABCDEF), "0123456789ABCDEF.PNG");
    EXPECT_EQ(pathOf(map, 0xABC), "tex/abc.def.png");
    EXPECT_EQ(pathOf(map, 0xAA), "<unresolved>");
    EXPECT_EQ(pathOf(map, 0xBB), "<unresolved>");
    EXPECT_EQ(pathOf(map, 0xCC), "later/00000000000000cc.dds");
    EXPECT_EQ(pathOf(map, 0xDD), "<unresolved>");
    // The upper-case text finds nothing, so the record of 0xEE comes from the next entry.
    ASSERT_EQ(pathOf(map, 0xEE), "deep/00000000000000ee.Dds");
    // Stall is set only on the lower-case entry, so it shows which of the two entries for 0xEE
    // supplied the record.
    EXPECT_EQ(map.at(0xEE).operation, ReplacementOperation::Stall);
    EXPECT_EQ(map.at(0xEE).directoryIndex, 7u);
    EXPECT_EQ(map.at(0xEE).hash, 0xEEu);
    EXPECT_TRUE(pack.probes.empty()); // the auto path needs no probe
}

TEST(ReplacementResolveAutoPath, RiceSchemeKeys) {
    // The key runs from after the first '#' to the last '_' and is lowered in case.
    // "GAME#9ABC#2#2_all_rgba.dds" therefore gives "9abc#2#2_all", with the first underscore kept
    // inside the key.
    MemoryFileSystem pack({
        "GAME#1A2B#3#4_all.png", // key "1a2b#3#4"
        "GAME_x#1.png",          // no '_' after the first '#'
        "GAME1234_all.png",      // no '#'
        "GAME#5678#0#1.png",     // no '_'
        "x/GAME#_ci.dds",        // empty key
        "GAME#9ABC#2#2_all_rgba.dds",
    });
    ReplacementDatabase database;
    // The scheme changes only which text is matched against the files. The map is still keyed by
    // the lumo hash, hence the plain numbers 1 to 7.
    database.configuration.autoPath = ReplacementAutoPath::Rice;
    database.textures = {
        entry("", "0000000000000001", "1a2b#3#4"), entry("", "0000000000000002", "x#1"),
        entry("", "0000000000000003", "1234"),     entry("", "0000000000000004", "5678#0#1"),
        entry("", "0000000000000005", ""),         entry("", "0000000000000006", "9abc#2#2_all"),
        entry("", "0000000000000007", "1A2B#3#4"), // compared exactly: no file
    };
    const ReplacementResolvedPathMap map = resolve(database, pack);
    // Entries 1 and 7 differ only in the case of their rice text. The file's key is lowered but
    // the entry's text is not, so entry 7 finds nothing.
    EXPECT_EQ(pathOf(map, 1), "GAME#1A2B#3#4_all.png");
    EXPECT_EQ(pathOf(map, 2), "<unresolved>");
    EXPECT_EQ(pathOf(map, 3), "<unresolved>");
    EXPECT_EQ(pathOf(map, 4), "<unresolved>");
    // An empty rice text is not skipped: it matches the file whose key is empty as well.
    EXPECT_EQ(pathOf(map, 5), "x/GAME#_ci.dds");
    EXPECT_EQ(pathOf(map, 6), "GAME#9ABC#2#2_all_rgba.dds");
    EXPECT_EQ(pathOf(map, 7), "<unresolved>");
}

TEST(ReplacementResolveExplicitPath, ProbesDdsBeforePng) {
    struct Case {
        const char* path;
        std::vector<std::string> files;
        std::vector<std::string> probes;
        const char* resolved;
    };
    // Backslashes become slashes, a known extension is dropped, and then .dds and .png are tried
    // in that order. An unknown extension counts as part of the name, so "ui/title.jpg" is probed
    // as "ui/title.jpg.dds" and never as itself.
    const Case cases[] = {
        {"ui\\title.png", {"ui/title.png", "ui/title.dds"}, {"ui/title.dds"}, "ui/title.dds"},
        {"ui\\title.png", {"ui/title.png"}, {"ui/title.dds", "ui/title.png"}, "ui/title.png"},
        {"ui\\title.png", {}, {"ui/title.dds", "ui/title.png"}, "<unresolved>"},
        {"ui/title", {"ui/title.png"}, {"ui/title.dds", "ui/title.png"}, "ui/title.png"},
        {"ui/title.jpg", {"ui/title.jpg"}, {"ui/title.jpg.dds", "ui/title.jpg.png"}, "<unresolved>"},
        {"UI/TITLE.PNG", {"UI/TITLE.png"}, {"UI/TITLE.dds", "UI/TITLE.png"}, "UI/TITLE.png"},
        {"a.DdS", {"a.dds"}, {"a.dds"}, "a.dds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A new pack for each case starts with an empty probe record, which the exact comparison
        // below relies on.
        MemoryFileSystem pack(c.files);
        ReplacementDatabase database;
        database.textures = {entry(c.path, "0000000000000042")};
        const ReplacementResolvedPathMap map = resolve(database, pack);
        // Comparing the whole list fixes both the order and the early stop: with a DDS file
        // present, the PNG file is not probed at all.
        EXPECT_EQ(pack.probes, c.probes);
        EXPECT_EQ(pathOf(map, 0x42), c.resolved);
    }
}

TEST(ReplacementResolveExplicitPath, PathsLeavingThePackStayUnresolved) {
    // A file system whose canonical form is taken at its word: what it gives back must
    // still stay inside the pack.
    MemoryFileSystem pack({"inside.png"});
    // These paths are reported as existing, so an unresolved result for them must come from the
    // check on the path and not from a missing file.
    pack.extraExisting = {"../x.png", "../../x.png", "/etc/x.png", "a/../../x.png", "x/../inside.png"};
    // "link.png" is probed as "link.dds", whose own path looks harmless; only its canonical form
    // leaves the pack. So the check has to be repeated on what makeCanonical returns.
    pack.canonicalOverride = {{"link.dds", "../outside/link.dds"}, {"good.dds", "inside.png"}};
    ReplacementDatabase database;
    database.textures = {
        entry("../x.png", "1"),      entry("a/../../x.png", "2"), entry("/etc/x.png", "3"),
        entry("..\\..\\x.png", "4"), entry("link.png", "5"),      entry("x/../inside.png", "6"),
        entry("good.png", "7"),
    };
    const ReplacementResolvedPathMap map = resolve(database, pack);
    for (uint64_t hash = 1; hash <= 5; hash++) {
        SCOPED_TRACE(hash);
        EXPECT_EQ(pathOf(map, hash), "<unresolved>");
    }
    // Dot-dot components that stay inside are fine.
    EXPECT_EQ(pathOf(map, 6), "x/../inside.png");
    EXPECT_EQ(pathOf(map, 7), "inside.png");
    // No recorded call may start with one of these prefixes, so such paths have to be turned down
    // before the file system is asked about them.
    for (const std::string& asked : pack.existsCalls) {
        EXPECT_EQ(asked.find("../x.png") == 0 || asked.find("/etc") == 0 || asked.find("../outside") == 0,
                  false)
            << asked;
    }
}

TEST(ReplacementResolveRecords, FirstEntryOfAHashWinsAndRecordsAreKept) {
    MemoryFileSystem pack({"a.png", "b.png", "c.png", "00000000000000aa.png"});
    ReplacementDatabase database;
    // An entry without a file does not claim its hash. For 0xAA the first entry fails, the second
    // takes the hash with Stall, and the later two, though their files exist, change nothing.
    database.textures = {
        entry("missing.png", "00000000000000aa"), // unresolved: the next entry of the hash decides
        entry("a.png", "00000000000000aa", "", ReplacementOperation::Stall),
        entry("b.png", "00000000000000aa", "", ReplacementOperation::Preload),
        entry("", "00000000000000aa"),
        entry("c.png", "nothex"), // hash 0
        entry("b.png", ""),       // hash 0 as well: the first with a file keeps it
        entry("c.png", "00000000000000bb"),
    };
    ReplacementResolvedPathMap map;
    ReplacementResolvedPath kept;
    kept.relativePath = "from-an-earlier-call.png";
    // A record already in the map stands for an earlier call on the same map. The entry for 0xBB
    // has a file of its own, yet must not replace it.
    map[0xBB] = kept;
    database.resolvePaths(pack, 3, map, nullptr);
    // Seven entries end in three records: 0xAA, 0xBB, and hash 0, which text that is not
    // hexadecimal and empty text share.
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(pathOf(map, 0xAA), "a.png");
    EXPECT_EQ(map.at(0xAA).operation, ReplacementOperation::Stall);
    EXPECT_EQ(pathOf(map, 0), "c.png");
    EXPECT_EQ(pathOf(map, 0xBB), "from-an-earlier-call.png");
}

TEST(ReplacementResolveRecords, FiltersSeeTheResolvedPathAndPreloadsAreCollected) {
    MemoryFileSystem pack({"ui/a.png", "ui/b.dds", "ui/b.png", "x.png", "y.png"});
    ReplacementDatabase database;
    database.configuration.defaultOperation = ReplacementOperation::Stream;
    database.configuration.defaultShift = ReplacementShift::Half;
    // The entry's own operation comes first, then the filters, then the default. "ui/b.dds"
    // matches both filters and ends as Stall, so the last matching filter decides.
    database.operationFilters = {{"ui/*", ReplacementOperation::Preload},
                                 {"*.dds", ReplacementOperation::Stall}};
    database.shiftFilters = {{"ui/*", ReplacementShift::None}};
    database.textures = {
        entry("ui\\a", "1"),
        entry("ui/b.png", "2"), // resolves to the DDS file: the ".dds" filter applies
        entry("x.png", "3", "", ReplacementOperation::Preload, ReplacementShift::Half),
        entry("y.png", "4"),
    };
    ReplacementPreloadSet preload;
    const ReplacementResolvedPathMap map = resolve(database, pack, &preload);

    const ReplacementResolvedPath& a = map.at(1);
    EXPECT_EQ(a.relativePath, "ui/a.png");
    // The record keeps the entry's own value beside the resolved one. Auto has to survive here, or
    // a later change of filters or defaults could not be applied again.
    EXPECT_EQ(a.operation, ReplacementOperation::Auto);
    EXPECT_EQ(a.resolvedOperation, ReplacementOperation::Preload);
    EXPECT_EQ(a.shift, ReplacementShift::Auto);
    EXPECT_EQ(a.resolvedShift, ReplacementShift::None);
    EXPECT_EQ(map.at(2).relativePath, "ui/b.dds");
    EXPECT_EQ(map.at(2).resolvedOperation, ReplacementOperation::Stall);
    EXPECT_EQ(map.at(3).resolvedOperation, ReplacementOperation::Preload);
    EXPECT_EQ(map.at(4).resolvedOperation, ReplacementOperation::Stream);
    EXPECT_EQ(map.at(4).resolvedShift, ReplacementShift::Half);
    // Collection goes by the resolved operation: "ui/a.png" gets in through a filter and "x.png"
    // through its own entry, while "ui/b.dds" stays out because Stall won.
    EXPECT_EQ(preload, (ReplacementPreloadSet{"ui/a.png", "x.png"}));

    // Without a set nothing is collected, and the records are the same.
    EXPECT_EQ(resolve(database, pack).at(1).resolvedOperation, ReplacementOperation::Preload);
}

TEST(ReplacementResolveRecords, ResolveAgainAfterDefaultsChange) {
    MemoryFileSystem pack({"a.png", "b.png"});
    ReplacementDatabase database;
    database.textures = {entry("a.png", "1"),
                         entry("b.png", "2", "", ReplacementOperation::Stall, ReplacementShift::None)};
    ReplacementPreloadSet preload;
    ReplacementResolvedPathMap map = resolve(database, pack, &preload);
    // The configuration is untouched so far, so Half is the built-in default shift; the check for
    // Stream below shows the built-in default operation.
    EXPECT_EQ(map.at(1).resolvedShift, ReplacementShift::Half);

    database.configuration.defaultShift = ReplacementShift::None;
    database.configuration.defaultOperation = ReplacementOperation::Preload;
    // Shifts and operations are recomputed by separate calls on the existing map, without asking
    // the file system again. After changing both defaults, both calls are needed.
    database.resolveShifts(map);
    EXPECT_EQ(map.at(1).resolvedShift, ReplacementShift::None);
    EXPECT_EQ(map.at(1).resolvedOperation, ReplacementOperation::Stream); // not yet
    database.resolveOperations(map);
    EXPECT_EQ(map.at(1).resolvedOperation, ReplacementOperation::Preload);
    // The second entry names its own operation and shift, so new defaults do not reach it.
    EXPECT_EQ(map.at(2).resolvedOperation, ReplacementOperation::Stall);
    EXPECT_EQ(map.at(2).resolvedShift, ReplacementShift::None);
    // Entry 1 now resolves to Preload, but resolveOperations receives only the map, so the set
    // filled by resolvePaths does not follow.
    EXPECT_TRUE(preload.empty()); // untouched
}

TEST(ReplacementResolveExtension, RemoveKnownExtension) {
    struct Case {
        const char* in;
        const char* out;
    };
    // At most one extension is removed, and only at the very end: "a.png.dds" keeps its ".png",
    // and "a.dds/x" is left alone. The dot is required, so "png" stays while ".png" becomes empty.
    const Case cases[] = {{"a.png", "a"},         {"a.PNG", "a"}, {"a.Dds", "a"},      {"A.B.dds", "A.B"},
                          {"a.jpg", "a.jpg"},     {".png", ""},   {"png", "png"},      {"a.png.dds", "a.png"},
                          {"a.dds/x", "a.dds/x"}, {"", ""},       {"x.pngx", "x.pngx"}};
    for (const Case& c : cases)
        EXPECT_EQ(ReplacementDatabase::removeKnownExtension(c.in), c.out) << c.in;
}

TEST(ReplacementResolveFolder, RealFolderWithSymbolicLinks) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/lumo-resolve-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path base(pattern);
    const std::filesystem::path root = base / "pack";
    std::filesystem::create_directories(root / "ui");
    std::filesystem::create_directories(base / "outside");
    for (const char* name : {"ui/title.png", "00000000000000aa.png", "real.png"})
        std::ofstream(root / name) << "x";
    // The file outside really exists, so the entries that aim at it stay unresolved because of
    // where it lies, not because it is missing.
    std::ofstream(base / "outside" / "secret.png") << "x";
    // A relative link target is read from the folder that holds the link: from pack/ui,
    // "../real.png" is pack/real.png and "../../outside" leaves the pack.
    std::filesystem::create_symlink("../real.png", root / "ui" / "inner.png");
    std::filesystem::create_symlink("../../outside/secret.png", root / "ui" / "escape.png");

    ReplacementDatabase database;
    database.textures = {
        entry("ui/title.png", "1"),  entry("", "00000000000000aa"),       entry("ui/inner.png", "2"),
        entry("ui/escape.png", "3"), entry("../outside/secret.png", "4"), entry("ui/../real.png", "5"),
    };
    FileSystemDirectory pack(root);
    ReplacementResolvedPathMap map;
    database.resolvePaths(pack, 0, map, nullptr);
    EXPECT_EQ(pathOf(map, 1), "ui/title.png");
    EXPECT_EQ(pathOf(map, 0xAA), "00000000000000aa.png");
    EXPECT_EQ(pathOf(map, 2), "real.png"); // a link inside the pack: its target
    EXPECT_EQ(pathOf(map, 3), "<unresolved>");
    EXPECT_EQ(pathOf(map, 4), "<unresolved>");
    EXPECT_EQ(pathOf(map, 5), "real.png");
    // remove_all deletes symbolic links themselves and does not follow them.
    std::filesystem::remove_all(base);
}

// The folder file system asked path by path, without the listing of its walk.
class UnlistedFolder final : public FileSystem {
public:
    explicit UnlistedFolder(const std::filesystem::path& root) : folder(root) {}
    // Each override passes straight to the wrapped folder, so answers match those of
    // FileSystemDirectory. makeListing is not forwarded, which is what leaves the resolver to
    // probe path by path.
    std::shared_ptr<FileSystemIteratorImplementation> begin() override { return folder.begin(); }
    std::shared_ptr<FileSystemIteratorImplementation> end() override { return folder.end(); }
    bool load(const std::string& path, uint8_t* data, uint64_t size) override {
        return folder.load(path, data, size);
    }
    uint64_t getSize(const std::string& path) override { return folder.getSize(path); }
    bool exists(const std::string& path) override { return folder.exists(path); }
    std::string makeCanonical(const std::string& path) override { return folder.makeCanonical(path); }

private:
    FileSystemDirectory folder;
};

TEST(ReplacementResolveFolder, ListingAnswersAsThePathByPathProbes) {
    char pattern[] = "/tmp/lumo-resolve-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path base(pattern);
    const std::filesystem::path root = base / "pack";
    std::filesystem::create_directories(root / "ui" / "deep");
    std::filesystem::create_directories(root / "both");
    std::filesystem::create_directories(base / "outside");
    for (const char* name : {"ui/title.png", "ui/deep/d.dds", "both/x.dds", "both/x.png", "real.png"})
        std::ofstream(root / name) << "x";
    std::ofstream(base / "outside" / "secret.png") << "x";
    // A file below this link must be recorded under its real place: "linked/d.png" ends as
    // "ui/deep/d.dds".
    std::filesystem::create_symlink("ui/deep", root / "linked");              // a folder link inside
    std::filesystem::create_symlink("../outside", root / "out");              // a folder link leaving
    std::filesystem::create_symlink("real.png", root / "alias.png");          // a file link inside
    std::filesystem::create_symlink("../outside/secret.png", root / "s.png"); // a file link leaving

    struct Case {
        const char* path;
        const char* expected;
    };
    // In "linked/../title.png" the dot-dot cancels "linked" as text, leaving "title.png", which is
    // not in the root. Following the link first would have reached ui/title.png.
    // "../pack/real.png" is refused although it would come back into the pack.
    const Case cases[] = {
        {"ui/title.png", "ui/title.png"},
        {"./ui//title", "ui/title.png"},
        {"ui\\deep\\d.png", "ui/deep/d.dds"}, // the DDS file is probed first
        {"both/x", "both/x.dds"},
        {"both/X.png", "<unresolved>"},
        {"linked/d.png", "ui/deep/d.dds"},
        {"linked/../title.png", "<unresolved>"}, // ".." is taken before any link
        {"ui/../real.png", "real.png"},
        {"out/secret.png", "<unresolved>"},
        {"alias.png", "real.png"},
        {"s.png", "<unresolved>"},
        {"ui/nothing.png", "<unresolved>"},
        {"nowhere/title.png", "<unresolved>"},
        {"real.png/title.png", "<unresolved>"},
        {"/etc/passwd", "<unresolved>"},
        {"../pack/real.png", "<unresolved>"},
    };
    ReplacementDatabase database;
    // Hashes start at 1, because 0 is also what unreadable hash text turns into.
    for (size_t i = 0; i < std::size(cases); i++)
        database.textures.push_back(entry(cases[i].path, ReplacementDatabase::hashToString(i + 1)));

    FileSystemDirectory listed(root);
    UnlistedFolder unlisted(root);
    // The listing's files are the iterator's, in its order, for any spelling of the root.
    for (const std::filesystem::path& spelling : {root, root / "", root / "." / ".." / "pack"}) {
        // A trailing slash or dot components in the root must not leak into the relative paths, or
        // the listing and the iterator would disagree with the keys the resolver builds.
        FileSystemDirectory folder(spelling);
        const std::unique_ptr<FileSystemListing> listing = folder.makeListing();
        // Stops the test here if no listing was made, as the next steps dereference it.
        ASSERT_NE(listing, nullptr);
        std::vector<std::string> walked;
        for (FileSystemIterator file(folder.begin()), end(folder.end()); file != end; ++file)
            walked.push_back(*file);
        // The order matters as well as the contents, because with automatic paths a later file of
        // the same key replaces an earlier one.
        EXPECT_EQ(listing->files, walked) << spelling;
        // The walk does not enter the folder links, or files below "linked" and "out" would be
        // counted too. "s.png" is listed although its target lies outside; it is refused only when
        // resolved.
        EXPECT_EQ(walked.size(), 7u); // five files and the two links to files
    }
    ReplacementResolvedPathMap fromListing, pathByPath;
    database.resolvePaths(listed, 0, fromListing, nullptr);
    database.resolvePaths(unlisted, 0, pathByPath, nullptr);
    for (size_t i = 0; i < std::size(cases); i++) {
        // Both maps are held against the same expected path, so a failure shows which of the two
        // ways went wrong, not merely that they differ.
        EXPECT_EQ(pathOf(fromListing, i + 1), cases[i].expected) << cases[i].path;
        EXPECT_EQ(pathOf(pathByPath, i + 1), cases[i].expected) << cases[i].path;
    }
    // Equal sizes rule out an extra record in one map under a hash the loop does not ask for.
    EXPECT_EQ(fromListing.size(), pathByPath.size());
    std::filesystem::remove_all(base);
}
