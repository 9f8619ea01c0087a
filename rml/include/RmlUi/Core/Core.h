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

// Forgets the texture loaded for a source so that the next use loads it again.
void ReleaseTexture(const String& source);

}  // namespace Rml
