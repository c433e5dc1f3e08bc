// render under hostile input: huge renders and lines, huge and aliased
// readsf~ files, signals, odd plug-in and output names, symbolic links,
// byte-order marks and binary garbage in a score.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "golden.h"
#include "run.h"
#include "score.h"
#include "sound_file.h"
#include "sound_out.h"

#if defined(__SANITIZE_ADDRESS__)
#define RENDER_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RENDER_TEST_ASAN 1
#endif
#endif

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- a child render we can signal

struct Child {
    pid_t pid = -1;
    // The child's standard error lands here. It lies beside the working folder, not in it, so a
    // test that lists the folder sees just what render left there.
    fs::path err_file;
};

// `address_space`, `open_files`: limits for the child (0: as inherited).
Child start_render(const std::vector<std::string> &args, const fs::path &cwd, rlim_t address_space = 0,
                   rlim_t open_files = 0) {
    Child c;
    c.err_file = cwd.parent_path() / (cwd.filename().string() + ".err");
    // The strings and the pointers into them are built before fork, so the child has no memory to
    // allocate. argv_s must not change after the pointers are taken.
    std::vector<std::string> argv_s = {RENDER_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    c.pid = fork();
    // The child's branch has to end in execv or _exit; falling through would leave a second copy
    // of the test program running the remaining tests.
    if (c.pid == 0) {
        const int err = open(c.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_WRONLY);
        // The error file is opened before chdir, so a relative path would still mean the parent's
        // folder. _exit skips the exit handlers and stdio buffers copied from the parent, and 99
        // differs from the statuses the tests expect.
        if (err < 0 || null < 0 || dup2(err, 2) < 0 || dup2(null, 1) < 0 || chdir(cwd.c_str()) != 0) _exit(99);
        // Resource limits survive execv, so they bind render itself. Soft and hard are both
        // lowered here, which keeps an ordinary process from raising the limit again.
        if (address_space) {
            const rlimit lim{address_space, address_space};
            setrlimit(RLIMIT_AS, &lim);
        }
        if (open_files) {
            rlimit lim{};
            getrlimit(RLIMIT_NOFILE, &lim);
            // Only the soft limit drops; the hard one stays as inherited, so the program started
            // here may still raise its own soft limit up to it.
            lim.rlim_cur = open_files;
            setrlimit(RLIMIT_NOFILE, &lim);
        }
        execv(argv[0], argv.data());
        _exit(98);
    }
    // The parent returns while the child is still running. The caller passes the result to
    // wait_for, which also reaps the process.
    return c;
}

// Exit status, or 1000 + the signal that ended it.
int wait_for(const Child &c) {
    int status = 0;
    waitpid(c.pid, &status, 0);
    // The offset keeps a death by signal apart from an exit status: a child killed by SIGINT (2)
    // gives 1002, while one that catches it and exits with 128 + 2 gives 130.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// rfind with position 0 can match nowhere but at the start of the name, which makes it a prefix
// test.
bool any_file_starting(const fs::path &dir, const std::string &prefix) {
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
}

// ---------------------------------------------------------------- refusals of hostile scores

struct HostileScore {
    // Serves as the test's name as well as part of its folder's name, so it must be unique and
    // hold just letters, digits and underscores, as GoogleTest requires.
    const char *name;
    std::string object;  // plug-in
    std::string score;
    // Text the error line must contain. Where it starts with "score.txt:1:" or the like, it fixes
    // the reported line number too.
    const char *says;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name on a failure, not
// the score, which can be over 100 KB.
void PrintTo(const HostileScore &c, std::ostream *os) { *os << c.name; }

class RenderRefusesHostileScore : public testing::TestWithParam<HostileScore> {};

// One short, printable line naming the line, exit 2, and no file.
TEST_P(RenderRefusesHostileScore, WithOneShortPrintableLine) {
    const HostileScore &c = GetParam();
    const fs::path dir = rt::fresh_dir(std::string("hostile-") + c.name);
    // Made for each case, though just the readsf_folder score refers to it.
    fs::create_directory(dir / "folder");
    rt::write_text(dir / "score.txt", c.score);
    // Taken after the inputs are in place, so the comparison at the end shows that the refused run
    // neither added nor removed a name, temporaries included.
    const std::vector<std::string> before = rt::listing(dir);
    const rt::Result r = rt::render({c.object, "-s", "score.txt", "-o", "out.wav", "-d", "0.1"}, dir);
    EXPECT_EQ(r.status, 2);
    const std::vector<std::string> lines = r.err_lines();
    // Has to be an ASSERT: the checks below index lines[0].
    ASSERT_EQ(lines.size(), 1u) << r.err.substr(0, 1000);
    EXPECT_EQ(lines[0].rfind("score.txt:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    EXPECT_LT(lines[0].size(), 200u);
    for (unsigned char ch : lines[0]) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << lines[0];
    EXPECT_EQ(rt::listing(dir), before);
}

// args_line(2) gives "0 1 mark 1 1". With 32768 arguments the line is 8 + 65536 bytes and a
// newline, far below the line limit, so it is the argument count that gets refused and not the
// length.
std::string args_line(std::size_t n) {
    std::string s = "0 1 mark";
    for (std::size_t k = 0; k < n; ++k) s += " 1";
    return s + "\n";
}

const HostileScore kHostileScores[] = {
    {"message_arg_beyond_float", "zurodor~", "0 noteon 1e39\n", "score.txt:1: '1e39' is beyond the 32-bit float range"},
    {"message_arg_below_float", "zurodor~", "0 noteoff 2 -3.5e38\n", "score.txt:1: '-3.5e38' is beyond the 32-bit"},
    {"message_too_many_args", PROBE_PLUGIN, args_line(32768), "score.txt:1: a message takes at most 32767 arguments"},
    {"line_too_long", "plinq~", "0 bang\n0 1 " + std::string(render::kMaxLineBytes, '1') + "\n",
     "score.txt:2: line too long"},
    {"long_token_cut_short", "plinq~", std::string(100000, ';') + "\n", "(99999 bytes)"},
    {"binary_token_printable", "plinq~", std::string("0 \x01\xff\xfe\x7f\x1b[2J\n", 11), "'\\x01\\xff\\xfe\\x7f\\x1b[2J'"},
    {"broken_utf8_message", "plinq~", "0 caf\xc3 1\n", "no message 'caf\\xc3'"},
    {"readsf_folder", "plinq~", "0 1 readsf~ folder\n", "score.txt:1: readsf~: 'folder' is a folder"},
    {"quote_not_closed", "plinq~", "0 1 readsf~ \"my file.wav\n", "score.txt:1: a quote is not closed"},
    {"quote_empty", "plinq~", "0 1 readsf~ \"\"\n", "score.txt:1: an empty quoted word"},
    {"quote_runs_on", "plinq~", "0 1 readsf~ \"my\"file.wav\n", "score.txt:1: a quoted word runs on"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RenderRefusesHostileScore, testing::ValuesIn(kHostileScores),
                         [](const testing::TestParamInfo<HostileScore> &i) { return std::string(i.param.name); });

// Names and values from the command line, of any length and bytes, come back
// on one line of bounded length.
TEST(RenderHostile, CommandLineGarbageGivesOneShortLine) {
    const fs::path dir = rt::fresh_dir("garbage");
    // 100000 bytes stay below the 128 KiB that Linux allows for a single program argument, so the
    // string can reach render at all.
    const std::string huge(100000, 'x');
    // In turn: a rate that is no number, a plug-in name with a newline and a terminal escape, an
    // overlong plug-in name, an output in a folder that does not exist, and a message with a
    // control byte. A newline echoed raw would split the report into two lines.
    const std::vector<std::vector<std::string>> cases = {
        {"plinq~", "-r", huge},
        {"pl\ninq~\x1b[2J"},
        {huge + "~"},
        {"plinq~", "-o", "no\nsuch/x.wav", "-d", "0.01"},
        {"plinq~", "--at", "0", "fr\x01ob"},
    };
    for (const std::vector<std::string> &args : cases) {
        const rt::Result r = rt::render(args, dir);
        EXPECT_EQ(r.status, 2);
        const std::vector<std::string> lines = r.err_lines();
        ASSERT_EQ(lines.size(), 1u) << r.err.substr(0, 300);
        EXPECT_LT(r.err.size(), 1200u);
        // Looser than the check for scores: bytes from 0x80 up may pass, control bytes and DEL may
        // not. The unsigned type matters, since such bytes would be negative as signed char and
        // fail the comparison.
        for (unsigned char c : lines[0]) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << lines[0];
    }
    // The cases share one folder that is not emptied between them, so this single check covers
    // them all.
    EXPECT_TRUE(rt::listing(dir).empty());
}

TEST(RenderHostile, ValidUtf8InATokenIsShownAsIs) {
    const fs::path dir = rt::fresh_dir("utf8");
    // The é is the complete sequence C3 A9, the counterpart of the broken_utf8_message case, where
    // a lone C3 has to appear as \xc3.
    rt::write_text(dir / "s.txt", "0 café\n");
    const rt::Result r = rt::render({"plinq~", "-s", "s.txt", "-o", "o.wav"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("has no message 'café'"), std::string::npos) << r.err;
}

// The longest line and the most arguments still play; one more is refused (above).
TEST(RenderHostile, LimitsThemselvesAreAccepted) {
    const fs::path dir = rt::fresh_dir("limits");
    std::string longest = "0 1 2";
    // Padding with spaces brings the line to exactly kMaxLineBytes while it remains a plain
    // message. The newline is added afterwards, so the limit must not count it.
    longest.resize(render::kMaxLineBytes, ' ');
    rt::write_text(dir / "s.txt", longest + "\n" + args_line(32767));
    const rt::Result r = rt::render({PROBE_PLUGIN, "-s", "s.txt", "-o", "o.wav", "-d", "0.01"}, dir);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
    const rt::Sound s = rt::read_sound(dir / "o.wav");
    // Samples are interleaved in two channels, so index 1 is the second channel of frame 0. A
    // count squeezed into 16 signed bits would still hold 32767 but not 32768, which is why the
    // refusal starts there.
    EXPECT_EQ(s.samples[1], 32767.0f);  // the count arrived whole, not wrapped
}

// A stream without line ends is refused at the limit, not held whole.
TEST(RenderHostile, EndlessLineIsRefusedAtTheLimit) {
    const fs::path dir = rt::fresh_dir("zero");
    const rt::Result r = rt::render({"plinq~", "-s", "/dev/zero", "-o", "o.wav"}, dir);
    EXPECT_EQ(r.status, 2);
    // The device yields zero bytes without end and no newline, so reading has to stop by itself.
    // The limit is spelled out in this text, which must follow any change to it.
    EXPECT_EQ(r.err, "/dev/zero:1: line too long (more than 1048576 bytes)\n");
    EXPECT_TRUE(rt::listing(dir).empty());
}

TEST(RenderHostile, ByteOrderMarkStartingAScoreIsSkipped) {
    const fs::path dir = rt::fresh_dir("bom");
    // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the
    // "0" after \xBF would become part of the escape.
    rt::write_text(dir / "bom.txt", "\xEF\xBB\xBF" "0 1 800\n");
    rt::write_text(dir / "plain.txt", "0 1 800\n");
    for (const char *s : {"bom", "plain"}) {
        // No -o is given, so the output takes its name from the score: bom.txt gives bom.wav,
        // plain.txt gives plain.wav, and the two can be compared.
        const rt::Result r = rt::render({"plinq~", "-s", std::string(s) + ".txt", "-d", "0.2"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_TRUE(rt::read_bytes(dir / "bom.wav") == rt::read_bytes(dir / "plain.wav"));
}

// Under a small address space the reader's failure to allocate names its line.
TEST(RenderHostile, AllocationFailureNamesTheLine) {
#ifdef RENDER_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#else
    const fs::path dir = rt::fresh_dir("alloc");
    std::string score;
    const std::string line = args_line(32767);
    for (int k = 0; k < 400; ++k) score += line;  // 400 x 32767 arguments: far beyond the limit
    rt::write_text(dir / "s.txt", score);
    // The limit is 256 MiB. The score text itself is about 400 x 65543 bytes, some 26 MB, so it is
    // the 13 million parsed arguments that use the space up.
    const Child c = start_render({PROBE_PLUGIN, "-s", "s.txt", "-o", "o.wav"}, dir, rlim_t{256} << 20);
    EXPECT_EQ(wait_for(c), 2);
    const std::string err = rt::read_bytes(c.err_file);
    // The line number is left open, because the line at which memory runs out depends on the
    // machine and the allocator.
    EXPECT_NE(err.find("s.txt:"), std::string::npos) << err;
    EXPECT_NE(err.find(": out of memory"), std::string::npos) << err;
    EXPECT_TRUE(rt::listing(dir) == std::vector<std::string>{"s.txt"});
#endif
}

// The events of a score share its name: 300 000 lines named by a path of
// 2.8 kB take what the events take, not a copy of the path each (840 MB).
TEST(RenderHostile, ALongScorePathIsKeptOnce) {
#ifdef RENDER_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#else
    fs::path deep = rt::fresh_dir("deep");
    for (int k = 0; k < 11; ++k) deep /= std::string(250, 'd');
    fs::create_directories(deep);
    std::string score;
    for (int k = 0; k < 300000; ++k) score += "0 1 800\n";
    rt::write_text(deep / "s.txt", score);
    const Child c = start_render({"plinq~", "-s", (deep / "s.txt").string(), "-o", "o.wav", "-d", "0.01"},
                                 rt::fresh_dir("deep-out"), rlim_t{512} << 20);
    EXPECT_EQ(wait_for(c), 0) << rt::read_bytes(c.err_file);
#endif
}

// ---------------------------------------------------------------- readsf~ files

void write_ramp(const fs::path &file, int64_t frames) {
    std::vector<float> ramp(static_cast<std::size_t>(frames));
    // Frame i holds i + 1, so every sample tells its own position and 0 can only mean silence.
    // Floats hold whole numbers exactly up to 16777216, far above the lengths used here.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1);
    rt::write_mono(file, ramp, 44100);
}

// A file longer than a read chunk, on both inlets at different times, one of
// them through a symbolic link: every frame where it belongs.
TEST(RenderHostile, ReadsfStreamsLongFilesOnTwoInletsAtOnce) {
    const fs::path dir = rt::fresh_dir("stream");
    write_ramp(dir / "ramp.wav", 40000);
    fs::create_symlink("ramp.wav", dir / "link.wav");
    rt::write_text(dir / "s.txt", "0 0 readsf~ ramp.wav\n500 1 readsf~ link.wav\n");
    // A block of 37 frames does not divide the file: 40000 is 1081 x 37 + 3, so the sound ends
    // inside a block and the rest of that block must be zeros.
    const rt::Result r = rt::render({PROBE_PLUGIN, "-s", "s.txt", "-o", "o.wav", "-d", "1.5", "-b", "37"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const rt::Sound s = rt::read_sound(dir / "o.wav");
    // A message takes effect at the start of the block that holds its time. 500 ms is frame 22050,
    // which lies in block 595, so the second reading begins at 595 x 37 = 22015, while the first
    // still has almost 18000 frames to go.
    const int64_t second_start = static_cast<int64_t>(500.0 * 44100 / (1000.0 * 37)) * 37;
    std::vector<float> expected(static_cast<std::size_t>(s.frames) * 2, 0.0f);
    for (int64_t i = 0; i < s.frames; ++i) {
        expected[static_cast<std::size_t>(2 * i)] = i < 40000 ? static_cast<float>(i + 1) : 0.0f;
        const int64_t j = i - second_start;
        expected[static_cast<std::size_t>(2 * i + 1)] = j >= 0 && j < 40000 ? static_cast<float>(j + 1) : 0.0f;
    }
    EXPECT_TRUE(golden::same_bits(expected, s.samples));
}

// The same for types whose decoders cannot seek to a frame exactly (lossy
// ones) or cannot seek at all: each inlet gets the frames that one reading
// from the start decodes, wherever the other inlet's reading stands.
TEST(RenderHostile, ReadsfOfAnyTypeOnTwoInletsGivesEachTheWholeFile) {
    const fs::path dir = rt::fresh_dir("stream-types");
    const struct {
        const char *name;
        int format;
    } types[] = {{"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                 {"layer3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
                 {"gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610},
                 {"dwvw.aiff", SF_FORMAT_AIFF | SF_FORMAT_DWVW_16},
                 {"pcm.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16}};
    constexpr int64_t kFrames = 60000;  // several read chunks
    std::vector<float> tone(kFrames);
    // The level rises and falls slowly under a faster tone, so frames taken from the wrong place
    // differ from the right ones. The peak stays within 0.5, clear of clipping in the integer and
    // lossy types.
    for (int64_t i = 0; i < kFrames; ++i)
        tone[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(i)) *
                                                                std::sin(0.0007 * static_cast<double>(i)));
    int played = 0;
    for (const auto &t : types) {
        SCOPED_TRACE(t.name);
        SF_INFO info{};
        info.channels = 1;
        info.samplerate = 44100;
        info.format = t.format;
        if (!sf_format_check(&info)) continue;  // a type this build of the library does not write
        SNDFILE *f = sf_open((dir / t.name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_writef_float(f, tone.data(), kFrames);
        sf_close(f);
        // One reading, start to end, as the reference.
        SF_INFO in_info{};
        // in_info starts zeroed, as sf_open asks for when reading; the call fills it in from the
        // file.
        f = sf_open((dir / t.name).c_str(), SFM_READ, &in_info);
        ASSERT_NE(f, nullptr);
        std::vector<float> decoded;
        std::vector<float> buf(4096);
        // sf_readf_float returns frames, which equal samples in a mono file, and 0 at the end. The
        // last, shorter read adds just its n values.
        for (sf_count_t n; (n = sf_readf_float(f, buf.data(), 4096)) > 0;) decoded.insert(decoded.end(), buf.begin(), buf.begin() + n);
        sf_close(f);
        // A codec may pad or trim, so the decoded length stands in for kFrames from here on. Over
        // 40000 frames guarantees that the second reading, from frame 30858, overlaps the first.
        ASSERT_GT(decoded.size(), 40000u);

        const std::string score = std::string("0 0 readsf~ ") + t.name + "\n700 1 readsf~ " + t.name + "\n";
        rt::write_text(dir / "s.txt", score);
        const rt::Result r = rt::render({PROBE_PLUGIN, "-s", "s.txt", "-o", "o.wav", "-d", "2.5", "-b", "37"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const rt::Sound s = rt::read_sound(dir / "o.wav");
        // 700 ms is frame 30870, in block 834 of 37 frames, hence 834 x 37 = 30858. Even with
        // 60000 frames after that, the reading ends at 90858, within the 110250 frames of the
        // render.
        const int64_t second_start = static_cast<int64_t>(700.0 * 44100 / (1000.0 * 37)) * 37;
        // Zero on both sides of the file: a negative j is the time before the second reading
        // starts, and a large j the silence after its end.
        const auto frame = [&](int64_t j) {
            return j >= 0 && j < static_cast<int64_t>(decoded.size()) ? decoded[static_cast<std::size_t>(j)] : 0.0f;
        };
        std::vector<float> expected(static_cast<std::size_t>(s.frames) * 2);
        for (int64_t i = 0; i < s.frames; ++i) {
            expected[static_cast<std::size_t>(2 * i)] = frame(i);
            expected[static_cast<std::size_t>(2 * i + 1)] = frame(i - second_start);
        }
        EXPECT_TRUE(golden::same_bits(expected, s.samples));
        ++played;
    }
    // Types the library cannot write are skipped above; without this check, a build that skipped
    // them all would pass while testing nothing.
    EXPECT_GE(played, 2);
}

// Files whose writer could not go back to fill in their length: a WAV
// through a pipe, with the length a streaming writer guesses, and a FLAC whose
// header holds none. Their frames end where the data ends, as in a file of
// the same bytes whose header is right.
TEST(RenderHostile, ReadsfOfAStreamEndsWhereItsFramesEnd) {
    const fs::path dir = rt::fresh_dir("stream-pipe");
    std::vector<float> ramp(1000);
    // The values stay at or below 99/128, because the 16-bit FLAC made from them below cannot hold
    // 1.0 or more.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 100) / 128.0f;
    rt::write_mono(dir / "ramp.wav", ramp, 44100);
    std::string wav = rt::read_bytes(dir / "ramp.wav");
    const std::size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    const uint32_t guessed = 0x7FFFF000u;  // what a streaming writer puts there
    // Bytes 4 to 7 hold the RIFF size, and the 4 bytes after the "data" tag hold that chunk's
    // size. WAV stores them little-endian, so copying the native integer relies on a little-endian
    // machine.
    std::memcpy(&wav[4], &guessed, 4);
    std::memcpy(&wav[data + 4], &guessed, 4);
    rt::write_text(dir / "streamed.wav", wav);
    {
        SF_INFO info{};
        info.channels = 1;
        info.samplerate = 44100;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE *f = sf_open((dir / "ramp.flac").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        sf_writef_float(f, ramp.data(), static_cast<sf_count_t>(ramp.size()));
        sf_close(f);
    }
    std::string flac = rt::read_bytes(dir / "ramp.flac");
    // The 4-byte tag and a 4-byte block header come first, so STREAMINFO starts at byte 8; that is
    // the 8 in the indexes below.
    ASSERT_EQ(flac.compare(0, 4, "fLaC"), 0);
    // STREAMINFO's 36-bit sample count, from bit 4 of its byte 13: 0 is "not known".
    flac[8 + 13] = static_cast<char>(flac[8 + 13] & 0xF0);
    // The remaining 32 of the 36 bits. The mask 0xF0 above kept the upper half of byte 13, which
    // belongs to the sample size and must survive.
    for (int k = 14; k < 18; ++k) flac[static_cast<std::size_t>(8 + k)] = 0;
    rt::write_text(dir / "unknown.flac", flac);

    for (const char *input : {"streamed.wav", "cat streamed.wav |", "unknown.flac"}) {
        SCOPED_TRACE(input);
        // Without this, a render that wrote nothing could be judged by the previous input's
        // output.
        fs::remove(dir / "o.wav");
        const bool piped = std::string(input).find('|') != std::string::npos;
        // The piped case becomes: cat streamed.wav | render with the message "0 readsf~
        // /dev/stdin", so render reads from a real pipe that cannot seek. The other inputs are
        // named in the message directly.
        const std::string command = "cd '" + dir.string() + "' && " + (piped ? input : "") + " '" + RENDER_EXE +
                                    "' '" + PROBE_PLUGIN + "' --at 0 '0 readsf~ " + (piped ? "/dev/stdin" : input) +
                                    "' -d 0.05 -o o.wav 2>err.txt";
        ASSERT_EQ(std::system(command.c_str()), 0) << rt::read_bytes(dir / "err.txt");
        const rt::Sound s = rt::read_sound(dir / "o.wav");
        // The file's own frames, as its right-length twin decodes them.
        const std::vector<float> frames =
            std::string(input) == "unknown.flac" ? rt::read_sound(dir / "ramp.flac").samples : ramp;
        ASSERT_EQ(frames.size(), ramp.size());
        // 0.05 s is 2205 frames against 1000 in the file, so the tail checks that no frame is made
        // up from the false length. The second channel stays zero, since just inlet 0 is played.
        std::vector<float> expected(static_cast<std::size_t>(s.frames) * 2, 0.0f);
        for (std::size_t i = 0; i < frames.size(); ++i) expected[2 * i] = frames[i];
        EXPECT_TRUE(golden::same_bits(expected, s.samples));
    }
}

// A pipe gives its frames once: named a second time (on another inlet, or
// the same) it is refused at that line, through any name.
TEST(RenderHostile, AStreamNamedTwiceIsRefusedAtTheSecondLine) {
    const fs::path dir = rt::fresh_dir("stream-twice");
    write_ramp(dir / "ramp.wav", 100);
    const std::string wav = rt::read_bytes(dir / "ramp.wav");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink("fifo", dir / "link");
    for (const char *second : {"1 readsf~ fifo", "0 readsf~ link"}) {
        SCOPED_TRACE(second);
        rt::write_text(dir / "s.txt", std::string("0 0 readsf~ fifo\n10 ") + second + "\n");
        // The whole file fits the pipe's buffer: written before render can reach line 2.
        std::thread writer([&] {
            const int fd = open((dir / "fifo").c_str(), O_WRONLY);
            if (fd < 0) return;
            EXPECT_EQ(write(fd, wav.data(), wav.size()), static_cast<ssize_t>(wav.size()));
            close(fd);
        });
        const rt::Result r = rt::render({PROBE_PLUGIN, "-s", "s.txt", "-o", "o.wav", "-d", "0.1"}, dir);
        writer.join();
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("s.txt:2: readsf~: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("is a stream, which gives its frames once, and s.txt:1 reads it already"),
                  std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "o.wav"));
    }
    const std::string command = "cd '" + dir.string() + "' && cat ramp.wav | '" + RENDER_EXE + "' '" + PROBE_PLUGIN +
                                "' --at 0 '0 readsf~ /dev/stdin' --at 0 '1 readsf~ /dev/stdin' -o o.wav 2>err.txt";
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_NE(rt::read_bytes(dir / "err.txt").find("--at 2: readsf~: '/dev/stdin' is a stream"), std::string::npos)
        << rt::read_bytes(dir / "err.txt");
}

// A file name with white space or `#` in double quotes; the line's `;`
// and comment after it as on any line.
TEST(RenderHostile, ReadsfNamesInQuotesHoldSpacesAndHashes) {
    const fs::path dir = rt::fresh_dir("quoted");
    write_ramp(dir / "take 2 #3.wav", 50);
    rt::write_text(dir / "s.txt", "0 0 readsf~ \"take 2 #3.wav\"; # the second take\n");
    const rt::Result r = rt::render({PROBE_PLUGIN, "-s", "s.txt", "-o", "o.wav", "-d", "0.01"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const rt::Sound s = rt::read_sound(dir / "o.wav");
    EXPECT_EQ(s.samples[0], 1.0f);
    EXPECT_EQ(s.samples[2 * 49], 50.0f);
    EXPECT_EQ(s.samples[2 * 50], 0.0f);
}

// One file started again and again on one inlet while the other plays it
// through: more readings than stay open, each still in step.
TEST(RenderHostile, ReadsfStartedAgainAndAgainStaysInStep) {
    const fs::path dir = rt::fresh_dir("again");
    write_ramp(dir / "ramp.wav", 60000);
    std::string score = "0 0 readsf~ ramp.wav\n";
    // Starts come every 20 ms up to 580 ms, each while the previous reading is far from its end,
    // so each one cuts the last short.
    for (int k = 0; k < 30; ++k) score += std::to_string(20 * k) + " 1 readsf~ ramp.wav\n";
    rt::write_text(dir / "s.txt", score);
    const rt::Result r = rt::render({PROBE_PLUGIN, "-s", "s.txt", "-o", "o.wav", "-d", "1.5"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const rt::Sound s = rt::read_sound(dir / "o.wav");
    std::vector<float> expected(static_cast<std::size_t>(s.frames) * 2);
    for (int64_t i = 0; i < s.frames; ++i) {
        expected[static_cast<std::size_t>(2 * i)] = i < 60000 ? static_cast<float>(i + 1) : 0.0f;
        // From the latest start at or before frame i.
        int64_t begun = 0;
        for (int k = 0; k < 30; ++k) {
            // No -b is passed, so this relies on a default block of 64 frames. For k = 1, 20 ms is
            // frame 882, in block 13, so the restart falls on 13 x 64 = 832. Starts rise with k,
            // so the last one not after i wins.
            const int64_t at = static_cast<int64_t>(20.0 * k * 44100 / (1000.0 * 64)) * 64;
            if (at <= i) begun = at;
        }
        const int64_t j = i - begun;
        expected[static_cast<std::size_t>(2 * i + 1)] = j < 60000 ? static_cast<float>(j + 1) : 0.0f;
    }
    EXPECT_TRUE(golden::same_bits(expected, s.samples));
}

// Files stay open while the render may reach them: more of them than a
// low soft limit on open files still play.
TEST(RenderHostile, ManyReadsfFilesOpenAtOnce) {
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // 600 files have to be open at once, so a hard limit below 1000 might leave too little room
    // however the soft limit is raised.
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 1000) GTEST_SKIP() << "the hard limit on open files is low";
    const fs::path dir = rt::fresh_dir("many");
    std::string score;
    for (int k = 0; k < 600; ++k) {
        const std::string name = std::to_string(k) + ".wav";  // digits first: g++ 12 -O3 -Wrestrict
        write_ramp(dir / name, 1);
        // All 600 start at time 0 on the same inlet, each replacing the one before. Every file is
        // a single frame of 1.0, so the first frame of the second channel must be 1.0.
        score += "0 1 readsf~ " + name + "\n";
    }
    rt::write_text(dir / "s.txt", score);
    // 0 leaves the address space alone; 256 is the soft limit on open files, less than half of
    // what the score names.
    const Child c = start_render({PROBE_PLUGIN, "-s", "s.txt", "-o", "o.wav", "-d", "0.01"}, dir, 0, 256);
    EXPECT_EQ(wait_for(c), 0) << rt::read_bytes(c.err_file);
    EXPECT_EQ(rt::read_sound(dir / "o.wav").samples[1], 1.0f);
}

TEST(RenderHostile, OneFileUnderTwoNamesIsOneReading) {
    const fs::path dir = rt::fresh_dir("identity");
    write_ramp(dir / "a.wav", 10);
    write_ramp(dir / "b.wav", 10);
    fs::create_symlink(dir / "a.wav", dir / "link.wav");
    fs::create_directory(dir / "sub");
    const auto a = render::SoundFile::open(dir / "a.wav", "t:1");
    EXPECT_EQ(render::SoundFile::open(dir / "link.wav", "t:2"), a);
    EXPECT_EQ(render::SoundFile::open(dir / "sub" / ".." / "a.wav", "t:3"), a);
    EXPECT_NE(render::SoundFile::open(dir / "b.wav", "t:4"), a);
    float frames[12];
    a->read(8, frames, 4);  // past the end: zeros
    EXPECT_EQ(frames[0], 9.0f);
    EXPECT_EQ(frames[1], 10.0f);
    EXPECT_EQ(frames[2], 0.0f);
    EXPECT_EQ(frames[3], 0.0f);
}

// ---------------------------------------------------------------- sizes past 4 GiB

struct Sized {
    const char *target;
    int channels;
    int64_t frames;
    const char *type;  // what is written, or null when refused
};

void PrintTo(const Sized &c, std::ostream *os) { *os << c.target << " " << c.channels << "ch " << c.frames; }

class RenderOutputSize : public testing::TestWithParam<Sized> {};

// 2^32 - 4096 bytes of header room: 536870399 stereo float frames fit a WAV.
TEST_P(RenderOutputSize, PicksAFormatThatHoldsTheRender) {
    const Sized &c = GetParam();
    if (c.type) {
        EXPECT_EQ(render::format_name_for(c.target, c.channels, 44100, c.frames), c.type);
    } else {
        // A null type means that format_name_for must throw InputError. Returning normally reaches
        // ADD_FAILURE, and an exception of another type fails the test too.
        try {
            render::format_name_for(c.target, c.channels, 44100, c.frames);
            ADD_FAILURE() << "accepted";
        } catch (const render::InputError &e) {
            EXPECT_NE(std::string(e.what()).find("holds at most 4 GiB"), std::string::npos) << e.what();
        }
    }
}

// A stereo float frame takes 8 bytes: 536870399 of them make 4294963192, just under 2^32 - 4096 =
// 4294963200, while one more reaches that figure exactly and is already too much. WAV then turns
// into RF64, but AIFF and AU have no such larger form and are refused.
INSTANTIATE_TEST_SUITE_P(Cases, RenderOutputSize,
                         testing::Values(Sized{"x.wav", 2, 536870399, "32-bit float WAV (Microsoft)"},
                                         Sized{"x.wav", 2, 536870400, "32-bit float RF64 (RIFF 64)"},
                                         Sized{"x.wav", 1, 1073740799, "32-bit float WAV (Microsoft)"},
                                         Sized{"x.wav", 1, 2147483647, "32-bit float RF64 (RIFF 64)"},
                                         Sized{"x.aiff", 2, 536870399, "32-bit float AIFF (Apple/SGI)"},
                                         Sized{"x.aiff", 2, 536870400, nullptr},
                                         Sized{"x.au", 6, 2147483647, nullptr},
                                         Sized{"x.w64", 6, 2147483647, "32-bit float W64 (SoundFoundry WAVE 64)"},
                                         Sized{"x.caf", 6, 2147483647, "32-bit float CAF (Apple Core Audio File)"},
                                         Sized{"x.flac", 2, 2147483647, "24-bit FLAC (Free Lossless Audio Codec)"}));

// The RF64 writer chosen for a long render makes a file that reads back.
TEST(RenderHostile, LongWavIsWrittenAsRf64) {
    const fs::path dir = rt::fresh_dir("rf64");
    const std::string target = (dir / "long.wav").string();
    {
        // The format follows from the length announced at open: 600000000 x 8 bytes is 4.8 GB, so
        // RF64 is chosen although 3 frames are written. The block ends the writer's life before
        // the file is read back.
        auto out = render::Output::open(target, 2, 44100, 600000000);
        const float frames[6] = {0.25f, -0.5f, 1.5f, 2.0f, -3.0f, 0.125f};
        out->write(frames, 3);
        out->commit();
    }
    SF_INFO info{};
    SNDFILE *f = sf_open(target.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    // The header must hold the frames really written, not the 600000000 announced.
    EXPECT_EQ(info.frames, 3);
    const std::vector<float> expected = {0.25f, -0.5f, 1.5f, 2.0f, -3.0f, 0.125f};
    EXPECT_TRUE(golden::same_bits(expected, rt::read_sound(target).samples));
}

// Refused before rendering: an hour and more of rendering would come first otherwise.
TEST(RenderHostile, AiffPast4GiBIsRefusedBeforeRendering) {
    const fs::path dir = rt::fresh_dir("aiff");
    // 13000 s at 44100 stereo float frames a second is about 4.59 GB, just past what an AIFF can
    // hold.
    const rt::Result r = rt::render({"plinq~", "-d", "13000", "-o", "long.aiff"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("long.aiff: a 32-bit float AIFF (Apple/SGI) file holds at most 4 GiB"), std::string::npos)
        << r.err;
    // The plug-in prints this line once rendering is under way, so its absence shows that the
    // refusal came first.
    EXPECT_EQ(r.err.find("plinq: zeroing"), std::string::npos);
    EXPECT_TRUE(rt::listing(dir).empty());
}

// With standard error closed, a file that render opens could take its
// number, and the console lines of the render would land in it.
TEST(RenderHostile, ClosedStandardErrorLeavesTheSoundFileAsItIs) {
    const fs::path dir = rt::fresh_dir("no-stderr");
    const rt::Result r = rt::render({"plinq~", "-d", "1", "--at", "500", "bang", "-o", "open.wav"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Proves that this render does write to standard error after it has begun; without such a line
    // the comparison below would show nothing.
    ASSERT_NE(r.err.find("zeroing delay lines"), std::string::npos) << r.err;  // a line during the render
    std::vector<std::string> argv_s = {RENDER_EXE, "plinq~", "-d", "1", "--at", "500", "bang", "-o", "closed.wav"};
    std::vector<char *> argv;
    for (std::string &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        // The order matters: /dev/null is opened while 2 is still taken, and 2 is closed
        // afterwards. Opened later, /dev/null would get number 2 itself and the case would be
        // lost.
        if (null < 0 || dup2(null, 1) < 0 || close(2) != 0 || chdir(dir.c_str()) != 0) _exit(99);
        execv(argv[0], argv.data());
        _exit(98);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_for(Child{pid, {}}), 0);
    EXPECT_TRUE(rt::read_bytes(dir / "open.wav") == rt::read_bytes(dir / "closed.wav"));  // bytes: no diff print
}

// ---------------------------------------------------------------- full disks and special files

// render with its files limited to `limit` bytes and SIGXFSZ ignored, so a
// write past the limit fails (EFBIG) as on a full disk; standard error goes
// into a pipe, which the limit does not cut. Status 97: no such limit here.
rt::Result render_limited(const std::vector<std::string> &args, const fs::path &cwd, rlim_t limit) {
    std::vector<std::string> argv_s = {RENDER_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int err[2];
    if (pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(err[1], 2) < 0 || dup2(null, 1) < 0 || chdir(cwd.c_str()) != 0) _exit(99);
        close(err[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(97);
        execv(argv[0], argv.data());
        _exit(98);
    }
    close(err[1]);
    rt::Result r;
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<std::size_t>(n));
    close(err[0]);
    r.status = wait_for(Child{pid, {}});
    return r;
}

// A write that fails anywhere, the last ones inside the library's close
// among them (a FLAC encoder's final frames, an OGG page), fails the render
// and leaves no file: at the size of the whole file less one byte, at half
// of it, and on a disk with no room at all.
TEST(RenderHostile, AWriteFailingAnywhereLeavesNoFile) {
    const fs::path dir = rt::fresh_dir("full-disk");
    int tried = 0;
    for (const char *ext : {"flac", "paf", "ogg", "wav", "aiff", "caf"}) {
        SCOPED_TRACE(ext);
        const std::string whole = std::string("whole.") + ext, cut = std::string("cut.") + ext;
        ASSERT_EQ(rt::render({"plinq~", "-d", "0.5", "-o", whole}, dir).status, 0);
        const auto size = static_cast<rlim_t>(fs::file_size(dir / whole));
        for (const rlim_t limit : {size - 1, size / 2, rlim_t{0}}) {
            SCOPED_TRACE(limit);
            const rt::Result r = render_limited({"plinq~", "-d", "0.5", "-o", cut}, dir, limit);
            if (r.status == 97) GTEST_SKIP() << "no file-size limit on this system";
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find(cut + ": cannot write"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("wrote"), std::string::npos) << r.err;
            EXPECT_TRUE(rt::listing(dir) == std::vector<std::string>{whole});
            ++tried;
        }
        // The whole size is enough.
        ASSERT_EQ(render_limited({"plinq~", "-d", "0.5", "-o", cut}, dir, size).status, 0);
        EXPECT_TRUE(rt::read_sound(dir / cut).samples == rt::read_sound(dir / whole).samples);
        fs::remove(dir / whole);
        fs::remove(dir / cut);
    }
    // An empty FLAC is still a header, which a full disk does not take.
    const rt::Result r = render_limited({"plinq~", "-d", "0", "-o", "empty.flac"}, dir, 0);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(rt::listing(dir).empty());
    EXPECT_EQ(tried, 18);
}

// Into a pipe or a character device render writes straight, as a shell's
// redirection does: the node stays, the reader gets the sound. A type that
// must go back to its header cannot go into a pipe; other special files
// are refused.
TEST(RenderHostile, PipesAndDevicesAreWrittenIntoNotReplaced) {
    const fs::path dir = rt::fresh_dir("special");
    ASSERT_EQ(rt::render({"plinq~", "-d", "0.1", "-o", "file.au"}, dir).status, 0);
    ASSERT_EQ(rt::render({"plinq~", "-d", "0.1", "-o", "file.raw"}, dir).status, 0);
    ASSERT_EQ(mkfifo((dir / "fifo.raw").c_str(), 0644), 0);
    fs::create_symlink("fifo.raw", dir / "fifo.au");
    fs::create_symlink("fifo.raw", dir / "fifo.wav");
    const struct {
        const char *target, *same_as;  // null: refused
    } pipes[] = {{"fifo.raw", "file.raw"}, {"fifo.au", "file.au"}, {"fifo.wav", nullptr}};
    for (const auto &p : pipes) {
        SCOPED_TRACE(p.target);
        std::string got;
        std::thread reader([&] { got = rt::read_bytes(dir / "fifo.raw"); });
        const rt::Result r = rt::render({"plinq~", "-d", "0.1", "-o", p.target}, dir);
        reader.join();
        if (p.same_as) {
            EXPECT_EQ(r.status, 0) << r.err;
            // The same samples; an AU header through a pipe leaves the length open.
            const std::string file = rt::read_bytes(dir / p.same_as);
            const std::size_t samples = 4410 * 2 * sizeof(float);
            ASSERT_EQ(got.size(), file.size());
            EXPECT_TRUE(got.compare(got.size() - samples, samples, file, file.size() - samples, samples) == 0);
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("pipe"), std::string::npos) << r.err;
            EXPECT_TRUE(got.empty());
        }
        EXPECT_TRUE(fs::is_fifo(dir / "fifo.raw"));
    }
    // A full device says so, in the system's words, OGG's encoder too.
    for (const char *full : {"full.ogg", "full.flac", "full.wav"}) {
        fs::create_symlink("/dev/full", dir / full);
        const rt::Result r = rt::render({"plinq~", "-d", "0.1", "-o", full}, dir);
        EXPECT_EQ(r.status, 2) << full;
        EXPECT_EQ(r.err, std::string(full) + ": cannot write: " + std::strerror(ENOSPC) + "\n");
        EXPECT_TRUE(fs::is_character_file(dir / full));
    }
    {
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string name = (dir / "sock.wav").string();
        ASSERT_LT(name.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
        ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
        const rt::Result r = rt::render({"plinq~", "-d", "0.1", "-o", "sock.wav"}, dir);
        close(sock);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("sock.wav: is neither a file nor a pipe"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_socket(dir / "sock.wav"));
    }
    // A null device of the test's own (root may make one): written, kept.
    if (mknod((dir / "null.wav").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    const rt::Result r = rt::render({"plinq~", "-d", "0.1", "-o", "null.wav"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_character_file(dir / "null.wav"));
}

// A file writable in a folder that is not: render cannot make its
// temporary there, and says so (root writes anywhere: run as nobody).
TEST(RenderHostile, AFileWritableOnlyItselfIsRefusedSayingWhy) {
    const fs::path dir = rt::fresh_dir("folder-read-only");
    fs::permissions(dir, fs::perms::all);  // for nobody, to reach it
    fs::create_directory(dir / "ro");
    rt::write_text(dir / "ro" / "x.wav", "old");
    fs::permissions(dir / "ro" / "x.wav", fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                               ~fs::perms::others_exec);
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::vector<std::string> args = {"plinq~", "-d", "0.01", "-o", "ro/x.wav"};
    rt::Result r;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv to drop it";
        const auto as_nobody = [&](const std::vector<std::string> &render_args, const char *redirect) {
            std::string c = "cd '" + dir.string() + "' && /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                            RENDER_EXE + "'";
            for (const std::string &a : render_args) c += " '" + a + "'";
            return WEXITSTATUS(std::system((c + redirect).c_str()));
        };
        if (as_nobody({"plinq~", "-d", "0.01", "-o", "-"}, " >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "nobody cannot run the build's render from here";
        r.status = as_nobody(args, " 2>err.txt");
        r.err = rt::read_bytes(dir / "err.txt");
        fs::remove(dir / "err.txt");
    } else {
        r = rt::render(args, dir);
    }
    fs::permissions(dir / "ro", fs::perms::owner_all);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("ro/x.wav: cannot write: its folder 'ro' does not let render make the temporary"),
              std::string::npos) << r.err;
    EXPECT_EQ(rt::read_bytes(dir / "ro" / "x.wav"), "old");
}

// The score or a readsf~ file as the output would be overwritten by the
// render that reads it: refused, under any name, and left as it was.
TEST(RenderHostile, AnInputIsNeverTheOutput) {
    const fs::path dir = rt::fresh_dir("input-output");
    write_ramp(dir / "in.wav", 100);
    fs::create_symlink("in.wav", dir / "link.wav");
    rt::write_text(dir / "sc.wav", "0 1 800\n");
    rt::write_text(dir / "s.txt", "0 1 800\n10 0 readsf~ in.wav\n");
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"-s", "sc.wav", "-o", "sc.wav"}, "sc.wav: is the score"},
        {{"-s", "sc.wav"}, "sc.wav: is the score"},  // the default output, named after the score
        {{"-s", "./sc.wav", "-o", "../input-output/sc.wav"}, "is the score"},
        {{"-s", "s.txt", "-o", "in.wav"}, "in.wav: is the file that s.txt:2 reads"},
        {{"-s", "s.txt", "-o", "link.wav"}, "link.wav: is the file that s.txt:2 reads"},
        {{"--at", "0", "1 readsf~ in.wav", "-o", "in.wav"}, "in.wav: is the file that --at 1 reads"},
    };
    const std::vector<std::string> before = rt::listing(dir);
    const std::string ramp = rt::read_bytes(dir / "in.wav");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {PROBE_PLUGIN, "-d", "0.1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const rt::Result r = rt::render(args, dir);
        EXPECT_EQ(r.status, 2);
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(rt::listing(dir), before);
        EXPECT_TRUE(rt::read_bytes(dir / "in.wav") == ramp);
        EXPECT_EQ(rt::read_bytes(dir / "sc.wav"), "0 1 800\n");
    }
}

// ---------------------------------------------------------------- signals

class RenderSignal : public testing::TestWithParam<int> {};

// The temporary goes, the status tells the signal; "interrupted" is not bad input.
TEST_P(RenderSignal, RemovesTheTemporaryAndExitsWith128PlusTheSignal) {
    const int sig = GetParam();
    const fs::path dir = rt::fresh_dir("signal-" + std::to_string(sig));
    // 40000 s of sound takes long enough that the render is still at work when the signal arrives.
    const Child c = start_render({"plinq~", "-d", "40000", "-o", "long.wav"}, dir);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The signal has to wait for the temporary, or its removal would go untested. The deadline
    // keeps a render that fails early from hanging the test.
    while (!any_file_starting(dir, ".long.wav.") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool started = any_file_starting(dir, ".long.wav.");
    kill(c.pid, started ? sig : SIGKILL);  // never leave an 11-hour render running
    ASSERT_TRUE(started) << rt::read_bytes(c.err_file);
    // A status of 128 + sig means that render caught the signal and exited by itself; dying from
    // it directly would give 1000 + sig from wait_for.
    EXPECT_EQ(wait_for(c), 128 + sig) << rt::read_bytes(c.err_file);
    EXPECT_TRUE(rt::listing(dir).empty());
}

// sigabbrev_np, a glibc function, gives the name without SIG, such as INT, which is valid in a
// test name. SIGKILL could not join the list, since no process can catch it and clean up.
INSTANTIATE_TEST_SUITE_P(Signals, RenderSignal,
                         testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGXFSZ),
                         [](const testing::TestParamInfo<int> &i) { return std::string(sigabbrev_np(i.param)); });

// ---------------------------------------------------------------- names of plug-ins and outputs

TEST(RenderHostile, PluginNameEndingInSoIsAFileInTheCurrentFolder) {
    const fs::path dir = rt::fresh_dir("so");
    // The copy has a name no built plug-in is shown under, so a match with the built plinq~ means
    // that the file in the current folder was loaded.
    fs::copy_file(fs::path(PLUGIN_DIR) / "plinq~.so", dir / "myplinq.so");
    const rt::Result mine = rt::render({"myplinq.so", "-d", "0.2", "-o", "mine.wav"}, dir);
    ASSERT_EQ(mine.status, 0) << mine.err;
    ASSERT_EQ(rt::render({"plinq~", "-d", "0.2", "-o", "built.wav"}, dir).status, 0);
    EXPECT_TRUE(rt::read_sound(dir / "mine.wav").samples == rt::read_sound(dir / "built.wav").samples);
}

TEST(RenderHostile, TargetNamesUpToTheFolderLimitAreWritten) {
    const fs::path dir = rt::fresh_dir("names");
    // Lengths include ".wav", and 255 bytes is the usual limit for one name on Linux. The
    // temporary seen in the signal tests adds at least two dots to its target's name, so near the
    // limit that pattern no longer fits whole.
    for (std::size_t length : {247u, 248u, 251u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".wav";
        const rt::Result r = rt::render({"plinq~", "-d", "0.05", "-o", name}, dir);
        EXPECT_EQ(r.status, 0) << length << ": " << r.err;
        EXPECT_TRUE(rt::listing(dir) == std::vector<std::string>{name}) << length;
        fs::remove(dir / name);
    }
    // 252 + 4 = 256 bytes, one more than a name may have.
    const rt::Result r = rt::render({"plinq~", "-d", "0.05", "-o", std::string(252, 'n') + ".wav"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_TRUE(rt::listing(dir).empty());
}

// A symbolic link as the target stays a link; the file it leads to gets the sound.
TEST(RenderHostile, OutputLinksAreWrittenThrough) {
    const fs::path dir = rt::fresh_dir("links");
    fs::create_directory(dir / "sub");
    rt::write_text(dir / "sub" / "real.wav", "old");
    fs::create_symlink("sub/real.wav", dir / "link.wav");
    fs::create_symlink("link.wav", dir / "chain.wav");
    // The target does not exist yet, so render has to create sub/new.wav through the link. The
    // links above are relative, and each resolves against the folder it lies in.
    fs::create_symlink(dir / "sub" / "new.wav", dir / "dangling.wav");
    ASSERT_EQ(rt::render({"plinq~", "-d", "0.05", "-o", "plain.wav"}, dir).status, 0);
    const std::vector<float> plain = rt::read_sound(dir / "plain.wav").samples;
    for (const char *link : {"link.wav", "chain.wav", "dangling.wav"}) {
        SCOPED_TRACE(link);
        const rt::Result r = rt::render({"plinq~", "-d", "0.05", "-o", link}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // is_symlink looks at the link itself. Moving a finished file onto the link's own name
        // would replace it with a regular file and fail here.
        EXPECT_TRUE(fs::is_symlink(dir / link));
        EXPECT_TRUE(rt::read_sound(dir / link).samples == plain);
    }
    EXPECT_TRUE(rt::read_sound(dir / "sub" / "real.wav").samples == plain);
    EXPECT_TRUE(rt::read_sound(dir / "sub" / "new.wav").samples == plain);
    // No temporary may stay behind beside the real files. The extra parentheses keep the macro
    // from splitting its argument at the comma inside the braces.
    EXPECT_TRUE((rt::listing(dir / "sub") == std::vector<std::string>{"new.wav", "real.wav"}));
}

}  // namespace
