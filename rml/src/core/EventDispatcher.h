#pragma once
#include "RmlUi/Core/Element.h"

namespace Rml::detail {

class EventDispatcher {
 public:
  // Runs capture, target and bubble phases, then the default actions. Returns true when the
  // event was not stopped. Elements and listeners may be added, removed or destroyed by handlers.
  static bool Dispatch(Element* target, EventId id, const String& type, const Dictionary& parameters,
                       bool interruptible, bool bubbles, DefaultActionPhase default_phase);
};

}  // namespace Rml::detail
