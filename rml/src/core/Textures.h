#pragma once
// Textures loaded by source through the render interface, one per source and interface.

#include "RmlUi/Core/RenderInterface.h"

namespace Rml::detail {

struct SourceTexture {
    TextureHandle handle = 0;
    Vector2i dimensions;
    bool ok = false;
};

// Loads the source on first use; failures are remembered (one log message) until released.
// `document` (the URL of the document showing it) only names it in a warning.
const SourceTexture& GetSourceTexture(RenderInterface* render_interface, const String& source,
                                      const String& document = String());
// Forgets every texture (Shutdown); the interfaces are not called.
void ForgetSourceTextures();

} // namespace Rml::detail
