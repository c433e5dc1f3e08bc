// The constants of the inline pair cosine.
#include "a1_cos_pair.h"

namespace a1cos {
#if defined(__SSE2__)
const PairConstants pair_constants = {
    {max_arg, max_arg},
    {inv_pi, inv_pi},
    {round_shift, round_shift},
    {pi_hi, pi_hi},
    {pi_lo, pi_lo},
    {{q[0], q[0]}, {q[1], q[1]}, {q[2], q[2]}, {q[3], q[3]}, {q[4], q[4]}, {q[5], q[5]}, {q[6], q[6]}, {q[7], q[7]}},
    {scale, scale},
    {guard, guard},
    {1.0, 1.0},
    {1.5, 1.5},
};
#endif
}  // namespace a1cos
