// Writes a dense General MIDI song for the live load run: all sixteen
// channels (each with a program of its own, drums on channel 10), a note
// every 1/RATE of a second on a random channel, each held 0.1 to 0.6 s.
//
//   dense_song OUT.mid [SECONDS [NOTES_PER_SECOND]]    (default 60 s, 320)
//
// The same arguments always give the same file (a fixed seed).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>
#include <algorithm>

namespace {

struct Event {
    std::uint32_t tick;
    int order; // note offs before note ons at the same tick
    std::uint8_t bytes[3];
    int size;
};

void putVarlen(std::string& out, std::uint32_t v)
{
    std::uint8_t bytes[5];
    int n = 0;
    bytes[n++] = std::uint8_t(v & 0x7F);
    while (v >>= 7)
        bytes[n++] = std::uint8_t(0x80 | (v & 0x7F));
    while (n > 0)
        out += char(bytes[--n]);
}

void putBe32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xFF);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: dense_song OUT.mid [SECONDS [NOTES_PER_SECOND]]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
    const double rate = argc > 3 ? std::atof(argv[3]) : 320.0;
    if (!(seconds > 0.0 && seconds <= 3600.0) || !(rate > 0.0 && rate <= 5000.0)) {
        std::fprintf(stderr, "dense_song: SECONDS is 0 to 3600, NOTES_PER_SECOND 0 to 5000\n");
        return 2;
    }
    // 480 ticks a quarter at 120 quarters a minute: 960 ticks a second.
    const std::uint16_t division = 480;
    const double ticksPerSecond = 960.0;
    std::mt19937 rng(20270104u);
    auto pick = [&](int n) { return int(rng() % std::uint32_t(n)); };

    std::vector<Event> events;
    for (int ch = 0; ch < 16; ++ch) {
        if (ch != 9)
            events.push_back({0, 0, {std::uint8_t(0xC0 | ch), std::uint8_t((ch * 8 + 1) % 128), 0}, 2});
        events.push_back({0, 0, {std::uint8_t(0xB0 | ch), 7, 100}, 3});
    }
    static const std::uint8_t drums[] = {35, 36, 38, 40, 42, 44, 46, 49, 51};
    const long count = long(seconds * rate);
    for (long i = 0; i < count; ++i) {
        const std::uint32_t on = std::uint32_t(double(i) / rate * ticksPerSecond);
        const int ch = pick(16);
        const int key = ch == 9 ? drums[pick(sizeof drums)] : 36 + pick(48);
        const std::uint32_t off = on + std::uint32_t((0.1 + 0.5 * pick(1000) / 1000.0) * ticksPerSecond);
        events.push_back({on, 1, {std::uint8_t(0x90 | ch), std::uint8_t(key), std::uint8_t(60 + pick(60))}, 3});
        events.push_back({off, 0, {std::uint8_t(0x80 | ch), std::uint8_t(key), 64}, 3});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return std::tie(a.tick, a.order) < std::tie(b.tick, b.order); });

    std::string track;
    putVarlen(track, 0);
    track += "\xFF\x51\x03\x07\xA1\x20"; // 500000 microseconds a quarter
    std::uint32_t last = 0;
    for (const Event& e : events) {
        putVarlen(track, e.tick - last);
        last = e.tick;
        track.append(reinterpret_cast<const char*>(e.bytes), std::size_t(e.size));
    }
    putVarlen(track, 0);
    track += "\xFF\x2F";
    track += '\0';

    std::string file = "MThd";
    putBe32(file, 6);
    file += std::string("\0\0\0\1", 4);
    file += char(division >> 8);
    file += char(division & 0xFF);
    file += "MTrk";
    putBe32(file, std::uint32_t(track.size()));
    file += track;

    std::FILE* out = std::fopen(argv[1], "wb");
    bool written = out && std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (out)
        written = std::fclose(out) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "dense_song: cannot write %s\n", argv[1]);
        return 2;
    }
    std::printf("%s: %ld notes in %.0f s on 16 channels\n", argv[1], count, seconds);
    return 0;
}
