// The live form of the instrument: a JACK client that hosts a VST 2.4
// instrument through PluginHost, plays what reaches its MIDI input (and,
// optionally, a song) sample-accurately inside each JACK cycle and writes the
// instrument's two outputs to its audio ports.
//
// Threads. The JACK process callback is the audio thread: it allocates
// nothing, takes no lock that can wait and makes no system call. Everything
// else (opening, connecting, reconfiguring the plug-in after a change of the
// buffer size or the sample rate, closing) runs on the caller's thread, the
// control thread, which drives it through poll().
#ifndef VORLAN_LIVE_LIVE_CLIENT_HPP
#define VORLAN_LIVE_LIVE_CLIENT_HPP

#include "scheduler.hpp"
#include "smf.hpp"
#include "song_events.hpp"
#include "vst_host.hpp"

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct LiveSettings {
    std::string clientName = "vorlan";
    // Audio targets: each a full port name (both outputs go to it) or a
    // client name (its first two audio inputs). Empty: the system playback
    // ports, when there are any.
    std::vector<std::string> connect;
    // MIDI sources: each a full port name or a client name (all of its MIDI
    // outputs).
    std::vector<std::string> midiConnect;
    double gainDb = 0.0;
    // The instrument's send effects (reverb and chorus), asked for when the
    // plug-in is Vorlan.
    bool effects = true;
    // The tail after a song: it ends at the first silent cycle, or after this.
    double maxTailSeconds = 10.0;
    double silenceDb = -90.0;
};

// The keys and pedals that a MIDI input holds down, from the messages it
// sent, and the messages that let them go: a note off for every held key,
// then damper, sostenuto and freeze up where they were down.
class InputHolds {
public:
    static constexpr int kMaxRelease = 16 * 128 + 16 * 3;

    void note(const std::uint8_t* bytes, std::uint32_t size);
    bool any() const;
    // Writes the release into `messages` (kMaxRelease of them at most) and
    // forgets what was held; returns how many.
    int release(std::uint8_t (*messages)[3]);

private:
    static constexpr std::uint8_t kPedals[3] = {64, 66, 69};
    std::uint64_t keys_[16][2] = {};
    std::uint8_t pedals_[16] = {}; // bit i: kPedals[i] down
};

class LiveClient {
public:
    explicit LiveClient(PluginHost& host) : host_(host) {}
    ~LiveClient();
    LiveClient(const LiveClient&) = delete;
    LiveClient& operator=(const LiveClient&) = delete;

    // Opens the client and its ports, without starting a server. On failure
    // `error` is one line and `noServer` tells whether no server was found.
    bool open(const LiveSettings& settings, std::string& error, bool& noServer);
    std::string name() const;
    std::uint32_t sampleRate() const { return rate_; }
    int bufferSize() const { return block_; }

    // Finds the ports that --connect and --midi-connect name; false with a
    // one-line error when one is not there (yet).
    bool findConnections(std::string& error);
    // The plug-in must have been started at sampleRate() and bufferSize().
    // Sends the gain, activates the client and makes the connections; the
    // texts in `connected` say where the outputs went.
    bool activate(std::string& error, std::vector<std::string>& connected);

    // A song to play from the first cycle after play(); events are taken at
    // their frames at the client's sample rate.
    void setSong(const smf::Song* song);
    void play() { playing_.store(true); }

    // Control-thread work: applies buffer-size and sample-rate changes.
    void poll();

    bool serverGone() const { return serverGone_.load(); }
    std::string shutdownReason() const;
    bool songFinished() const { return finished_.load(); }
    std::uint64_t songFramesDone() const { return songDone_.load(); }
    std::uint64_t songFrames() const { return songFrames_; }
    std::uint64_t framesPlayed() const { return played_.load(); }
    std::uint64_t xruns() const { return xruns_.load(); }

    // Releases every note (damper and sostenuto off, all notes off on all
    // channels, the song stopped) and waits at most `seconds` until the
    // output has died away.
    void releaseAll(double seconds);
    // Times the MIDI input lost its last connection while notes or pedals
    // of it were held, and they were released.
    std::uint64_t inputReleases() const { return inputReleases_.load(); }
    // Deactivates and closes the client; the plug-in is the caller's.
    void close();

private:
    static int onProcess(jack_nframes_t frames, void* arg);
    static int onBufferSize(jack_nframes_t frames, void* arg);
    static int onSampleRate(jack_nframes_t rate, void* arg);
    static void onShutdown(jack_status_t code, const char* reason, void* arg);
    static void onPortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg);
    static int onGraphOrder(void* arg);
    static void onClientRegistration(const char* name, int registered, void* arg);
    // A change of the graph: with no connection left, the input's notes go.
    void checkInputConnections();

    int process(jack_nframes_t frames);
    void countMissedPeriods(jack_nframes_t frames);
    void countLatePeriod(jack_nframes_t frames);
    void silence(float* left, float* right, jack_nframes_t frames);
    // Keeps the audio thread out of the plug-in while the control thread
    // changes it; the audio thread outputs silence meanwhile.
    void pause();
    void resume() { paused_.store(false); }

    bool resolveTargets(const std::string& target, const char* type, unsigned long flags,
                        std::vector<std::string>& ports, std::string& error);

    PluginHost& host_;
    jack_client_t* client_ = nullptr;
    jack_port_t* midiIn_ = nullptr;
    jack_port_t* out_[2] = {nullptr, nullptr};
    LiveSettings settings_;
    std::vector<std::pair<std::string, std::string>> links_; // source, destination
    float silenceLevel_ = 0.0f;

    std::uint32_t rate_ = 0;
    int block_ = 0; // what the plug-in is set to; changed only while paused

    // Hands each cycle's events to the plug-in, with the gain applied.
    std::unique_ptr<EventScheduler> scheduler_;

    // What the MIDI input holds (keys and pedals); audio thread only.
    InputHolds inputHolds_;
    // The release of what the input holds, once it lost its connections:
    // asked for by the notification thread, played by the audio thread.
    std::atomic<bool> inputReleaseDue_{false};
    std::atomic<std::uint64_t> inputReleases_{0};

    // The song at rate_, and where playback stands.
    std::unique_ptr<SongEvents> song_;
    // The release messages of the input for one cycle.
    std::unique_ptr<std::uint8_t[][3]> inputRelease_{new std::uint8_t[InputHolds::kMaxRelease][3]};
    std::uint64_t songFrames_ = 0;
    std::uint64_t songPos_ = 0;
    bool songStopped_ = false;

    std::atomic<bool> paused_{true};
    std::atomic<bool> inProcess_{false};
    std::atomic<bool> playing_{false};
    std::atomic<bool> panic_{false};
    std::atomic<bool> panicSent_{false};
    std::atomic<bool> lastCycleSilent_{true};
    std::atomic<bool> finished_{false};
    std::atomic<bool> serverGone_{false};
    std::atomic<bool> active_{false};
    std::atomic<std::uint32_t> pendingBlock_{0};
    std::atomic<std::uint32_t> pendingRate_{0};
    // Periods this client missed or finished late, found by the audio
    // thread itself: a callback for the server's xrun reports would wake a
    // thread of ours at every one, beside the audio thread on a busy core.
    std::atomic<std::uint64_t> xruns_{0};
    jack_nframes_t nextCycleStart_ = 0;
    jack_nframes_t lastFrames_ = 0;
    bool cycleSeen_ = false;
    std::atomic<std::uint64_t> songDone_{0};
    std::atomic<std::uint64_t> played_{0};
    std::atomic<std::uint64_t> cycles_{0};
    char shutdownReason_[256] = {};
};

#endif
