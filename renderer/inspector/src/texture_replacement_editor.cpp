/*
 * Draws the replacement controls for one texture hash in an immediate-mode panel. Each call takes
 * a new inspection of the loaded packs, offers to assign an image file, and then shows the path,
 * shift and operation of the replacement in effect. Edits go straight to the texture cache, and
 * refusals are explained in popups.
 */
#include "Lumo/texture_replacement_editor.h"

#include <imgui.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Lumo/file_dialog.h"
#include "Lumo/texture_cache.h"

namespace Lumo {

namespace {

// The chosen file relative to the pack directory (both canonical), or empty when it has no
// relative form or lies outside the pack (a path through ".." would make the pack's folder
// operations refuse it).
std::string packRelativePath(const std::filesystem::path& chosen, const std::filesystem::path& pack) {
    // The error_code overloads turn a file system failure into an empty result instead of an
    // exception.
    std::error_code error;
    const std::filesystem::path file = std::filesystem::weakly_canonical(chosen, error);
    if (error) return {};
    const std::filesystem::path base = std::filesystem::weakly_canonical(pack, error);
    if (error) return {};
    const std::filesystem::path relative = file.lexically_relative(base);
    if (relative.empty()) return {};
    // Comparing the whole first component catches only real escapes: for pack /p/a, /p/b/x.png
    // becomes ../b/x.png and is refused, while a folder named "..b" inside the pack passes. A "."
    // means the pack directory itself was chosen.
    const std::string first = relative.begin()->string();
    if (first == ".." || first == ".") return {};
    return relative.generic_string();
}

// Has to run every frame with the name given to OpenPopup, at the same ID stack level. EndPopup
// may be called only when BeginPopupModal returned true.
void modal(const char* name, const char* text, const char* button) {
    if (ImGui::BeginPopupModal(name, nullptr, 0)) {
        ImGui::TextUnformatted(text);
        if (ImGui::Button(button)) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

} // namespace

void TextureReplacementEditor::inspect(uint64_t hash, int32_t shift) {
    // Sixteen hex digits plus the terminator.
    char hex[17];
    snprintf(hex, sizeof(hex), "%016" PRIx64, hash);
    ImGui::Text("Hash: 0x%s", hex);

    TextureCache::PackInspection packs;
    if (textureCache != nullptr) packs = textureCache->inspectPacks();
    const bool editable = packs.editable;
    ImGui::SameLine();
    if (ImGui::Button("Replace")) {
        if (!editable) {
            ImGui::OpenPopup(directoryOnlyPopup);
        } else if (packs.configuration.hashVersion <= 4) {
            ImGui::OpenPopup(outdatedPopup);
        } else {
            const std::filesystem::path chosen = FileDialog::openFile({{"Image Files", "dds,png"}});
            if (!chosen.empty() && !packs.directories.empty()) {
                const std::string relative = packRelativePath(chosen, packs.directories.front().path);
                if (!relative.empty()) {
                    textureCache->addReplacement(hash, relative, ReplacementShift(shift));
                } else {
                    ImGui::OpenPopup(errorPopup);
                }
            }
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Copy hash")) ImGui::SetClipboardText(hex);

    // Drawn outside the button's branch, which is true for a single frame, and before the early
    // return below, so a popup also stays up for a texture without a replacement.
    modal(errorPopup, "The texture must be relative to the current texture pack's directory.",
          "Close##replaceError");
    modal(
        outdatedPopup,
        "The texture database must be upgraded before being able to do manual replacements (use the texture "
        "hasher tool).",
        "Close##replaceOutdated");
    modal(directoryOnlyPopup,
          "Textures can only be replaced when loading a texture pack as a single directory.",
          "Close##replaceDirectoryOnly");

    const ReplacementResolvedPath* entry = nullptr;
    // Searches from the last map to the first, so later maps take precedence. Testing before
    // decrementing keeps the unsigned index valid: two maps visit 1, then 0, and none visit
    // nothing.
    for (size_t i = packs.lookupMaps.size(); i-- > 0 && entry == nullptr;) {
        auto found = packs.lookupMaps[i].find(hash);
        if (found != packs.lookupMaps[i].end()) entry = &found->second;
    }
    if (entry == nullptr || entry->relativePath.empty()) return;

    ImGui::BeginDisabled(!editable);
    ImGui::Text("Replacement: %s", entry->relativePath.c_str());
    static const char* const Shifts[] = {"None", "Half"};
    // The combo works on a copy and the choice is cast back, so the labels must follow the
    // enumerator order.
    int shiftValue = int(entry->resolvedShift);
    if (ImGui::Combo("Shift", &shiftValue, Shifts, 2) && textureCache != nullptr)
        textureCache->setReplacementShift(hash, ReplacementShift(shiftValue));
    static const char* const Operations[] = {"Preload", "Stream", "Stall"};
    int operationValue = int(entry->resolvedOperation);
    if (ImGui::Combo("Operation", &operationValue, Operations, 3) && textureCache != nullptr)
        textureCache->setReplacementOperation(hash, ReplacementOperation(operationValue));
    ImGui::EndDisabled();
    if (!editable)
        ImGui::TextUnformatted(
            "Properties can only be edited when loading a texture pack as a single directory.");
}

} // namespace Lumo
