#pragma once
// The drawing back end the host supplies. Contexts, documents, events and focus work without one
// (headless mode); documents are drawn through it by Context::Render once one is set.

#include "Types.h"

namespace Rml {

class RenderInterface {
 public:
  virtual ~RenderInterface();
};

}  // namespace Rml
