// Score lines: Pd message-box flavoured, `TIME [INLET] EVENT [ARGS...]`.
#include "score.h"

#include <sndfile.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

namespace render {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with an optional point and exponent: the shapes a patcher types.
bool decimal_shape(const std::string &t) {
    // Walks the token once and accepts it only if nothing is left over. "5.", ".5" and "-1e-3"
    // pass; "." has no digit and "1e" no exponent digit, so both fail, as do "inf", "nan" and
    // hexadecimal, which other parsers might take.
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == t.size();
}

// Starts like a number: then a malformed one is an error, not a message name.
bool looks_numeric(const std::string &t) {
    // One sign and one point may come before the first digit: "-.5" and "1abc" look numeric, while
    // "-" and ".x" do not and can serve as names or symbols.
    std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i < t.size() && t[i] == '.') ++i;
    return i < t.size() && is_digit(t[i]);
}

bool parse_int32(const std::string &t, int32_t &value) {
    // std::from_chars does not accept a leading plus, so it is stepped over here.
    const char *first = t.data() + (!t.empty() && t[0] == '+' ? 1 : 0);
    const char *last = t.data() + t.size();
    auto [end, ec] = std::from_chars(first, last, value);
    // The whole token must be used up: "64.0" stops at the point and is refused, and a value
    // outside 32 bits sets ec.
    return ec == std::errc() && end == last && first != last;
}

std::vector<std::string> words(const std::string &text) {
    // The first '#' starts a comment even inside a word, so a file name holding one is cut there.
    // Without a '#', find gives npos and substr keeps the whole line.
    std::string s = text.substr(0, text.find('#'));
    // A trailing `;`, as a message box line has it, is allowed.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    // Needs the trimming above: in "10 bang ; # hi" the semicolon is last only once the space
    // before the comment is gone. One semicolon is dropped, no more.
    if (!s.empty() && s.back() == ';') s.pop_back();
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

double number_arg(const std::string &token, const std::string &where, const char *what) {
    double v = 0.0;
    if (!parse_number(token, v)) throw InputError(where, std::string(what) + " '" + token + "' is not a number");
    return v;
}

// A sound file, read whole as float; one copy per path.
std::shared_ptr<const std::vector<float>> read_mono(const std::filesystem::path &path, const std::string &where) {
    // Entries stay until the program ends, and only complete reads are stored, so a failed file is
    // tried again the next time it is named.
    static std::map<std::string, std::shared_ptr<const std::vector<float>>> cache;
    // The key is made absolute and normalised as text: "a/../x.wav" and "x.wav" share an entry,
    // but a symbolic link and its target do not.
    const std::string key = std::filesystem::absolute(path).lexically_normal().string();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) throw InputError(where, "readsf~: cannot read '" + path.string() + "': " + sf_strerror(nullptr));
    if (info.channels != 1) {
        sf_close(f);
        throw InputError(where, "readsf~: '" + path.string() + "' has " + std::to_string(info.channels) +
                                    " channels; a signal inlet takes a mono file");
    }
    auto samples = std::make_shared<std::vector<float>>(static_cast<std::size_t>(std::max<sf_count_t>(info.frames, 0)));
    const sf_count_t got = sf_readf_float(f, samples->data(), info.frames);
    sf_close(f);
    // Fewer frames than the header promised is an error, thrown before the samples can enter the
    // cache.
    if (got != info.frames) throw InputError(where, "readsf~: '" + path.string() + "' is truncated");
    cache[key] = samples;
    return samples;
}

void expect_args(const std::vector<std::string> &rest, std::size_t n, const std::string &where, const char *form) {
    // rest[0] is the event's own name and must be present, or the unsigned subtraction would wrap.
    if (rest.size() - 1 != n)
        throw InputError(where, std::string("'") + rest[0] + "' takes " + std::to_string(n) + " argument" +
                                    (n == 1 ? "" : "s") + " (" + form + "), got " + std::to_string(rest.size() - 1));
}

}  // namespace

bool parse_number(const std::string &token, double &value) {
    if (!decimal_shape(token)) return false;
    // token[0] exists because decimal_shape has already refused an empty token. It also allows
    // just one sign, so no second one can follow the skipped plus.
    const char *first = token.data() + (token[0] == '+' ? 1 : 0);
    const char *last = token.data() + token.size();
    auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // "1e999" has a valid shape but does not fit a double; from_chars reports that in ec and the
    // token is refused.
    return ec == std::errc() && end == last && std::isfinite(value);
}

bool parse_line(const std::string &text, const std::string &where, const std::filesystem::path &base, Event &e) {
    const std::vector<std::string> w = words(text);
    // A blank or comment-only line returns before e is touched; the caller must use e only when
    // the result is true.
    if (w.empty()) return false;
    e = Event{};
    e.where = where;
    if (!parse_number(w[0], e.time_ms) || e.time_ms < 0.0)
        throw InputError(where, "time '" + w[0] + "' is not a finite number of milliseconds >= 0");
    if (w.size() == 1) throw InputError(where, "an event is missing after the time");

    std::vector<std::string> rest(w.begin() + 1, w.end());
    // A leading number followed by more words names the inlet.
    if (rest.size() >= 2 && looks_numeric(rest[0])) {
        // "500 1 0.25" sends 0.25 to inlet 1, whereas "500 1" has a single word after the time and
        // sends the number 1 to the default inlet. "500 1.5 bang" is an error, since 1.5 is no
        // inlet.
        if (!parse_int32(rest[0], e.inlet) || e.inlet < 0)
            throw InputError(where, "inlet '" + rest[0] + "' is not a non-negative integer");
        rest.erase(rest.begin());
    }
    // A reference into rest, so the inlet has to be erased before this point and rest left
    // unchanged after it.
    const std::string &head = rest[0];
    if (looks_numeric(head)) {
        if (!parse_number(head, e.number)) throw InputError(where, "'" + head + "' is not a finite number");
        // Reached by a line such as "500 0 6 7": 0 is taken as the inlet, 6 as the number, and 7
        // is one argument too many.
        if (rest.size() != 1)
            throw InputError(where, "a number takes no arguments, got " + std::to_string(rest.size() - 1));
        // A message box holds 32-bit floats; the object gets that value.
        e.number = static_cast<float>(e.number);
        // Checked again after the narrowing: 1e39 is finite as a double but not as a float.
        if (!std::isfinite(e.number)) throw InputError(where, "'" + head + "' is beyond the 32-bit float range");
        e.kind = Event::Kind::number;
    } else if (head == "int") {
        expect_args(rest, 1, where, "int N");
        if (!parse_int32(rest[1], e.integer)) throw InputError(where, "int '" + rest[1] + "' is not a 32-bit integer");
        e.kind = Event::Kind::integer;
    } else if (head == "bang") {
        expect_args(rest, 0, where, "bang");
        e.kind = Event::Kind::bang;
    } else if (head == "sig~") {
        expect_args(rest, 1, where, "sig~ VALUE");
        e.number = number_arg(rest[1], where, "sig~ value");
        // Here the float conversion is only a range test; e.number keeps the double.
        if (!std::isfinite(static_cast<float>(e.number)))
            throw InputError(where, "sig~ value '" + rest[1] + "' is beyond the 32-bit float range");
        e.kind = Event::Kind::sig;
    } else if (head == "line~") {
        expect_args(rest, 3, where, "line~ FROM TO MS");
        e.number = number_arg(rest[1], where, "line~ start");
        e.to = number_arg(rest[2], where, "line~ end");
        e.line_ms = number_arg(rest[3], where, "line~ time");
        // Zero is allowed and passes on as a line of no duration.
        if (e.line_ms < 0.0) throw InputError(where, "line~ time '" + rest[3] + "' is negative");
        if (!std::isfinite(static_cast<float>(e.number)) || !std::isfinite(static_cast<float>(e.to)))
            throw InputError(where, "line~ ends beyond the 32-bit float range");
        e.kind = Event::Kind::line;
    } else if (head == "readsf~") {
        expect_args(rest, 1, where, "readsf~ PATH");
        std::filesystem::path path = rest[1];
        // Relative paths start from base, which read_score sets to the score's own folder, not the
        // working directory.
        if (path.is_relative()) path = base / path;
        e.samples = read_mono(path, where);
        e.name = rest[1];
        e.kind = Event::Kind::readsf;
    } else if (head == "disconnect") {
        expect_args(rest, 0, where, "disconnect");
        e.kind = Event::Kind::disconnect;
    } else {
        // Any other word is a message name, so a mistyped keyword such as "bnag" is accepted at
        // this stage.
        e.kind = Event::Kind::message;
        e.name = head;
        for (std::size_t k = 1; k < rest.size(); ++k) {
            MessageArg a;
            // Each argument is judged by itself: "3" becomes a number, "foo" a symbol, and "3x" an
            // error rather than a symbol.
            if (looks_numeric(rest[k])) {
                if (!parse_number(rest[k], a.number))
                    throw InputError(where, "'" + rest[k] + "' is not a finite number");
                a.number = static_cast<float>(a.number);
                a.is_number = true;
            } else {
                a.symbol = rest[k];
            }
            e.args.push_back(std::move(a));
        }
    }
    return true;
}

std::vector<Event> read_score(const std::filesystem::path &file) {
    std::error_code ec;
    // Tested first because opening a folder as a stream can succeed on some systems and fail only
    // on reading. The error_code overload keeps a failed test from throwing, and the open below
    // then reports the problem.
    if (std::filesystem::is_directory(file, ec)) throw InputError(file.string(), "is a folder, not a score");
    std::ifstream in(file);
    if (!in) throw InputError(file.string(), "cannot read the score");
    std::vector<Event> events;
    const std::filesystem::path base = file.parent_path();
    std::string text;
    // Blank and comment lines advance the count too, so the number in an error matches the line in
    // the file.
    for (int line = 1; std::getline(in, text); ++line) {
        Event e;
        if (parse_line(text, file.string() + ":" + std::to_string(line), base, e)) events.push_back(std::move(e));
    }
    // getline ends the loop both at the end of the file and on a failed read; bad() tells the
    // second apart, so a partly read score is not returned.
    if (in.bad()) throw InputError(file.string(), "read error");
    return events;
}

void order_events(std::vector<Event> &events) {
    // Stability matters: two events at 10 ms keep the order in which they were listed, which a
    // plain sort could swap.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event &a, const Event &b) { return a.time_ms < b.time_ms; });
}

}  // namespace render
