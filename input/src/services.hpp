#pragma once
// What input calls outside itself, through one table that tests can replace.
#include "tavrininput/testing.hpp"

namespace tavrininput {

const testing::Services& services();

} // namespace tavrininput
