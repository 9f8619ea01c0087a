// The hand-built workload shared by the vertex-pass tests: a table of vertices that exercises
// every path of the shading pass, with the matrices, viewports, fog, light and look-at records
// they read. Each vertex carries the name of the case it covers.
#pragma once

#include <string>
#include <vector>

#include "Lumo/workload.h"
#include "vertex_shading_reference.h"

namespace vertex_scene {

struct Case {
    std::string name;
    lumo_test::VertexInput input;
};

// Fills `w` (after a reset) with the scene's tables and the vertices of `cases`.
void build(Lumo::Workload& w, const std::vector<Case>& cases);
std::vector<Case> cases();

// The modify list of the scene: an XY entry (-1, 2) on vertex 0, a depth entry 1.5 on vertex 1,
// and two XY entries for vertex 2 of which the later, (2, 4), wins.
std::vector<uint32_t> modifyEntries();

} // namespace vertex_scene
