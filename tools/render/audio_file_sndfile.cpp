// The renderer's file output through libsndfile: WAV (RF64 when the data may
// pass 4 GiB), FLAC and Ogg Vorbis.
#include "audio_file.hpp"

#include "cpu_paths.hpp"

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

namespace {

// Samples gathered before one call into libsndfile: a 2 KB write per host
// block costs more than the conversion.
constexpr std::size_t pcmBatch = 1 << 16;

// Round to nearest, ties to even, as lrintf does in the default rounding
// mode: adding and taking away 1.5 * 2^23 leaves the float's integer part
// rounded, for every |x| below 2^22; the limits keep x within that. Written
// without branches, so that the loop runs in vector registers.
VORLAN_LOOP_BODY short roundedSample(float x)
{
    x = x == x ? x : 0.0f; // a plug-in's NaN becomes silence
    x = x < 32767.0f ? x : 32767.0f;
    x = x > -32768.0f ? x : -32768.0f;
    const float magic = 12582912.0f;
    const float shifted = x + magic; // rounded to float here, even where sums run wider
    return short(int(shifted - magic));
}

VORLAN_LOOP_BODY void roundedSamplesBody(const float* in, short* out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = roundedSample(in[i] * 32768.0f);
}

VORLAN_TARGET_AVX2 void roundedSamplesAvx2(const float* in, short* out, std::size_t n)
{
    roundedSamplesBody(in, out, n);
}

void roundedSamplesPlain(const float* in, short* out, std::size_t n) { roundedSamplesBody(in, out, n); }

void roundedSamples(const float* in, short* out, std::size_t n)
{
    if (cpu_paths::hasAvx2())
        roundedSamplesAvx2(in, out, n);
    else
        roundedSamplesPlain(in, out, n);
}

} // namespace

bool AudioFileWriter::flushPcm()
{
    SNDFILE* file = static_cast<SNDFILE*>(file_);
    const sf_count_t samples = sf_count_t(pcm_.size());
    errno = 0;
    const bool ok = samples == 0 || sf_write_short(file, pcm_.data(), samples) == samples;
    if (!ok)
        error_ = "cannot write " + path_ + ": " + reason(file, errno);
    pcm_.clear();
    return ok;
}

bool AudioFileWriter::write(const float* interleaved, std::size_t frames)
{
    SNDFILE* file = static_cast<SNDFILE*>(file_);
    if (!file)
        return false;
    const sf_count_t samples = sf_count_t(2 * frames);
    errno = 0;
    if (format_ == AudioFormat::Wav16 || format_ == AudioFormat::Flac16) {
        // Our own conversion: x * 32768 rounded and limited, so that a
        // plug-in's 16-bit samples come back exactly as it made them.
        if (pcm_.capacity() < pcmBatch)
            pcm_.reserve(pcmBatch);
        std::size_t done = 0;
        while (done < 2 * frames) {
            const std::size_t at = pcm_.size();
            const std::size_t take = std::min(2 * frames - done, pcmBatch - at);
            pcm_.resize(at + take);
            short* out = pcm_.data() + at;
            const float* in = interleaved + done;
            roundedSamples(in, out, take);
            done += take;
            if (pcm_.size() == pcmBatch && !flushPcm())
                return false;
        }
        return true;
    }
    if (sf_write_float(file, interleaved, samples) == samples)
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
    file_ = file;
    const bool flushed = flushPcm();
    file_ = nullptr;
    if (!flushed) {
        sf_close(file);
        temp_.discard();
        error = error_;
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
    pcm_.clear(); // samples gathered for a file that is given up
    if (file_) {
        sf_close(static_cast<SNDFILE*>(file_));
        file_ = nullptr;
    }
    temp_.discard();
}
