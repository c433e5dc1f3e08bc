/*
 * Backs t_getbytes, t_freebytes and post with one shared State, which the hostdouble functions
 * read and reset. A block enters the map when calloc succeeds and leaves it only through a free
 * with its own pointer and size, so the map is the live count. Clearing the console or the faults
 * leaves blocks, the call count and pending refusals alone.
 */
#include "host_double.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "dsp_host.h"
// Both, so that the compiler holds the two declarations of each function equal.
#include "host_abi.h"

namespace hostdouble {

namespace {

struct State {
    std::vector<std::string> console;
    std::map<void *, std::size_t> blocks;  // block -> size
    std::uint64_t getbytes_calls = 0;
    std::vector<std::uint64_t> refusals;  // call numbers to refuse
    std::vector<std::string> faults;
};

State &state() {
    static State s;
    return s;
}

}  // namespace

const std::vector<std::string> &console() { return state().console; }
void clear_console() { state().console.clear(); }

std::size_t live_blocks() { return state().blocks.size(); }

std::size_t live_bytes() {
    std::size_t total = 0;
    for (const auto &[block, size] : state().blocks) total += size;
    return total;
}

// Stored as an absolute call number: after 5 calls, k = 2 refuses call 7. Several refusals can
// wait at once.
void refuse_getbytes(int k) { state().refusals.push_back(state().getbytes_calls + static_cast<std::uint64_t>(k)); }

const std::vector<std::string> &faults() { return state().faults; }
void clear_faults() { state().faults.clear(); }

}  // namespace hostdouble

extern "C" {

void *t_getbytes(size_t size) {
    auto &s = hostdouble::state();
    // Counted before the comparison, and refused calls count too.
    ++s.getbytes_calls;
    for (auto it = s.refusals.begin(); it != s.refusals.end(); ++it) {
        if (*it == s.getbytes_calls) {
            s.refusals.erase(it);
            return nullptr;
        }
    }
    // calloc may return null for 0 bytes, so one byte is taken, while the map keeps the requested
    // 0 for the matching free.
    void *block = std::calloc(1, size == 0 ? 1 : size);
    if (block) s.blocks[block] = size;
    return block;
}

void t_freebytes(void *block, size_t size) {
    auto &s = hostdouble::state();
    if (!block) {
        s.faults.push_back("t_freebytes of a null block");
        return;
    }
    const auto it = s.blocks.find(block);
    if (it == s.blocks.end()) {
        s.faults.push_back("t_freebytes of a block not given");
        return;
    }
    // The block stays in the map, so a later free with the right size still works.
    if (it->second != size) {
        s.faults.push_back("t_freebytes size " + std::to_string(size) + " for a block of " +
                           std::to_string(it->second));
        return;
    }
    s.blocks.erase(it);
    std::free(block);
}

void post(const char *fmt, ...) {
    char buffer[1024];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 1023 characters is cut off; a null format records an empty line.
    std::vsnprintf(buffer, sizeof buffer, fmt ? fmt : "", ap);
    va_end(ap);
    hostdouble::state().console.emplace_back(buffer);
}

}  // extern "C"
