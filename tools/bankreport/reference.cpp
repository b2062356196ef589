/*
 * Turns a list of probes into one MIDI file, has fluidsynth play it into a WAV file, and hands
 * back the audio of one probe at a time. The constructor lays the probes end to end in slots,
 * reuses the WAV if it is long enough or renders it otherwise, and remembers where the samples
 * begin. Later reads need only those stored offsets and the WAV, which must therefore stay in
 * place and unchanged while the object is in use.
 */
#include "reference.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace bankreference {

namespace {

using bankanalysis::note_shape;
using bankanalysis::rendering;

// One tick is half a millisecond at the file's tempo of 120 beats a minute.
constexpr int ticks_per_beat = 1000;
constexpr double ticks_per_second = 2000.0;
// A probe's slot: keyed, released, then half a second of quiet so that no
// tail reaches the next probe.
constexpr double quiet_seconds = 0.5;

// The MIDI writer and the constructor both advance by this length. If they differed, each cut
// would drift further from its note.
double slot_seconds(const note_shape& shape) { return shape.hold_seconds + shape.release_seconds + quiet_seconds; }

// Appends a MIDI variable-length quantity: seven bits a byte, highest group first, with the top
// bit set on all but the last. The loop produces the groups lowest first, so they are buffered and
// pushed in reverse: 1000 becomes 0x87 0x68.
void put_var(std::vector<unsigned char>& out, std::uint32_t v)
{
    // Five groups of seven bits cover any 32-bit value.
    unsigned char bytes[5];
    int n = 0;
    bytes[n++] = v & 0x7F;
    while (v >>= 7)
        bytes[n++] = static_cast<unsigned char>(0x80 | (v & 0x7F));
    while (n)
        out.push_back(bytes[--n]);
}

void put_be(std::vector<unsigned char>& out, std::uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

std::vector<unsigned char> probe_file(const std::vector<probe>& probes)
{
    struct timed {
        std::uint32_t tick;
        unsigned char bytes[3];
    };
    std::vector<timed> events;
    // Absolute times are rounded, not the gaps between events, so rounding errors do not add up
    // over a long probe list.
    const auto ticks = [](double seconds) { return static_cast<std::uint32_t>(seconds * ticks_per_second + 0.5); };
    double t = 0.0;
    for (const probe& p : probes) {
        const auto ch = static_cast<unsigned char>(p.channel & 15);
        const auto key = static_cast<unsigned char>(p.key);
        const double slot = slot_seconds(p.shape);
        // The program change shares the note's tick but is queued first, so the note already
        // starts with the new program.
        if (p.program >= 0)
            events.push_back({ticks(t), {static_cast<unsigned char>(0xC0 | ch), static_cast<unsigned char>(p.program), 0}});
        events.push_back({ticks(t), {static_cast<unsigned char>(0x90 | ch), key, static_cast<unsigned char>(p.shape.velocity)}});
        events.push_back({ticks(t + p.shape.hold_seconds), {static_cast<unsigned char>(0x80 | ch), key, 64}});
        // With a hold of 2 s and a release of 1 s the slot is 3.5 s, and these two fall at 3.4 s,
        // after the part that is kept and before the next note.
        events.push_back({ticks(t + slot - 0.1), {static_cast<unsigned char>(0xB0 | ch), 120, 0}}); // all sound off
        events.push_back({ticks(t + slot - 0.1), {static_cast<unsigned char>(0xB0 | ch), 121, 0}}); // reset controllers
        t += slot;
    }
    std::vector<unsigned char> track;
    std::uint32_t now = 0;
    for (const timed& e : events) {
        // The subtraction is unsigned, so events must already be in time order; a step backwards
        // would wrap to a huge delay.
        put_var(track, e.tick - now);
        now = e.tick;
        // A program change has one data byte, the other messages used here have two.
        const int size = (e.bytes[0] & 0xF0) == 0xC0 ? 2 : 3;
        track.insert(track.end(), e.bytes, e.bytes + size);
    }
    // The track ends one second after the last event, so the rendering is not cut at the final
    // controller message.
    put_var(track, ticks(1.0));
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    std::vector<unsigned char> file = {'M', 'T', 'h', 'd'};
    put_be(file, 6, 4);
    put_be(file, 0, 2);
    put_be(file, 1, 2);
    // No tempo event is written, so the standard's default of 120 beats a minute applies, and
    // ticks_per_second relies on it.
    put_be(file, ticks_per_beat, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    put_be(file, static_cast<std::uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

// Makes one shell word. A single quote cannot be escaped inside single quotes, so the string is
// closed, an escaped quote added and the string reopened: it's becomes 'it'\''s'.
std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::uint32_t le(const unsigned char* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

struct wav_layout {
    std::size_t data_offset = 0, frames = 0;
};

// 16-bit stereo PCM at the analysis rate only: what fluidsynth was asked to
// write. Reads the chunk headers, not the samples.
wav_layout read_layout(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        throw std::runtime_error(path + ": not a WAV file");
    // Stays false until a matching format chunk is seen, so a data chunk that comes first is
    // rejected.
    bool format_ok = false;
    std::size_t at = 12;
    // Ends at the data chunk, or by throwing when no further chunk header can be read.
    for (;;) {
        unsigned char chunk[8];
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(chunk), 8))
            throw std::runtime_error(path + ": no audio data");
        const std::uint32_t size = le(chunk + 4, 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            unsigned char body[16];
            if (!in.read(reinterpret_cast<char*>(body), 16))
                throw std::runtime_error(path + ": truncated");
            format_ok = le(body, 2) == 1 && le(body + 2, 2) == 2 &&
                        le(body + 4, 4) == static_cast<std::uint32_t>(bankanalysis::sample_rate) && le(body + 14, 2) == 16;
        }
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!format_ok)
                throw std::runtime_error(path + ": expected 16-bit stereo PCM at 44100 Hz");
            in.seekg(0, std::ios::end);
            const std::size_t file_size = static_cast<std::size_t>(in.tellg());
            // The size in the header may exceed what is really there, so it is capped by the bytes
            // that follow the 8-byte chunk header.
            const std::size_t bytes = std::min<std::size_t>(size, file_size - at - 8);
            return {at + 8, bytes / 4};
        }
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

std::size_t frames_of(double seconds) { return static_cast<std::size_t>(seconds * bankanalysis::sample_rate); }

} // namespace

probe melodic_probe(int program, int key, const note_shape& shape) { return {0, program, key, shape}; }

std::vector<probe> all_probes()
{
    std::vector<probe> probes;
    for (int p = 0; p < 128; ++p)
        for (int key : bankanalysis::report_keys)
            probes.push_back(melodic_probe(p, key));
    return probes;
}

// Hashes the MIDI bytes followed by the SoundFont's path. The path is hashed, not the contents, so
// a different SoundFont under the same path gives the same name.
std::string default_cache(const std::vector<probe>& probes, const std::string& soundfont)
{
    std::vector<unsigned char> named = probe_file(probes);
    named.insert(named.end(), soundfont.begin(), soundfont.end());
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : named)
        hash = (hash ^ c) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/vorlan-bank-reference-" + text + ".wav";
}

reference_audio::reference_audio(const std::vector<probe>& probes, const std::string& soundfont, const std::string& wav)
    : wav_(wav)
{
    double t = 0.0;
    for (const probe& p : probes) {
        // Rounded from the running time in seconds. With 3.5 s slots at 44100 Hz the second probe
        // starts at frame 154350.
        starts_.push_back(static_cast<std::size_t>(std::lround(t * bankanalysis::sample_rate)));
        shapes_.push_back(p.shape);
        t += slot_seconds(p.shape);
    }
    // Everything but the last probe's quiet must be there.
    const std::size_t needed =
        probes.empty() ? 0 : starts_.back() + frames_of(probes.back().shape.hold_seconds + probes.back().shape.release_seconds);
    // Only format and minimum length are tested, so the file name has to tie a WAV to its probes,
    // as default_cache does. An unreadable layout counts as unusable and leads to a new rendering.
    bool usable = false;
    if (exists(wav)) {
        try {
            usable = read_layout(wav).frames >= needed;
        } catch (const std::runtime_error&) {
        }
    }
    if (!usable) {
        if (!exists(soundfont))
            throw std::runtime_error(soundfont + ": SoundFont not found (apt-get install fluid-soundfont-gm)");
        const std::string midi = wav + ".mid";
        const std::vector<unsigned char> file = probe_file(probes);
        std::ofstream(midi, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                    static_cast<std::streamsize>(file.size()));
        // No reverb or chorus: the figures are of the dry tone, as Vorlan's are.
        const std::string command = "fluidsynth -ni -q -R 0 -C 0 -r 44100 -T wav -O s16 -F " + quoted(wav) + " " +
                                    quoted(soundfont) + " " + quoted(midi) + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 || !exists(wav)) {
            // A partial WAV left behind could be taken for a finished rendering on the next run.
            std::remove(wav.c_str());
            std::remove(midi.c_str());
            throw std::runtime_error("fluidsynth failed (apt-get install fluidsynth fluid-soundfont-gm): " + command);
        }
        std::remove(midi.c_str());
    }
    const wav_layout layout = read_layout(wav);
    if (layout.frames < needed)
        throw std::runtime_error(wav + ": shorter than the probes need");
    data_offset_ = layout.data_offset;
    data_frames_ = layout.frames;
}

// Opens its own stream on each call, so concurrent callers share no file position. An index out of
// range throws from at(), which also covers the unchecked starts_[i], as both vectors have the
// same length.
rendering reference_audio::rendering_of(std::size_t i) const
{
    const note_shape& shape = shapes_.at(i);
    rendering r;
    r.release_frame = static_cast<unsigned>(frames_of(shape.hold_seconds));
    const std::size_t keep = frames_of(shape.hold_seconds + shape.release_seconds);
    // Filled with silence first, so frames the file does not hold stay zero.
    r.stereo.assign(2 * keep, 0);
    // The comparison comes before the subtraction because the unsigned difference would wrap for a
    // start past the end.
    const std::size_t available = std::min(keep, data_frames_ > starts_[i] ? data_frames_ - starts_[i] : 0);
    std::vector<unsigned char> bytes(4 * available);
    std::ifstream in(wav_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(data_offset_ + 4 * starts_[i]));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    for (std::size_t j = 0; j < 2 * available; ++j)
        r.stereo[j] = static_cast<std::int16_t>(le(&bytes[2 * j], 2));
    return r;
}

} // namespace bankreference
