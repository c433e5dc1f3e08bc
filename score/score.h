// Scores: timed events for one object, read from a text file or from the
// command line, one event a line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sound_in.h"

namespace render {

// A bad score line or option: `where` is "FILE:LINE" or "--at N".
struct InputError : std::runtime_error {
    InputError(const std::string &where, const std::string &what) : std::runtime_error(where + ": " + what) {}
};

// Where an event stands, for messages: "FILE:LINE", or a name alone
// ("--at 2"). The events of one score share its file's name, which a long
// path would otherwise repeat in every one of them.
class Where {
public:
    Where() = default;
    Where(const std::string &name) : name_(std::make_shared<const std::string>(name)) {}  // NOLINT: implicit
    Where(const char *name) : Where(std::string(name)) {}                                 // NOLINT: implicit
    Where(std::shared_ptr<const std::string> file, int line) : name_(std::move(file)), line_(line) {}
    std::string str() const {
        if (!name_) return {};
        return line_ > 0 ? *name_ + ":" + std::to_string(line_) : *name_;
    }
    operator std::string() const { return str(); }  // NOLINT: implicit, as the text it stands for
    bool operator==(const Where &other) const { return str() == other.str(); }
    friend std::string operator+(const Where &w, const std::string &text) { return w.str() + text; }
    friend std::string operator+(const Where &w, const char *text) { return w.str() + text; }
    friend std::string operator+(const std::string &text, const Where &w) { return text + w.str(); }
    friend std::string operator+(const char *text, const Where &w) { return text + w.str(); }

private:
    std::shared_ptr<const std::string> name_;
    int line_ = 0;
};

// An argument of a named message.
struct MessageArg {
    bool is_number = false;
    double number = 0.0;
    std::string symbol;
};

struct Event {
    enum class Kind { number, integer, bang, message, sig, line, readsf, disconnect };
    Kind kind = Kind::bang;
    double time_ms = 0.0;
    Where where;  // for messages about this event
    int32_t inlet = 0;
    double number = 0.0;  // number; sig~ value; line~ start
    int32_t integer = 0;
    std::string name;  // named message
    std::vector<MessageArg> args;
    double to = 0.0;        // line~ end
    double line_ms = 0.0;   // line~ time
    std::shared_ptr<SoundIn> sound;  // readsf~
};

// The longest score line read; a longer one is refused rather than held.
constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
// A message's argument count travels as a 16-bit number.
constexpr std::size_t kMaxMessageArgs = 32767;

// Parses one event line ("TIME EVENT"); `base` is where readsf~ paths start,
// `open` what opens them. Returns false for a blank or comment-only line.
bool parse_line(const std::string &text, const Where &where, const std::filesystem::path &base, Event &out,
                SoundOpener open);

// All events of a score file, in line order.
std::vector<Event> read_score(const std::filesystem::path &file, SoundOpener open);
// The same from a stream; `name` starts each line's "NAME:LINE".
std::vector<Event> read_score(std::istream &in, const std::string &name, const std::filesystem::path &base,
                              SoundOpener open);

// Stable sort by time: events at one time keep their order.
void order_events(std::vector<Event> &events);

// A finite decimal number, the whole token (no hex, inf or nan); false otherwise.
bool parse_number(const std::string &token, double &value);

// A token as error lines show it: quoted, cut short, control bytes and
// broken UTF-8 written as \xNN, so one line stays one short line.
std::string show_token(const std::string &token);

}  // namespace render
