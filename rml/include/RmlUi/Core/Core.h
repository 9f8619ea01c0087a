#pragma once
// Library start-up, shutdown and global registries.

#include "ComputedValues.h"
#include "Types.h"

namespace Rml {

class Plugin;

// Interfaces and instancers may be set before Initialise.
bool Initialise();
void Shutdown();
bool IsInitialised();

void SetSystemInterface(SystemInterface* system_interface);
SystemInterface* GetSystemInterface();
void SetRenderInterface(RenderInterface* render_interface);
RenderInterface* GetRenderInterface();

// A new context; null when the library is not initialised or the name is taken.
Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface = nullptr);
bool RemoveContext(const String& name);
Context* GetContext(const String& name);
Context* GetContext(int index);
int GetNumContexts();

void RegisterPlugin(Plugin* plugin);
void UnregisterPlugin(Plugin* plugin);

// Counts of style work done on this thread since the last reset: elements whose selectors were
// matched again and elements whose computed values were recomputed.
struct StyleStatistics {
    uint64_t elements_matched = 0;
    uint64_t elements_computed = 0;
};
StyleStatistics GetStyleStatistics();
void ResetStyleStatistics();

// Loads a font face from a file; family, style and weight are read from the file (a variable
// face covers its whole weight range and also answers to "<family> Variable"). Fallback faces
// supply glyphs the other faces lack. A missing or unreadable file logs one error and returns false.
bool LoadFontFace(const String& file_path, bool fallback_face = false,
                  Style::FontWeight weight = Style::FontWeight::Auto);
// The same from memory (copied), under the given family and style.
bool LoadFontFace(const byte* data, int data_size, const String& family, Style::FontStyle style,
                  Style::FontWeight weight = Style::FontWeight::Auto, bool fallback_face = false);

// Elements formatted by layout on this thread since the last reset (clean subtrees are not).
struct LayoutStatistics {
    uint64_t elements_formatted = 0;
};
LayoutStatistics GetLayoutStatistics();
void ResetLayoutStatistics();

// Forgets the texture loaded for a source so that the next use loads it again.
void ReleaseTexture(const String& source);

} // namespace Rml
