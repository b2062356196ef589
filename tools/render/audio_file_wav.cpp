// The renderer's file output without libsndfile: a small RIFF/WAVE writer for
// 16-bit PCM and 32-bit float, used where libsndfile is not available (the
// Windows build). Same interface and same sample conversion as the
// libsndfile writer; FLAC and Ogg Vorbis need libsndfile and are refused.
#include "audio_file.hpp"

#include <cerrno>
#include <cstring>

namespace {

// RF64 lifts the 32-bit sizes; past this even its sizes are nonsense.
constexpr std::uint64_t kMaxRf64DataBytes = std::uint64_t(1) << 62;

struct WavFile {
    int fd = -1;
    std::uint32_t rate = 0;
    std::uint64_t dataBytes = 0;
    bool mayGrow = false; // written as RF64 because the data may pass 4 GiB
};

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

bool AudioFileWriter::open(const std::string& path, AudioFormat format, std::uint32_t rate, std::string& error,
                           std::uint64_t maxFrames)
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
    const bool mayGrow = maxFrames > kMaxRiffDataBytes / wavFrameBytes(format);
    unsigned char header[96];
    const std::size_t size = wavHeader(header, format, rate, 0, mayGrow ? WavLayout::Rf64 : WavLayout::Riff);
    if (const int err = host_os::writeAll(temp_.fd(), header, size)) {
        error = "cannot write " + path + ": " + std::strerror(err);
        temp_.discard();
        return false;
    }
    WavFile* file = new WavFile;
    file->fd = temp_.fd();
    file->rate = rate;
    file->mayGrow = mayGrow;
    temp_.releaseFd();
    file_ = file;
    format_ = format;
    path_ = path;
    error_.clear();
    return true;
}

bool AudioFileWriter::write(const float* interleaved, std::size_t frames)
{
    WavFile* file = static_cast<WavFile*>(file_);
    if (!file)
        return false;
    const std::size_t bytes = frames * wavFrameBytes(format_);
    if (file->dataBytes + bytes > (file->mayGrow ? kMaxRf64DataBytes : kMaxRiffDataBytes)) {
        error_ = "cannot write " + path_ + ": the audio outgrows what a WAV file can hold";
        return false;
    }
    // Little-endian on every target these builds run on, so the samples go
    // out as they lie in memory.
    int err;
    if (format_ == AudioFormat::Wav16) {
        pcm_.resize(2 * frames);
        toPcm16(interleaved, 2 * frames, pcm_.data());
        err = host_os::writeAll(file->fd, pcm_.data(), bytes);
    } else {
        err = host_os::writeAll(file->fd, interleaved, bytes);
    }
    if (err) {
        error_ = "cannot write " + path_ + ": " + std::strerror(err);
        return false;
    }
    file->dataBytes += bytes;
    return true;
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
    const WavLayout layout = file->mayGrow ? WavLayout::Rf64 : WavLayout::Riff;
    unsigned char header[96];
    const std::size_t size = wavHeader(header, format_, file->rate, file->dataBytes, layout);
    const unsigned char pad = 0;
    int err = file->dataBytes % 2 == 0 ? 0 : host_os::writeAll(file->fd, &pad, 1);
    if (!err)
        err = host_os::seekTo(file->fd, 0) ? host_os::writeAll(file->fd, header, size) : errno ? errno : EIO;
    host_os::closeFd(file->fd);
    delete file;
    if (err) {
        error = "cannot finish " + path_ + ": " + std::strerror(err);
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
        host_os::closeFd(file->fd);
        delete file;
        file_ = nullptr;
    }
    temp_.discard();
}
