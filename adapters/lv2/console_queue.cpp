// A bounded queue of many writers and one reader: each slot carries a
// sequence number that says whose turn it is, writer or reader.
#include "console_queue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

constexpr uint64_t slots = 64;  // a power of two
constexpr int width = 256;

struct Slot {
    std::atomic<uint64_t> turn;
    char text[width];
};

struct Queue {
    Slot ring[slots];
    std::atomic<uint64_t> head{0};
    uint64_t tail = 0;             // the reader's
    std::mutex reader;             // one reader at a time: the writer thread or a flush
    std::atomic<bool> stop{false};
    std::thread writer;
    std::once_flag started;

    Queue() {
        for (uint64_t i = 0; i < slots; ++i) ring[i].turn.store(i, std::memory_order_relaxed);
    }
    ~Queue() {
        stop = true;
        if (writer.joinable()) writer.join();
        drain();
    }

    void drain() {
        const std::lock_guard<std::mutex> g(reader);
        for (;;) {
            Slot &s = ring[tail % slots];
            if (s.turn.load(std::memory_order_acquire) != tail + 1) return;
            std::fprintf(stderr, "%s\n", s.text);
            s.turn.store(tail + slots, std::memory_order_release);
            ++tail;
        }
    }
};

Queue queue;

}  // namespace

void console_queue_start() {
    std::call_once(queue.started, [] {
        queue.writer = std::thread([] {
            while (!queue.stop.load()) {
                queue.drain();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    });
}

bool console_queue_line(const char *prefix, const char *text) {
    uint64_t at = queue.head.load(std::memory_order_relaxed);
    for (;;) {
        Slot &s = queue.ring[at % slots];
        const uint64_t turn = s.turn.load(std::memory_order_acquire);
        if (turn == at) {
            if (queue.head.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) {
                std::snprintf(s.text, sizeof s.text, "[%s] %s", prefix, text);
                s.turn.store(at + 1, std::memory_order_release);
                return true;
            }
        } else if (turn < at) {
            return false;  // full: the slot still holds a line not yet written
        } else {
            at = queue.head.load(std::memory_order_relaxed);
        }
    }
}

void console_queue_flush() { queue.drain(); }
