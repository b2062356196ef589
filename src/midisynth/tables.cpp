// The engine's lookup tables. The computed ones are filled once, during the
// static initialisation of this unit, before any voice can exist.
#include "voice.hpp"

#include <cmath>

namespace midisynth {

namespace {

constexpr double pi = 3.14159265358979323846;
// 2^28 / log10(32767): log-level units per decade of amplitude, so that the
// log level 2^28 - 1 stands for 32767.
constexpr double log_level_scale = 59448393.35719083;
// 4096 / log10(32767): amplitude-table entries per decade, the same scale
// seen through the table index (log level >> 16).
constexpr double amplitude_steps_per_decade = 907.1104943419011;
// 4.8 * log_level_scale: the log-level span of 96 dB (4.8 decades), the
// fall that the decay rates are timed by.
constexpr double decay_span_96db = 285352288.11451596;
// Seconds of the slowest attack (rate 0), from silence to the peak whatever
// TL is; each rate step divides it by 10^0.075.
constexpr double attack_seconds_at_rate_0 = 15.3262;
// Seconds of the slowest 96 dB fall (rate 0) at TL 0; quieter operators fall
// their shorter span in the same time.
constexpr double decay_seconds_at_rate_0 = 211.84;
// Linear full scale of a sine, a level and an amplitude.
constexpr double full_scale = 32767;

} // namespace

std::int16_t sine_table[4096];
std::uint16_t amplitude_table[4096];
std::uint32_t level_table[128];
std::int32_t sustain_level_table[16][128];
double attack_rate_table[64][128];
double decay_rate_table[64][128];
std::int32_t vibrato_table[16384];

const float lfo_frequency_table[8] = {3.98f, 5.56f, 6.02f, 6.37f, 6.88f, 9.63f, 48.1f, 72.2f};
const std::int32_t feedback_shift_table[8] = {31, 6, 5, 4, 3, 2, 1, 0};
const std::int32_t ams_table[4] = {0, 36, 95, 119};

namespace {

struct detune_run {
    int last_key;
    float hz;
};

struct detune_rows {
    float v[4][128];
};

template <std::size_t N>
constexpr void fill_detune_row(float (&row)[128], const detune_run (&runs)[N])
{
    int key = 0;
    for (const detune_run& r : runs)
        for (; key <= r.last_key; ++key)
            row[key] = r.hz;
}

// Runs of MIDI keys sharing one detune; the decimals are those of the hardware
// table, each stored as its nearest float.
constexpr detune_rows make_detune_table()
{
    detune_rows t{};
    constexpr detune_run row1[] = {{23, 0.0f},    {47, 0.053f}, {66, 0.106f}, {71, 0.159f},
                                   {82, 0.212f},  {90, 0.264f}, {94, 0.317f}, {95, 0.37f},
                                   {127, 0.423f}};
    constexpr detune_run row2[] = {{12, 0.0f},    {23, 0.053f}, {44, 0.106f}, {47, 0.159f},
                                   {58, 0.212f},  {66, 0.264f}, {70, 0.317f}, {71, 0.37f},
                                   {80, 0.423f},  {82, 0.476f}, {83, 0.529f}, {90, 0.582f},
                                   {92, 0.635f},  {94, 0.688f}, {95, 0.741f}, {119, 0.846f},
                                   {127, 0.0f}};
    constexpr detune_run row3[] = {{12, 0.0f},    {30, 0.106f}, {35, 0.159f}, {46, 0.212f},
                                   {54, 0.264f},  {58, 0.317f}, {59, 0.37f},  {68, 0.423f},
                                   {70, 0.476f},  {71, 0.529f}, {78, 0.582f}, {80, 0.635f},
                                   {82, 0.688f},  {83, 0.741f}, {90, 0.846f}, {92, 0.899f},
                                   {94, 1.005f},  {95, 1.058f}, {127, 1.164f}};
    fill_detune_row(t.v[1], row1);
    fill_detune_row(t.v[2], row2);
    fill_detune_row(t.v[3], row3);
    return t;
}

struct key_scale_rows {
    std::int32_t v[4][128];
};

// Key code: 4 per octave from key 12 on, clamped to 0..31; row KS keeps its
// top KS + 2 bits.
constexpr key_scale_rows make_key_scale_table()
{
    constexpr int note_step[12] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3};
    key_scale_rows t{};
    for (int k = 0; k < 128; ++k) {
        int code = 4 * (k / 12 - 1) + note_step[k % 12];
        code = code < 0 ? 0 : code > 31 ? 31 : code;
        for (int ks = 0; ks < 4; ++ks)
            t.v[ks][k] = code >> (3 - ks);
    }
    return t;
}

constexpr detune_rows detune_data = make_detune_table();
constexpr key_scale_rows key_scale_data = make_key_scale_table();

} // namespace

const float (&detune_table)[4][128] = detune_data.v;
const std::int32_t (&key_scale_table)[4][128] = key_scale_data.v;

std::uint32_t linear_to_log_level(std::uint32_t amplitude)
{
    if (amplitude == 0)
        return 0;
    // The plain double formula gives 2^28 for 32767; nothing used as an index
    // may reach it.
    const double l = std::log10(static_cast<double>(amplitude)) * log_level_scale;
    return l >= static_cast<double>(max_log_level) ? max_log_level : static_cast<std::uint32_t>(l);
}

namespace {

void initialize_tables()
{
    sine_table[0] = 0;
    for (int j = 1; j < 4096; ++j)
        sine_table[j] = static_cast<std::int16_t>(std::sin(j * 2 * pi / 4096) * full_scale);

    // Index: log level >> 16; value: linear amplitude 1..32683 (15-bit).
    for (int k = 0; k < 4096; ++k)
        amplitude_table[k] =
            static_cast<std::uint16_t>(std::pow(10.0, k / amplitude_steps_per_decade));

    // Levels: linear peaks, 15-bit; each TL step is 10^-0.075 (0.75 dB).
    // Sustain levels: log levels, each SL step 10^-0.3 (3 dB) below the peak.
    double a = full_scale;
    level_table[0] = 32767;
    for (int i = 0; i < 128; ++i) {
        for (int sl = 0; sl < 16; ++sl) {
            const double x = std::pow(10.0, sl * -3 / 10.0) * a;
            if (x <= 1) {
                sustain_level_table[sl][i] = 0;
            } else {
                const double l = std::log10(x) * log_level_scale;
                sustain_level_table[sl][i] = l >= static_cast<double>(max_log_level)
                                                 ? static_cast<std::int32_t>(max_log_level)
                                                 : static_cast<std::int32_t>(l);
            }
        }
        if (i < 127) {
            a = std::pow(10.0, (i + 1) * -0.75 / 10) * full_scale;
            const std::uint32_t t = static_cast<std::uint32_t>(a);
            level_table[i + 1] = t == 0 ? 1 : t;
        }
    }

    // Per second: attack in linear-level units, decay in log-level units;
    // divided by the sample rate when an envelope takes its steps.
    for (int r = 0; r < 64; ++r) {
        const double p = std::pow(10.0, r * -0.75 / 10);
        for (int tl = 0; tl < 128; ++tl) {
            attack_rate_table[r][tl] = level_table[tl] / (p * attack_seconds_at_rate_0);
            decay_rate_table[r][tl] = level_table[tl] * decay_span_96db / full_scale /
                                      (p * decay_seconds_at_rate_0);
        }
    }

    // Index: 8192 + pitch offset in 1/64 semitone; value: ratio - 1 in 16.16.
    for (int i = 0; i < 16384; ++i)
        vibrato_table[i] = static_cast<std::int32_t>(
            (std::pow(2.0, (i / 16384.0 - 0.5) * 256 / 12) - 1) * 65536);
}

struct table_initializer {
    table_initializer() { initialize_tables(); }
} const initializer;

} // namespace

} // namespace midisynth
