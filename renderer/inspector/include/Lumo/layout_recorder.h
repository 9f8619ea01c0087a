// Where the inspector's windows and chosen items were drawn, for tests and scripts that click by
// name. Off unless a test or a tool turns it on; while off every call returns at once.
//
// The frame builder names items right after drawing them (`item`, or `rect` for areas that are
// not ImGui items); the inspector's endFrame adds every visible top-level window under its ImGui
// name and makes the frame's list the last frame's. Other threads read the last frame's list.
//
// A line of the text form is "name x y w h" in ImGui's display coordinates (the window's client
// area): the name may hold spaces, the last four fields are the numbers.
#pragma once

#include <imgui.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Lumo::LayoutRecorder {

struct Entry {
    std::string name;
    float x = 0, y = 0, w = 0, h = 0;
};

// Turning it off forgets every entry.
void setEnabled(bool enabled);
bool enabled();
// Forgets the last frame (nothing is drawn any more, e.g. the inspector was closed).
void clear();

// The last ImGui item's rectangle under `name`.
void item(const char* name);
// A rectangle under `name`.
void rect(const char* name, const ImVec2& min, const ImVec2& max);
// Adds the visible top-level windows and closes the frame (called by the inspector).
void endFrame();

// The last closed frame's entries: items in the order named, then windows.
std::vector<Entry> lastFrame();
std::string format(const std::vector<Entry>& entries);
// Writes the last frame's lines to `path`, replacing the file at once (a reader never sees half a
// list). False when it cannot be written.
bool write(const std::filesystem::path& path);

} // namespace Lumo::LayoutRecorder
