// Both plug-ins in a real DAW, headless: a session built by Ardour's Lua
// tool, exported as float WAV, against the test host on the same events
// (instantiated on one thread and run on another, with flush-to-zero, after
// the same pre-roll); and a session exported twice, the same both times.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "lv2_fixture.h"

extern char **environ;

namespace lv2test {
namespace {

namespace fs = std::filesystem;

constexpr double rate = 48000.0;
constexpr int64_t frames = 96000;    // two seconds: the session range
constexpr int64_t preroll = 102144;  // what Ardour runs before the range at 1024-sample buffers
constexpr int64_t superclock = 282240000;  // Ardour's time unit per second

constexpr const char *vst3_scanner = "/usr/lib/ardour7/ardour-vst3-scanner";

fs::path tool(const char *name) {
    for (const char *dir : {"/usr/bin", "/usr/local/bin"})
        if (fs::exists(fs::path(dir) / name)) return fs::path(dir) / name;
    return {};
}

// Runs a program in a sandbox HOME with the build's bundles alone on
// LV2_PATH: not the system's folder, where other vendors' plug-ins would be
// scanned too, and not LV2's vocabulary bundles from it, which Ardour does
// without (the sessions save and export the same). The exit status is
// returned but not judged (the tools may crash on exit). A run takes
// seconds; one that stalls (seen under heavy load) is stopped.
// On a CPU with AVX-512F, Ardour 7.3 mixes with routines whose first loop
// reads up to 8 floats past a buffer's end, and its export mixes from a
// 2048-frame ring with them: stray values land on export frames 2048, 4096...
// ARDOUR_FPU_FLAGS=95 leaves those routines out (unless the caller set it).
// VST3_PATH names the sandbox's VST3 folder, when there is one. Ardour's
// configuration and cache folders follow the sandbox too (XDG_* in the
// caller's environment would name the user's own). EXTRA: more variables.
int run_tool(const fs::path &program, const std::vector<std::string> &args, const fs::path &home,
             const fs::path &log, const fs::path &vst3 = {}, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> env_s = {"HOME=" + home.string(), "LV2_PATH=" + bundle_dir(),
                                      "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                      "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                      "XDG_DATA_HOME=" + (home / ".local/share").string()};
    if (!vst3.empty()) env_s.push_back("VST3_PATH=" + vst3.string());
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx512f") && !std::getenv("ARDOUR_FPU_FLAGS")) env_s.emplace_back("ARDOUR_FPU_FLAGS=95");
#endif
    env_s.insert(env_s.end(), extra.begin(), extra.end());
    // The caller's environment, less what the sandbox sets, VST3_PATH and XDG_*.
    auto sandboxed = [&](const char *e) {
        if (std::strncmp(e, "VST3_PATH=", 10) == 0 || std::strncmp(e, "XDG_", 4) == 0) return true;
        for (const std::string &own : env_s)
            if (std::strncmp(e, own.c_str(), own.find('=') + 1) == 0) return true;
        return false;
    };
    for (char **e = environ; *e; ++e)
        if (!sandboxed(*e)) env_s.emplace_back(*e);
    std::vector<std::string> argv_s = {"/usr/bin/timeout", "45", program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv, envp;
    for (auto &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

std::string read_text(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

// The value that the saved session holds for a plug-in port, or NaN.
float saved_port(const std::string &xml, const std::string &symbol) {
    std::smatch m;
    if (!std::regex_search(xml, m, std::regex("<Port symbol=\"" + symbol + "\" value=\"([^\"]+)\"/>")))
        return std::nanf("");
    return std::strtof(m[1].str().c_str(), nullptr);
}

// Fails unless the session was saved with the controls the test host gets.
void expect_saved(const fs::path &xml, const std::map<std::string, float> &controls) {
    const std::string x = read_text(xml);
    for (const auto &[symbol, value] : controls) EXPECT_EQ(saved_port(x, symbol), value) << symbol << " in " << xml;
}

struct Note {
    int tick;  // 1/1920 beat; at 120 bpm and 48 kHz, 12.5 frames
    uint8_t status, data1, data2;
};

// A Standard MIDI File of one track at 1920 ticks per beat and 120 bpm.
std::string smf(const std::vector<Note> &notes) {
    auto vlq = [](uint32_t n) {
        std::string b(1, static_cast<char>(n & 0x7F));
        while (n >>= 7) b.insert(b.begin(), static_cast<char>((n & 0x7F) | 0x80));
        return b;
    };
    std::string track("\x00\xFF\x51\x03\x07\xA1\x20", 7);  // tempo: 500000 us per beat
    int last = 0;
    for (const Note &n : notes) {
        track += vlq(static_cast<uint32_t>(n.tick - last)) + std::string{static_cast<char>(n.status), static_cast<char>(n.data1),
                                                                          static_cast<char>(n.data2)};
        last = n.tick;
    }
    track += vlq(1920) + std::string("\xFF\x2F\x00", 3);
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    return std::string("MThd") + be32(6) + std::string("\x00\x00\x00\x01\x07\x80", 6) + "MTrk" +
           be32(static_cast<uint32_t>(track.size())) + track;
}

// Every sample of an export against the expected stream (interleaved
// stereo): how many differ, and each of them (the first 64 listed) by frame
// and channel.
::testing::AssertionResult every_sample_equal(const std::vector<float> &got, const std::vector<float> &want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "lengths " << got.size() << " and " << want.size();
    constexpr std::size_t kListed = 64;
    std::size_t count = 0;
    std::ostringstream list;
    list.precision(9);
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::memcmp(&got[i], &want[i], sizeof(float)) == 0) continue;
        if (++count <= kListed)
            list << "\n  frame " << i / 2 << (i % 2 ? " right: " : " left: ") << got[i] << " (expected " << want[i] << ")";
    }
    if (count == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " of " << got.size() << " samples differ:" << list.str()
                                         << (count > kListed ? "\n  ..." : "");
}

// Differing samples of `got` against `longer` from frame `offset`, counted
// no further than `bound`.
std::size_t differences_from(const std::vector<float> &got, const std::vector<float> &longer, int64_t offset,
                             std::size_t bound) {
    std::size_t count = 0;
    const float *from = longer.data() + offset * 2;
    for (std::size_t i = 0; i < got.size() && count <= bound; ++i)
        count += std::memcmp(&got[i], &from[i], sizeof(float)) != 0;
    return count;
}

struct Export {
    std::string error;
    std::vector<float> samples;  // interleaved stereo
};

Export read_wav(const fs::path &file) {
    Export e;
    SF_INFO info{};
    SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) {
        e.error = "no export at " + file.string();
        return e;
    }
    if (info.channels != 2 || info.samplerate != static_cast<int>(rate) || info.frames != frames)
        e.error = "an incomplete export: " + std::to_string(info.frames) + " frames";
    e.samples.resize(static_cast<size_t>(info.frames) * 2);
    sf_readf_float(f, e.samples.data(), info.frames);
    sf_close(f);
    return e;
}

class ArdourSandbox : public testing::Test {
protected:
    void SetUp() override {
        lua_ = tool("ardour7-lua");
        export_ = tool("ardour7-export");
        if (lua_.empty() || export_.empty()) GTEST_SKIP() << "Ardour's ardour7-lua and ardour7-export are not installed";
        dir_ = fs::path(ARDOUR_WORK_DIR) / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home" / ".config" / "ardour7");
        // No configuration: Ardour processes on its own count of threads (all
        // cores but one) and moves a route between them from cycle to cycle;
        // each instance keeps its random stream, so that leaves its sound alone.
        log_ = dir_ / "ardour.log";
    }

    // Builds the session `name` in dir_/name with the Lua lines `body`, which
    // see the session as `s` and add the tracks `tracks` (by default one
    // track, `name`); then makes the first two seconds its range.
    fs::path build_session(const std::string &name, const std::string &body, std::vector<std::string> tracks = {}) {
        if (tracks.empty()) tracks = {name};
        const fs::path session = dir_ / name;
        write_text(dir_ / "make.lua", "AudioEngine:set_backend(\"None (Dummy)\", \"\", \"\")\n"
                                      "AudioEngine:set_sample_rate(48000)\n"
                                      "AudioEngine:set_buffer_size(1024)\n"
                                      "local s = create_session(\"" + session.string() + "\", \"" + name + "\", 48000)\n"
                                      "assert(s)\n" + body +
                                      "s:save_state(\"\")\n"
                                      "close_session()\n");
        run_tool(lua_, {(dir_ / "make.lua").string()}, dir_ / "home", log_, vst3_);
        const fs::path xml = session / (name + ".ardour");
        std::string x = read_text(xml);
        EXPECT_NE(x.find("<Locations/>"), std::string::npos) << "no session written; see " << log_;
        x = std::regex_replace(x, std::regex("<Locations/>"),
                               "<Locations>\n    <Location id=\"900004\" name=\"session\" start=\"a0\" end=\"a" +
                                   std::to_string(superclock * frames / static_cast<int64_t>(rate)) +
                                   "\" flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/>\n  </Locations>");
        // Ardour wires a new track to the master bus from a thread of its own,
        // which a loaded machine can leave behind the save: wire it here.
        for (int k = 1; k <= 2; ++k) {
            const std::string in = "Master/audio_in " + std::to_string(k);
            const std::string in_port = "<Port type=\"audio\" name=\"" + in + "\">";
            x = std::regex_replace(x, std::regex("<Port type=\"audio\" name=\"" + in + "\"/>"), in_port + "\n</Port>");
            for (const std::string &track : tracks) {
                const std::string out = track + "/audio_out " + std::to_string(k);
                x = std::regex_replace(x, std::regex("<Port type=\"audio\" name=\"" + out + "\"/>"),
                                       "<Port type=\"audio\" name=\"" + out + "\">\n<Connection other=\"" + in +
                                           "\"/>\n</Port>");
                const std::string from = "<Connection other=\"" + out + "\"/>";
                const std::size_t at = x.find(in_port);
                if (x.find(from) == std::string::npos && at != std::string::npos)
                    x.insert(at + in_port.size(), "\n" + from);
            }
        }
        write_text(xml, x);
        return session;
    }

    // The session's export, tried again when it is missing or cut short.
    Export export_session(const fs::path &session, const std::string &name) {
        const fs::path wav = dir_ / "export.wav";
        Export e;
        for (int attempt = 0; attempt < 2; ++attempt) {
            fs::remove(wav);
            run_tool(export_, {"-b", "float", "-o", wav.string(), session.string(), name}, dir_ / "home", log_, vst3_);
            e = read_wav(wav);
            if (e.error.empty()) break;
        }
        return e;
    }

    // The test host's run of the same plug-in, as Ardour runs it, with each
    // sample passed through a zeroed bus; `extra` frames more than the export.
    static std::vector<float> test_host(const std::string &uri, std::map<std::string, float> controls,
                                        const std::vector<Event> &events, int64_t extra = 0) {
        Options o;
        o.uri = uri;
        o.rate = rate;
        o.frames = frames + extra;
        o.preroll = preroll;
        o.blocks = {1024};
        o.threads = Threads::two;
        o.flush_denormals = true;
        o.controls = std::move(controls);
        Recording r = run(o, events);
        EXPECT_EQ(r.error, "");
        for (float &x : r.samples) x = x + 0.0f;
        return r.samples;
    }

    fs::path lua_, export_, dir_, log_, vst3_;
};

enum class Format { lv2, vst3 };

// A parameter of a plug-in: its LV2 port symbol and index, its VST3 label,
// and the value it is set to.
struct Param {
    const char *symbol;
    int index;
    const char *label;
    float value;
};

std::map<std::string, float> controls_of(const std::vector<Param> &params) {
    std::map<std::string, float> controls;
    for (const Param &p : params) controls[p.symbol] = p.value;
    return controls;
}

// The two tracks a session may have: "rain", an audio track with plinq~
// inserted, and "marimba", a MIDI track played by zurodor~.
enum class Track { rain, marimba };

// Lua lines, a block of their own, that add `track` with its plug-in in
// `format` and set `params` on it. A VST3 plug-in's parameter is set by its
// label, whatever its index. A VST3 plug-in takes a parameter set by the host
// at its next process call, and saves what it holds then; Ardour restores the
// saved state alone: the engine runs a few cycles before the session is
// saved, as it would by hand.
std::string track_lua(Track track, Format format, const std::vector<Param> &params) {
    const bool lv2 = format == Format::lv2;
    std::string lua = "do\n";
    if (!lv2)
        lua += "  local function set_param(p, label, value)\n"
               "    local plug = p:to_insert():plugin(0)\n"
               "    for i = 0, plug:parameter_count() - 1 do\n"
               "      if plug:parameter_label(i) == label then\n"
               "        ARDOUR.LuaAPI.set_processor_param(p, i, value)\n"
               "        return\n"
               "      end\n"
               "    end\n"
               "    error(\"no parameter \" .. label)\n"
               "  end\n";
    const std::string type = lv2 ? "ARDOUR.PluginType.LV2" : "ARDOUR.PluginType.VST3";
    if (track == Track::rain) {
        const std::string id = lv2 ? plinq_uri : "plinq";
        lua += "  local tl = s:new_audio_track(1, 2, nil, 1, \"rain\", ARDOUR.PresentationInfo.max_order, "
               "ARDOUR.TrackMode.Normal, true)\n"
               "  local p = ARDOUR.LuaAPI.new_plugin(s, \"" + id + "\", " + type + ", \"\")\n"
               "  assert(not p:isnil())\n"
               "  tl:front():add_processor_by_index(p, 0, nil, true)\n";
    } else {
        const std::string id = lv2 ? zurodor_uri : "zurodor";
        lua += "  local pi = ARDOUR.LuaAPI.new_plugin_info(\"" + id + "\", " + type + ")\n"
               "  assert(not pi:isnil())\n"
               "  local tl = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType(\"midi\"), 1), "
               "ARDOUR.ChanCount(ARDOUR.DataType(\"audio\"), 2), false, pi, nil, nil, 1, \"marimba\", "
               "ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)\n"
               "  local p = tl:front():nth_plugin(0)\n";
    }
    for (const Param &p : params) {
        char value[32];
        *std::to_chars(value, value + sizeof value - 1, p.value).ptr = '\0';
        lua += lv2 ? "  ARDOUR.LuaAPI.set_processor_param(p, " + std::to_string(p.index) + ", " + value + ")\n"
                   : "  set_param(p, \"" + std::string(p.label) + "\", " + value + ")\n";
    }
    if (!lv2) lua += "  ARDOUR.LuaAPI.usleep(300000)\n";
    return lua + "end\n";
}

const std::vector<Param> melody_params = {{"hardness", 0, "Hardness", 0.6f}, {"position", 1, "Position", 0.4f}};

// The rain's count, frequency and gain. VST3 hosts hand parameters over as
// a position in 0..1, which Ardour holds in single precision: -30 dB arrives
// as -29.999998 dB, and -33 dB, half way, exactly.
std::vector<Param> rain_params(Format format) {
    return {{"count", 0, "Count", 30.0f}, {"frequency", 1, "Frequency", 800.0f},
            {"gain", 5, "Gain", format == Format::lv2 ? -30.0f : -33.0f}};
}

class InArdour : public ArdourSandbox {
protected:
    // The VST3 bundles in a folder of the sandbox, scanned into Ardour's cache
    // (headless, Ardour loads only what its cache holds; an entry counts only
    // when newer than the module by whole seconds, hence the older modules).
    bool scan_vst3() {
        vst3_ = dir_ / "vst3";
        for (const char *name : {"plinq", "zurodor"}) {
            const fs::path bundle = vst3_ / (std::string(name) + ".vst3");
            fs::create_directories(vst3_);
            fs::copy(fs::path(VST3_BUNDLE_DIR) / (std::string(name) + ".vst3"), bundle, fs::copy_options::recursive);
            const fs::path so = bundle / "Contents" / VST3_ARCH / (std::string(name) + ".so");
            if (!fs::exists(so)) return false;
            fs::last_write_time(so, fs::last_write_time(so) - std::chrono::seconds(10));
            run_tool(vst3_scanner, {"-f", bundle.string()}, dir_ / "home", log_, {},
                     {"LD_LIBRARY_PATH=/usr/lib/ardour7"});
        }
        return true;
    }

    void melody(Format format);
    void rain(Format format);
};

// A repeated note of equal velocity, a chord, and a note over the chord.
const std::vector<Note> melody_notes = {
    {0, 0x90, 60, 100},    {960, 0x80, 60, 64},   {1920, 0x90, 60, 100}, {2880, 0x80, 60, 64},
    {3840, 0x90, 64, 80},  {3840, 0x90, 67, 80},  {3840, 0x90, 72, 80},  {4800, 0x90, 74, 90},
    {5760, 0x80, 64, 0},   {5760, 0x80, 67, 0},   {5760, 0x80, 72, 0},   {6720, 0x80, 74, 0}};

std::vector<Event> melody_events() {
    std::vector<Event> events;
    for (const Note &n : melody_notes) events.push_back(midi(n.tick * 25 / 2, {n.status, n.data1, n.data2}));
    return events;
}

// The melody as a region on the MIDI track "marimba" of the session `name`:
// a MIDI file in the session's folder, its source, and the region on the
// track's playlist, all beat-timed from the start.
void add_melody_region(const fs::path &session, const std::string &name) {
    const fs::path midifiles = session / "interchange" / name / "midifiles";
    fs::create_directories(midifiles);
    write_text(midifiles / "melody.mid", smf(melody_notes));
    const fs::path xml = session / (name + ".ardour");
    std::string x = read_text(xml);
    const std::string region_attrs =
        "position=\"b0\" length=\"b7680@b0\" start=\"b0\" type=\"midi\" source-0=\"900001\" master-source-0=\"900001\"";
    x = std::regex_replace(x, std::regex("<Sources/>"),
                           "<Sources>\n    <Source name=\"melody.mid\" type=\"midi\" flags=\"\" id=\"900001\" "
                           "origin=\"\"/>\n  </Sources>");
    x = std::regex_replace(x, std::regex("<Regions/>"),
                           "<Regions>\n    <Region name=\"melody\" whole-file=\"1\" id=\"900002\" " + region_attrs +
                               "/>\n  </Regions>");
    x = std::regex_replace(x, std::regex("(<Playlist id=\"[0-9]+\" name=\"marimba\" type=\"midi\"[^>]*)/>"),
                           "$1>\n      <Region name=\"melody\" id=\"900003\" " + region_attrs + "/>\n    </Playlist>");
    ASSERT_NE(x.find("900003"), std::string::npos) << "no MIDI playlist in the session";
    write_text(xml, x);
}

void InArdour::melody(Format format) {
    const std::string name = "marimba";
    const fs::path session = build_session(name, track_lua(Track::marimba, format, melody_params));
    add_melody_region(session, name);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path xml = session / (name + ".ardour");

    const std::map<std::string, float> controls = controls_of(melody_params);
    if (format == Format::lv2) expect_saved(xml, controls);
    const Export e = export_session(session, name);
    ASSERT_EQ(e.error, "") << "see " << log_;
    ASSERT_GT(peak(e.samples), 0.0) << "a silent export; see " << log_;

    const std::vector<float> expected = test_host(zurodor_uri, controls, melody_events());
    EXPECT_TRUE(every_sample_equal(e.samples, expected));
}

void InArdour::rain(Format format) {
    const std::string name = "rain";
    const std::vector<Param> params = rain_params(format);
    const fs::path session = build_session(name, track_lua(Track::rain, format, params));
    const std::map<std::string, float> controls = controls_of(params);
    if (format == Format::lv2) expect_saved(session / (name + ".ardour"), controls);
    // A loaded machine may let Ardour run before its pre-roll (whole buffers,
    // or seen once in some 25 exports, 1008 frames), and the rain runs on
    // through that: the export must equal the test host's stream, bit for
    // bit, from some frame of the first few buffers.
    const int64_t latest = 8 * 1024;
    const std::vector<float> longer = test_host(plinq_uri, controls, {}, latest);
    const Export e = export_session(session, name);
    ASSERT_EQ(e.error, "") << "see " << log_;
    ASSERT_GT(peak(e.samples), 0.0) << "a silent export; see " << log_;
    const std::size_t bytes = e.samples.size() * sizeof(float);
    int64_t late = -1;
    for (int64_t k = 0; k <= latest && late < 0; ++k)
        if (std::memcmp(e.samples.data(), longer.data() + k * 2, bytes) == 0) late = k;
    if (late > 0) std::printf("Ardour's export started %lld frame(s) late\n", static_cast<long long>(late));
    if (late >= 0) return;
    // No start matches: every difference from the start that comes closest.
    int64_t best = 0;
    std::size_t fewest = differences_from(e.samples, longer, 0, e.samples.size());
    for (int64_t k = 1; k <= latest && fewest > 0; ++k) {
        const std::size_t n = differences_from(e.samples, longer, k, fewest);
        if (n < fewest) fewest = n, best = k;
    }
    const std::vector<float> closest(longer.begin() + best * 2, longer.begin() + best * 2 + frames * 2);
    EXPECT_TRUE(every_sample_equal(e.samples, closest)) << "from the closest start, " << best << " frame(s) late";
}

// A session of two tracks, exported twice: the two exports are the same in
// every sample, and each is the test host's tracks summed. A rain of a seed
// other than 0, and the melody, whose repeated note draws on the voice
// bank's stream. Two tracks, not more: the master bus adds its inputs in an
// order that changes from run to run (with three tracks, single-ulp
// differences between exports), and a sum of two has no order.
TEST_F(InArdour, ASessionOnSeveralThreadsExportsTheSameTwice) {
    const std::string name = "storm";
    // A seed other than 0 (port 6: the controls count past the outputs).
    std::vector<Param> rain_storm = rain_params(Format::lv2);
    rain_storm.push_back({"seed", 6, "Seed", 4321.0f});
    const std::map<std::string, float> rain = controls_of(rain_storm);
    const std::string body =
        track_lua(Track::rain, Format::lv2, rain_storm) + track_lua(Track::marimba, Format::lv2, melody_params);
    const fs::path session = build_session(name, body, {"rain", "marimba"});
    add_melody_region(session, name);
    ASSERT_FALSE(HasFatalFailure());
    expect_saved(session / (name + ".ardour"), rain);

    // The test host's tracks, summed; the rain may start late (see the
    // single rain above), and by how much is found for each export.
    const int64_t latest = 8 * 1024;
    const std::vector<float> drops = test_host(plinq_uri, rain, {}, latest);
    const std::vector<float> marimba = test_host(zurodor_uri, controls_of(melody_params), melody_events());
    auto mix = [&](int64_t late) {
        std::vector<float> m(marimba.size());
        for (std::size_t i = 0; i < m.size(); ++i) m[i] = drops[i + static_cast<std::size_t>(late) * 2] + marimba[i];
        return m;
    };
    auto matches = [&](const Export &e, int64_t late) {
        for (std::size_t i = 0; i < marimba.size(); ++i) {
            const float m = drops[i + static_cast<std::size_t>(late) * 2] + marimba[i];
            if (std::memcmp(&m, &e.samples[i], sizeof m) != 0) return false;
        }
        return true;
    };
    auto lateness = [&](const Export &e) {
        for (int64_t k = 0; k <= latest; ++k)
            if (matches(e, k)) return k;
        return int64_t{-1};
    };

    // Ardour itself may start an export a whole buffer or more early (seen
    // once in some 25 runs, loaded or not), and the rain then plays on from
    // further in its stream: two exports that start apart are told, and one
    // more is taken.
    std::vector<Export> exports;
    std::vector<int64_t> late;
    for (int k = 0; k < 3; ++k) {
        if (k == 2 && !(late[0] != late[1] && late[0] >= 0 && late[1] >= 0)) break;
        if (k == 2)
            std::printf("Ardour's exports started %lld and %lld frame(s) late: a third\n", static_cast<long long>(late[0]),
                        static_cast<long long>(late[1]));
        exports.push_back(export_session(session, name));
        ASSERT_EQ(exports.back().error, "") << "see " << log_;
        ASSERT_GT(peak(exports.back().samples), 0.0) << "a silent export; see " << log_;
        late.push_back(lateness(exports.back()));
    }
    // The two exports that started on the same frame (the first two, unless
    // there is a third).
    const std::size_t b = exports.size() - 1, a = b == 2 && late[2] != late[0] ? 1 : 0;
    EXPECT_TRUE(every_sample_equal(exports[b].samples, exports[a].samples))
        << "export " << b + 1 << " against export " << a + 1 << "; against the test host they start " << late[a]
        << " and " << late[b] << " frame(s) late (-1: at no start)";
    for (std::size_t k = 0; k < exports.size(); ++k) {
        if (late[k] > 0) std::printf("Ardour's export %zu started %lld frame(s) late\n", k + 1, static_cast<long long>(late[k]));
        if (late[k] < 0) {
            EXPECT_TRUE(every_sample_equal(exports[k].samples, mix(0))) << "export " << k + 1 << ", the mix";
        }
    }
}

TEST_F(InArdour, ZurodorPlaysAMelodyFromAMidiRegion) { melody(Format::lv2); }
TEST_F(InArdour, PlinqRainsOnAnAudioTrack) { rain(Format::lv2); }

// The VST3 forms in the same sessions give the LV2 test host's samples too.
// (DPF's VST3 wrapper as Debian ships it fails the first: its hidden MIDI
// parameters, sent back by Ardour, bend every note fully down.)
#ifdef VST3_BUNDLE_DIR
TEST_F(InArdour, Vst3ZurodorPlaysAMelodyFromAMidiRegion) {
    if (!fs::exists(vst3_scanner)) GTEST_SKIP() << "Ardour's VST3 scanner is not installed";
    ASSERT_TRUE(scan_vst3()) << "no VST3 bundles in " << VST3_BUNDLE_DIR;
    melody(Format::vst3);
}
TEST_F(InArdour, Vst3PlinqRainsOnAnAudioTrack) {
    if (!fs::exists(vst3_scanner)) GTEST_SKIP() << "Ardour's VST3 scanner is not installed";
    ASSERT_TRUE(scan_vst3()) << "no VST3 bundles in " << VST3_BUNDLE_DIR;
    rain(Format::vst3);
}
#endif

}  // namespace
}  // namespace lv2test
