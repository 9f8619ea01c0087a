#pragma once
// Two process-wide switches of the renderer, written by the game glue once per game
// frame and read anew at every use by the renderer's threads. Both start off.
namespace Lumo {

// When on, every framebuffer whose RAM image changed is updated from RAM however much
// of it changed; when off, the quarter check may drop such a framebuffer instead.
void setAlwaysWriteFramebufferRAMChanges(bool on);
bool isAlwaysWriteFramebufferRAMChangesEnabled();

// Exchanges the rectangle auto-alignment switch with `value`; only bit 0 counts.
void setRectAutoAlignment(int value);
bool isRectAutoAlignmentEnabled();

} // namespace Lumo
