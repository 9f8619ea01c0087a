// The native file dialogs: requests go to the native-UI thread, which owns GTK.
#include "tavrinui/native_ui.hpp"
#include "tavrinui/tavrinui.hpp"

namespace tavrinui {

bool init_file_dialogs() {
    return native_ui::start();
}

void init_file_dialogs_in_background() {
    native_ui::start_held();
}

void quit_file_dialogs() {
    native_ui::stop();
}

bool file_dialogs_available() {
    return native_ui::gtk_available();
}

// The callback runs on the calling thread before this returns. Okay with no path counts as
// failure, and a failure passes an empty path, so `front()` is never called on an empty list.
void open_file_dialog(const std::function<void(bool success, const std::filesystem::path& path)>& callback) {
    const native_ui::DialogAnswer answer = native_ui::run_dialog({native_ui::DialogKind::OpenFile, {}});
    const bool success = answer.result == native_ui::DialogResult::Okay && !answer.paths.empty();
    callback(success, success ? std::filesystem::path(answer.paths.front()) : std::filesystem::path());
}

// Here Okay with no paths is still a success, with an empty list, unlike in `open_file_dialog`. On
// failure the list is empty as well, so callers must look at `success` to tell the two apart.
void open_file_dialog_multiple(
    const std::function<void(bool success, const std::list<std::filesystem::path>& paths)>& callback) {
    const native_ui::DialogAnswer answer = native_ui::run_dialog({native_ui::DialogKind::OpenFiles, {}});
    const bool success = answer.result == native_ui::DialogResult::Okay;
    std::list<std::filesystem::path> paths;
    if (success) {
        for (const std::string& path : answer.paths)
            paths.emplace_back(path);
    }
    callback(success, paths);
}

} // namespace tavrinui
