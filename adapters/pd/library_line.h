// The library's one console line, posted by whichever of its externals Pd
// loads first.
#pragma once

extern "C" void pd_library_line(void);
