#pragma once
// A generated pixel shader shaped like a raster template: five specialisation constants (SpecIds
// 0 to 4) whose bit fields select, section after section, one case of a switch; every case does
// some floating-point work on a running value that an OpPhi in the merge block carries on.
#include <cstdint>
#include <vector>

namespace Lumo::bench {

// About 56 instructions per section: 300 sections give a module of about 16,000 instructions
// with 300 switches, the size of a pixel template.
std::vector<uint32_t> makeTemplateModule(uint32_t sections);

} // namespace Lumo::bench
