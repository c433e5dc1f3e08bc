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
#include <cstdio>
#include <cstring>
#include <vector>

#include "score.h"

namespace render {

namespace {

struct Format {
    int code = 0;  // major | subtype
    std::string name;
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
    int majors = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majors, sizeof majors);
    for (int m = 0; m < majors; ++m) {
        SF_FORMAT_INFO major{};
        major.format = m;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
        if (!major.extension || ext != major.extension) continue;
        const std::array<std::pair<int, const char *>, 6> subtypes = {{{SF_FORMAT_FLOAT, "32-bit float"},
                                                                       {SF_FORMAT_PCM_24, "24-bit"},
                                                                       {SF_FORMAT_PCM_16, "16-bit"},
                                                                       {SF_FORMAT_VORBIS, "Vorbis"},
                                                                       {SF_FORMAT_OPUS, "Opus"},
                                                                       {SF_FORMAT_PCM_U8, "8-bit"}}};
        for (const auto &[sub, sub_name] : subtypes) {
            SF_INFO info{};
            info.channels = channels;
            info.samplerate = rate;
            info.format = major.format | sub;
            if (sf_format_check(&info)) return {info.format, std::string(sub_name) + " " + major.name};
        }
    }
    return {};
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

class SoundFile final : public Output {
public:
    SoundFile(const std::string &target, const Format &format, int channels, int rate)
        : target_(target), format_(format) {
        const std::filesystem::path t(target);
        std::filesystem::path dir = t.parent_path();
        if (dir.empty()) dir = ".";
        std::string pattern = (dir / ("." + t.filename().string() + ".XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0) throw InputError(target, std::string("cannot write: ") + std::strerror(errno));
        temp_ = name.data();
        // mkstemp makes the file private; give it the mode a new file would have.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        SF_INFO info{};
        info.channels = channels;
        info.samplerate = rate;
        info.format = format.code;
        file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
        if (!file_) {
            const std::string why = sf_strerror(nullptr);
            close(fd);
            std::remove(temp_.c_str());
            throw InputError(target, "cannot write: " + why);
        }
        // No PEAK chunk: it holds a time stamp, and equal renders must give equal files.
        sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }

    ~SoundFile() override {
        if (file_) sf_close(file_);
        if (!committed_) std::remove(temp_.c_str());
    }

    void write(const float *interleaved, int64_t frames) override {
        if (frames && sf_writef_float(file_, interleaved, frames) != frames)
            throw InputError(target_, std::string("cannot write: ") + sf_strerror(file_));
    }

    void commit() override {
        const int err = sf_close(file_);
        file_ = nullptr;
        if (err != 0) throw InputError(target_, std::string("cannot write: ") + sf_error_number(err));
        if (std::rename(temp_.c_str(), target_.c_str()) != 0)
            throw InputError(target_, std::string("cannot write: ") + std::strerror(errno));
        committed_ = true;
    }

    std::string describe() const override { return target_ + " (" + format_.name + ")"; }

private:
    std::string target_;
    Format format_;
    std::string temp_;
    SNDFILE *file_ = nullptr;
    bool committed_ = false;
};

}  // namespace

std::string format_name_for(const std::string &target, int channels, int rate) {
    return pick_format(target, channels, rate).name;
}

std::unique_ptr<Output> Output::open(const std::string &target, int channels, int rate) {
    if (target == "-") return std::make_unique<RawStdout>(channels);
    if (std::filesystem::is_directory(target)) throw InputError(target, "is a folder; give a file name");
    const Format f = pick_format(target, channels, rate);
    if (!f.code)
        throw InputError(target, "no sound-file type for the extension '" + lower_extension(target) + "' at " +
                                     std::to_string(channels) + " channels (try .wav)");
    return std::make_unique<SoundFile>(target, f, channels, rate);
}

}  // namespace render
