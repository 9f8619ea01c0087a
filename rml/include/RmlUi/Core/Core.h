#pragma once
// Library start-up, shutdown and global registries.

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

// Forgets the texture loaded for a source so that the next use loads it again.
void ReleaseTexture(const String& source);

}  // namespace Rml
