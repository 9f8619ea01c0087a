// The anti-aliasing sample count and custom sample positions every raster pipeline and render
// target is created with. One record with the hardware interface's: positions are signed
// sixteenths of a pixel from its centre (-8 to 7).
#pragma once

#include <cstdint>

#include "varnel/render_interface_types.h"

namespace Lumo {

using MultisamplingDesc = varnel::RenderMultisampling;

// The standard pattern for `sampleCount` (2, 4 or 8) when the device can set sample locations;
// otherwise (or for any other count) a single sample with locations disabled.
MultisamplingDesc makeMultisampling(uint32_t sampleCount, bool sampleLocationsSupported);

} // namespace Lumo
