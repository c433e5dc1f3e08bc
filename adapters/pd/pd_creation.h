// What a Pd object box hands the front-end, and how Pd shows the plug-in's
// console lines.
#pragma once

#include <m_pd.h>

// The creation arguments: flags of this host first, then the plug-in's one
// optional number, as Pd would read it for a class that takes one (a symbol
// in its place is refused; what follows it is not read).
struct PdCreation {
    bool ok = true;
    bool rate_independent = false;
    t_float argument = 0;
};

// `object` names the class in error lines.
PdCreation pd_read_creation(const char *object, bool takes_argument, int argc, const t_atom *argv);

// One line the plug-in posted, about the Pd object `x` (null: none).
void pd_console_line(const void *x, const char *line);
