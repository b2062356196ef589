// Writes the rendered audio: to a file that appears under its name only when
// the render has finished, or as a stream to a pipe or device. The format
// follows the file name. One AudioFileWriter is built: through libsndfile
// (audio_file_sndfile.cpp), or the built-in WAV writer where libsndfile is
// missing (audio_file_wav.cpp); what both share, the stream writer
// included, is in audio_file_common.cpp.
#ifndef VORLAN_RENDER_AUDIO_FILE_HPP
#define VORLAN_RENDER_AUDIO_FILE_HPP

#include "os.hpp"
#include "renderer.hpp"

#include <cstdint>
#include <string>
#include <vector>

enum class AudioFormat { Wav16, WavFloat, Flac16, OggVorbis };

// The name's extension with its dot, in lower case ("" when there is none).
std::string lowerExtension(const std::string& path);

// Picks the format from the name's extension (.wav, .flac, .ogg);
// `floatSamples` selects 32-bit float WAV. False with a reason otherwise.
bool audioFormatFor(const std::string& path, bool floatSamples, AudioFormat& format, std::string& error);

// Bytes per stereo frame in a WAV file of this format.
unsigned wavFrameBytes(AudioFormat format);

// The most sample bytes a RIFF WAV file can describe: its sizes are 32-bit.
constexpr std::uint64_t kMaxRiffDataBytes = 0xFFFFFFFFull - 80;

// How a WAV header describes its length.
enum class WavLayout {
    Riff,   // 32-bit sizes, filled in when the data is complete
    Rf64,   // RF64: the sizes in a "ds64" chunk, for data past 4 GiB
    Stream, // RIFF with the sizes at their "unknown length" value, for pipes
};

// The header of a two-channel WAV file with `dataBytes` of samples; returns
// its size (at most 96 bytes).
std::size_t wavHeader(unsigned char* header, AudioFormat format, std::uint32_t rate, std::uint64_t dataBytes,
                      WavLayout layout);

// The 16-bit conversion both writers use: x * 32768 rounded and limited, so
// that a plug-in's 16-bit samples come back exactly as it made them.
void toPcm16(const float* samples, std::size_t count, short* out);

class AudioFileWriter : public AudioSink {
public:
    ~AudioFileWriter() override;

    // `maxFrames` bounds the render's length: WAV data that may outgrow a
    // RIFF file is written as RF64, decided before the first sample.
    bool open(const std::string& path, AudioFormat format, std::uint32_t rate, std::string& error,
              std::uint64_t maxFrames = 0);
    bool write(const float* interleaved, std::size_t frames) override;
    std::string error() const override { return error_; }
    // Finishes the file and moves it to its name.
    bool commit(std::string& error);
    // Removes the unfinished file.
    void discard();

private:
    bool flushPcm();

    void* file_ = nullptr; // the writer's own state
    AudioFormat format_ = AudioFormat::Wav16;
    std::string path_;
    std::string error_;
    host_os::TempFile temp_;
    std::vector<short> pcm_;
};

// Audio to a descriptor that cannot seek back (a pipe, standard output, a
// device): a WAV stream whose sizes say "unknown length", or raw samples
// (16-bit or float, little-endian, interleaved) without a header.
class StreamWriter : public AudioSink {
public:
    // `name` names the output in messages.
    bool open(int fd, const std::string& name, AudioFormat format, std::uint32_t rate, bool raw,
              std::string& error);
    bool write(const float* interleaved, std::size_t frames) override;
    std::string error() const override { return error_; }
    // True when the last failure was a reader that went away (EPIPE).
    bool readerClosed() const { return readerClosed_; }

private:
    bool writeBytes(const void* data, std::size_t size);

    int fd_ = -1;
    std::string name_;
    AudioFormat format_ = AudioFormat::Wav16;
    std::string error_;
    bool readerClosed_ = false;
    std::vector<short> pcm_;
};

#endif
