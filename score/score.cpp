// Score lines: Pd message-box flavoured, `TIME [INLET] EVENT [ARGS...]`.
#include "score.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <limits>
#include <new>


namespace render {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with an optional point and exponent: the shapes a patcher types.
bool decimal_shape(const std::string &t) {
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
    std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i < t.size() && t[i] == '.') ++i;
    return i < t.size() && is_digit(t[i]);
}

bool parse_int32(const std::string &t, int32_t &value) {
    const char *first = t.data() + (!t.empty() && t[0] == '+' ? 1 : 0);
    const char *last = t.data() + t.size();
    auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last && first != last;
}

// Words split at white space, up to a `#`. A word in double quotes holds
// white space and `#` as they are (a readsf~ file name such as
// "take 2 #3.wav"); a quote starts such a word only at its first byte.
std::vector<std::string> words(const std::string &text, const Where &where) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::vector<std::string> out;
    bool last_quoted = false;
    for (std::size_t i = 0, n = text.size();;) {
        while (i < n && space(text[i])) ++i;
        if (i == n || text[i] == '#') break;
        if (text[i] == '"') {
            const std::size_t close = text.find('"', i + 1);
            if (close == std::string::npos) throw InputError(where, "a quote is not closed");
            if (close == i + 1) throw InputError(where, "an empty quoted word");
            if (close + 1 < n && !space(text[close + 1]) && text[close + 1] != '#' && text[close + 1] != ';')
                throw InputError(where, "a quoted word runs on past its closing quote");
            out.push_back(text.substr(i + 1, close - i - 1));
            last_quoted = true;
            i = close + 1;
            continue;
        }
        std::size_t j = i;
        while (j < n && !space(text[j]) && text[j] != '#') ++j;
        out.push_back(text.substr(i, j - i));
        last_quoted = false;
        i = j;
    }
    // A trailing `;`, as a message box line has it, is allowed.
    if (!out.empty() && !last_quoted && out.back().back() == ';') {
        out.back().pop_back();
        if (out.back().empty()) out.pop_back();
    }
    return out;
}

// What is wrong with a token that parse_number refused: a decimal number
// too small or too large for a double is no malformed one.
std::string number_fault(const std::string &token, const char *otherwise) {
    if (decimal_shape(token)) {
        if (std::fabs(std::strtod(token.c_str(), nullptr)) < 1.0)
            return show_token(token) + " underflows: it is too small for a double (write 0)";
        return show_token(token) + " is beyond the range of a double";
    }
    return show_token(token) + otherwise;
}

double number_arg(const std::string &token, const Where &where, const char *what) {
    double v = 0.0;
    if (!parse_number(token, v)) throw InputError(where, std::string(what) + " " + number_fault(token, " is not a number"));
    return v;
}

void expect_args(const std::vector<std::string> &rest, std::size_t n, const Where &where, const char *form) {
    if (rest.size() - 1 != n)
        throw InputError(where, show_token(rest[0]) + " takes " + std::to_string(n) + " argument" +
                                    (n == 1 ? "" : "s") + " (" + form + "), got " + std::to_string(rest.size() - 1));
}

}  // namespace

std::string show_token(const std::string &token) {
    constexpr std::size_t kShown = 48;  // characters, enough to recognise a token
    std::string out = "'";
    std::size_t shown = 0, i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(token[k]); };
    while (i < token.size() && shown < kShown) {
        const unsigned char c = byte(i);
        // The length of a well-formed UTF-8 sequence starting here, 0 when there is none.
        std::size_t len = 0;
        if (c >= 0x20 && c < 0x7F) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xF4) {
            const std::size_t need = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            bool ok = i + need <= token.size();
            for (std::size_t k = 1; ok && k < need; ++k) ok = (byte(i + k) & 0xC0) == 0x80;
            if (ok && c == 0xE0) ok = byte(i + 1) >= 0xA0;  // overlong
            if (ok && c == 0xED) ok = byte(i + 1) < 0xA0;  // surrogates
            if (ok && c == 0xF0) ok = byte(i + 1) >= 0x90;  // overlong
            if (ok && c == 0xF4) ok = byte(i + 1) < 0x90;  // past U+10FFFF
            if (ok && c == 0xC2) ok = byte(i + 1) >= 0xA0;  // C1 controls
            len = ok ? need : 0;
        }
        if (len == 0) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            len = 1;
        } else {
            out.append(token, i, len);
        }
        i += len;
        ++shown;
    }
    out += "'";
    if (i < token.size()) out += " (" + std::to_string(token.size()) + " bytes)";
    return out;
}

bool parse_number(const std::string &token, double &value) {
    if (!decimal_shape(token)) return false;
    const char *first = token.data() + (token[0] == '+' ? 1 : 0);
    const char *last = token.data() + token.size();
    auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    return ec == std::errc() && end == last && std::isfinite(value);
}

namespace {

// What an event's words after its head are read with.
struct Line {
    const std::vector<std::string> &rest;  // the head, then its arguments
    const Where &where;
    const std::filesystem::path &base;
    SoundOpener open;
};

// A float as a message box holds it; one beyond the float range is refused.
double float_arg(const Line &l, std::size_t k, const char *what) {
    const double v = number_arg(l.rest[k], l.where, what);
    if (!std::isfinite(static_cast<float>(v)))
        throw InputError(l.where, std::string(what) + " " + show_token(l.rest[k]) + " is beyond the 32-bit float range");
    return v;
}

void read_int(const Line &l, Event &e) {
    if (!parse_int32(l.rest[1], e.integer))
        throw InputError(l.where, "int " + show_token(l.rest[1]) + " is not a 32-bit integer");
}

void read_sig(const Line &l, Event &e) { e.number = float_arg(l, 1, "sig~ value"); }

void read_line(const Line &l, Event &e) {
    e.number = number_arg(l.rest[1], l.where, "line~ start");
    e.to = number_arg(l.rest[2], l.where, "line~ end");
    e.line_ms = number_arg(l.rest[3], l.where, "line~ time");
    if (e.line_ms < 0.0) throw InputError(l.where, "line~ time " + show_token(l.rest[3]) + " is negative");
    if (!std::isfinite(static_cast<float>(e.number)) || !std::isfinite(static_cast<float>(e.to)))
        throw InputError(l.where, "line~ ends beyond the 32-bit float range");
}

void read_readsf(const Line &l, Event &e) {
    std::filesystem::path path = l.rest[1];
    if (path.is_relative()) path = l.base / path;
    if (!l.open) throw InputError(l.where, "readsf~: no sound input here");
    e.sound = l.open(path, l.where);
    e.name = l.rest[1];
}

void read_nothing(const Line &, Event &) {}

// The events named by a word, with their argument counts.
struct KindOfEvent {
    const char *head;
    Event::Kind kind;
    std::size_t args;
    const char *form;
    void (*read)(const Line &, Event &);
};
constexpr KindOfEvent kinds[] = {
    {"int", Event::Kind::integer, 1, "int N", read_int},
    {"bang", Event::Kind::bang, 0, "bang", read_nothing},
    {"sig~", Event::Kind::sig, 1, "sig~ VALUE", read_sig},
    {"line~", Event::Kind::line, 3, "line~ FROM TO MS", read_line},
    {"readsf~", Event::Kind::readsf, 1, "readsf~ PATH", read_readsf},
    {"disconnect", Event::Kind::disconnect, 0, "disconnect", read_nothing},
};

void read_number(const Line &l, Event &e) {
    const std::string &head = l.rest[0];
    if (!parse_number(head, e.number)) throw InputError(l.where, number_fault(head, " is not a finite number"));
    if (l.rest.size() != 1)
        throw InputError(l.where, "a number takes no arguments, got " + std::to_string(l.rest.size() - 1));
    // A message box holds 32-bit floats; the object gets that value.
    e.number = static_cast<float>(e.number);
    if (!std::isfinite(e.number)) throw InputError(l.where, show_token(head) + " is beyond the 32-bit float range");
    e.kind = Event::Kind::number;
}

void read_message(const Line &l, Event &e) {
    e.kind = Event::Kind::message;
    e.name = l.rest[0];
    if (l.rest.size() - 1 > kMaxMessageArgs)
        throw InputError(l.where, "a message takes at most " + std::to_string(kMaxMessageArgs) + " arguments, got " +
                                      std::to_string(l.rest.size() - 1));
    for (std::size_t k = 1; k < l.rest.size(); ++k) {
        MessageArg a;
        if (looks_numeric(l.rest[k])) {
            if (!parse_number(l.rest[k], a.number))
                throw InputError(l.where, number_fault(l.rest[k], " is not a finite number"));
            // As at an inlet: the object gets a 32-bit float, so one beyond that range is refused.
            a.number = static_cast<float>(a.number);
            if (!std::isfinite(a.number))
                throw InputError(l.where, show_token(l.rest[k]) + " is beyond the 32-bit float range");
            a.is_number = true;
        } else {
            a.symbol = l.rest[k];
        }
        e.args.push_back(std::move(a));
    }
}

}  // namespace

bool parse_line(const std::string &text, const Where &where, const std::filesystem::path &base, Event &e,
                SoundOpener open) {
    const std::vector<std::string> w = words(text, where);
    if (w.empty()) return false;
    e = Event{};
    e.where = where;
    if (!parse_number(w[0], e.time_ms) || e.time_ms < 0.0)
        throw InputError(where, "time " + show_token(w[0]) + " is not a finite number of milliseconds >= 0");
    if (w.size() == 1) throw InputError(where, "an event is missing after the time");

    std::vector<std::string> rest(w.begin() + 1, w.end());
    // A leading number followed by more words names the inlet.
    if (rest.size() >= 2 && looks_numeric(rest[0])) {
        if (!parse_int32(rest[0], e.inlet) || e.inlet < 0)
            throw InputError(where, "inlet " + show_token(rest[0]) + " is not a non-negative integer");
        rest.erase(rest.begin());
    }
    const Line line{rest, where, base, open};
    if (looks_numeric(rest[0])) {
        read_number(line, e);
        return true;
    }
    for (const KindOfEvent &k : kinds) {
        if (rest[0] != k.head) continue;
        expect_args(rest, k.args, where, k.form);
        k.read(line, e);
        e.kind = k.kind;
        return true;
    }
    read_message(line, e);
    return true;
}

std::vector<Event> read_score(std::istream &in, const std::string &name, const std::filesystem::path &base,
                              SoundOpener open) {
    std::vector<Event> events;
    std::string text;
    std::streambuf *buf = in.rdbuf();
    const auto shared_name = std::make_shared<const std::string>(name);
    for (int line = 1;; ++line) {
        // Read by hand: a line longer than any score needs is refused before it fills memory.
        text.clear();
        int c = 0;
        while ((c = buf->sbumpc()) != std::char_traits<char>::eof() && c != '\n') {
            if (text.size() == kMaxLineBytes)
                throw InputError(name + ":" + std::to_string(line), "line too long (more than " +
                                                                       std::to_string(kMaxLineBytes) + " bytes)");
            text.push_back(static_cast<char>(c));
        }
        if (c == std::char_traits<char>::eof() && text.empty()) break;
        // A byte-order mark, as some editors save UTF-8, is not part of the first line.
        if (line == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
        const Where where(shared_name, line);
        Event e;
        try {
            if (parse_line(text, where, base, e, open)) events.push_back(std::move(e));
        } catch (const std::bad_alloc &) {
            throw InputError(where, "out of memory");
        }
        if (c == std::char_traits<char>::eof()) break;
    }
    return events;
}

std::vector<Event> read_score(const std::filesystem::path &file, SoundOpener open) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) throw InputError(file.string(), "is a folder, not a score");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(file.string(), "cannot read the score");
    std::vector<Event> events = read_score(in, file.string(), file.parent_path(), open);
    if (in.bad()) throw InputError(file.string(), "read error");
    return events;
}

void order_events(std::vector<Event> &events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const Event &a, const Event &b) { return a.time_ms < b.time_ms; });
}

}  // namespace render
