// Shared by the fuzz targets: reading typed values from the fuzzer's bytes,
// and a check that stops the run with a message (libFuzzer then keeps the
// input as a finding; a corpus replay fails).
#pragma once

#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

namespace fuzz {

[[noreturn]] inline void fail(const char *what, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(cond)                                        \
    do {                                                        \
        if (!(cond)) ::fuzz::fail(#cond, __FILE__, __LINE__);   \
    } while (0)

// Values from the front of the input; past its end every value is zero.
class Bytes {
public:
    Bytes(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::size_t left() const { return empty() ? 0 : size_ - pos_; }

    template <class T>
    T take() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value{};
        unsigned char raw[sizeof(T)] = {};
        for (std::size_t k = 0; k < sizeof(T) && pos_ < size_; ++k) raw[k] = data_[pos_++];
        std::memcpy(&value, raw, sizeof(T));
        return value;
    }
    uint8_t byte() { return take<uint8_t>(); }

private:
    const uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A private folder for a target's files in the temporary folder ($TMPDIR),
// removed at a normal exit (a fuzzing run that ends at its time limit skips
// that, so scripts/fuzz.sh gives it a folder of its own).
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string &prefix) {
        std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        FUZZ_CHECK(mkdtemp(name.data()) != nullptr);
        path = name;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// A 32-bit float WAV file of interleaved samples.
inline void write_wav(const std::filesystem::path &file, int channels, const std::vector<float> &samples) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = 44100;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(file.c_str(), SFM_WRITE, &info);
    FUZZ_CHECK(f != nullptr);
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    FUZZ_CHECK(sf_writef_float(f, samples.data(), frames) == frames);
    sf_close(f);
}

}  // namespace fuzz
