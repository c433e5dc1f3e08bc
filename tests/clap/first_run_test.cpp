// Nothing allocates on the audio thread, not even on the first process call
// of a thread the plug-in has never seen: this program's malloc counts the
// calls made while a plug-in processes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "clap_session.h"

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

namespace {

thread_local bool watching = false;
std::atomic<int> allocations{0};

void watch(bool inside) { watching = inside; }

}  // namespace

extern "C" void *malloc(size_t n) {
    if (watching) ++allocations;
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t k, size_t n) {
    if (watching) ++allocations;
    return __libc_calloc(k, n);
}
extern "C" void *realloc(void *p, size_t n) {
    if (watching) ++allocations;
    return __libc_realloc(p, n);
}

namespace {

TEST(AudioThread, TheFirstProcessCallOfANewThreadAllocatesNothing) {
    for (const char *name : {"plinq", "zurodor"}) {
        claptest::Module module(claptest::clap_dir() + "/" + name + ".clap");
        claptest::Instance inst(module);
        ASSERT_EQ(inst.error(), "") << name;
        ASSERT_TRUE(inst.activate(48000.0, 1024));
        claptest::process_watch = watch;
        allocations = 0;
        const bool notes = std::string(name) == "zurodor";
        std::thread audio([&] {
            std::vector<std::vector<float>> outs;
            ASSERT_TRUE(inst.start_processing());
            const std::vector<claptest::ParamAt> params = {{0, inst.param(notes ? "hardness" : "count"), 0.7}};
            std::vector<claptest::MidiAt> midi;
            if (notes) midi = {{0, {0x90, 60, 100}}, {300, {0x90, 64, 90}}};
            // plinq's clear writes a console line: queued, not printed here.
            const std::vector<claptest::ParamAt> later =
                notes ? std::vector<claptest::ParamAt>{} : std::vector<claptest::ParamAt>{{0, inst.param("clear"), 1.0}};
            for (int k = 0; k < 3; ++k) ASSERT_TRUE(inst.process(k == 1 ? 17 : 1024, k == 0 ? params : later, midi, outs));
            inst.stop_processing();
        });
        audio.join();
        claptest::process_watch = nullptr;
        EXPECT_EQ(allocations.load(), 0) << name;
        inst.deactivate();
    }
}

}  // namespace
