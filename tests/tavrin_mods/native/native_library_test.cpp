// A mod's native libraries: found beside the mod, version-checked, their exports gathered
// into one map per mod, every failure with its code and detail.
#include <gtest/gtest.h>

#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/native_library.hpp"
#include "tavrin/mods/test_mods.hpp"

namespace fs = std::filesystem;
using namespace tavrin::mods;
using namespace tavrin::mods::testing;

namespace {

class ModNative : public ::testing::Test {
protected:
    void SetUp() override {
        const std::pair<const char*, const char*> fixtures[] = {
            {"native_good", FIXTURE_native_good},
            {"native_other", FIXTURE_native_other},
            {"native_unversioned", FIXTURE_native_unversioned},
            {"native_version2", FIXTURE_native_version2},
            {"native_unresolved", FIXTURE_native_unresolved},
        };
        // The libraries go into the mods folder, next to the mod's own folder, because that is
        // where the load looks for them.
        for (const auto& [name, built] : fixtures)
            fs::copy_file(built, app.mods / (std::string(name) + ".so"));
        // The name is right but the content is not a library, so the file is found and opening it
        // fails.
        write_mod_folder(app.mods, nullptr, {{"junk.so", "not a shared object"}});
        // A library inside the mod's own folder is not looked at.
        write_mod_folder(app.mods / "native_mod", manifest("native_mod"));
        // A valid library in the wrong place: the "inside" row shows that it fails because of
        // where it lies.
        fs::copy_file(FIXTURE_native_good, app.mods / "native_mod" / "inside.so");
    }
    // Builds the handle directly instead of through a scan, so each test starts with no libraries
    // and no exports. The root path has to be set, since the libraries are looked up relative to
    // it.
    ModHandle make_handle() {
        ModManifest m;
        m.mod_id = "native_mod";
        m.mod_root_path = app.mods / "native_mod";
        return ModHandle(app.context(), std::move(m), std::make_shared<tavrin::config::Config>(), {}, {}, {});
    }
    // The framework creates a new fixture object for each test, so every test has its own
    // application folder.
    TestApp app;
};

TEST_F(ModNative, ExportsOfTwoLibrariesShareOneMap) {
    ModHandle mod = make_handle();
    std::string detail;
    EXPECT_EQ(mod.load_native_library({"native_good", {"export_one", "export_two"}}, detail),
              CodeModLoadError::Good);
    EXPECT_EQ(detail, "");
    // Exports are added one by one in the listed order. export_three is stored before export_two
    // collides with the one from the first library, and it is not taken back.
    EXPECT_EQ(mod.load_native_library({"native_other", {"export_three", "export_two"}}, detail),
              CodeModLoadError::DuplicateExport);
    EXPECT_EQ(detail, "export_two");
    EXPECT_EQ(mod.native_exports_by_name.size(), 3u); // export_three stayed
    EXPECT_NE(mod.native_exports_by_name.at("export_one"), nullptr);
    EXPECT_NE(mod.native_exports_by_name.at("export_one"), mod.native_exports_by_name.at("export_two"));
    // The second library's handle is kept too, although its load ended in an error.
    EXPECT_EQ(mod.native_library_handles.size(), 2u);
}

TEST_F(ModNative, FailuresGiveTheirCodeAndDetail) {
    struct Row {
        NativeLibraryManifest library;
        CodeModLoadError error;
        const char* detail;
        size_t exports_left;
    };
    // exports_left is the number of exports stored before the failure. In the last row export_one
    // is in, "absent" stops the load and export_two is never reached, which leaves 1. Version
    // errors come before any export is looked up and leave 0. A name repeated within one library
    // counts as a duplicate just like one shared by two libraries.
    const Row rows[] = {
        {{"missing", {"export_one"}}, CodeModLoadError::FailedToLoadNativeLibrary, "missing.so", 0},
        {{"junk", {"export_one"}}, CodeModLoadError::FailedToLoadNativeLibrary, "junk.so", 0},
        {{"native_unresolved", {"export_one"}},
         CodeModLoadError::FailedToLoadNativeLibrary,
         "native_unresolved.so",
         0},
        {{"inside", {"export_one"}}, CodeModLoadError::FailedToLoadNativeLibrary, "inside.so", 0},
        {{"native_unversioned", {"export_one"}},
         CodeModLoadError::NoSpecifiedApiVersion,
         "native_unversioned.so",
         0},
        {{"native_version2", {"export_one"}},
         CodeModLoadError::UnsupportedApiVersion,
         "native_version2.so:2",
         0},
        {{"native_good", {"export_one", "export_one"}}, CodeModLoadError::DuplicateExport, "export_one", 1},
        {{"native_good", {"export_one", "absent", "export_two"}},
         CodeModLoadError::FailedToFindNativeExport,
         "native_good:absent",
         1},
    };
    for (const Row& row : rows) {
        // A new handle for each row, so the counts below come from this one load.
        ModHandle mod = make_handle();
        std::string detail;
        EXPECT_EQ(mod.load_native_library(row.library, detail), row.error) << row.library.name;
        EXPECT_EQ(detail, row.detail);
        EXPECT_EQ(mod.native_exports_by_name.size(), row.exports_left) << row.library.name;
        EXPECT_EQ(mod.native_library_handles.size(), 1u); // kept, also when the open failed
    }
}

TEST(ModNativeVersion, CheckApiVersion) {
    // The marker shows which results write the detail: success and -1 leave it alone, and an
    // unsupported version replaces it with its number. -1 alone means that no version was given,
    // so -7 is reported as an unsupported one.
    std::string detail = "kept";
    EXPECT_EQ(check_api_version(1, detail), CodeModLoadError::Good);
    EXPECT_EQ(check_api_version(-1, detail), CodeModLoadError::NoSpecifiedApiVersion);
    EXPECT_EQ(detail, "kept");
    EXPECT_EQ(check_api_version(-7, detail), CodeModLoadError::UnsupportedApiVersion);
    EXPECT_EQ(detail, "-7");
}

TEST_F(ModNative, EventsKeepTheirFirstPosition) {
    ModHandle mod = make_handle();
    // The stored number is the position in this list, not a running count of distinct names. The
    // repeated on_start at position 2 is dropped but still takes up its place, so on_end is 3 and
    // not 2.
    mod.populate_events({"on_start", "on_frame", "on_start", "on_end"});
    EXPECT_EQ(mod.events_by_name.size(), 3u);
    EXPECT_EQ(mod.events_by_name.at("on_start"), 0u);
    EXPECT_EQ(mod.events_by_name.at("on_frame"), 1u);
    EXPECT_EQ(mod.events_by_name.at("on_end"), 3u);
}

} // namespace
