// The LV2 bundles' backend of the host core: memory from the C library,
// console lines and faults to standard error through a queue (never written
// on the audio thread), and the model's form each object was made in.
#include "lv2_object.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "console_queue.h"

namespace {

hostcore::Class plugin;
bool usable = false;
std::once_flag loaded;

void line(const hostcore::Class *, bool from_host, const char *text) {
    char with[1024];
    std::snprintf(with, sizeof with, "%s%s", from_host ? "host: " : "", text);
    console_queue_line(plugin.name.c_str(), with);
}

// An object of the rate-independent form carries this as its front-end's word.
const bool rate_independent_form = true;

int32_t option(const hostcore::Object &o, const char *name) {
    return std::strcmp(name, "rate_independent") == 0 && o.user == &rate_independent_form ? 1 : 0;
}

const hostcore::Backend backend = {
    [](std::size_t size, hostcore::Object *) { return std::malloc(size ? size : 1); },
    [](void *block, std::size_t, hostcore::Object *) { std::free(block); },
    [](hostcore::Object &, std::size_t size) { return std::calloc(1, size); },
    [](hostcore::Object &, void *record) { std::free(record); },
    line,
    [](const hostcore::Class *cls, const char *what) { line(cls, true, what); },
    [] { return 44100.0f; },
    option,
    nullptr,
    nullptr,
};

}  // namespace

bool lv2obj_load(const char *name, int (*plugin_main)(void)) {
    console_queue_start();
    std::call_once(loaded, [&] {
        hostcore::use(backend);
        plugin.name = name;
        usable = hostcore::load(plugin, plugin_main) && plugin.signal_class;
    });
    return usable;
}

bool lv2obj_new(Lv2Object &o, float rate, bool rate_independent) {
    return hostcore::create(o, plugin, 0.0, rate, rate_independent ? const_cast<bool *>(&rate_independent_form) : nullptr);
}

bool lv2obj_rate_independent(const Lv2Object &o) { return o.user == &rate_independent_form; }

void lv2obj_free(Lv2Object &o) { hostcore::destroy(o); }

void lv2obj_dsp(Lv2Object &o, float *const *vectors, int32_t n) {
    if (o.record && o.cls->method("dsp", HOST_A_CANT)) hostcore::dsp(o, o.rate, n, vectors, nullptr);
}
