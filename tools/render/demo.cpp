// The demo piece, "Harbour Lights": twenty bars in D major at 100 beats per
// minute with a slowing close. Intro on pad and electric piano, a verse with
// flute melody over guitar, bass and drums, a chorus where the soprano sax
// takes the tune over strings, horn and vibraphone, and a held final chord.
//
// Everything is generated here as events, so the piece is data of our own
// and shows the instrument's range: nine instrument families, the drum kit on
// channel 10, sustain pedal, pitch bend, modulation, volume, pan and
// expression, program changes and a System Exclusive reset.
#include "demo.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

constexpr int kTicksPerQuarter = 480;
constexpr int kBar = 4 * kTicksPerQuarter;
constexpr int kBars = 20;

// Channels (0-based) and their General MIDI programs (0-based).
enum Channel {
    EPiano = 0,  // 4 Electric Piano 1
    Bass = 1,    // 33 Electric Bass (finger)
    Pad = 2,     // 89 Pad 2 (warm)
    Flute = 3,   // 73 Flute
    Strings = 4, // 48 String Ensemble 1
    Vibes = 5,   // 11 Vibraphone
    Guitar = 6,  // 24 Acoustic Guitar (nylon)
    Horn = 7,    // 60 French Horn
    Sax = 8,     // 64 Soprano Sax
    Drums = 9,   // the kit
};

// Drum keys of the General MIDI kit.
enum Drum {
    Kick = 36,
    SideStick = 37,
    Snare = 38,
    ClosedHat = 42,
    PedalHat = 44,
    OpenHat = 46,
    LowTom = 45,
    MidTom = 47,
    HighTom = 50,
    Crash = 49,
    Ride = 51,
    Tambourine = 54,
    Shaker = 70,
};

struct Chord {
    int root;      // bass note
    int voice[4];  // close voicing around middle C
    int passing;   // the bass's passing note above the root: the seventh where the chord has one
};

// One chord per bar. Voicings move by small steps from bar to bar.
const Chord kD = {38, {57, 62, 64, 66}, 7};      // D add9
const Chord kBm7 = {35, {54, 57, 59, 62}, 10};   // Bm7
const Chord kGmaj7 = {43, {55, 59, 62, 66}, 11}; // Gmaj7
const Chord kA7 = {33, {55, 57, 61, 64}, 10};    // A7
const Chord kFsm7 = {42, {57, 61, 64, 66}, 10};  // F#m7
const Chord kGadd9 = {43, {55, 57, 59, 62}, 7};  // G add9
const Chord kDmaj9 = {38, {57, 61, 64, 66}, 11}; // Dmaj9

const Chord* const kProgression[kBars] = {
    // intro
    &kD, &kBm7,
    // verse
    &kD, &kBm7, &kGmaj7, &kA7, &kD, &kBm7, &kGmaj7, &kA7,
    // chorus
    &kGadd9, &kA7, &kFsm7, &kBm7, &kGadd9, &kA7, &kD, &kD,
    // close
    &kGmaj7, &kDmaj9,
};

constexpr int kIntro = 0, kVerse = 2, kChorus = 10, kClose = 18;

// A note of a melody: start and length in eighths within the phrase.
struct MelodyNote {
    int start, length, key;
};

// Flute, verse: eight bars, in eighths (8 per bar).
const MelodyNote kVerseTune[] = {
    {0, 3, 78},  {3, 1, 76},  {4, 2, 74},  {6, 2, 69},                 // D
    {8, 3, 71},  {11, 1, 73}, {12, 2, 74}, {14, 2, 78},                // Bm7
    {16, 3, 76}, {19, 1, 74}, {20, 2, 71}, {22, 1, 74}, {23, 1, 76},   // Gmaj7
    {24, 6, 73},                                                       // A7
    {32, 3, 78}, {35, 1, 76}, {36, 2, 74}, {38, 2, 81},                // D
    {40, 4, 78}, {44, 1, 76}, {45, 1, 74}, {46, 2, 71},                // Bm7
    {48, 2, 74}, {50, 2, 76}, {52, 2, 78}, {54, 1, 79}, {55, 1, 78},   // Gmaj7
    {56, 6, 76},                                                       // A7
};

// Soprano sax, chorus: eight bars.
const MelodyNote kChorusTune[] = {
    {0, 3, 79},  {3, 1, 78},  {4, 2, 76},  {6, 2, 74},                 // G
    {8, 3, 76},  {11, 1, 78}, {12, 4, 81},                             // A7 (slide up)
    {16, 2, 81}, {18, 1, 79}, {19, 1, 78}, {20, 2, 76}, {22, 2, 73},   // F#m7
    {24, 6, 74},                                                       // Bm7
    {32, 3, 79}, {35, 1, 78}, {36, 2, 76}, {38, 2, 74},                // G
    {40, 2, 76}, {42, 2, 78}, {44, 2, 79}, {46, 1, 81}, {47, 1, 83},   // A7
    {48, 4, 81}, {52, 2, 78}, {54, 2, 76},                             // D
    {56, 8, 74},                                                       // D
};

// Vibraphone answers in the chorus: bar (0-7 within the chorus), eighth, key.
const MelodyNote kVibesFills[] = {
    {0, 5, 83}, {0, 6, 81}, {0, 7, 79},
    {2, 5, 85}, {2, 6, 81}, {2, 7, 76},
    {3, 4, 78}, {3, 5, 81}, {3, 6, 83}, {3, 7, 86},
    {4, 5, 83}, {4, 6, 81}, {4, 7, 79},
    {6, 4, 85}, {6, 5, 86}, {6, 6, 88}, {6, 7, 90},
};

class Writer {
public:
    // Events at one tick sort note-offs first, then setup and controllers,
    // then note-ons, so that a repeated key is released before it is struck
    // again and every program and pedal is in place for the notes it serves.
    enum Order { Off = 0, Control = 1, On = 2 };

    void message(int tick, Order order, int status, int d1, int d2 = -1)
    {
        Pending p{};
        p.tick = std::uint64_t(std::max(0, tick));
        p.order = order;
        p.seq = seq_++;
        p.e.kind = smf::EventKind::Midi;
        p.e.midi[0] = std::uint8_t(status);
        p.e.midi[1] = std::uint8_t(std::min(127, std::max(0, d1)));
        p.e.size = 2;
        if (d2 >= 0) {
            p.e.midi[2] = std::uint8_t(std::min(127, std::max(0, d2)));
            p.e.size = 3;
        }
        pending_.push_back(p);
    }

    void sysex(int tick, std::initializer_list<std::uint8_t> bytes)
    {
        Pending p{};
        p.tick = std::uint64_t(tick);
        p.order = Control;
        p.seq = seq_++;
        p.e.kind = smf::EventKind::SysEx;
        p.e.dataOffset = std::uint32_t(song_.sysexData.size());
        p.e.dataSize = std::uint32_t(bytes.size());
        song_.sysexData.insert(song_.sysexData.end(), bytes.begin(), bytes.end());
        pending_.push_back(p);
    }

    void note(int channel, int tick, int length, int key, int velocity)
    {
        message(tick, On, 0x90 | channel, key, velocity);
        message(tick + length, Off, 0x80 | channel, key, 64);
    }

    void control(int channel, int tick, int number, int value) { message(tick, Control, 0xB0 | channel, number, value); }

    void program(int channel, int tick, int number) { message(tick, Control, 0xC0 | channel, number); }

    // Pitch bend, -8192 to 8191 around the centre.
    void bend(int channel, int tick, int amount)
    {
        int v = std::min(16383, std::max(0, amount + 8192));
        message(tick, Control, 0xE0 | channel, v & 0x7F, v >> 7);
    }

    void tempo(int tick, double bpm) { song_.tempo.push_back({std::uint64_t(tick), std::uint32_t(60e6 / bpm + 0.5)}); }

    smf::Song finish(int endTick)
    {
        std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
            if (a.tick != b.tick)
                return a.tick < b.tick;
            if (a.order != b.order)
                return a.order < b.order;
            return a.seq < b.seq;
        });
        for (Pending& p : pending_) {
            p.e.tick = p.tick;
            song_.events.push_back(p.e);
        }
        song_.format = 1;
        song_.trackCount = 1;
        song_.division = kTicksPerQuarter;
        song_.endTick = std::uint64_t(endTick);
        if (!song_.events.empty())
            song_.endTick = std::max(song_.endTick, song_.events.back().tick);
        return song_;
    }

private:
    struct Pending {
        std::uint64_t tick;
        int order;
        int seq;
        smf::Event e;
    };
    std::vector<Pending> pending_;
    smf::Song song_;
    int seq_ = 0;
};

// A small fixed generator, so that the "human" touch is the same every run.
class Humanizer {
public:
    int next(int spread)
    {
        state_ = state_ * 1103515245u + 12345u;
        return int((state_ >> 16) % unsigned(2 * spread + 1)) - spread;
    }

private:
    std::uint32_t state_ = 20261222u;
};

constexpr int kEighth = kTicksPerQuarter / 2;
constexpr int kSixteenth = kTicksPerQuarter / 4;

int barTick(int bar) { return bar * kBar; }

void setUp(Writer& w)
{
    // GM System On, so any General MIDI module starts from its defaults.
    w.sysex(0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    struct Setup {
        int channel, program, volume, pan, reverb;
    };
    const Setup setups[] = {
        {EPiano, 4, 78, 48, 50},   {Bass, 33, 100, 64, 20},   {Pad, 89, 76, 64, 80},
        {Flute, 73, 120, 72, 60},  {Strings, 48, 78, 88, 80}, {Vibes, 11, 90, 36, 70},
        {Guitar, 24, 78, 84, 40},  {Horn, 60, 88, 44, 70},    {Sax, 64, 114, 60, 60},
        {Drums, 0, 76, 64, 40},
    };
    for (const Setup& s : setups) {
        const int t = 10; // after the reset has settled
        w.control(s.channel, t, 0, 0);  // bank select MSB
        w.control(s.channel, t, 32, 0); // bank select LSB
        w.program(s.channel, t, s.program);
        w.control(s.channel, t, 7, s.volume);
        w.control(s.channel, t, 10, s.pan);
        w.control(s.channel, t, 11, 127);
        w.control(s.channel, t, 91, s.reverb);
    }
    // Pitch bend range of the sax: two semitones, set through RPN 0.
    w.control(Sax, 10, 101, 0);
    w.control(Sax, 10, 100, 0);
    w.control(Sax, 10, 6, 2);
    w.control(Sax, 10, 38, 0);
    w.control(Sax, 10, 101, 127);
    w.control(Sax, 10, 100, 127);
}

// Electric piano: the chord struck on beat 1 and again on the "and" of 2,
// under the sustain pedal, changed at each bar line. In the intro it plays
// a rolling arpeggio instead.
void electricPiano(Writer& w, Humanizer& h)
{
    for (int bar = 0; bar < kBars; ++bar) {
        const Chord& c = *kProgression[bar];
        const int t = barTick(bar);
        // Pedal up just before the bar line, down just after the new chord.
        w.control(EPiano, t + 20, 64, 127);
        w.control(EPiano, t + kBar - 20, 64, 0);
        if (bar < kVerse) {
            static const int pattern[8] = {0, 1, 2, 3, 2, 1, 2, 3};
            for (int i = 0; i < 8; ++i)
                w.note(EPiano, t + i * kEighth, kEighth, c.voice[pattern[i]] + (i >= 4 ? 12 : 0), 70 + h.next(6));
            continue;
        }
        if (bar >= kClose) {
            // The close: one soft roll, held to the end.
            for (int v = 0; v < 4; ++v)
                w.note(EPiano, t + v * 40, kBar - v * 40 - 30, c.voice[v], 62 + h.next(4));
            continue;
        }
        const int velocity = bar >= kChorus ? 74 : 66;
        for (int v = 0; v < 4; ++v) {
            w.note(EPiano, t + h.next(6) + 8, 3 * kEighth - 40, c.voice[v], velocity + h.next(5));
            w.note(EPiano, t + 3 * kEighth + h.next(6) + 8, kEighth * 4, c.voice[v], velocity - 8 + h.next(5));
        }
    }
}

// Warm pad: the chord held through each bar, lower voices only, swelling in
// with expression during the intro and fading with volume at the close.
void pad(Writer& w)
{
    for (int bar = 0; bar < kBars; ++bar) {
        const Chord& c = *kProgression[bar];
        const int t = barTick(bar);
        const int length = bar == kBars - 1 ? kBar * 3 / 2 : kBar;
        w.note(Pad, t, length - 10, c.root + 12, 60);
        w.note(Pad, t, length - 10, c.voice[1], 56);
        w.note(Pad, t, length - 10, c.voice[3], 54);
    }
    for (int i = 0; i <= 16; ++i)
        w.control(Pad, barTick(kIntro) + i * kSixteenth * 2, 11, 40 + i * 5);
    for (int i = 0; i <= 24; ++i)
        w.control(Pad, barTick(kBars - 1) + i * kSixteenth, 7, 70 - i * 2);
}

void bass(Writer& w, Humanizer& h)
{
    for (int bar = kVerse; bar < kBars; ++bar) {
        const Chord& c = *kProgression[bar];
        const int t = barTick(bar);
        const int r = c.root;
        if (bar >= kClose) {
            w.note(Bass, t, bar == kBars - 1 ? kBar * 3 / 2 : kBar - 20, r, 92);
            continue;
        }
        // Root, the root again, the fifth, the octave, and a passing fifth
        // (in the chorus the chord's seventh, leading on to the next bar).
        const bool chorus = bar >= kChorus;
        w.note(Bass, t, 3 * kEighth - 20, r, 100 + h.next(4));
        w.note(Bass, t + 3 * kEighth, kEighth - 20, r, 84 + h.next(4));
        w.note(Bass, t + 4 * kEighth, 2 * kEighth - 20, r + 7, 92 + h.next(4));
        w.note(Bass, t + 6 * kEighth, kEighth - 20, r + 12, 86 + h.next(4));
        w.note(Bass, t + 7 * kEighth, kEighth - 20, chorus ? r + c.passing : r + 7, 80 + h.next(4));
    }
}

void guitar(Writer& w, Humanizer& h)
{
    // Fingerpicked through the verse: a rising and falling figure per bar.
    static const int pattern[8] = {0, 2, 1, 3, 2, 1, 3, 2};
    for (int bar = kVerse; bar < kChorus; ++bar) {
        const Chord& c = *kProgression[bar];
        const int t = barTick(bar);
        for (int i = 0; i < 8; ++i)
            w.note(Guitar, t + i * kEighth + h.next(5) + 5, 2 * kEighth, c.voice[pattern[i]] + 12 * (i % 4 == 3),
                   64 + (i % 2 ? -6 : 4) + h.next(5));
    }
    // A last strum on the final chord.
    const Chord& c = *kProgression[kBars - 1];
    for (int v = 0; v < 4; ++v)
        w.note(Guitar, barTick(kBars - 1) + v * 30, kBar, c.voice[v] + 12, 60);
}

// A melody with modulation on its long notes: vibrato comes in after the
// note has spoken and is taken away before the next one.
void melody(Writer& w, Humanizer& h, int channel, int firstBar, const MelodyNote* tune, int count, int velocity,
            bool slides)
{
    for (int i = 0; i < count; ++i) {
        const MelodyNote& n = tune[i];
        const int t = barTick(firstBar) + n.start * kEighth;
        const int length = n.length * kEighth - 30;
        w.note(channel, t, length, n.key, velocity + h.next(6) + (n.start % 8 == 0 ? 6 : 0));
        if (n.length >= 4) {
            for (int s = 0; s < 8; ++s)
                w.control(channel, t + kTicksPerQuarter + s * kSixteenth, 1, s * 10);
            w.control(channel, t + length + 10, 1, 0);
        }
        // The sax slides into the long high notes from a tone below.
        if (slides && n.length >= 4 && n.key >= 81) {
            w.bend(channel, t - 5, -8192);
            for (int s = 1; s <= 12; ++s)
                w.bend(channel, t + s * 12, -8192 + s * 8192 / 12);
        }
    }
}

void strings(Writer& w)
{
    for (int bar = kChorus; bar < kBars; ++bar) {
        const Chord& c = *kProgression[bar];
        const int t = barTick(bar);
        const int length = bar == kBars - 1 ? kBar * 3 / 2 : kBar - 10;
        w.note(Strings, t, length, c.voice[0] + 12, 70);
        w.note(Strings, t, length, c.voice[2] + 12, 66);
        w.note(Strings, t, length, c.voice[3] + 12, 64);
        // Each bar breathes: expression rises to the middle, then settles.
        for (int s = 0; s < 8; ++s)
            w.control(Strings, t + s * kEighth, 11, 96 + (s < 4 ? s * 7 : (8 - s) * 7));
    }
}

void horn(Writer& w)
{
    for (int bar = kChorus; bar < kBars; ++bar) {
        const Chord& c = *kProgression[bar];
        const int t = barTick(bar);
        w.note(Horn, t, 2 * kTicksPerQuarter - 20, c.voice[1], 68);
        w.note(Horn, t + 2 * kTicksPerQuarter, 2 * kTicksPerQuarter - 20, c.voice[2], 64);
    }
}

void vibes(Writer& w, Humanizer& h)
{
    for (const MelodyNote& n : kVibesFills)
        w.note(Vibes, barTick(kChorus + n.start) + n.length * kEighth, kTicksPerQuarter, n.key, 70 + h.next(6));
    // The intro's chime and the close's last sparkle.
    w.note(Vibes, barTick(kIntro), kBar, 81, 60);
    for (int i = 0; i < 4; ++i)
        w.note(Vibes, barTick(kBars - 1) + kTicksPerQuarter + i * kEighth, kBar, kDmaj9.voice[i] + 24, 58 - 3 * i);
}

void drums(Writer& w, Humanizer& h)
{
    // Drum sounds play out by themselves; the short note keeps fast repeats
    // of one key (the tom fills) from overlapping.
    auto hit = [&](int tick, int key, int velocity) { w.note(Drums, tick, kSixteenth / 2, key, velocity + h.next(5)); };
    // Intro: shaker and a soft pulse.
    for (int bar = kIntro; bar < kVerse; ++bar)
        for (int i = 0; i < 8; ++i)
            hit(barTick(bar) + i * kEighth, Shaker, i % 2 ? 50 : 64);
    for (int bar = kVerse; bar < kClose; ++bar) {
        const int t = barTick(bar);
        const bool chorus = bar >= kChorus;
        const bool firstHalf = bar < kVerse + 4;
        if (bar == kChorus)
            hit(t, Crash, 100);
        for (int i = 0; i < 8; ++i) {
            const int e = t + i * kEighth;
            if (chorus && i == 7)
                hit(e, OpenHat, 70);
            else if (chorus)
                hit(e, Ride, i % 2 ? 60 : 76);
            else
                hit(e, ClosedHat, i % 2 ? 52 : 70);
        }
        hit(t, Kick, 104);
        hit(t + 3 * kEighth, Kick, 84);
        hit(t + 4 * kEighth, Kick, 96);
        if (chorus)
            hit(t + 7 * kEighth, Kick, 76);
        const int back = firstHalf ? SideStick : Snare;
        hit(t + kTicksPerQuarter, back, 90);
        hit(t + 3 * kTicksPerQuarter, back, 94);
        if (chorus) {
            hit(t + kTicksPerQuarter, Tambourine, 60);
            hit(t + 3 * kTicksPerQuarter, Tambourine, 64);
        }
        // Fills into the chorus and into the close.
        if (bar == kChorus - 1 || bar == kClose - 1) {
            const int toms[6] = {HighTom, HighTom, MidTom, MidTom, LowTom, LowTom};
            for (int i = 0; i < 6; ++i)
                hit(t + 3 * kTicksPerQuarter - kEighth + i * (kSixteenth * 3 / 4), toms[i], 80 + i * 3);
        }
        if (!chorus && bar % 2 == 1)
            hit(t + 2 * kTicksPerQuarter, PedalHat, 50);
    }
    // The close: crash and kick on the last chord, a soft ride beat before it.
    hit(barTick(kClose), Crash, 96);
    hit(barTick(kClose), Kick, 96);
    for (int i = 1; i < 4; ++i)
        hit(barTick(kClose) + i * kTicksPerQuarter, Ride, 52 - 4 * i);
    hit(barTick(kBars - 1), Crash, 84);
    hit(barTick(kBars - 1), Kick, 90);
}

} // namespace

smf::Song demoSong()
{
    Writer w;
    Humanizer h;
    w.tempo(0, 100);
    // The close slows down.
    w.tempo(barTick(kClose), 94);
    w.tempo(barTick(kClose) + 2 * kTicksPerQuarter, 88);
    w.tempo(barTick(kBars - 1), 80);
    w.tempo(barTick(kBars - 1) + 2 * kTicksPerQuarter, 72);

    setUp(w);
    electricPiano(w, h);
    pad(w);
    bass(w, h);
    guitar(w, h);
    melody(w, h, Flute, kVerse, kVerseTune, int(sizeof kVerseTune / sizeof kVerseTune[0]), 84, false);
    melody(w, h, Sax, kChorus, kChorusTune, int(sizeof kChorusTune / sizeof kChorusTune[0]), 86, true);
    // The flute returns for the last phrase, an octave up on the tonic.
    w.note(Flute, barTick(kBars - 1) + kTicksPerQuarter, 5 * kTicksPerQuarter / 2, 81, 72);
    strings(w);
    horn(w);
    vibes(w, h);
    drums(w, h);
    // The song ends once the held last chord is released.
    return w.finish(barTick(kBars) + 2 * kTicksPerQuarter);
}
