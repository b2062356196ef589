// What every audio writer shares: the format follows the name, the WAV
// header, the 16-bit conversion, and the stream writer for pipes.
#include "audio_file.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

std::string lowerExtension(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

unsigned wavFrameBytes(AudioFormat format) { return format == AudioFormat::WavFloat ? 8 : 4; }

namespace {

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

void put64(unsigned char* at, std::uint64_t v)
{
    put32(at, std::uint32_t(v));
    put32(at + 4, std::uint32_t(v >> 32));
}

constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;

} // namespace

std::size_t wavHeader(unsigned char* h, AudioFormat format, std::uint32_t rate, std::uint64_t dataBytes,
                      WavLayout layout)
{
    const bool isFloat = format == AudioFormat::WavFloat;
    const unsigned bytesPerSample = isFloat ? 4 : 2;
    const unsigned blockAlign = 2 * bytesPerSample;
    const std::uint64_t frames = dataBytes / blockAlign;
    // Float files carry the extended format chunk and a "fact" chunk with
    // the frame count, as the format asks of non-PCM data.
    const std::uint32_t fmtSize = isFloat ? 18 : 16;
    // RF64 has a 36-byte ds64 chunk after "WAVE" with the 64-bit sizes.
    const std::size_t ds64Size = layout == WavLayout::Rf64 ? 36 : 0;
    const std::size_t headerSize = 12 + ds64Size + 8 + fmtSize + (isFloat ? 12 : 0) + 8;
    const std::uint64_t riffSize = headerSize - 8 + dataBytes + (dataBytes & 1);
    const bool rf64 = layout == WavLayout::Rf64;
    const bool stream = layout == WavLayout::Stream;

    std::memcpy(h, rf64 ? "RF64" : "RIFF", 4);
    put32(h + 4, rf64 || stream ? kUnknownSize : std::uint32_t(riffSize));
    std::memcpy(h + 8, "WAVE", 4);
    unsigned char* next = h + 12;
    if (rf64) {
        std::memcpy(next, "ds64", 4);
        put32(next + 4, 28);
        put64(next + 8, riffSize);
        put64(next + 16, dataBytes);
        put64(next + 24, frames);
        put32(next + 32, 0); // no table
        next += ds64Size;
    }
    std::memcpy(next, "fmt ", 4);
    put32(next + 4, fmtSize);
    put16(next + 8, isFloat ? 3 : 1); // IEEE float, PCM
    put16(next + 10, 2);
    put32(next + 12, rate);
    put32(next + 16, rate * blockAlign);
    put16(next + 20, blockAlign);
    put16(next + 22, bytesPerSample * 8);
    next += 24;
    if (isFloat) {
        put16(next, 0); // no extension bytes
        next += 2;
        std::memcpy(next, "fact", 4);
        put32(next + 4, 4);
        put32(next + 8, rf64 || stream ? kUnknownSize : std::uint32_t(frames));
        next += 12;
    }
    std::memcpy(next, "data", 4);
    put32(next + 4, rf64 || stream ? kUnknownSize : std::uint32_t(dataBytes));
    return headerSize;
}

void toPcm16(const float* samples, std::size_t count, short* out)
{
    for (std::size_t i = 0; i < count; ++i) {
        const float x = samples[i] * 32768.0f;
        // Limits first, so lrintf never sees an out-of-range value; a
        // plug-in's NaN fails both tests and becomes silence.
        const long v = x >= 32767.0f ? 32767 : x <= -32768.0f ? -32768 : x == x ? std::lrintf(x) : 0;
        out[i] = short(v);
    }
}

bool StreamWriter::open(int fd, const std::string& name, AudioFormat format, std::uint32_t rate, bool raw,
                        std::string& error)
{
    fd_ = fd;
    name_ = name;
    format_ = format;
    if (format != AudioFormat::Wav16 && format != AudioFormat::WavFloat) {
        error = "cannot stream " + lowerExtension(name) + " to " + name + " (streams carry WAV or raw samples)";
        return false;
    }
    if (raw)
        return true;
    unsigned char header[96];
    const std::size_t size = wavHeader(header, format, rate, 0, WavLayout::Stream);
    if (!writeBytes(header, size)) {
        error = error_;
        return false;
    }
    return true;
}

bool StreamWriter::writeBytes(const void* data, std::size_t size)
{
    const int err = host_os::writeAll(fd_, data, size);
    if (err == 0)
        return true;
#ifdef EPIPE
    readerClosed_ = err == EPIPE;
#endif
    error_ = readerClosed_ ? "the reader of " + name_ + " closed it; the render stopped"
                           : "cannot write " + name_ + ": " + std::strerror(err);
    return false;
}

bool StreamWriter::write(const float* interleaved, std::size_t frames)
{
    // Little-endian on every target these builds run on, so the samples go
    // out as they lie in memory.
    if (format_ == AudioFormat::WavFloat)
        return writeBytes(interleaved, frames * 8);
    pcm_.resize(2 * frames);
    toPcm16(interleaved, 2 * frames, pcm_.data());
    return writeBytes(pcm_.data(), frames * 4);
}
