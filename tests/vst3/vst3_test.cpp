// The VST3 form of plinq in a small VST3 host of the test's own: the same
// samples as the LV2 bundle in the LV2 test host, with each parameter change
// taking effect at the start of the block that brings it, whatever its
// offset in that block.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "lv2_fixture.h"
#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"

namespace {

// Both host-side vtables share this: the plug-in gets no further interface from a queue or a
// change list, and its pointer is cleared to null.
v3_result V3_API no_interface(void *, const v3_tuid, void **obj) {
    *obj = nullptr;
    return V3_NO_INTERFACE;
}
// Stands in for both ref and unref. The objects belong to the block loop below and are destroyed
// at the end of each pass, so a count would control nothing.
uint32_t V3_API one(void *) { return 1; }

// One parameter's points within a block.
struct Queue {
    // Must stay the first member: the plug-in receives the object's address as a pointer to a
    // vtable pointer, and the same address comes back as self.
    const v3_param_value_queue_cpp *vtable;
    v3_param_id id;
    std::vector<std::pair<int32_t, double>> points;

    static v3_param_id V3_API param_id(void *self) { return static_cast<Queue *>(self)->id; }
    static int32_t V3_API count(void *self) { return static_cast<int32_t>(static_cast<Queue *>(self)->points.size()); }
    static v3_result V3_API point(void *self, int32_t i, int32_t *offset, double *value) {
        const auto &p = static_cast<Queue *>(self)->points;
        // A bad index leaves the two outputs unwritten, so the plug-in has to look at the result.
        if (i < 0 || i >= static_cast<int32_t>(p.size())) return V3_INVALID_ARG;
        *offset = p[static_cast<size_t>(i)].first;
        *value = p[static_cast<size_t>(i)].second;
        return V3_OK;
    }
    // The list is input only; the plug-in can read points but not append them.
    static v3_result V3_API add(void *, int32_t, double, int32_t *) { return V3_NOT_IMPLEMENTED; }
};
// The first group is query_interface, ref and unref, in that order; the second follows the order
// of the queue interface's own functions.
const v3_param_value_queue_cpp queue_vtable = {{no_interface, one, one}, {Queue::param_id, Queue::count, Queue::point, Queue::add}};

struct Changes {
    // First member for the same reason as in Queue.
    const v3_param_changes_cpp *vtable;
    std::vector<Queue> queues;

    static int32_t V3_API count(void *self) { return static_cast<int32_t>(static_cast<Changes *>(self)->queues.size()); }
    static v3_param_value_queue **V3_API data(void *self, int32_t i) {
        auto &q = static_cast<Changes *>(self)->queues;
        // The address points into the vector, so the queues must all be in place before process is
        // called and stay unchanged while it runs.
        return i >= 0 && i < static_cast<int32_t>(q.size()) ? reinterpret_cast<v3_param_value_queue **>(&q[static_cast<size_t>(i)]) : nullptr;
    }
    static v3_param_value_queue **V3_API add(void *, v3_param_id *, int32_t *) { return nullptr; }
};
const v3_param_changes_cpp changes_vtable = {{no_interface, one, one}, {Changes::count, Changes::data, Changes::add}};

// Narrows each 16-bit unit to one char, which is exact for ASCII text; the input must end in a
// zero unit.
std::string utf8(const int16_t *s) {
    std::string out;
    for (; *s; ++s) out += static_cast<char>(*s);
    return out;
}

struct Change {
    // Counted from the start of the whole render, not of a block.
    int64_t frame;
    const char *symbol;
    float plain;
    double normalized;  // the same value as the host sends it
};

// Blocks of `block` frames; each change is sent in the block that holds its
// frame, at its offset there.
std::vector<float> play_vst3(const std::string &module_path, uint32_t block, int64_t frames,
                             const std::vector<Change> &changes, std::string &error) {
    // RTLD_NOW makes an unresolved symbol fail here, where dlerror can name it, instead of at a
    // first call during the render.
    void *lib = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        error = dlerror();
        return {};
    }
    auto entry = reinterpret_cast<bool (*)(void *)>(dlsym(lib, "ModuleEntry"));
    auto exit_ = reinterpret_cast<bool (*)()>(dlsym(lib, "ModuleExit"));
    auto get_factory = reinterpret_cast<v3_plugin_factory **(*)()>(dlsym(lib, "GetPluginFactory"));
    std::vector<float> out;
    // The entry call stands last, so it runs only when all three functions were found; if it
    // returns false, the exit function is not called.
    if (!entry || !exit_ || !get_factory || !entry(lib)) {
        error = "no VST3 module entry";
        dlclose(lib);
        return {};
    }
    v3_plugin_factory **factory = get_factory();
    v3_class_info info{};
    v3_component **component = nullptr;
    // Only the factory's first class is looked at, so the component has to be class 0.
    v3_cpp_obj(factory)->get_class_info(factory, 0, &info);
    v3_cpp_obj(factory)->create_instance(factory, info.class_id, v3_component_iid, reinterpret_cast<void **>(&component));
    if (!component) {
        error = "no component";
    } else {
        v3_audio_processor **processor = nullptr;
        v3_edit_controller **controller = nullptr;
        v3_cpp_obj_initialize(component, nullptr);
        // Both interfaces are asked of the component itself, after its initialisation; each
        // successful query gives a reference that is released below.
        v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor);
        v3_cpp_obj_query_interface(component, v3_edit_controller_iid, &controller);
        // Parameter ids by symbol, from the titles the controller gives.
        std::map<std::string, v3_param_id> ids;
        for (int32_t i = 0, n = v3_cpp_obj(controller)->get_parameter_count(controller); i < n; ++i) {
            v3_param_info p{};
            v3_cpp_obj(controller)->get_parameter_info(controller, i, &p);
            std::string symbol;
            // Turns a title into the symbol form used by the changes: "Some Name" becomes
            // "some_name".
            for (char c : utf8(p.title)) symbol += c == ' ' ? '_' : static_cast<char>(std::tolower(c));
            ids[symbol] = p.param_id;
        }
        // The block length given here is the largest that process may be passed; the loop below
        // uses exactly this length each time.
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, static_cast<int32_t>(block), 48000.0};
        v3_cpp_obj(processor)->setup_processing(processor, &setup);
        v3_cpp_obj(component)->activate_bus(component, V3_AUDIO, V3_OUTPUT, 0, true);
        v3_cpp_obj(component)->set_active(component, true);
        // Processing gets a thread of its own, as in a real host. The join follows at once, so the
        // captured locals are never used by two threads at the same time.
        std::thread audio([&] {
            v3_cpp_obj(processor)->set_processing(processor, true);
            std::vector<float> left(block), right(block);
            float *channels[2] = {left.data(), right.data()};
            // Only whole blocks are played: 1000 frames in blocks of 512 would give 1024. The test
            // asks for a multiple of the block.
            for (int64_t pos = 0; pos < frames; pos += block) {
                // Built afresh for each block, with one queue of one point per change. Frame 2148
                // falls in the block at 2048 and is sent with offset 100. A symbol that matches no
                // title makes ids.at throw.
                Changes changes_now{&changes_vtable, {}};
                for (const Change &c : changes)
                    if (c.frame >= pos && c.frame < pos + block)
                        changes_now.queues.push_back({&queue_vtable, ids.at(c.symbol), {{static_cast<int32_t>(c.frame - pos), c.normalized}}});
                v3_audio_bus_buffers bus{};
                bus.num_channels = 2;
                bus.channel_buffers_32 = channels;
                v3_process_data data{};
                data.process_mode = V3_REALTIME;
                data.symbolic_sample_size = V3_SAMPLE_32;
                data.nframes = static_cast<int32_t>(block);
                data.num_output_buses = 1;
                data.outputs = &bus;
                Changes *c = &changes_now;
                // The cast relies on the vtable pointer being at the very start of Changes.
                data.input_params = reinterpret_cast<v3_param_changes **>(c);
                // A sample the plug-in fails to write stays NaN, instead of passing for silence or
                // for the previous block's output.
                left.assign(block, NAN);
                right.assign(block, NAN);
                v3_cpp_obj(processor)->process(processor, &data);
                for (uint32_t i = 0; i < block; ++i) {
                    out.push_back(left[i]);
                    out.push_back(right[i]);
                }
            }
            v3_cpp_obj(processor)->set_processing(processor, false);
        });
        audio.join();
        // Teardown mirrors the setup: deactivate, drop the queried interfaces, terminate, then
        // drop the component. The factory goes before the module's exit, and dlclose comes last
        // because the code behind every vtable is in the library.
        v3_cpp_obj(component)->set_active(component, false);
        v3_cpp_obj_unref(controller);
        v3_cpp_obj_unref(processor);
        v3_cpp_obj_terminate(component);
        v3_cpp_obj_unref(component);
    }
    v3_cpp_obj_unref(factory);
    exit_();
    dlclose(lib);
    return out;
}

// Three of the changes fall inside a block, at offsets 100, 311 and 1, and one at offset 0. A
// plug-in that applied them at their offsets would differ from the LV2 recording, which gets them
// at the block starts.
TEST(Vst3, ParameterChangesTakeEffectAtTheStartOfTheirBlock) {
    const uint32_t block = 512;
    const int64_t frames = 512 * 40;
    // Normalised as the host sends them: exact in the ranges' terms.
    const std::vector<Change> changes = {
        {512 * 4 + 100, "count", 40.0f, (40.0 - 1.0) / (32767.0 - 1.0)},
        {512 * 9 + 311, "spacing", 0.5f, 0.5},
        {512 * 15 + 1, "gain", -33.0f, 0.5},
        {512 * 22, "spread", 0.25f, 0.25},
    };
    std::string error;
    const std::vector<float> vst3 =
        play_vst3(std::string(VST3_BUNDLE_DIR) + "/plinq.vst3/Contents/" VST3_ARCH "/plinq.so", block, frames, changes, error);
    ASSERT_EQ(error, "");
    lv2test::Options o;
    o.uri = lv2test::plinq_uri;
    o.rate = 48000.0;
    o.frames = frames;
    o.blocks = {block};
    o.threads = lv2test::Threads::two;
    o.flush_denormals = true;
    std::vector<lv2test::Event> events;
    // Integer division rounds down to the block start: 2148 / 512 * 512 is 2048.
    for (const Change &c : changes) events.push_back(lv2test::control(c.frame / block * block, c.symbol, c.plain));
    const lv2test::Recording lv2 = lv2test::run(o, events);
    ASSERT_EQ(lv2.error, "");
    // Two silent renders would also match, so the reference must contain sound.
    ASSERT_GT(lv2test::peak(lv2.samples), 0.0);
    EXPECT_TRUE(lv2test::same_samples(vst3, lv2.samples));
}

}  // namespace
