// random_stream.h: one random stream per instance, for hosts (C++). The
// models draw from a generator whose state belongs to the thread; a host that
// runs instances on threads it does not choose, or several on one thread,
// gives each instance a stream of its own: the instance's state stands in for
// the thread's during each call into it, and the thread gets its own back.
#pragma once

#include <cstdint>

// A generator state of an instance's own; 1 is the state of a generator that
// was never seeded. Seeding the stream with S sets it to S, as the model's
// seeding does.
struct RandomStream {
    std::uint32_t state = 1;
};

// For one call into an instance: THREAD_STATE (the model's accessor, such as
// rand15_thread_state()) takes the stream's state, and on leaving gives the
// stream what the call left and the thread what it had before.
class RandomStreamScope {
public:
    RandomStreamScope(std::uint32_t &thread_state, RandomStream &stream)
        : thread_(thread_state), stream_(stream), saved_(thread_state) {
        thread_ = stream_.state;
    }
    ~RandomStreamScope() {
        stream_.state = thread_;
        thread_ = saved_;
    }
    RandomStreamScope(const RandomStreamScope &) = delete;
    RandomStreamScope &operator=(const RandomStreamScope &) = delete;

private:
    std::uint32_t &thread_;
    RandomStream &stream_;
    std::uint32_t saved_;
};
