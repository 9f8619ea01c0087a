/*
 * Wraps the native dialog library in static calls that return a path. The three pickers share one
 * helper, which marks a dialog as open while it runs and resets ImGui's key state afterwards.
 */
#include "Lumo/file_dialog.h"

#include <imgui.h>

#include "tavrinui/native_ui.hpp"

namespace Lumo {

namespace native = tavrinui::native_ui;

std::atomic<bool> FileDialog::open_{false};

namespace {

// Returns an empty path when the dialog does not end in Okay or names no file, so callers test for
// emptiness. If several paths come back, only the first is used.
std::filesystem::path ask(native::DialogKind kind, const std::vector<FileFilter>& filters,
                          std::atomic<bool>& open) {
    // Raised before the dialog starts and lowered after the key reset; being atomic, the flag can
    // be read from other threads meanwhile.
    open.store(true);
    native::DialogRequest request;
    request.kind = kind;
    for (const FileFilter& f : filters) {
        request.filters.push_back({f.first, f.second});
    }
    const native::DialogAnswer answer = native::run_dialog(request);
    std::filesystem::path result;
    if (answer.result == native::DialogResult::Okay && !answer.paths.empty()) {
        result = std::filesystem::path(answer.paths.front()); // UTF-8 throughout
    }
    // The dialog took the key releases of the keys held when it opened: forget them, so ImGui
    // does not see them held on.
    if (ImGui::GetCurrentContext() != nullptr) {
        ImGuiIO& io = ImGui::GetIO();
        for (bool& down : io.KeysDown) {
            down = false;
        }
        io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
    }
    open.store(false);
    return result;
}

} // namespace

bool FileDialog::init() {
    return native::start();
}
void FileDialog::initInBackground() {
    native::start_held();
}
void FileDialog::releaseStart() {
    native::release_start();
}
void FileDialog::quit() {
    native::stop();
}

std::filesystem::path FileDialog::pickFolder() {
    return ask(native::DialogKind::PickFolder, {}, open_);
}

std::filesystem::path FileDialog::openFile(const std::vector<FileFilter>& filters) {
    return ask(native::DialogKind::OpenFile, filters, open_);
}

std::filesystem::path FileDialog::saveFile(const std::vector<FileFilter>& filters) {
    return ask(native::DialogKind::SaveFile, filters, open_);
}

} // namespace Lumo
