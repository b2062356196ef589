// A JACK MIDI player and xrun counter for the live load run:
//
//   jack_song_player FILE.mid PORT...   plays the song's channel messages
//                                       into the MIDI input ports, each at
//                                       its exact frame, then counts on
//                                       for one second
//   jack_song_player --count            only counts, until SIGINT or SIGTERM
//
// Either way it prints one line at the end: "xruns N periods P seconds S",
// the xruns the server reported while it ran (every client's), the periods
// it saw and the time it ran. It runs on the server named by
// JACK_DEFAULT_SERVER, which it never starts.
#include "smf.hpp"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<unsigned long> xruns{0}, periods{0};
std::atomic<bool> playing{false}, done{false}, stop{false};

jack_port_t* port = nullptr;
smf::Song song;
std::vector<std::uint64_t> frames;
std::uint64_t position = 0;
std::size_t next = 0;

int process(jack_nframes_t n, void*)
{
    periods.fetch_add(1);
    if (!port)
        return 0;
    void* buffer = jack_port_get_buffer(port, n);
    jack_midi_clear_buffer(buffer);
    if (!playing.load())
        return 0;
    const std::uint64_t end = position + n;
    for (; next < song.events.size() && frames[next] < end; ++next) {
        const smf::Event& e = song.events[next];
        if (e.kind == smf::EventKind::Midi)
            jack_midi_event_write(buffer, jack_nframes_t(frames[next] - position), e.midi, e.size);
    }
    position = end;
    if (next >= song.events.size())
        done.store(true);
    return 0;
}

int onXrun(void*)
{
    xruns.fetch_add(1);
    return 0;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

int main(int argc, char** argv)
{
    const bool countOnly = argc == 2 && std::strcmp(argv[1], "--count") == 0;
    if (!countOnly && argc < 3) {
        std::fprintf(stderr, "usage: jack_song_player FILE.mid PORT... | jack_song_player --count\n");
        return 2;
    }
    if (!countOnly) {
        std::ifstream in(argv[1], std::ios::binary);
        std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        smf::ParseResult parsed = smf::parse(data.data(), data.size());
        if (!parsed.ok) {
            std::fprintf(stderr, "jack_song_player: %s: %s\n", argv[1], parsed.error.c_str());
            return 2;
        }
        song = std::move(parsed.song);
    }
    jack_status_t status{};
    jack_client_t* client = jack_client_open(countOnly ? "xrun_count" : "song_player", JackNoStartServer, &status);
    if (!client) {
        std::fprintf(stderr, "jack_song_player: no JACK server\n");
        return 2;
    }
    if (!countOnly) {
        port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        const smf::TempoMap map(song, jack_get_sample_rate(client));
        for (const smf::Event& e : song.events)
            frames.push_back(map.frameAt(e.tick));
    }
    jack_set_process_callback(client, process, nullptr);
    jack_set_xrun_callback(client, onXrun, nullptr);
    std::signal(SIGINT, [](int) { stop.store(true); });
    std::signal(SIGTERM, [](int) { stop.store(true); });
    if (jack_activate(client) != 0) {
        std::fprintf(stderr, "jack_song_player: cannot activate\n");
        return 2;
    }
    for (int i = 2; !countOnly && i < argc; ++i) {
        if (jack_connect(client, jack_port_name(port), argv[i]) != 0) {
            std::fprintf(stderr, "jack_song_player: cannot connect to %s\n", argv[i]);
            jack_client_close(client);
            return 2;
        }
    }
    // The connections settle before the count starts.
    sleepMs(300);
    xruns.store(0);
    periods.store(0);
    const auto start = std::chrono::steady_clock::now();
    playing.store(true);
    while (!stop.load() && !(done.load() && !countOnly))
        sleepMs(10);
    if (!countOnly)
        sleepMs(1000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("xruns %lu periods %lu seconds %.1f\n", xruns.load(), periods.load(), seconds);
    jack_client_close(client);
    return 0;
}
