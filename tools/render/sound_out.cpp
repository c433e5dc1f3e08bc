// Sound-file and raw outputs of render.
#include "sound_out.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "score.h"

namespace render {

namespace {

struct Format {
    int code = 0;  // major | subtype
    std::string name;
    std::string sample_name;  // "32-bit float"
    int sample_bytes = 0;     // 0 for a compressed subtype
};

// Headers and chunks before and around the samples, with room to spare.
constexpr uint64_t kHeaderAllowance = 4096;
constexpr uint64_t kMax32BitFile = 0xFFFFFFFFu;

// Types whose sizes and counts are 64-bit, or that keep none.
bool holds_any_length(int major) {
    switch (major) {
        case SF_FORMAT_W64:
        case SF_FORMAT_CAF:
        case SF_FORMAT_RF64:
        case SF_FORMAT_RAW:
        case SF_FORMAT_FLAC:
        case SF_FORMAT_OGG: return true;
        default: return false;
    }
}

// The library's major formats, in its order.
std::vector<SF_FORMAT_INFO> major_formats() {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    std::vector<SF_FORMAT_INFO> majors(static_cast<std::size_t>(std::max(count, 0)));
    for (int m = 0; m < count; ++m) {
        SF_FORMAT_INFO &info = majors[static_cast<std::size_t>(m)];
        info.format = m;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
    }
    return majors;
}

std::string major_name(int major) {
    for (const SF_FORMAT_INFO &info : major_formats())
        if (info.format == major) return info.name;
    return "?";
}

// The file a name leads to: a symbolic link is written through, as shell
// redirection does, so the link stays and its target gets the sound.
std::filesystem::path through_links(const std::string &target) {
    std::filesystem::path p = target;
    for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) return p;
        const std::filesystem::path to = std::filesystem::read_symlink(p, ec);
        if (ec) return p;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    throw InputError(target, "cannot write: too many levels of symbolic links");
}

// ---- removing the temporary when a signal ends render

char g_temp[4096];  // its name, for the handler
volatile std::sig_atomic_t g_temp_set = 0;

// Signals whose default action ends the process and that arrive from outside
// (faults such as SIGSEGV stay with the default and the sanitizers).
constexpr int kTerminating[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM, SIGUSR1,
                                SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

sigset_t terminating_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kTerminating) sigaddset(&set, sig);
    return set;
}

extern "C" void on_terminating_signal(int sig) {
    if (g_temp_set) unlink(g_temp);
    // Only async-signal-safe calls here: write and _exit.
    char line[] = "render: stopped by signal   \n";
    line[sizeof line - 4] = static_cast<char>('0' + sig / 10);
    line[sizeof line - 3] = static_cast<char>('0' + sig % 10);
    [[maybe_unused]] const ssize_t w = ::write(2, line, sizeof line - 1);
    _exit(128 + sig);
}

// Holds the terminating signals back while the temporary's name and the
// file system disagree (creating, renaming, removing).
class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t set = terminating_set();
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t saved_;
};

std::string lower_extension(const std::string &target) {
    std::string ext = std::filesystem::path(target).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// The library's major format for an extension; the best sample type it takes
// (float first, so the drops' peaks above 1.0 survive).
Format pick_format(const std::string &target, int channels, int rate) {
    std::string ext = lower_extension(target);
    if (ext == "aif") ext = "aiff";
    if (ext == "snd") ext = "au";
    if (ext == "ogg") ext = "oga";
    if (ext.empty()) return {};
    for (const SF_FORMAT_INFO &major : major_formats()) {
        if (!major.extension || ext != major.extension) continue;
        struct Subtype {
            int code;
            const char *name;
            int bytes;
        };
        const std::array<Subtype, 6> subtypes = {{{SF_FORMAT_FLOAT, "32-bit float", 4},
                                                  {SF_FORMAT_PCM_24, "24-bit", 3},
                                                  {SF_FORMAT_PCM_16, "16-bit", 2},
                                                  {SF_FORMAT_VORBIS, "Vorbis", 0},
                                                  {SF_FORMAT_OPUS, "Opus", 0},
                                                  {SF_FORMAT_PCM_U8, "8-bit", 1}}};
        for (const Subtype &sub : subtypes) {
            SF_INFO info{};
            info.channels = channels;
            info.samplerate = rate;
            info.format = major.format | sub.code;
            if (sf_format_check(&info))
                return {info.format, std::string(sub.name) + " " + major.name, sub.name, sub.bytes};
        }
    }
    return {};
}

// The type to write a render of `frames` in: past 4 GiB a WAV becomes RF64,
// and a type with 32-bit size fields is refused before anything is rendered.
Format sized_format(const std::string &target, int channels, int rate, int64_t frames) {
    Format f = pick_format(target, channels, rate);
    const int major = f.code & SF_FORMAT_TYPEMASK;
    // HTK keeps the rate as a whole number of 100 ns periods, and a reader
    // takes 10^7 over that number: other rates would come back changed.
    if (major == SF_FORMAT_HTK) {
        constexpr int kTicks = 10000000;
        const int period = rate <= kTicks ? kTicks / rate : 0;
        if (period == 0 || kTicks / period != rate)
            throw InputError(target, "an HTK file holds only rates of 10000000 Hz over a whole number; " +
                                         std::to_string(rate) + " Hz is not one (write .wav instead)");
    }
    if (!f.code || holds_any_length(major)) return f;
    const uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(frames, 0)) * static_cast<uint64_t>(channels) *
                           static_cast<uint64_t>(f.sample_bytes);
    if (bytes + kHeaderAllowance <= kMax32BitFile) return f;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) {
        return {SF_FORMAT_RF64 | (f.code & SF_FORMAT_SUBMASK), f.sample_name + " " + major_name(SF_FORMAT_RF64),
                f.sample_name, f.sample_bytes};
    }
    char size[32];
    std::snprintf(size, sizeof size, "%.2f", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
    throw InputError(target, "a " + f.name + " file holds at most 4 GiB of samples; this render needs " + size +
                                 " GiB (write .wav, .w64 or .caf instead)");
}

class RawStdout final : public Output {
public:
    void write(const float *interleaved, int64_t frames) override {
        const std::size_t n = static_cast<std::size_t>(frames) * channels_;
        if (n && std::fwrite(interleaved, sizeof(float), n, stdout) != n)
            throw InputError("-", std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    void commit() override {
        if (std::fflush(stdout) != 0)
            throw InputError("-", std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    std::string describe() const override { return "standard output (raw interleaved float32)"; }
    explicit RawStdout(int channels) : channels_(static_cast<std::size_t>(channels)) {}

private:
    std::size_t channels_;
};

// The library's own close reports no failed write of the samples it still
// holds (a FLAC encoder's last frames, an OGG page): every write goes through
// here, and the first failure is kept for the commit. The library is told
// that every write went through, since its paths for a failed one leak the
// encoder's state; after a failure nothing more is written.
struct Sink {
    int fd = -1;
    int error = 0;  // errno of the first failed write or seek
};

sf_count_t sink_length(void *user) {
    struct stat st {};
    return fstat(static_cast<Sink *>(user)->fd, &st) == 0 ? static_cast<sf_count_t>(st.st_size) : -1;
}
sf_count_t sink_seek(sf_count_t offset, int whence, void *user) {
    auto *s = static_cast<Sink *>(user);
    const off_t at = lseek(s->fd, static_cast<off_t>(offset), whence);
    if (at < 0 && !s->error) s->error = errno;
    return at;
}
sf_count_t sink_read(void *to, sf_count_t count, void *user) {
    const ssize_t got = ::read(static_cast<Sink *>(user)->fd, to, static_cast<std::size_t>(count));
    return got > 0 ? got : 0;
}
sf_count_t sink_write(const void *from, sf_count_t count, void *user) {
    auto *s = static_cast<Sink *>(user);
    for (sf_count_t done = 0; done < count && !s->error;) {
        const ssize_t put = ::write(s->fd, static_cast<const char *>(from) + done, static_cast<std::size_t>(count - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) s->error = put < 0 ? errno : ENOSPC;
        else done += put;
    }
    return count;
}
sf_count_t sink_tell(void *user) { return lseek(static_cast<Sink *>(user)->fd, 0, SEEK_CUR); }

// How a target is written: through a temporary renamed into place (a file,
// or a name not yet taken), or straight into a pipe or character device,
// which a rename would replace with a regular file.
enum class Target { file, pipe, device };

class SoundFile final : public Output {
public:
    SoundFile(const std::string &target, const std::filesystem::path &file, const Format &format, int channels,
              int rate, Target kind)
        : target_(target), file_name_(file), format_(format), channels_(channels), rate_(rate), kind_(kind) {
        const int fd = kind == Target::file ? make_temp(target, file) : open_direct(target, file);
        SF_INFO info{};
        info.channels = channels;
        info.samplerate = rate;
        info.format = format.code;
        sink_.fd = fd;
        if (kind == Target::pipe) {
            // The library knows which types stream without going back to their header.
            file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
        } else {
            SF_VIRTUAL_IO io{sink_length, sink_seek, sink_read, sink_write, sink_tell};
            file_ = sf_open_virtual(&io, SFM_WRITE, &info, &sink_);
        }
        if (!file_) {
            const std::string why = sink_.error ? std::strerror(sink_.error) : sf_strerror(nullptr);
            discard();
            throw InputError(target, asked() + ": " + why);
        }
        if (sink_.error) {  // the header did not go out
            sf_close(file_);
            file_ = nullptr;
            const int e = sink_.error;
            discard();
            throw InputError(target, std::string("cannot write: ") + std::strerror(e));
        }
        // No PEAK chunk: it holds a time stamp, and equal renders must give equal files.
        sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }

    ~SoundFile() override {
        if (file_) sf_close(file_);
        if (!committed_) discard();
    }

    void write(const float *interleaved, int64_t frames) override {
        if (frames && sf_writef_float(file_, interleaved, frames) != frames) fail_write(sf_strerror(file_));
        if (sink_.error) fail_write(nullptr);
        written_ += frames;
    }

    void commit() override {
        const int major = format_.code & SF_FORMAT_TYPEMASK;
        // The AIFF header written at open has room for a PEAK chunk; without
        // one it is rewritten shorter, but the file is never cut back, so
        // fewer sample bytes than that room would read back as more frames,
        // stray header bytes among them. The samples end where the writer is.
        if (major == SF_FORMAT_AIFF && kind_ == Target::file) {
            const off_t end = lseek(sink_.fd, 0, SEEK_CUR);
            if (end < 0 || ftruncate(sink_.fd, end) != 0)
                throw InputError(target_, std::string("cannot write: ") + std::strerror(errno));
        }
        // A FLAC stream's header goes out with its first samples: an empty
        // render needs it written, or the file is empty and no FLAC at all.
        if (major == SF_FORMAT_FLAC && written_ == 0) sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        const int err = sf_close(file_);
        file_ = nullptr;
        if (sink_.error) fail_write(nullptr);
        if (err != 0) fail_write(sf_error_number(err));
        if (major == SF_FORMAT_RF64 && kind_ == Target::file) clear_peak_time();
        const int fd = sink_.fd;
        sink_.fd = -1;
        if (::close(fd) != 0) {
            sink_.error = errno;
            fail_write(nullptr);
        }
        if (kind_ == Target::file) {
            const SignalsHeld held;
            if (std::rename(temp_.c_str(), file_name_.c_str()) != 0)
                throw InputError(target_, std::string("cannot write: ") + std::strerror(errno));
            g_temp_set = 0;
        }
        committed_ = true;
    }

    std::string describe() const override { return target_ + " (" + format_.name + ")"; }

private:
    // ".NAME.XXXXXX" beside the file, its name cut where the folder's name limit needs it.
    int make_temp(const std::string &target, const std::filesystem::path &file) {
        std::filesystem::path dir = file.parent_path();
        if (dir.empty()) dir = ".";
        const long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
        const std::size_t limit = name_max > 8 ? static_cast<std::size_t>(name_max) : 255;
        std::string stem = ".";  // appended: g++ 12 at -O3 warns (-Wrestrict) on "." + string
        stem.append(file.filename().string());
        if (stem.size() + 7 > limit) stem.resize(limit - 7);
        const std::string pattern = (dir / stem.append(".XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (name.size() > sizeof g_temp) throw InputError(target, "cannot write: the name is too long");
        int fd = -1;
        {
            const SignalsHeld held;
            fd = mkstemp(name.data());
            if (fd >= 0) {
                temp_ = name.data();
                std::memcpy(g_temp, name.data(), name.size());
                g_temp_set = 1;
            }
        }
        if (fd < 0) {
            const int e = errno;
            // The file itself may be writable where its folder is not: say
            // why that is not enough, rather than a bare "Permission denied".
            if ((e == EACCES || e == EPERM || e == EROFS) && access(file.c_str(), W_OK) == 0)
                throw InputError(target, "cannot write: its folder " + show_token(dir.string()) + " does not let render " +
                                             "make the temporary that it renames over the file when complete (" +
                                             std::strerror(e) + "); write it elsewhere, or make the folder writable");
            throw InputError(target, std::string("cannot write: ") + std::strerror(e));
        }
        // mkstemp makes the file private; give it the mode a new file would have.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        return fd;
    }

    // Opened as it is, never created or cut: a pipe waits here for its reader.
    // A terminal shows no sound, and cannot go back to a header.
    static int open_direct(const std::string &target, const std::filesystem::path &file) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) throw InputError(target, std::string("cannot write: ") + std::strerror(errno));
        if (isatty(fd)) {
            ::close(fd);
            throw InputError(target, "is a terminal; give a file name, or a pipe to a program that plays the sound");
        }
        return fd;
    }

    // The RF64 writer adds a PEAK chunk whatever it is told, stamped with the
    // time of writing: the stamp is set to 0, so equal renders give equal files.
    void clear_peak_time() {
        unsigned char head[kHeaderAllowance];
        const ssize_t got = pread(sink_.fd, head, sizeof head, 0);
        if (got < 12 || std::memcmp(head, "RF64", 4) != 0) return;
        for (std::size_t at = 12; at + 16 <= static_cast<std::size_t>(got);) {
            uint32_t size = 0;
            std::memcpy(&size, head + at + 4, 4);  // little-endian, as the host is
            if (std::memcmp(head + at, "data", 4) == 0) return;
            if (std::memcmp(head + at, "PEAK", 4) == 0) {
                const unsigned char zero[4] = {};
                if (pwrite(sink_.fd, zero, sizeof zero, static_cast<off_t>(at + 12)) != sizeof zero) {
                    sink_.error = errno;
                    fail_write(nullptr);
                }
                return;
            }
            at += 8 + size + (size & 1);
        }
    }

    [[noreturn]] void fail_write(const char *library_says) {
        // "disk full" and the like: the system's reason when there is one;
        // else the library's, after what was asked of it (some encoders
        // refuse a rate only when the first samples arrive).
        if (sink_.error) throw InputError(target_, std::string("cannot write: ") + std::strerror(sink_.error));
        throw InputError(target_, asked() + ": " + (library_says ? library_says : "write error"));
    }

    // The library's reason alone can mislead ("Format not recognised" from an
    // encoder that does not take the rate): what was asked of it comes first.
    std::string asked() const {
        return "cannot write " + format_.name + " at " + std::to_string(rate_) + " Hz, " + std::to_string(channels_) +
               " channel(s)";
    }

    // A failed render leaves no file; a pipe or device stays as it is.
    void discard() {
        if (sink_.fd >= 0) ::close(sink_.fd);
        sink_.fd = -1;
        if (kind_ != Target::file || temp_.empty()) return;
        const SignalsHeld held;
        std::remove(temp_.c_str());
        g_temp_set = 0;
    }

    std::string target_;
    std::filesystem::path file_name_;  // where the target's links lead
    Format format_;
    int channels_;
    int rate_;
    Target kind_;
    std::string temp_;
    Sink sink_;
    SNDFILE *file_ = nullptr;
    int64_t written_ = 0;
    bool committed_ = false;
};

}  // namespace

std::string format_name_for(const std::string &target, int channels, int rate, int64_t frames) {
    return sized_format(target, channels, rate, frames).name;
}

std::unique_ptr<Output> Output::open(const std::string &target, int channels, int rate, int64_t frames) {
    if (target == "-") {
        if (isatty(STDOUT_FILENO))
            throw InputError(target, "standard output is a terminal; pipe it to a program that reads raw float32 "
                                     "(aplay -f FLOAT_LE), or give a file name");
        return std::make_unique<RawStdout>(channels);
    }
    const std::filesystem::path file = through_links(target);
    Target kind = Target::file;
    if (struct stat st {}; stat(file.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw InputError(target, "is a folder; give a file name");
        if (S_ISFIFO(st.st_mode)) kind = Target::pipe;
        else if (S_ISCHR(st.st_mode)) kind = Target::device;
        else if (!S_ISREG(st.st_mode))
            throw InputError(target, "is neither a file nor a pipe nor a character device; give a file name");
    }
    const Format f = sized_format(target, channels, rate, frames);
    if (!f.code)
        throw InputError(target, "no sound-file type for the extension " + show_token(lower_extension(target)) + " at " +
                                     std::to_string(channels) + " channels (try .wav)");
    return std::make_unique<SoundFile>(target, file, f, channels, rate, kind);
}

void install_signal_cleanup(bool raw_stdout) {
    struct sigaction sa {};
    sa.sa_handler = on_terminating_signal;
    sa.sa_mask = terminating_set();
    for (int sig : kTerminating) {
        // One ignored when render starts stays ignored, as nohup and a
        // caller that wants a write error in place of SIGXFSZ expect.
        struct sigaction was {};
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        if (sig == SIGPIPE && raw_stdout) {
            std::signal(SIGPIPE, SIG_IGN);  // a closed pipe becomes a write error
            continue;
        }
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace render
