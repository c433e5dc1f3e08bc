// The LV2 bundles' backend of the host core: memory from the C library,
// console lines and faults to standard error.
#include "lv2_object.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

hostcore::Class plugin;
bool usable = false;
std::once_flag loaded;

void line(const hostcore::Class *, bool from_host, const char *text) {
    std::fprintf(stderr, "[%s] %s%s\n", plugin.name.c_str(), from_host ? "host: " : "", text);
}

const hostcore::Backend backend = {
    [](std::size_t size, hostcore::Object *) { return std::malloc(size ? size : 1); },
    [](void *block, std::size_t, hostcore::Object *) { std::free(block); },
    [](hostcore::Object &, std::size_t size) { return std::calloc(1, size); },
    [](hostcore::Object &, void *record) { std::free(record); },
    line,
    [](const hostcore::Class *cls, const char *what) { line(cls, true, what); },
    [] { return 44100.0f; },
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

bool lv2obj_load(const char *name, int (*plugin_main)(void)) {
    std::call_once(loaded, [&] {
        hostcore::use(backend);
        plugin.name = name;
        usable = hostcore::load(plugin, plugin_main) && plugin.signal_class;
    });
    return usable;
}

bool lv2obj_new(Lv2Object &o, float rate) { return hostcore::create(o, plugin, 0.0, rate); }

void lv2obj_free(Lv2Object &o) { hostcore::destroy(o); }

void lv2obj_dsp(Lv2Object &o, float *const *vectors, int32_t n) {
    if (o.record && o.cls->method("dsp", HOST_A_CANT)) hostcore::dsp(o, o.rate, n, vectors, nullptr);
}
