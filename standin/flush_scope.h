// FlushScope: flush-to-zero and denormals-are-zero for its lifetime when asked
// (MXCSR FTZ|DAZ, as real-time hosts run their audio); otherwise nothing, and
// the arithmetic stays strict IEEE. For render and the benchmarks.
#pragma once

// (WebAssembly has SSE only as headers over its own SIMD, without one.)
#if (defined(__SSE__) || defined(__x86_64__)) && !defined(__wasm__)
#include <xmmintrin.h>
#define STANDIN_HAVE_MXCSR 1
#endif

namespace standin {

class FlushScope {
public:
#ifdef STANDIN_HAVE_MXCSR
    explicit FlushScope(bool on) : on_(on) {
        if (on_) {
            saved_ = _mm_getcsr();
            _mm_setcsr(saved_ | ftz_daz);
        }
    }
#else
    explicit FlushScope(bool) {}  // where there is no MXCSR, as on WebAssembly
#endif
    ~FlushScope() {
#ifdef STANDIN_HAVE_MXCSR
        if (on_) _mm_setcsr(saved_);
#endif
    }
    FlushScope(const FlushScope &) = delete;
    FlushScope &operator=(const FlushScope &) = delete;

    static constexpr bool supported() {
#ifdef STANDIN_HAVE_MXCSR
        return true;
#else
        return false;
#endif
    }

#ifdef STANDIN_HAVE_MXCSR
private:
    // Flush-to-zero (bit 15) and denormals-are-zero (bit 6).
    static constexpr unsigned ftz_daz = 0x8040u;
    bool on_;
    unsigned saved_ = 0;
#endif
};

}  // namespace standin
