// The texture-replacement editor headless over a texture cache on the recording device: the hash
// line and "Copy hash", "Replace" with a pack that cannot be edited, with an outdated database,
// with a chosen file inside and outside the pack, and the replacement entry the packs hold.
#include <gtest/gtest.h>

#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Lumo/file_dialog.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/texture_replacement_editor.h"
#include "headless_imgui.h"
#include "recording_device.h"
#include "tavrinui/native_ui.hpp"
#include "test_dir.hpp"
#include "texture_cache_rig.h"

namespace {

namespace fs = std::filesystem;
namespace native = tavrinui::native_ui;
namespace Layout = Lumo::LayoutRecorder;

// Decimal 171 is 0xAB, the same number the tests spell as sixteen hex digits, 00000000000000ab, in
// the database text and in the expected log lines. A change here has to be made in those strings
// too.
constexpr uint64_t Hash = 171;

// Parent directories are created first because an ofstream does not create them. Binary mode
// matters for the PNG bytes: text mode would expand each 0x0A byte on Windows and corrupt the
// image.
void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void writeText(const fs::path& path, const std::string& text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Everything put on the clipboard in the current frame (the text log comes last).
std::vector<std::string>* clipboard = nullptr;
// ImGui takes a plain function pointer here, so the callback reaches the fixture's vector through
// the file-level pointer. It appends instead of overwriting, which keeps a copied hash apart from
// the text log that the same frame writes afterwards.
void captureClipboard(void*, const char* text) {
    if (clipboard != nullptr) clipboard->push_back(text);
}

// The text is a printf format with %u as its one conversion, so a literal percent sign added to it
// would have to be doubled.
const char* const Database = R"({"configuration": {"hashVersion": %u, "configurationVersion": 3},
  "textures": [{"path": "ui/x.png", "hashes": {"lumo": "00000000000000ab", "rice": ""}}]})";

// The result has to stay under 512 bytes; snprintf cuts a longer text, which would leave broken
// JSON.
std::string database(unsigned hashVersion) {
    char text[512];
    snprintf(text, sizeof(text), Database, hashVersion);
    return text;
}

class ReplacementEditor : public testing::Test {
protected:
    ReplacementEditor() : imgui(ImVec2(1200, 800)) {
        recording.recordTextures = true;
        recording.recordPools = true;
        // The rig gets pointers to two members declared before it, so they outlive it when members
        // are destroyed in reverse order.
        rig = std::make_unique<lumo_test::TextureCacheRig>(&recordingInterface, &recording);
        rig->start(1);
        Layout::setEnabled(true);
        Lumo::FileDialog::init();
        ImGui::GetIO().SetClipboardTextFn = &captureClipboard;
        clipboard = &clips;
        writeFile(dir / "pack" / "ui" / "x.png", lumo_test::solidPng(16, 8, 0x11AA22FF));
        writeFile(dir / "pack" / "ui" / "z.png", lumo_test::solidPng(16, 8, 0x2233AAFF));
        writeFile(dir / "elsewhere" / "y.png", lumo_test::solidPng(16, 8, 0x11AA22FF));
    }
    // The dialog provider captures this fixture and the clipboard pointer refers to its vector, so
    // both are dropped before the members go. The explicit reset destroys the rig while the ImGui
    // context and the temporary directory still exist; left to member order, it would go after
    // them.
    ~ReplacementEditor() override {
        clipboard = nullptr;
        native::set_dialog_provider({});
        Lumo::FileDialog::quit();
        Layout::setEnabled(false);
        rig.reset();
    }

    Lumo::TextureCache& cache() { return *rig->cache; }

    // One frame of the editor in a host window, the pointer at the middle of a layout entry.
    void frame(bool down = false, const char* at = nullptr) {
        // The position comes from the last recorded frame, so a frame showing the entry must have
        // run before. When the entry is missing, the assertion leaves this helper only and the
        // test carries on.
        if (at != nullptr) {
            const Layout::Entry* e = entry(at);
            ASSERT_NE(e, nullptr) << at;
            imgui.setMouse(ImVec2(e->x + e->w / 2, e->y + e->h / 2), down);
        } else {
            // The parking spot lies outside the 1100 by 700 host window, so nothing in that window
            // is hovered.
            imgui.setMouse(ImVec2(1190, 790), false);
        }
        clips.clear();
        imgui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1100, 700));
            ImGui::Begin("Host");
            ImGui::LogToClipboard();
            // The editor object is new in each frame, so whatever lasts between frames, such as an
            // open popup, has to live outside it.
            Lumo::TextureReplacementEditor editor;
            editor.textureCache = rig->cache.get();
            editor.inspect(Hash, 0);
            ImGui::LogFinish();
            ImGui::End();
            Layout::endFrame();
        });
    }
    // Press and release on an entry, then a frame for what it opened.
    void click(const char* name) {
        // The first frame gives the layout an entry to aim at. Press and release need separate
        // frames because an ImGui button fires on the release over the item that took the press.
        frame();
        frame(true, name);
        frame(false, name);
        frame();
    }
    const Layout::Entry* entry(const std::string& name) {
        // The list is copied into a member because the returned pointer refers into it. The
        // pointer holds until the next call replaces the list.
        entries = Layout::lastFrame();
        for (const Layout::Entry& e : entries)
            if (e.name == name) return &e;
        return nullptr;
    }
    bool shows(const std::string& text) const {
        return !clips.empty() && clips.back().find(text) != std::string::npos;
    }
    void answer(const fs::path& path) {
        // The path is captured by value since the provider is called after this function has
        // returned. An empty path stands for the user cancelling, and each request is expected to
        // offer exactly one file filter.
        native::set_dialog_provider([this, path](const native::DialogRequest& request) {
            asked += 1;
            EXPECT_EQ(request.filters.size(), 1u);
            if (path.empty()) return native::DialogAnswer{native::DialogResult::Cancel, {}};
            return native::DialogAnswer{native::DialogResult::Okay, {path.string()}};
        });
    }

    lumo_test::RecordingInterface recordingInterface;
    lumo_test::RecordingDevice recording;
    std::unique_ptr<lumo_test::TextureCacheRig> rig;
    inspector_test::HeadlessImGui imgui;
    TempDir dir;
    std::vector<std::string> clips;
    std::vector<Layout::Entry> entries;
    int asked = 0;
};

constexpr const char* DirectoryOnly =
    "Textures can only be replaced when loading a texture pack as a single directory.";
constexpr const char* Outdated = "The texture database must be upgraded before being able to do manual "
                                 "replacements (use the texture hasher tool).";
constexpr const char* Outside = "The texture must be relative to the current texture pack's directory.";
constexpr const char* ReadOnly =
    "Properties can only be edited when loading a texture pack as a single directory.";

TEST_F(ReplacementEditor, HashLineAndCopy) {
    frame();
    EXPECT_TRUE(shows("Hash: 0x00000000000000ab"));
    EXPECT_FALSE(shows("Replacement:")) << "no pack replaces it";
    // click() would not do here: its closing frame clears the clips and the copied hash would be
    // gone before the check.
    frame(true, "Copy hash");
    frame(false, "Copy hash");
    ASSERT_GE(clips.size(), 2u);
    EXPECT_EQ(clips.front(), "00000000000000ab");
}

TEST_F(ReplacementEditor, NotEditable) {
    click("Replace");
    EXPECT_TRUE(shows(DirectoryOnly));
    EXPECT_EQ(asked, 0);
}

TEST_F(ReplacementEditor, TwoPacksShowTheEntryReadOnly) {
    writeText(dir / "pack" / "lumo.json", database(5));
    // With two directories loaded the entry is still found through the first pack's database, but
    // it is shown read-only and "Replace" is refused.
    ASSERT_TRUE(cache().loadReplacementDirectories({{dir / "pack", ""}, {dir / "elsewhere", ""}}));
    frame();
    EXPECT_TRUE(shows("Replacement: ui/x.png")) << clips.back();
    EXPECT_TRUE(shows(ReadOnly));
    click("Replace");
    EXPECT_TRUE(shows(DirectoryOnly));
}

TEST_F(ReplacementEditor, OutdatedDatabase) {
    writeText(dir / "pack" / "lumo.json", database(4));
    ASSERT_TRUE(cache().loadReplacementDirectory({dir / "pack", ""}));
    frame();
    EXPECT_TRUE(shows("Replacement: ui/x.png")) << clips.back();
    EXPECT_FALSE(shows(ReadOnly)) << "one directory: editable";
    // A provider is installed although it must not be called, so that the zero count below proves
    // the version check comes before the dialog.
    answer(dir / "pack" / "ui" / "z.png");
    click("Replace");
    EXPECT_TRUE(shows(Outdated));
    EXPECT_EQ(asked, 0);
}

TEST_F(ReplacementEditor, ChosenFiles) {
    // No lumo.json is written in this test, so the pack loads without a database and the version
    // check does not get in the way.
    ASSERT_TRUE(cache().loadReplacementDirectory({dir / "pack", ""}));
    // Cancelled: nothing.
    answer({});
    click("Replace");
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(shows(Outside));
    EXPECT_FALSE(cache().hasReplacement(Hash));
    // Outside the pack: the error popup, nothing added.
    answer(dir / "elsewhere" / "y.png");
    click("Replace");
    // The file holds the same picture as ui/x.png, so it is its location that gets it refused, not
    // its content.
    EXPECT_TRUE(shows(Outside));
    EXPECT_FALSE(cache().hasReplacement(Hash));
}

TEST_F(ReplacementEditor, ChosenFileInsideThePack) {
    ASSERT_TRUE(cache().loadReplacementDirectory({dir / "pack", ""}));
    // A path through ".." that ends inside the pack is the pack's own file.
    answer(dir / "elsewhere" / ".." / "pack" / "ui" / "z.png");
    click("Replace");
    EXPECT_FALSE(shows(Outside));
    EXPECT_TRUE(cache().hasReplacement(Hash));
    frame();
    EXPECT_TRUE(shows("Replacement: ui/z.png")) << clips.back();
    EXPECT_FALSE(shows(ReadOnly));
}

} // namespace
