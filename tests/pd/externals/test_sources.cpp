// Test-only signal sources that give exactly the samples of the score's
// connected signals; each starts on "start", at the vector the event lands in.
//   test_line~ NAME FROM TO MS: a straight line, its values as bit patterns of
//     doubles ("x" and 16 hex digits), since Pd's own numbers are 32-bit;
//   test_file~ NAME PATH: a mono sound file read as float, then zeros.
// NAME is a receive name, so a score event can start a source by sending.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <m_pd.h>
#include <sndfile.h>

namespace {

// Provides a ramp and a sound-file player that put out zeros until a start message arrives at the
// name they are bound to. Starting resets a position and sets a flag; the perform routines then
// carry that position on from one vector to the next, and another start plays from the beginning
// again. After its end the ramp holds its last value, while the player returns to zeros. Creation
// can fail after pd_new, so the free functions also have to handle half-built objects.
template <typename To, typename From>
To pd_fn(From f) {
    return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(f));
}

// For example, x3ff0000000000000 gives 1.0. The leading x makes Pd read the word as a symbol;
// digits alone could be taken for a number and rounded to 32 bits.
bool double_from_bits(const t_symbol *s, double &out) {
    const char *t = s->s_name;
    if (t[0] != 'x' || std::strlen(t) != 17) return false;
    char *end = nullptr;
    const unsigned long long bits = std::strtoull(t + 1, &end, 16);
    // strtoull stops at the first character that is no hex digit, so anything left over means a
    // bad word.
    if (*end) return false;
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

// --- test_line~ ---
t_class *line_class = nullptr;

struct Line {
    t_object obj;
    t_symbol *name;
    double from, to, ms;
    long long j, n;
    bool running;
};

// w[0] holds the routine's own address and the three arguments follow it, so w + 4 is the next
// entry of the DSP chain.
t_int *line_perform(t_int *w) {
    auto *x = reinterpret_cast<Line *>(w[1]);
    auto *out = reinterpret_cast<t_sample *>(w[2]);
    const int n = static_cast<int>(w[3]);
    for (int i = 0; i < n; ++i) {
        if (!x->running) {
            out[i] = 0.0f;
            continue;
        }
        const long long m = std::min(x->j, x->n);
        // Each value is computed from the end points and not added up, so no rounding error builds
        // up. From 0 to 1 with n = 4 the output is 0, 0.25, 0.5, 0.75, 1 and then stays at 1.
        out[i] = static_cast<float>(x->from + (x->to - x->from) * static_cast<double>(m) / static_cast<double>(x->n));
        if (x->j < x->n) ++x->j;
    }
    return w + 4;
}

// The class declares no signal inlet, so sp[0] is the outlet's vector.
void line_dsp(Line *x, t_signal **sp) { dsp_add(line_perform, 3, x, sp[0]->s_vec, static_cast<t_int>(sp[0]->s_n)); }

void line_start(Line *x) {
    const double rate = static_cast<double>(sys_getsr());
    // 10 ms at 44100 Hz make 441 steps. The minimum of 1 keeps line_perform from dividing by zero
    // when the time is 0.
    x->n = std::max(1LL, std::llround(x->ms * rate / 1000.0));
    x->j = 0;
    x->running = true;
}

void *line_new(t_symbol *name, t_symbol *from, t_symbol *to, t_symbol *ms) {
    auto *x = reinterpret_cast<Line *>(pd_new(line_class));
    if (!double_from_bits(from, x->from) || !double_from_bits(to, x->to) || !double_from_bits(ms, x->ms)) {
        pd_error(x, "test_line~: FROM, TO and MS must be x and 16 hex digits");
        // pd_free calls line_free while name is still null from pd_new, which is how line_free
        // knows there is nothing to unbind.
        pd_free(&x->obj.ob_pd);
        return nullptr;
    }
    x->name = name;
    pd_bind(&x->obj.ob_pd, name);
    outlet_new(&x->obj, &s_signal);
    return x;
}

void line_free(Line *x) {
    if (x->name) pd_unbind(&x->obj.ob_pd, x->name);
}

// --- test_file~ ---
t_class *file_class = nullptr;

struct File {
    t_object obj;
    t_symbol *name;
    std::vector<float> *samples;
    size_t pos;
    bool running;
};

t_int *file_perform(t_int *w) {
    auto *x = reinterpret_cast<File *>(w[1]);
    auto *out = reinterpret_cast<t_sample *>(w[2]);
    const int n = static_cast<int>(w[3]);
    const std::vector<float> &s = *x->samples;
    // pos stops at the end of the samples, so the output stays at zero until file_start rewinds
    // it.
    for (int i = 0; i < n; ++i) out[i] = x->running && x->pos < s.size() ? s[x->pos++] : 0.0f;
    return w + 4;
}

void file_dsp(File *x, t_signal **sp) { dsp_add(file_perform, 3, x, sp[0]->s_vec, static_cast<t_int>(sp[0]->s_n)); }

void file_start(File *x) {
    x->pos = 0;
    x->running = true;
}

void *file_new(t_symbol *name, t_symbol *path) {
    auto *x = reinterpret_cast<File *>(pd_new(file_class));
    // libsndfile wants the format field to be zero when it opens a file for reading.
    SF_INFO info{};
    SNDFILE *f = sf_open(path->s_name, SFM_READ, &info);
    if (!f || info.channels != 1) {
        // With no handle to ask, sf_strerror(nullptr) gives the reason the last open failed.
        pd_error(x, "test_file~: %s: %s", path->s_name, f ? "not mono" : sf_strerror(nullptr));
        if (f) sf_close(f);
        pd_free(&x->obj.ob_pd);
        return nullptr;
    }
    x->samples = new std::vector<float>(static_cast<size_t>(info.frames));
    const sf_count_t got = sf_readf_float(f, x->samples->data(), info.frames);
    // Cuts the buffer to what was really read, as a short read would otherwise leave extra zeros
    // counted as samples. The file is mono, so frames and samples are the same number.
    x->samples->resize(static_cast<size_t>(got < 0 ? 0 : got));
    sf_close(f);
    x->name = name;
    pd_bind(&x->obj.ob_pd, name);
    outlet_new(&x->obj, &s_signal);
    return x;
}

void file_free(File *x) {
    // samples is set only once the file has been accepted, and from there file_new always goes on
    // to bind the name. A non-null pointer therefore also means there is a binding to undo.
    if (x->samples) {
        pd_unbind(&x->obj.ob_pd, x->name);
        delete x->samples;
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void test_line_tilde_setup(void) {
    line_class = class_new(gensym("test_line~"), pd_fn<t_newmethod>(line_new), pd_fn<t_method>(line_free),
                           sizeof(Line), CLASS_DEFAULT, A_SYMBOL, A_SYMBOL, A_SYMBOL, A_SYMBOL, A_NULL);
    class_addmethod(line_class, pd_fn<t_method>(line_dsp), gensym("dsp"), A_CANT, A_NULL);
    // Messages sent to a bound name go to the object, so sending "start" to NAME ends up in
    // line_start.
    class_addmethod(line_class, pd_fn<t_method>(line_start), gensym("start"), A_NULL);
}

extern "C" __attribute__((visibility("default"))) void test_file_tilde_setup(void) {
    file_class = class_new(gensym("test_file~"), pd_fn<t_newmethod>(file_new), pd_fn<t_method>(file_free),
                           sizeof(File), CLASS_DEFAULT, A_SYMBOL, A_SYMBOL, A_NULL);
    class_addmethod(file_class, pd_fn<t_method>(file_dsp), gensym("dsp"), A_CANT, A_NULL);
    class_addmethod(file_class, pd_fn<t_method>(file_start), gensym("start"), A_NULL);
}
