// Control ports as the adapters see them: the value of each run, and whether
// it is news to the plug-in (controls.h).
#pragma once

#include "controls.h"

constexpr int lv2_chunk = 1024;  // frames performed at once; longer pieces are split
