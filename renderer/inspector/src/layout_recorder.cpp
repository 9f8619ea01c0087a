/*
 * Collects named screen rectangles while a UI frame is built and keeps the last finished frame for
 * reading or saving as text. rect and item append to building_; endFrame adds the top-level ImGui
 * windows and swaps the list into last_ under the mutex, where lastFrame and write pick it up.
 * While recording is off, rect and item do nothing.
 */
#include "Lumo/layout_recorder.h"

#include <imgui_internal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>

namespace Lumo::LayoutRecorder {

namespace {

std::atomic<bool> enabled_{false};
// The frame being built: only the frame-building thread touches it.
std::vector<Entry> building_;
// Guards last_ alone; building_ stays with one thread and needs no lock.
std::mutex lastMutex_;
std::vector<Entry> last_;

} // namespace

void setEnabled(bool enabled) {
    enabled_.store(enabled);
    // This empties last_; building_ belongs to the frame-building thread and is dropped by its
    // next endFrame.
    if (!enabled) clear();
}

void clear() {
    std::lock_guard<std::mutex> lock(lastMutex_);
    last_.clear();
}

bool enabled() {
    return enabled_.load(std::memory_order_relaxed);
}

void rect(const char* name, const ImVec2& min, const ImVec2& max) {
    if (!enabled()) return;
    // Stored as corner and size: corners (10, 20) and (110, 50) give 10 20 100 30.
    building_.push_back(Entry{name, min.x, min.y, max.x - min.x, max.y - min.y});
}

void item(const char* name) {
    if (!enabled() || ImGui::GetCurrentContext() == nullptr) return;
    rect(name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void endFrame() {
    // After ImGui's frame end: its implicit window is inactive again unless something used it.
    if (!enabled()) {
        building_.clear();
        return;
    }
    if (ImGuiContext* context = ImGui::GetCurrentContext()) {
        for (ImGuiWindow* window : context->Windows) {
            if (!window->Active || window->Hidden || (window->Flags & ImGuiWindowFlags_ChildWindow) != 0)
                continue;
            building_.push_back(
                Entry{window->Name, window->Pos.x, window->Pos.y, window->Size.x, window->Size.y});
        }
    }
    std::lock_guard<std::mutex> lock(lastMutex_);
    last_.swap(building_);
    building_.clear();
}

std::vector<Entry> lastFrame() {
    std::lock_guard<std::mutex> lock(lastMutex_);
    return last_;
}

std::string format(const std::vector<Entry>& entries) {
    std::string text;
    char numbers[96];
    for (const Entry& entry : entries) {
        std::snprintf(numbers, sizeof(numbers), " %g %g %g %g\n", double(entry.x), double(entry.y),
                      double(entry.w), double(entry.h));
        text += entry.name;
        text += numbers;
    }
    return text;
}

bool write(const std::filesystem::path& path) {
    const std::string text = format(lastFrame());
    std::filesystem::path temporary = path;
    temporary += ".temp";
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        if (!stream.is_open()) return false;
        stream << text;
        // Closed before the check, so that a failed flush counts as a failed write and path keeps
        // its old content.
        stream.close();
        if (stream.fail()) {
            std::error_code error;
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

} // namespace Lumo::LayoutRecorder
