// render: plays a host plug-in through the stand-in host from the command
// line and writes its outlets to a sound file.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "runtime.h"
#include "render_play.h"
#include "score.h"
#include "sound_file.h"
#include "sound_out.h"

namespace {

namespace fs = std::filesystem;
using render::InputError;

// The build's plug-in folder: beside this executable when the build tree is
// where it was built, else the folder the build was configured with.
std::vector<fs::path> plugin_dirs() {
    std::vector<fs::path> dirs;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) dirs.push_back((exe.parent_path() / RENDER_PLUGIN_REL).lexically_normal());
    dirs.emplace_back(RENDER_PLUGIN_DIR);
    return dirs;
}

fs::path find_plugin(const std::string &object) {
    if (object.find('/') != std::string::npos || fs::path(object).extension() == ".so") {
        if (!fs::exists(object)) throw InputError(object, "no such plug-in file");
        // A bare "name.so" is a file here, not a name for the loader's search path.
        return fs::absolute(object);
    }
    const std::vector<fs::path> dirs = plugin_dirs();
    for (const fs::path &d : dirs) {
        const fs::path p = d / (object + ".so");
        if (fs::exists(p)) return p;
    }
    throw InputError("render", "no plug-in named '" + object + "' in " + dirs.front().string() +
                                   " (give a path to load another file)");
}

struct Options {
    std::string object;
    std::string output;
    double duration = 0.0;
    bool duration_given = false;
    double rate = 44100.0;
    int64_t vector = 64;
    std::string score;
    std::vector<std::pair<std::string, std::string>> at;
    double gain_db = 0.0;
    bool flush = false;
    bool rate_independent = false;
};

constexpr double kDefaultSeconds = 5.0;
constexpr double kMaxRate = 16777216.0;  // 2^24: every whole rate up to it is exact as a float
constexpr int64_t kMaxVector = 65536;
constexpr double kMaxGainDb = 200.0;
constexpr int64_t kMaxFrames = std::numeric_limits<int32_t>::max();

std::string number_text(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

// The value of an option as typed (the last, as a repeated option takes it).
std::string typed(const CLI::App &app, const char *name) {
    const CLI::results_t &r = app.get_option(name)->results();
    return r.empty() ? std::string() : r.back();
}

// The option library also reads 0x10 as 16 and 0b11 as 3: numbers here are
// decimal (the words nan and inf go on to the range checks).
void check_decimal(const CLI::App &app, const char *name, bool whole) {
    const std::string t = typed(app, name);
    if (t.empty()) return;
    std::string word;
    for (char c : t) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!whole && word.find_first_of("0123456789") == std::string::npos) return;
    const char *allowed = whole ? "+-0123456789" : "+-.eE0123456789";
    if (t.find_first_not_of(allowed) != std::string::npos)
        throw InputError("render", std::string(name) + " " + t + ": not a decimal " + (whole ? "whole number" : "number"));
}

void check_options(const Options &o, const CLI::App &app) {
    for (const char *name : {"-r", "-d", "-g"}) check_decimal(app, name, false);
    check_decimal(app, "-b", true);
    if (!std::isfinite(o.rate) || o.rate <= 0.0 || o.rate != std::floor(o.rate) || o.rate > kMaxRate)
        throw InputError("render", "-r " + typed(app, "-r") + ": the sample rate must be a whole number of Hz from 1 to 16777216");
    if (o.vector < 1 || o.vector > kMaxVector)
        throw InputError("render", "-b " + typed(app, "-b") + ": the vector length must be 1 to 65536");
    if (o.duration_given && (!std::isfinite(o.duration) || o.duration < 0.0))
        throw InputError("render", "-d: the duration must be a finite number of seconds >= 0");
    if (!std::isfinite(o.gain_db) || std::fabs(o.gain_db) > kMaxGainDb)
        throw InputError("render", "-g: the gain must be a finite number of dB from -200 to 200");
    if (o.flush && !render::FlushScope::supported())
        throw InputError("render", "--flush-denormals: not available on this processor");
}

// An error as one line of bounded length: names and values from the command
// line can hold any bytes and be of any length.
std::string one_line(const std::string &text) {
    constexpr std::size_t kMaxLine = 1000;
    std::string out;
    std::size_t i = 0;
    for (; i < text.size() && out.size() < kMaxLine; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (i < text.size()) out += "...";
    return out;
}

// The option library says "Could not convert: --rate = 44.1k"; every other
// error names the option as it is usually typed, then the value.
std::string conversion_error(const std::string &what) {
    static const std::pair<const char *, const char *> short_names[] = {
        {"--duration", "-d"}, {"--rate", "-r"}, {"--vector", "-b"}, {"--gain", "-g"}};
    const std::string prefix = "Could not convert: ";
    const std::size_t eq = what.find(" = ");
    if (what.rfind(prefix, 0) != 0 || eq == std::string::npos) return what;
    std::string name = what.substr(prefix.size(), eq - prefix.size());
    for (const auto &[long_name, short_name] : short_names)
        if (name == long_name) name = short_name;
    const bool whole = name == "-b";
    return name + " " + what.substr(eq + 3) + ": not a " + (whole ? "whole number" : "number");
}

std::string default_output(const Options &o) {
    const std::string stem = o.score.empty() ? fs::path(o.object).stem().string() : fs::path(o.score).stem().string();
    return stem + ".wav";
}

// A render must not overwrite what it reads: the score, or a readsf~ file,
// under any name (a link, another spelling), known by device and inode.
void refuse_input_as_output(const std::string &target, const Options &o, const std::vector<render::Event> &events) {
    struct stat out {};
    if (target == "-" || stat(target.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;
    const auto same = [&](uint64_t dev, uint64_t ino) {
        return dev == static_cast<uint64_t>(out.st_dev) && ino == static_cast<uint64_t>(out.st_ino);
    };
    if (struct stat in {}; !o.score.empty() && stat(o.score.c_str(), &in) == 0 &&
                           same(static_cast<uint64_t>(in.st_dev), static_cast<uint64_t>(in.st_ino)))
        throw InputError(target, "is the score; writing it would destroy it (give another -o)");
    for (const render::Event &e : events) {
        if (!e.sound) continue;
        const auto [dev, ino] = e.sound->identity();
        if (same(dev, ino))
            throw InputError(target, "is the file that " + e.where.str() + " reads; writing it would destroy it (give another -o)");
    }
}

// The command line into `o`; an exit status when it already decides one
// (help, a bad option).
std::optional<int> parse_options(int argc, char **argv, Options &o) {
    CLI::App app{"Plays a host plug-in through the stand-in host and writes every outlet to a sound file."};
    app.add_option("object", o.object, "object name (plinq~) from the build's plug-in folder, or a plug-in path")
        ->required();
    app.add_option("-o,--output", o.output,
                   "output file (default: the score's or object's name + .wav); type by extension; '-' = raw float32 "
                   "to standard output");
    CLI::Option *duration =
        app.add_option("-d,--duration", o.duration, "seconds (default 5, or 1 s past the last event)");
    app.add_option("-r,--rate", o.rate, "sample rate in Hz (default 44100)");
    app.add_option("-b,--vector", o.vector, "vector length in samples (default 64)");
    app.add_option("-s,--score", o.score, "score file");
    app.add_option("--at", o.at, "an event at MS milliseconds, after the score's lines; repeatable")
        ->type_name("MS EVENT");
    app.add_option("-g,--gain", o.gain_db, "gain in dB applied to the output (default 0)");
    app.add_flag("--flush-denormals", o.flush, "flush-to-zero and denormals-are-zero while the object runs");
    app.add_flag("--rate-independent", o.rate_independent,
                 "the object sounds at every rate as it does at 44100 Hz (where it asks the host)");
    // A repeated option takes its last value, so a command can be extended.
    for (CLI::Option *opt : app.get_options())
        if (opt->get_name() != "--at") opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::ConversionError &e) {
        std::fprintf(stderr, "render: %s (see render --help)\n", one_line(conversion_error(e.what())).c_str());
        return 2;
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "render: %s (see render --help)\n", one_line(e.what()).c_str());
        return 2;
    }
    o.duration_given = duration->count() > 0;
    // The option library reads a whole number with a leading 0 as octal
    // (-b 010 as 8): the vector length is read again here, in decimal.
    if (const std::string b = typed(app, "-b"); !b.empty()) {
        check_decimal(app, "-b", true);
        const char *first = b.data() + (b[0] == '+' ? 1 : 0);
        const auto [end, ec] = std::from_chars(first, b.data() + b.size(), o.vector);
        if (ec != std::errc() || end != b.data() + b.size()) o.vector = std::numeric_limits<int64_t>::max();
    }
    check_options(o, app);
    return std::nullopt;
}

// The score's lines, then --at events, sorted stably by time.
std::vector<render::Event> read_events(const Options &o) {
    std::vector<render::Event> events;
    if (!o.score.empty()) events = render::read_score(o.score, render::SoundFile::open);
    for (std::size_t k = 0; k < o.at.size(); ++k) {
        render::Event e;
        const std::string where = "--at " + std::to_string(k + 1);
        if (!render::parse_line(o.at[k].first + " " + o.at[k].second, where, fs::current_path(), e,
                                 render::SoundFile::open))
            throw InputError(where, "an empty event");
        events.push_back(std::move(e));
    }
    render::order_events(events);
    return events;
}

// The player's settings; the duration, when not given, runs 1 s past the last event.
render::Settings settings_of(const Options &o, const std::vector<render::Event> &events) {
    render::Settings s;
    s.rate = o.rate;
    s.vector = static_cast<int32_t>(o.vector);
    s.gain_db = o.gain_db;
    s.flush_denormals = o.flush;
    double seconds = o.duration;
    const render::Event *latest = nullptr;  // the event that sets the default duration
    if (!o.duration_given) {
        seconds = kDefaultSeconds;
        for (const render::Event &e : events) {
            if (e.time_ms / 1000.0 + 1.0 > seconds) {
                seconds = e.time_ms / 1000.0 + 1.0;
                latest = &e;
            }
        }
    }
    const double frames = std::round(seconds * s.rate);
    if (!(frames <= static_cast<double>(kMaxFrames))) {
        if (latest)
            throw InputError(latest->where, "an event at " + number_text(latest->time_ms) +
                                                " ms would make the render " + number_text(seconds) +
                                                " s long, past 2147483647 frames (-d sets the duration)");
        throw InputError("render", "a render of " + number_text(seconds) + " s would exceed 2147483647 frames");
    }
    s.frames = static_cast<int64_t>(frames);
    return s;
}

// The object, loaded and created, with outlets and a "dsp" method.
struct Loaded {
    std::unique_ptr<standin::Plugin> plugin;
    std::unique_ptr<standin::Instance> inst;
};

Loaded load_object(const Options &o, const render::Settings &s) {
    standin::Runtime &host = standin::runtime();
    host.set_echo(true);  // the host's and the object's console lines go to standard error
    host.set_sample_rate(static_cast<float>(s.rate));
    std::string error;
    const fs::path plugin_path = find_plugin(o.object);
    Loaded l;
    l.plugin = standin::Plugin::load(plugin_path, error);
    if (!l.plugin) throw InputError(plugin_path.string(), "cannot load: " + error);
    {
        render::FlushScope audio(s.flush_denormals);
        standin::InstanceOptions options;
        options.rate_independent = o.rate_independent;
        l.inst = l.plugin->create(0.0, options);
    }
    if (!l.inst) throw InputError(plugin_path.string(), "the object was not created");
    if (l.inst->outlets() < 1) throw InputError(plugin_path.string(), "the object has no outlets");
    if (!l.inst->cls().method("dsp"))
        throw InputError(plugin_path.string(), "the object has no \"dsp\" method, so it makes no signal");
    return l;
}

// Each outlet's peak, the non-finite samples, and the gain to full scale.
void report(const render::Outcome &r, const Options &o) {
    double loudest = 0.0;
    for (std::size_t k = 0; k < r.peak.size(); ++k) {
        const double p = r.peak[k];
        loudest = std::max(loudest, p);
        if (p > 0.0)
            std::fprintf(stderr, "render: outlet %zu peak %.6g (%+.2f dBFS)\n", k + 1, p, 20.0 * std::log10(p));
        else
            std::fprintf(stderr, "render: outlet %zu peak 0 (silent)\n", k + 1);
        if (r.non_finite[k])
            std::fprintf(stderr, "render: warning: outlet %zu has %lld non-finite sample(s)\n", k + 1,
                         static_cast<long long>(r.non_finite[k]));
    }
    if (loudest > 1.0) {
        const double gain = std::floor(-200.0 * std::log10(loudest)) / 10.0 + o.gain_db;
        // Never a gain that -g refuses: past its range, what its end does.
        if (gain >= -kMaxGainDb)
            std::fprintf(stderr, "render: the peak exceeds full scale; -g %.1f brings it to 0 dBFS\n", gain);
        else
            std::fprintf(stderr, "render: the peak exceeds full scale; -g -200, the lowest gain, brings it to %+.2f dBFS\n",
                         20.0 * std::log10(loudest) - 200.0 - o.gain_db);
    }
}

int run(int argc, char **argv) {
    Options o;
    if (const std::optional<int> status = parse_options(argc, argv, o)) return *status;
    render::install_signal_cleanup(o.output == "-");
    // Each readsf~ file stays open while the render may reach it: allow as many as the system does.
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    const std::vector<render::Event> events = read_events(o);
    const render::Settings s = settings_of(o, events);
    const Loaded l = load_object(o, s);
    render::check_events(events, *l.inst, s);

    const std::string target = o.output.empty() ? default_output(o) : o.output;
    refuse_input_as_output(target, o, events);
    auto out = render::Output::open(target, l.inst->outlets(), static_cast<int>(s.rate), s.frames);
    const render::Outcome r =
        render::play(*l.inst, events, s, [&](const float *frames_in, int64_t n) { out->write(frames_in, n); });
    out->commit();
    std::fprintf(stderr, "render: wrote %s: %d channel(s), %lld frames at %.0f Hz\n", out->describe().c_str(),
                 l.inst->outlets(), static_cast<long long>(s.frames), s.rate);
    report(r, o);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Started with standard error closed, the first file opened would take its
    // number, and console lines would be written into it (the sound file among
    // them): keep the number taken, by the null device.
    if (fcntl(2, F_GETFD) < 0 && errno == EBADF) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0 && null != 2) {  // a lower number was free too
            dup2(null, 2);
            close(null);
        }
    }
    try {
        return run(argc, argv);
    } catch (const InputError &e) {
        std::fprintf(stderr, "%s\n", one_line(e.what()).c_str());
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "render: out of memory\n");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "render: %s\n", one_line(e.what()).c_str());
    }
    return 2;
}
