// The renderer's file output without libsndfile: a small RIFF/WAVE writer for
// 16-bit PCM and 32-bit float, used where libsndfile is not available (the
// Windows build). Same interface and same sample conversion as the
// libsndfile writer; FLAC and Ogg Vorbis need libsndfile and are refused.
#include "audio_file.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
long long seekTo(int fd, long long offset) { return _lseeki64(fd, offset, SEEK_SET); }
#else
long long seekTo(int fd, long long offset) { return lseek(fd, off_t(offset), SEEK_SET); }
#endif

bool writeAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const unsigned chunk = size > (1u << 30) ? (1u << 30) : unsigned(size);
#ifdef _WIN32
        const int n = _write(fd, p, chunk);
#else
        const long n = long(::write(fd, p, chunk));
        if (n < 0 && errno == EINTR)
            continue;
#endif
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

void put16(unsigned char* at, unsigned v)
{
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* at, std::uint32_t v)
{
    put16(at, v & 0xffff);
    put16(at + 2, v >> 16);
}

// RIFF sizes are 32-bit: the data may not grow past this.
const std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 64;

// Header of a two-channel file; `dataBytes` is patched in when it is known.
// Float files carry the extended format chunk and a "fact" chunk with the
// frame count, as the format asks of non-PCM data.
std::size_t buildHeader(unsigned char* h, AudioFormat format, std::uint32_t rate, std::uint32_t dataBytes)
{
    const bool isFloat = format == AudioFormat::WavFloat;
    const unsigned bytesPerSample = isFloat ? 4 : 2;
    const unsigned blockAlign = 2 * bytesPerSample;
    const std::uint32_t fmtSize = isFloat ? 18 : 16;
    const std::size_t headerSize = 12 + 8 + fmtSize + (isFloat ? 12 : 0) + 8;
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, std::uint32_t(headerSize - 8 + dataBytes + (dataBytes & 1)));
    std::memcpy(h + 8, "WAVE", 4);
    unsigned char* f = h + 12;
    std::memcpy(f, "fmt ", 4);
    put32(f + 4, fmtSize);
    put16(f + 8, isFloat ? 3 : 1); // IEEE float, PCM
    put16(f + 10, 2);
    put32(f + 12, rate);
    put32(f + 16, rate * blockAlign);
    put16(f + 20, blockAlign);
    put16(f + 22, bytesPerSample * 8);
    unsigned char* next = f + 24;
    if (isFloat) {
        put16(next, 0); // no extension bytes
        next += 2;
        std::memcpy(next, "fact", 4);
        put32(next + 4, 4);
        put32(next + 8, dataBytes / blockAlign);
        next += 12;
    }
    std::memcpy(next, "data", 4);
    put32(next + 4, dataBytes);
    return headerSize;
}

struct WavFile {
    int fd = -1;
    std::uint32_t rate = 0;
    std::uint64_t dataBytes = 0;
};


void closeFd(int fd)
{
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
}

} // namespace

bool audioFormatFor(const std::string& path, bool floatSamples, AudioFormat& format, std::string& error)
{
    const std::string ext = lowerExtension(path);
    if (ext == ".wav") {
        format = floatSamples ? AudioFormat::WavFloat : AudioFormat::Wav16;
        return true;
    }
    if (ext == ".flac" || ext == ".ogg") {
        error = "this build writes .wav only (" + ext + " needs libsndfile)";
        return false;
    }
    error = "cannot tell the audio format of " + path + " (use .wav)";
    return false;
}

AudioFileWriter::~AudioFileWriter() { discard(); }

bool AudioFileWriter::open(const std::string& path, AudioFormat format, std::uint32_t rate, std::string& error)
{
    discard();
    if (format != AudioFormat::Wav16 && format != AudioFormat::WavFloat) {
        error = "this build writes .wav only";
        return false;
    }
    if (rate == 0 || rate > 0x7FFFFFFFu / 8) {
        error = "cannot write a WAV file at " + std::to_string(rate) + " Hz";
        return false;
    }
    std::string why;
    if (!temp_.create(path, why)) {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    unsigned char header[64];
    const std::size_t size = buildHeader(header, format, rate, 0);
    if (!writeAll(temp_.fd(), header, size)) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        temp_.discard();
        return false;
    }
    WavFile* file = new WavFile;
    file->fd = temp_.fd();
    file->rate = rate;
    temp_.releaseFd();
    file_ = file;
    format_ = format;
    return true;
}

bool AudioFileWriter::write(const float* interleaved, std::size_t frames)
{
    WavFile* file = static_cast<WavFile*>(file_);
    if (!file)
        return false;
    const std::size_t bytes = frames * 2 * (format_ == AudioFormat::WavFloat ? 4 : 2);
    if (file->dataBytes + bytes > kMaxDataBytes)
        return false; // past what a WAV file can hold
    // Little-endian on every target these builds run on, so the samples go
    // out as they lie in memory.
    bool ok;
    if (format_ == AudioFormat::Wav16) {
        // x * 32768 rounded and limited, as in the libsndfile writer, so
        // that a plug-in's 16-bit samples come back exactly as it made them.
        pcm_.resize(2 * frames);
        for (std::size_t i = 0; i < 2 * frames; ++i) {
            const float x = interleaved[i] * 32768.0f;
            long v = x >= 32767.0f ? 32767 : x <= -32768.0f ? -32768 : x == x ? std::lrintf(x) : 0;
            pcm_[i] = short(v);
        }
        ok = writeAll(file->fd, pcm_.data(), bytes);
    } else {
        ok = writeAll(file->fd, interleaved, bytes);
    }
    if (ok)
        file->dataBytes += bytes;
    return ok;
}

bool AudioFileWriter::commit(std::string& error)
{
    WavFile* file = static_cast<WavFile*>(file_);
    file_ = nullptr;
    if (!file) {
        error = "no output file open";
        return false;
    }
    // The sizes are known now: rewrite the header in place.
    unsigned char header[64];
    const std::size_t size = buildHeader(header, format_, file->rate, std::uint32_t(file->dataBytes));
    const unsigned char pad = 0;
    bool ok = (file->dataBytes % 2 == 0 || writeAll(file->fd, &pad, 1)) && seekTo(file->fd, 0) == 0 &&
              writeAll(file->fd, header, size);
    closeFd(file->fd);
    delete file;
    if (!ok) {
        error = "cannot finish the output file";
        temp_.discard();
        return false;
    }
    std::string why;
    if (!temp_.commit(why)) {
        error = "cannot move the output file into place: " + why;
        return false;
    }
    return true;
}

void AudioFileWriter::discard()
{
    if (WavFile* file = static_cast<WavFile*>(file_)) {
        closeFd(file->fd);
        delete file;
        file_ = nullptr;
    }
    temp_.discard();
}
