// The render targets of the workload and present threads, by framebuffer address.
#pragma once

#include "Lumo/render_target.h"
