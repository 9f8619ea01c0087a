// Blocking native file dialogs for the inspector and the preset editors. Each dialog is a request
// to the native-UI thread (the one thread that runs GTK), and the caller waits for the answer.
// `isOpen` tells the window event hook that a dialog is up, so its input does not reach ImGui.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace Lumo {

// Display name, then comma-separated extensions without dots ("Image Files", "dds,png").
using FileFilter = std::pair<std::string, std::string>;

class FileDialog {
public:
    // Starts the native-UI thread (counted); true when GTK came up.
    static bool init();
    // The same without waiting for GTK, which comes up once releaseStart is called (the first
    // frame is on screen) or a dialog needs it; a dialog asked for meanwhile waits for it.
    static void initInBackground();
    static void releaseStart();
    // Stops it (counted).
    static void quit();
    // The chosen folder or file; an empty path when cancelled or failed.
    static std::filesystem::path pickFolder();
    static std::filesystem::path openFile(const std::vector<FileFilter>& filters);
    static std::filesystem::path saveFile(const std::vector<FileFilter>& filters);
    // True exactly while a dialog of this class is up.
    static bool isOpen() { return open_.load(); }

private:
    static std::atomic<bool> open_;
};

} // namespace Lumo
