// Each external is a library of its own to Pd's loader, with nothing shared
// but Pd's symbol table: the first to load binds a marker to a symbol there,
// and the others see it.
#include "library_line.h"

#include <m_pd.h>

extern "C" void pd_library_line(void) {
    t_symbol *marker = gensym("#plinq-zurodor-loaded");
    if (marker->s_thing) return;
    t_class *c = class_new(gensym("plinq-zurodor marker"), nullptr, nullptr, sizeof(t_pd), CLASS_PD, A_NULL);
    pd_bind(pd_new(c), marker);
    post("plinq-zurodor " PD_LIBRARY_VERSION ": plinq~, zurodor~, zurodor.poly~ (BSD 3-Clause)");
}
