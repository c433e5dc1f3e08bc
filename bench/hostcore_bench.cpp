// What the host core's backend costs: each call made through the core (the
// "fast" column, here the core's) against the same work called directly
// ("reference"), in ns per call. A number to a handler, one perform of a
// 64-sample routine, and a t_getbytes/t_freebytes pair, which reaches the
// backend through its function pointers.
#include <cstdlib>

#include "host_core.h"
#include "ratio_reporter.h"

namespace {

// The header's three allocation callbacks sit directly on the C heap, so the pair in
// BM_GetFreeBytes differs from plain malloc and free by the route alone. A request for 0 bytes
// asks for 1, since malloc(0) may return null, which would look like a failure.
const hostcore::Backend backend = {
    [](std::size_t size, hostcore::Object *) { return std::malloc(size ? size : 1); },
    [](void *block, std::size_t, hostcore::Object *) { std::free(block); },
    [](hostcore::Object &, std::size_t size) { return std::calloc(1, size); },
    [](hostcore::Object &, void *record) { std::free(record); },
    [](const hostcore::Class *, bool, const char *) {},
    [](const hostcore::Class *, const char *) {},
    [] { return 44100.0f; },
    nullptr,
    nullptr,
    nullptr,
};

// The header stays first: BM_Number writes the inlet number through the record's own address.
struct Gain {
    t_header header;
    float value;
};
void *gain_class = nullptr;

void *gain_new(double) {
    void *x = newobject(gain_class);
    if (x) {
        z_dsp_setup(x, 1);
        outlet_new(x, "signal");
    }
    return x;
}
void gain_float(void *obj, double v) { static_cast<Gain *>(obj)->value = static_cast<float>(v); }
// Arguments start at w[1], in the order gain_dsp passes them: object, input, output, sample count.
// The result skips those four and w[0], hence 5.
intptr_t *gain_perform(intptr_t *w) {
    const auto *x = reinterpret_cast<const Gain *>(w[1]);
    const auto *in = reinterpret_cast<const float *>(w[2]);
    auto *out = reinterpret_cast<float *>(w[3]);
    for (intptr_t i = 0; i < w[4]; ++i) out[i] = in[i] * x->value;
    return w + 5;
}
void gain_dsp(void *obj, t_signal **sp, int16_t *) {
    // The count is widened to intptr_t because gain_perform reads it back from a slot of that
    // type.
    dsp_add(gain_perform, 4, obj, sp[0]->vec, sp[1]->vec, static_cast<intptr_t>(sp[0]->n));
}
int gain_main() {
    setup(&gain_class, gain_new, nullptr, static_cast<int32_t>(sizeof(Gain)), nullptr, HOST_A_END);
    addmess(reinterpret_cast<host_method_fn>(gain_dsp), "dsp", HOST_A_CANT, HOST_A_END);
    addfloat(gain_float);
    return 0;
}

// The backend goes in before the class is loaded, and the object exists before its dsp call builds
// the chain. The vectors are members because the chain keeps their addresses for as long as
// perform runs.
struct Fixture {
    hostcore::Class cls;
    hostcore::Object o{};
    float in[64] = {}, out[64] = {};
    Fixture() {
        hostcore::use(backend);
        cls.name = "gain~";
        hostcore::load(cls, gain_main);
        hostcore::create(o, cls, 0.0, 44100.0f);
        // Inlet first, then outlet: gain_dsp takes them as sp[0] and sp[1].
        float *vectors[2] = {in, out};
        hostcore::dsp(o, 44100.0f, 64, vectors, nullptr);
    }
    ~Fixture() { hostcore::destroy(o); }
};

constexpr int kCalls = 4096;

void BM_Number(benchmark::State &state) {
    Fixture f;
    bench::Turns turns;
    for (auto _ : state) {
        turns.reference([&] {
            for (int i = 0; i < kCalls; ++i) {
                host_float_fn fn = f.cls.on_float;
                // Hides the pointer's value from the compiler, so the direct call stays an
                // indirect one and is not inlined.
                benchmark::DoNotOptimize(fn);
                static_cast<hostcore::Header *>(f.o.record)->inlet = 0;
                fn(f.o.record, i);
            }
        });
        turns.fast([&] {
            for (int i = 0; i < kCalls; ++i) hostcore::send_float(f.o, 0, i);
        });
        benchmark::DoNotOptimize(f.o.record);
    }
    turns.report(state, kCalls);
}

void BM_Perform(benchmark::State &state) {
    Fixture f;
    bench::Turns turns;
    // The one routine that gain_dsp added, present once the fixture's constructor has run.
    hostcore::Perform &p = f.o.chain[0];
    for (auto _ : state) {
        turns.reference([&] {
            for (int i = 0; i < kCalls; ++i) {
                host_perform_fn fn = p.fn;
                benchmark::DoNotOptimize(fn);
                fn(p.w);
            }
        });
        turns.fast([&] {
            for (int i = 0; i < kCalls; ++i) hostcore::perform(f.o);
        });
        benchmark::DoNotOptimize(f.out);
    }
    turns.report(state, kCalls);
}

void BM_GetFreeBytes(benchmark::State &state) {
    // Not used by name below, but its constructor installs the backend that t_getbytes and
    // t_freebytes reach.
    Fixture f;
    bench::Turns turns;
    for (auto _ : state) {
        turns.reference([&] {
            for (int i = 0; i < kCalls; ++i) {
                void *b = std::malloc(64);
                // Without this the compiler may drop the malloc and free pair altogether, leaving
                // an empty loop to time.
                benchmark::DoNotOptimize(b);
                std::free(b);
            }
        });
        turns.fast([&] {
            for (int i = 0; i < kCalls; ++i) {
                void *b = t_getbytes(64);
                benchmark::DoNotOptimize(b);
                t_freebytes(b, 64);
            }
        });
    }
    turns.report(state, kCalls);
}

BENCHMARK(BM_Number);
BENCHMARK(BM_Perform);
BENCHMARK(BM_GetFreeBytes);

}  // namespace

BENCH_MAIN_WITH_RATIOS()
