// The renderer's file output through libsndfile: WAV (RF64 when the data may
// pass 4 GiB), FLAC and Ogg Vorbis.
#include "audio_file.hpp"

#include <sndfile.h>

#include <cerrno>
#include <cstring>

namespace {

int sndfileFormat(AudioFormat format, bool rf64)
{
    const int wav = rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
    switch (format) {
    case AudioFormat::Wav16:
        return wav | SF_FORMAT_PCM_16;
    case AudioFormat::WavFloat:
        return wav | SF_FORMAT_FLOAT;
    case AudioFormat::Flac16:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFormat::OggVorbis:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
    return 0;
}

bool isWav(AudioFormat format) { return format == AudioFormat::Wav16 || format == AudioFormat::WavFloat; }

// The reason of a failed libsndfile call: the system's when there is one.
std::string reason(SNDFILE* file, int err)
{
    if (err != 0)
        return std::strerror(err);
    return sf_strerror(file);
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
        if (floatSamples) {
            error = "--float applies to .wav output only";
            return false;
        }
        format = ext == ".flac" ? AudioFormat::Flac16 : AudioFormat::OggVorbis;
        return true;
    }
    error = "cannot tell the audio format of " + path + " (use .wav, .flac or .ogg)";
    return false;
}

AudioFileWriter::~AudioFileWriter() { discard(); }

bool AudioFileWriter::open(const std::string& path, AudioFormat format, std::uint32_t rate, std::string& error,
                           std::uint64_t maxFrames)
{
    discard();
    std::string why;
    if (!temp_.create(path, why)) {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    const bool rf64 = isWav(format) && maxFrames > kMaxRiffDataBytes / wavFrameBytes(format);
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = 2;
    info.format = sndfileFormat(format, rf64);
    if (!sf_format_check(&info)) {
        error = "libsndfile cannot write this format at " + std::to_string(rate) + " Hz";
        temp_.discard();
        return false;
    }
    errno = 0;
    SNDFILE* file = sf_open_fd(temp_.fd(), SFM_WRITE, &info, SF_TRUE);
    if (!file) {
        error = "cannot write " + path + ": " + reason(nullptr, errno);
        temp_.discard();
        return false;
    }
    temp_.releaseFd();
    file_ = file;
    format_ = format;
    path_ = path;
    error_.clear();
    return true;
}

bool AudioFileWriter::write(const float* interleaved, std::size_t frames)
{
    SNDFILE* file = static_cast<SNDFILE*>(file_);
    if (!file)
        return false;
    const sf_count_t samples = sf_count_t(2 * frames);
    errno = 0;
    sf_count_t written;
    if (format_ == AudioFormat::Wav16 || format_ == AudioFormat::Flac16) {
        pcm_.resize(2 * frames);
        toPcm16(interleaved, 2 * frames, pcm_.data());
        written = sf_write_short(file, pcm_.data(), samples);
    } else {
        written = sf_write_float(file, interleaved, samples);
    }
    if (written == samples)
        return true;
    error_ = "cannot write " + path_ + ": " + reason(file, errno);
    return false;
}

bool AudioFileWriter::commit(std::string& error)
{
    SNDFILE* file = static_cast<SNDFILE*>(file_);
    file_ = nullptr;
    if (!file) {
        error = "no output file open";
        return false;
    }
    errno = 0;
    const int closed = sf_close(file);
    if (closed != 0) {
        error = "cannot finish " + path_ + ": " + (errno ? std::strerror(errno) : sf_error_number(closed));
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
    if (file_) {
        sf_close(static_cast<SNDFILE*>(file_));
        file_ = nullptr;
    }
    temp_.discard();
}
