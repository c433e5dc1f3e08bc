// score: parsing of score files (see score.h).
#include "score.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pdtest {
namespace {

// Accepts only text that is a finite number from start to end. The empty check is needed because
// strtod would stop at the terminator and look successful. Overflow such as 1e999 is refused, as
// are nan and inf. out may be changed even when the result is false.
bool parse_number(const std::string &t, double &out) {
    if (t.empty()) return false;
    char *end = nullptr;
    errno = 0;
    out = std::strtod(t.c_str(), &end);
    return *end == '\0' && errno != ERANGE && std::isfinite(out);
}

// Digits only, and at most nine of them: the largest value, 999999999, fits int32_t, so neither
// stol nor the cast can overflow.
bool parse_index(const std::string &t, int32_t &out) {
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 9) return false;
    out = static_cast<int32_t>(std::stol(t));
    return true;
}

}  // namespace

// An event exactly on a boundary belongs to the vector that starts there: 640 ms at 44100 Hz with
// length 64 is exactly 441. In between it rounds down, so 10 ms at 48000 Hz, 7.5 vectors, gives 7.
int64_t vector_of(double time_ms, double rate, int32_t vector_length) {
    return static_cast<int64_t>(std::floor(time_ms * rate / (1000.0 * vector_length)));
}

std::vector<Event> read_score(const std::filesystem::path &file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error(file.string() + ": cannot be read");
    std::vector<Event> events;
    std::string text;
    int line_no = 0;
    while (std::getline(in, text)) {
        ++line_no;
        // fail always throws, so the code after each check can rely on it having passed.
        const auto fail = [&](const std::string &what) {
            throw std::runtime_error(file.string() + ":" + std::to_string(line_no) + ": " + what);
        };
        // The comment goes first, since it could hide the closing semicolon, and then trailing
        // blanks for the same reason. At most one semicolon is removed.
        if (auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        if (!text.empty() && text.back() == ';') text.pop_back();
        std::istringstream words(text);
        std::vector<std::string> t;
        for (std::string w; words >> w;) t.push_back(w);
        if (t.empty()) continue;

        Event e;
        e.line = line_no;
        if (!parse_number(t[0], e.time_ms) || e.time_ms < 0) fail("bad time '" + t[0] + "'");
        size_t i = 1;
        // An inlet is recognised only if a further word follows it. "10 1 0.5" sends 0.5 to inlet
        // 1, while "10 1" sends the number 1 to inlet 0.
        if (t.size() >= 3) {
            if (int32_t k; parse_index(t[1], k)) {
                e.inlet = k;
                i = 2;
            }
        }
        if (i >= t.size()) fail("no event");
        const std::string &head = t[i];
        const size_t rest = t.size() - i - 1;
        double v = 0.0;
        if (parse_number(head, v)) {
            if (rest) fail("a number takes no arguments");
            e.kind = Event::Kind::number;
            e.number = v;
        } else if (head == "int") {
            // Every int32_t is exact as a double, so these comparisons are exact, and 1e3 passes
            // as 1000. The range must be checked before the cast, which is undefined for values
            // that do not fit.
            if (rest != 1 || !parse_number(t[i + 1], v) || v != std::trunc(v) || v < INT32_MIN || v > INT32_MAX)
                fail("int takes one integer");
            e.kind = Event::Kind::integer;
            e.integer = static_cast<int32_t>(v);
        } else if (head == "bang") {
            if (rest) fail("bang takes no arguments");
            e.kind = Event::Kind::bang;
        } else if (head == "sig~") {
            if (rest != 1 || !parse_number(t[i + 1], e.number)) fail("sig~ takes one number");
            e.kind = Event::Kind::sig;
        } else if (head == "line~") {
            if (rest != 3 || !parse_number(t[i + 1], e.from) || !parse_number(t[i + 2], e.to) ||
                !parse_number(t[i + 3], e.ms) || e.ms < 0)
                fail("line~ takes FROM TO MS");
            e.kind = Event::Kind::line;
        } else if (head == "readsf~") {
            if (rest != 1) fail("readsf~ takes one path");
            e.kind = Event::Kind::file;
            e.path = std::filesystem::path(t[i + 1]).is_absolute() ? std::filesystem::path(t[i + 1])
                                                                   : file.parent_path() / t[i + 1];
        } else if (head == "disconnect") {
            if (rest) fail("disconnect takes no arguments");
            e.kind = Event::Kind::disconnect;
        } else {
            // Any other word is taken as a message name, so a misspelt keyword raises no error
            // here.
            e.kind = Event::Kind::message;
            e.name = head;
            e.args.assign(t.begin() + static_cast<std::ptrdiff_t>(i + 1), t.end());
        }
        events.push_back(std::move(e));
    }
    // The stable sort keeps events of equal time in line order, which decides the outcome when one
    // inlet is connected and disconnected at the same moment.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event &a, const Event &b) { return a.time_ms < b.time_ms; });
    return events;
}

}  // namespace pdtest
