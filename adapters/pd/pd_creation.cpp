#include "pd_creation.h"

#include <cstring>

PdCreation pd_read_creation(const char *object, bool takes_argument, int argc, const t_atom *argv) {
    PdCreation c;
    int k = 0;
    for (; k < argc && argv[k].a_type == A_SYMBOL && argv[k].a_w.w_symbol->s_name[0] == '-'; ++k) {
        if (std::strcmp(argv[k].a_w.w_symbol->s_name, "-rate-independent") == 0) {
            c.rate_independent = true;
        } else {
            pd_error(nullptr, "%s: unknown flag %s (the one flag is -rate-independent)", object,
                     argv[k].a_w.w_symbol->s_name);
            c.ok = false;
        }
    }
    if (k < argc && takes_argument) {
        if (argv[k].a_type == A_FLOAT) {
            c.argument = argv[k].a_w.w_float;
        } else {
            pd_error(nullptr, "%s: bad creation argument (a number, after any flags)", object);
            c.ok = false;
        }
    }
    return c;
}

// The plug-ins have one console call for every kind of line. In Pd a line
// that a failure gives is shown as an error or a warning, and the routine
// ones (every new voice, every clearing bang) at the verbose level, out of
// the way of a patch's own printing.
void pd_console_line(const void *x, const char *line) {
    static const char *const errors[] = {"out of memory"};
    static const char *const warnings[] = {"Unsupported", "defaulting"};
    for (const char *e : errors)
        if (std::strstr(line, e)) {
            pd_error(x, "%s", line);
            return;
        }
    for (const char *w : warnings)
        if (std::strstr(line, w)) {
            logpost(x, PD_NORMAL, "warning: %s", line);
            return;
        }
    logpost(x, PD_VERBOSE, "%s", line);
}
