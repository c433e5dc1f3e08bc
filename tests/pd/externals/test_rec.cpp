// test_rec~ FILE FRAMES CHANNELS: records its signal inlets, from its first
// vector on, and writes the first FRAMES frames to FILE as raw interleaved
// float32 once it has them (bits untouched, unlike Pd's own file writers).
#include <cstdio>
#include <vector>

#include <m_pd.h>

namespace {

// Gathers signal vectors in memory and writes them out in one go when the last wanted frame
// arrives. rec_new allocates the buffers, rec_dsp passes the current inlet vectors to rec_perform
// whenever Pd builds its DSP chain, and rec_perform appends frames until the target is met.
// rec_free reports an object that goes away before that.
t_class *rec_class = nullptr;

// obj has to come first, because Pd treats a pointer to the object as a pointer to its header. The
// vectors are held by pointer since pd_new hands out zeroed memory and runs no constructors.
struct Rec {
    t_object obj;
    t_float main_scalar;
    t_symbol *file;
    size_t frames;
    int channels;
    std::vector<float> *data;
    std::vector<t_sample *> *ins;
    bool written;
};

void rec_write(Rec *x) {
    // Set before the file is opened, so a failed write is reported once and not tried again on
    // each later vector.
    x->written = true;
    FILE *f = std::fopen(x->file->s_name, "wb");
    if (!f || std::fwrite(x->data->data(), sizeof(float), x->data->size(), f) != x->data->size()) {
        pd_error(x, "test_rec~: cannot write %s", x->file->s_name);
        if (f) std::fclose(f);
        return;
    }
    std::fclose(f);
    post("test_rec~: wrote %zu frames to %s", x->frames, x->file->s_name);
}

t_int *rec_perform(t_int *w) {
    auto *x = reinterpret_cast<Rec *>(w[1]);
    auto **ins = reinterpret_cast<t_sample **>(w[2]);
    const int n = static_cast<int>(w[3]);
    std::vector<float> &d = *x->data;
    const size_t want = x->frames * static_cast<size_t>(x->channels);
    // The limit is checked once per frame, so the data ends on a whole frame: for 100 frames and
    // vectors of 64, the second call takes 36.
    for (int i = 0; i < n && d.size() < want; ++i)
        for (int c = 0; c < x->channels; ++c) d.push_back(ins[c][i]);
    if (!x->written && d.size() == want) rec_write(x);
    return w + 4;
}

void rec_dsp(Rec *x, t_signal **sp) {
    x->ins->assign(static_cast<size_t>(x->channels), nullptr);
    for (int c = 0; c < x->channels; ++c) (*x->ins)[static_cast<size_t>(c)] = sp[c]->s_vec;
    // dsp_add reads its variable arguments as t_int, so the int block size has to be widened.
    dsp_add(rec_perform, 3, x, x->ins->data(), static_cast<t_int>(sp[0]->s_n));
}

void *rec_new(t_symbol *file, t_floatarg frames, t_floatarg channels) {
    auto *x = reinterpret_cast<Rec *>(pd_new(rec_class));
    x->file = file;
    x->frames = frames > 0 ? static_cast<size_t>(frames) : 0;
    x->channels = channels >= 1 ? static_cast<int>(channels) : 1;
    x->data = new std::vector<float>;
    x->ins = new std::vector<t_sample *>;
    x->data->reserve(x->frames * static_cast<size_t>(x->channels));
    // Starts at 1 because the object's main inlet, set up by CLASS_MAINSIGNALIN, is channel 0.
    for (int c = 1; c < x->channels; ++c) inlet_new(&x->obj, &x->obj.ob_pd, &s_signal, &s_signal);
    return x;
}

void rec_free(Rec *x) {
    if (!x->written) pd_error(x, "test_rec~: only %zu of %zu frames came", x->data->size() / static_cast<size_t>(x->channels), x->frames);
    delete x->data;
    delete x->ins;
}

template <typename To, typename From>
To pd_fn(From f) {
    return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(f));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void test_rec_tilde_setup(void) {
    rec_class = class_new(gensym("test_rec~"), pd_fn<t_newmethod>(rec_new), pd_fn<t_method>(rec_free), sizeof(Rec),
                          CLASS_DEFAULT, A_SYMBOL, A_FLOAT, A_FLOAT, A_NULL);
    CLASS_MAINSIGNALIN(rec_class, Rec, main_scalar);
    // A_CANT keeps patches from sending "dsp" as a message, as its argument is a raw pointer.
    class_addmethod(rec_class, pd_fn<t_method>(rec_dsp), gensym("dsp"), A_CANT, A_NULL);
}
