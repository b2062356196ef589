/*
 * Turns a list of probes into one MIDI file, has fluidsynth render it to a WAV file, and cuts that
 * recording back into one piece per probe. Writer and cutter share no index or marker: both rely
 * on probe i starting at i times slot_seconds, so a change to the slot affects both sides. The WAV
 * file doubles as a cache, and when it exists the MIDI and fluidsynth steps are skipped. Failures
 * the code detects surface as std::runtime_error.
 */
#include "reference.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace bankreference {

namespace {

using bankanalysis::rendering;

// One tick is half a millisecond at the file's tempo of 120 beats a minute.
constexpr int ticks_per_beat = 1000;
// 120 beats a minute are 2 a second, times 1000 ticks. The track sets no tempo of its own, so the
// MIDI default of 120 applies.
constexpr double ticks_per_second = 2000.0;
// A probe's slot: keyed, released, then half a second of quiet so that no
// tail reaches the next probe.
constexpr double slot_seconds = bankanalysis::hold_seconds + bankanalysis::release_seconds + 0.5;

// Appends a MIDI variable-length number: seven bits per byte, highest group first, with the top
// bit set on all but the last byte. The groups come out lowest first, so they are buffered and
// written in reverse. 300 becomes 0x82 0x2C. Five bytes hold any 32-bit value.
void put_var(std::vector<unsigned char>& out, std::uint32_t v)
{
    unsigned char bytes[5];
    int n = 0;
    bytes[n++] = v & 0x7F;
    while (v >>= 7)
        bytes[n++] = static_cast<unsigned char>(0x80 | (v & 0x7F));
    while (n)
        out.push_back(bytes[--n]);
}

// MIDI headers store numbers high byte first: 1000 in two bytes is 0x03 0xE8.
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
    // Rounds to the nearest tick. Times are computed from the probe index and not summed up, so
    // rounding errors do not pile up over a long list.
    const auto ticks = [](double seconds) { return static_cast<std::uint32_t>(seconds * ticks_per_second + 0.5); };
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const double t = static_cast<double>(i) * slot_seconds;
        const auto key = static_cast<unsigned char>(probes[i].key);
        // The program change shares its tick with the note-on and must stay ahead of it, or the
        // note would sound with the previous probe's program. The third byte is filler that is not
        // written.
        events.push_back({ticks(t), {0xC0, static_cast<unsigned char>(probes[i].program), 0}});
        events.push_back({ticks(t), {0x90, key, bankanalysis::velocity}});
        events.push_back({ticks(t + bankanalysis::hold_seconds), {0x80, key, 64}});
        events.push_back({ticks(t + slot_seconds - 0.1), {0xB0, 120, 0}}); // all sound off
        events.push_back({ticks(t + slot_seconds - 0.1), {0xB0, 121, 0}}); // reset controllers
    }
    std::vector<unsigned char> track;
    std::uint32_t now = 0;
    // Delta times are unsigned differences, so the events must already be in time order. They are,
    // because a slot's last events fall 0.1 s before the next slot starts.
    for (const timed& e : events) {
        put_var(track, e.tick - now);
        now = e.tick;
        const int size = (e.bytes[0] & 0xF0) == 0xC0 ? 2 : 3;
        track.insert(track.end(), e.bytes, e.bytes + size);
    }
    // End of track comes a full slot after the last event, which keeps the recording running past
    // the final probe's tail.
    put_var(track, ticks(slot_seconds));
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    std::vector<unsigned char> file = {'M', 'T', 'h', 'd'};
    // Header of six bytes: format 0, one track, and the ticks per beat.
    put_be(file, 6, 4);
    put_be(file, 0, 2);
    put_be(file, 1, 2);
    put_be(file, ticks_per_beat, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    put_be(file, static_cast<std::uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

// Quotes a path for the shell. A single quote cannot appear inside single quotes, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Reads a little-endian number by starting at its last byte: 44 AC 00 00 in hex gives 44100.
std::uint32_t le(const unsigned char* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// 16-bit stereo PCM only: what fluidsynth was asked to write.
std::vector<std::int16_t> read_wav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 || std::memcmp(data.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error(path + ": not a WAV file");
    bool format_ok = false;
    for (std::size_t at = 12; at + 8 <= data.size();) {
        const std::uint32_t size = le(&data[at + 4], 4);
        const unsigned char* body = &data[at + 8];
        if (std::memcmp(&data[at], "fmt ", 4) == 0 && size >= 16)
            format_ok = le(body, 2) == 1 && le(body + 2, 2) == 2 &&
                        le(body + 4, 4) == static_cast<std::uint32_t>(bankanalysis::sample_rate) && le(body + 14, 2) == 16;
        // The format chunk has to come first; samples met before a matching one are rejected.
        if (std::memcmp(&data[at], "data", 4) == 0) {
            if (!format_ok)
                throw std::runtime_error(path + ": expected 16-bit stereo PCM at 44100 Hz");
            // The stated size can exceed what the file holds, so it is limited to the bytes
            // present.
            const std::size_t bytes = std::min<std::size_t>(size, data.size() - at - 8);
            std::vector<std::int16_t> samples(bytes / 2);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<std::int16_t>(le(body + 2 * i, 2));
            return samples;
        }
        // Chunks are padded to an even length: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    throw std::runtime_error(path + ": no audio data");
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

} // namespace

// Callers find a rendering by position: with three report keys, program 10 at the second key is
// entry 3 * 10 + 1 = 31.
std::vector<probe> all_probes()
{
    std::vector<probe> probes;
    for (int p = 0; p < 128; ++p)
        for (int key : bankanalysis::report_keys)
            probes.push_back({p, key});
    return probes;
}

std::vector<rendering> reference_renderings(const std::vector<probe>& probes, const std::string& soundfont,
                                            const std::string& wav)
{
    // An existing recording is used without comparing it to the probes, so delete it after
    // changing their list, order or timing.
    if (!exists(wav)) {
        if (!exists(soundfont))
            throw std::runtime_error(soundfont + ": SoundFont not found (apt-get install fluid-soundfont-gm)");
        const std::string midi = wav + ".mid";
        const std::vector<unsigned char> file = probe_file(probes);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before fluidsynth opens it.
        std::ofstream(midi, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                    static_cast<std::streamsize>(file.size()));
        // No reverb or chorus: the figures are of the dry tone, as Vorlan's are.
        const std::string command = "fluidsynth -ni -q -R 0 -C 0 -r 44100 -T wav -O s16 -F " + quoted(wav) + " " +
                                    quoted(soundfont) + " " + quoted(midi) + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 || !exists(wav)) {
            // A partial recording left behind would be taken for a finished one on the next run.
            std::remove(wav.c_str());
            throw std::runtime_error("fluidsynth failed (apt-get install fluidsynth fluid-soundfont-gm): " + command);
        }
        std::remove(midi.c_str());
    }
    const std::vector<std::int16_t> all = read_wav(wav);
    const std::size_t slot = static_cast<std::size_t>(slot_seconds * bankanalysis::sample_rate);
    const std::size_t hold = static_cast<std::size_t>(bankanalysis::hold_seconds * bankanalysis::sample_rate);
    const std::size_t keep =
        static_cast<std::size_t>((bankanalysis::hold_seconds + bankanalysis::release_seconds) * bankanalysis::sample_rate);
    std::vector<rendering> out(probes.size());
    for (std::size_t i = 0; i < probes.size(); ++i) {
        rendering& r = out[i];
        r.release_frame = static_cast<unsigned>(hold);
        // Zero-filled first, so a recording that ends early leaves silence and each piece has the
        // same length. The factor 2 counts left and right samples.
        r.stereo.assign(2 * keep, 0);
        const std::size_t from = 2 * i * slot;
        for (std::size_t j = 0; j < 2 * keep && from + j < all.size(); ++j)
            r.stereo[j] = all[from + j];
    }
    return out;
}

} // namespace bankreference
