#include "Lumo/inspector.h"

namespace Lumo {

Inspector::Inspector(varnel::RenderDevice*, varnel::RenderSwapChain*, uint32_t, SDL_Window*) {}

namespace FileDialog {
void init() {}
void quit() {}
bool isOpen() {
    return false;
}
} // namespace FileDialog

} // namespace Lumo
