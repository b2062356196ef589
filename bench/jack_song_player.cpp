// A JACK MIDI player and xrun counter for the live load run:
//
//   jack_song_player FILE.mid MIDI_PORT...
//       plays the song's channel messages into the MIDI input ports, each
//       at its exact frame, and counts the xruns from its start to one
//       second after its last event
//   jack_song_player --listen AUDIO_PORT SECONDS
//       counts the xruns from the first period in which the audio output
//       port sounds, for SECONDS (a synth playing a file of its own)
//
// Prints one line at the end: "xruns N periods P seconds S", the xruns the
// server reported in that time (any client's), the periods it ran and its
// length. Runs on the server named by JACK_DEFAULT_SERVER, never starting
// one; ends early on SIGINT or SIGTERM.
#include "smf.hpp"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The counting window, in microseconds of the steady clock: open from
// `windowStart` (0 until known) for `windowLength`.
std::atomic<std::int64_t> windowStart{0};
std::int64_t windowLength = 0;
std::atomic<unsigned long> xruns{0}, periods{0};
std::atomic<bool> stop{false};

jack_port_t* midiOut = nullptr;
jack_port_t* audioIn = nullptr;
smf::Song song;
std::vector<std::uint64_t> frames;
std::atomic<bool> playing{false};
std::uint64_t position = 0;
std::size_t next = 0;

bool inWindow(std::int64_t t)
{
    const std::int64_t start = windowStart.load();
    return start != 0 && t >= start && t < start + windowLength;
}

int process(jack_nframes_t n, void*)
{
    const std::int64_t t = now();
    if (audioIn && windowStart.load() == 0) {
        const float* in = static_cast<const float*>(jack_port_get_buffer(audioIn, n));
        for (jack_nframes_t i = 0; i < n; ++i)
            if (in[i] != 0.0f) {
                windowStart.store(t);
                break;
            }
    }
    if (inWindow(t))
        periods.fetch_add(1);
    if (!midiOut)
        return 0;
    void* buffer = jack_port_get_buffer(midiOut, n);
    jack_midi_clear_buffer(buffer);
    if (!playing.load())
        return 0;
    if (windowStart.load() == 0)
        windowStart.store(t);
    const std::uint64_t end = position + n;
    for (; next < song.events.size() && frames[next] < end; ++next) {
        const smf::Event& e = song.events[next];
        if (e.kind == smf::EventKind::Midi)
            jack_midi_event_write(buffer, jack_nframes_t(frames[next] - position), e.midi, e.size);
    }
    position = end;
    return 0;
}

int onXrun(void*)
{
    if (inWindow(now()))
        xruns.fetch_add(1);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: jack_song_player FILE.mid MIDI_PORT... | jack_song_player --listen AUDIO_PORT SECONDS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const bool listen = argc > 1 && std::strcmp(argv[1], "--listen") == 0;
    if (listen ? argc != 4 : argc < 3)
        return usage();
    if (listen) {
        const double seconds = std::atof(argv[3]);
        if (!(seconds > 0.0))
            return usage();
        windowLength = std::int64_t(seconds * 1e6);
    } else {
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
    jack_client_t* client = jack_client_open(listen ? "xrun_listener" : "song_player", JackNoStartServer, &status);
    if (!client) {
        std::fprintf(stderr, "jack_song_player: no JACK server\n");
        return 2;
    }
    if (listen) {
        audioIn = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    } else {
        midiOut = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        const smf::TempoMap map(song, jack_get_sample_rate(client));
        for (const smf::Event& e : song.events)
            frames.push_back(map.frameAt(e.tick));
        const std::uint64_t last = frames.empty() ? 0 : frames.back();
        windowLength = std::int64_t((double(last) / jack_get_sample_rate(client) + 1.0) * 1e6);
    }
    jack_set_process_callback(client, process, nullptr);
    jack_set_xrun_callback(client, onXrun, nullptr);
    std::signal(SIGINT, [](int) { stop.store(true); });
    std::signal(SIGTERM, [](int) { stop.store(true); });
    if (jack_activate(client) != 0) {
        std::fprintf(stderr, "jack_song_player: cannot activate\n");
        return 2;
    }
    bool connected = true;
    if (listen) {
        connected = jack_connect(client, argv[2], jack_port_name(audioIn)) == 0;
    } else {
        for (int i = 2; i < argc && connected; ++i)
            connected = jack_connect(client, jack_port_name(midiOut), argv[i]) == 0;
    }
    if (!connected) {
        std::fprintf(stderr, "jack_song_player: cannot connect the ports\n");
        jack_client_close(client);
        return 2;
    }
    if (!listen) {
        // The connection settles before the song starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        playing.store(true);
    }
    while (!stop.load()) {
        const std::int64_t start = windowStart.load();
        if (start != 0 && now() >= start + windowLength)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::int64_t start = windowStart.load();
    const double seconds = start ? double(std::min(now() - start, windowLength)) / 1e6 : 0.0;
    std::printf("xruns %lu periods %lu seconds %.1f\n", xruns.load(), periods.load(), seconds);
    jack_client_close(client);
    return 0;
}
