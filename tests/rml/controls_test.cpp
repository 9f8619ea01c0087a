#include "layout_support.h"
