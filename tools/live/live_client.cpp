#include "live_client.hpp"

#include "midi_sysex.hpp"

#include <jack/midiport.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Damper off, sostenuto off, all notes off on every channel: what releases
// every keyed and held note.
constexpr int kReleaseControllers[] = {64, 66, 123};
constexpr int kReleaseEvents = 16 * 3;
static_assert(kReleaseEvents < EventScheduler::kMaxEvents, "the release must fit one list");

struct ReleaseMessages {
    std::uint8_t bytes[kReleaseEvents][3];
    constexpr ReleaseMessages() : bytes{}
    {
        for (int channel = 0; channel < 16; ++channel)
            for (int i = 0; i < 3; ++i) {
                std::uint8_t* m = bytes[channel * 3 + i];
                m[0] = std::uint8_t(0xB0 | channel);
                m[1] = std::uint8_t(kReleaseControllers[i]);
                m[2] = 0;
            }
    }
};
constexpr ReleaseMessages kRelease;

// What one cycle plays, on the cycle's own frames: the messages that go
// first (a release) when there are any, then the song's events and the MIDI
// input's merged in time order, the song's first where both fall on one
// frame. What the input plays is noted in `holds`.
class CycleEvents : public EventSource {
public:
    CycleEvents(void* input, jack_nframes_t frames, SongEvents* song, const std::uint8_t (*first)[3], int firstCount,
                InputHolds& holds)
        : input_(input), frames_(frames), inputCount_(jack_midi_get_event_count(input)), song_(song), first_(first),
          firstCount_(firstCount), holds_(holds)
    {
        fetchInput();
    }

    bool peek(TimedEvent& event) override
    {
        if (firstTaken_ < firstCount_) {
            event = TimedEvent{0, first_[firstTaken_], 3, false};
            from_ = From::First;
            return true;
        }
        const bool haveSong = song_ && song_->peek(event);
        if (haveInput_ && (!haveSong || in_.time < event.frame)) {
            event.frame = std::min<jack_nframes_t>(in_.time, frames_ - 1);
            event.bytes = in_.buffer;
            event.size = std::uint32_t(in_.size);
            event.sysex = in_.buffer[0] == 0xF0;
            from_ = From::Input;
            return true;
        }
        from_ = From::Song;
        return haveSong;
    }

    void take() override
    {
        if (from_ == From::First) {
            ++firstTaken_;
        } else if (from_ == From::Input) {
            holds_.note(in_.buffer, std::uint32_t(in_.size));
            fetchInput();
        } else {
            song_->take();
        }
    }

private:
    enum class From { First, Song, Input };

    // The next input event a plug-in can take: a channel message of at most
    // three bytes, or a SysEx.
    void fetchInput()
    {
        haveInput_ = false;
        while (nextInput_ < inputCount_) {
            if (jack_midi_event_get(&in_, input_, nextInput_++) == 0 && in_.size > 0 &&
                (in_.buffer[0] == 0xF0 || in_.size <= 3)) {
                haveInput_ = true;
                return;
            }
        }
    }

    void* input_;
    jack_nframes_t frames_;
    std::uint32_t inputCount_;
    std::uint32_t nextInput_ = 0;
    jack_midi_event_t in_{};
    bool haveInput_ = false;
    SongEvents* song_;
    const std::uint8_t (*first_)[3];
    int firstCount_;
    int firstTaken_ = 0;
    InputHolds& holds_;
    From from_ = From::Song;
};

// For the control thread only; a sleep in the JACK callback would make it miss its period.
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Client names may hold characters that a regular expression reads as
// operators; JACK's port lookup takes one.
std::string escapeRegex(const std::string& text)
{
    // Each character that is not alphanumeric gets a backslash, so "synth.1" becomes "synth\.1"
    // and the dot matches only a dot.
    std::string out;
    for (char c : text) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        if (!std::isalnum(static_cast<unsigned char>(c)))
            out += '\\';
        out += c;
    }
    return out;
}

// Takes ownership of the array JACK returns, copies the names and frees it. JACK gives null when
// nothing matches, which becomes an empty vector here.
std::vector<std::string> portList(const char** ports)
{
    std::vector<std::string> out;
    if (ports) {
        for (const char** p = ports; *p; ++p)
            out.push_back(*p);
        jack_free(ports);
    }
    return out;
}

} // namespace

constexpr std::uint8_t InputHolds::kPedals[3];

void InputHolds::note(const std::uint8_t* bytes, std::uint32_t size)
{
    if (size == 0)
        return;
    if (bytes[0] == 0xF0) {
        // A reset ends every note and puts the pedals up.
        if (midi::resets_module(midi::classify_sysex(bytes, size).kind))
            *this = InputHolds();
        return;
    }
    if (size < 3 || bytes[0] < 0x80 || bytes[0] >= 0xF0)
        return;
    const int channel = bytes[0] & 0x0F, number = bytes[1] & 0x7F, value = bytes[2] & 0x7F;
    std::uint64_t& keys = keys_[channel][number >> 6];
    const std::uint64_t bit = std::uint64_t(1) << (number & 63);
    switch (bytes[0] & 0xF0) {
    case 0x90:
        if (value > 0) {
            keys |= bit;
            break;
        }
        [[fallthrough]];
    case 0x80:
        keys &= ~bit;
        break;
    case 0xB0:
        for (int i = 0; i < 3; ++i)
            if (number == kPedals[i])
                pedals_[channel] = std::uint8_t(value >= 64 ? pedals_[channel] | 1 << i : pedals_[channel] & ~(1 << i));
        if (number == 121) // reset all controllers: the pedals up
            pedals_[channel] = 0;
        if (number == 120 || number >= 123) // all sound off, all notes off and the mode messages
            keys_[channel][0] = keys_[channel][1] = 0;
        break;
    default:
        break;
    }
}

bool InputHolds::any() const
{
    for (int channel = 0; channel < 16; ++channel)
        if (keys_[channel][0] | keys_[channel][1] | pedals_[channel])
            return true;
    return false;
}

int InputHolds::release(std::uint8_t (*messages)[3])
{
    int n = 0;
    for (int channel = 0; channel < 16; ++channel)
        for (int key = 0; key < 128; ++key)
            if (keys_[channel][key >> 6] >> (key & 63) & 1) {
                messages[n][0] = std::uint8_t(0x80 | channel);
                messages[n][1] = std::uint8_t(key);
                messages[n][2] = 64;
                ++n;
            }
    for (int channel = 0; channel < 16; ++channel)
        for (int i = 0; i < 3; ++i)
            if (pedals_[channel] >> i & 1) {
                messages[n][0] = std::uint8_t(0xB0 | channel);
                messages[n][1] = kPedals[i];
                messages[n][2] = 0;
                ++n;
            }
    *this = InputHolds();
    return n;
}

// close() does nothing when no client is open, so an explicit close() before destruction is fine.
LiveClient::~LiveClient() { close(); }

bool LiveClient::open(const LiveSettings& settings, std::string& error, bool& noServer)
{
    settings_ = settings;
    noServer = false;
    scheduler_.reset(new EventScheduler(gain::MasterGain(settings.gainDb)));
    silenceLevel_ = float(std::pow(10.0, settings.silenceDb / 20.0));

    // libjack's own messages would come between ours; every failure is
    // reported here in one line instead.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    jack_status_t status{};
    // Never start a server behind the user's back: a missing one is an error.
    client_ = jack_client_open(settings.clientName.c_str(), JackNoStartServer, &status);
    if (!client_) {
        if (status & JackServerFailed) {
            noServer = true;
            error = "no JACK server is running; start one first, e.g. 'jackd -d alsa' (or 'jackd -d dummy' "
                    "without a sound card)";
        } else if (status & JackInvalidOption) {
            error = "the JACK server refused the client name '" + settings.clientName + "'";
        } else if (status & JackVersionError) {
            error = "the JACK server speaks another protocol version than this program's libjack";
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "cannot open a JACK client (status 0x%x)", unsigned(status));
            error = text;
        }
        return false;
    }
    rate_ = jack_get_sample_rate(client_);
    block_ = int(jack_get_buffer_size(client_));
    pendingRate_.store(rate_);
    pendingBlock_.store(std::uint32_t(block_));

    midiIn_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_[0] = jack_port_register(client_, "out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    out_[1] = jack_port_register(client_, "out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!midiIn_ || !out_[0] || !out_[1]) {
        error = "cannot register the client's JACK ports";
        return false;
    }
    jack_set_process_callback(client_, &LiveClient::onProcess, this);
    jack_set_buffer_size_callback(client_, &LiveClient::onBufferSize, this);
    jack_set_sample_rate_callback(client_, &LiveClient::onSampleRate, this);
    jack_set_port_connect_callback(client_, &LiveClient::onPortConnect, this);
    jack_set_graph_order_callback(client_, &LiveClient::onGraphOrder, this);
    jack_set_client_registration_callback(client_, &LiveClient::onClientRegistration, this);
    jack_on_info_shutdown(client_, &LiveClient::onShutdown, this);
    return true;
}

// The server may change a requested name to make it unique, so an open client is asked for the
// name it really has.
std::string LiveClient::name() const { return client_ ? jack_get_client_name(client_) : settings_.clientName; }

std::string LiveClient::shutdownReason() const { return shutdownReason_; }

// Tries the target as a full port name first and then as a client name. A port that exists with
// the wrong type or direction is an error at once, with no fallback to the client lookup. On
// success `ports` holds at least one name, which lets activate() use ports[0] unchecked.
bool LiveClient::resolveTargets(const std::string& target, const char* type, unsigned long flags,
                                std::vector<std::string>& ports, std::string& error)
{
    const bool wantInput = flags & JackPortIsInput;
    const char* kind = wantInput ? "input" : "output";
    const std::string typeName = std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) == 0 ? "MIDI" : "audio";
    ports.clear();
    if (jack_port_t* port = jack_port_by_name(client_, target.c_str())) {
        if (!(jack_port_flags(port) & flags) || std::strcmp(jack_port_type(port), type) != 0) {
            error = "JACK port '" + target + "' is not " + (typeName == "audio" ? "an " : "a ") + typeName + " " +
                    kind + " port";
            return false;
        }
        ports.push_back(target);
        return true;
    }
    // The anchor and the colon make the whole client name match: "synth" finds "synth:in_1" but
    // not "mysynth:in_1".
    ports = portList(jack_get_ports(client_, ("^" + escapeRegex(target) + ":").c_str(), type, flags));
    if (ports.empty()) {
        error = "no JACK port or client named '" + target + "' with " + typeName + " " + kind +
                "s ('jack_lsp' lists the ports)";
        return false;
    }
    return true;
}

bool LiveClient::findConnections(std::string& error)
{
    std::vector<std::pair<std::string, std::string>>& links = links_;
    links.clear();
    const std::string left = jack_port_name(out_[0]), right = jack_port_name(out_[1]);
    std::vector<std::string> ports;
    if (settings_.connect.empty()) {
        ports = portList(jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput));
        if (!ports.empty()) {
            links.emplace_back(left, ports[0]);
            links.emplace_back(right, ports.size() > 1 ? ports[1] : ports[0]);
        }
    }
    for (const std::string& target : settings_.connect) {
        if (!resolveTargets(target, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, ports, error))
            return false;
        links.emplace_back(left, ports[0]);
        links.emplace_back(right, ports.size() > 1 ? ports[1] : ports[0]);
    }
    const std::string midiIn = jack_port_name(midiIn_);
    for (const std::string& target : settings_.midiConnect) {
        if (!resolveTargets(target, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, ports, error))
            return false;
        for (const std::string& p : ports)
            links.emplace_back(p, midiIn);
    }
    return true;
}

bool LiveClient::activate(std::string& error, std::vector<std::string>& connected)
{
    // Targets are checked before anything sounds, so a typing error leaves
    // nothing half connected.
    if (!findConnections(error))
        return false;
    block_ = host_.blockSize();
    host_.setEffects(settings_.effects);
    // The instrument was just started: its master volume is at full.
    scheduler_->restoreGain();
    paused_.store(false);
    if (jack_activate(client_) != 0) {
        error = "cannot activate the JACK client";
        return false;
    }
    active_.store(true);
    for (const auto& link : links_) {
        const int r = jack_connect(client_, link.first.c_str(), link.second.c_str());
        if (r != 0 && r != EEXIST) {
            error = "cannot connect " + link.first + " to " + link.second;
            return false;
        }
        connected.push_back(link.first + " -> " + link.second);
    }
    return true;
}

void LiveClient::setSong(const smf::Song* song)
{
    song_.reset(song ? new SongEvents(*song, rate_) : nullptr);
    songFrames_ = song_ ? song_->endFrame() : 0;
}

// Works together with process(), which sets inProcess_ before it reads paused_, while this sets
// paused_ before it reads inProcess_. With sequentially consistent atomics, at least one side sees
// the other. Swapping either pair would let a cycle enter the plug-in unnoticed. The wait ends
// after 2000 sleeps of at least 1 ms.
void LiveClient::pause()
{
    paused_.store(true);
    // The audio thread either saw the flag or is inside a cycle, which ends
    // within one period; a dead server runs no cycles at all.
    for (int i = 0; i < 2000 && inProcess_.load(); ++i)
        sleepMs(1);
}

void LiveClient::poll()
{
    const std::uint32_t block = pendingBlock_.load(), rate = pendingRate_.load();
    if (serverGone_.load() || (int(block) == block_ && rate == rate_) || block == 0 || rate == 0)
        return;
    pause();
    if (rate != rate_ && song_) {
        // The song goes on from the same moment at the new rate.
        const double ratio = double(rate) / double(rate_);
        song_->setRate(rate);
        songFrames_ = song_->endFrame();
        songPos_ = std::uint64_t(double(songPos_) * ratio);
    }
    rate_ = rate;
    host_.reconfigure(rate, int(block));
    block_ = int(block);
    // Resuming the plug-in reset its master volume.
    scheduler_->restoreGain();
    resume();
}

void LiveClient::releaseAll(double seconds)
{
    if (!active_.load() || serverGone_.load())
        return;
    // process() picks this up at its next unpaused cycle, sends the release and answers through
    // panicSent_.
    panic_.store(true);
    const auto start = std::chrono::steady_clock::now();
    const auto limit = start + std::chrono::duration<double>(seconds);
    // Zero stands for "not noted yet".
    std::uint64_t sentAt = 0;
    while (std::chrono::steady_clock::now() < limit && !serverGone_.load()) {
        if (panicSent_.load()) {
            // The count may be read while the releasing cycle is still running. If it reads 100,
            // that cycle makes it 101 and the next makes it 102, so waiting for 102 ensures that a
            // complete later cycle has been measured.
            if (!sentAt)
                sentAt = cycles_.load();
            // One whole cycle after the release, silent.
            else if (cycles_.load() > sentAt + 1 && lastCycleSilent_.load())
                return;
        }
        sleepMs(2);
    }
}

void LiveClient::close()
{
    if (!client_)
        return;
    // Deactivation stops the callbacks before the client goes away; with a dead server there is
    // nothing to deactivate, but the client must still be closed.
    if (active_.load() && !serverGone_.load())
        jack_deactivate(client_);
    active_.store(false);
    pause();
    jack_client_close(client_);
    client_ = nullptr;
}

int LiveClient::onProcess(jack_nframes_t frames, void* arg) { return static_cast<LiveClient*>(arg)->process(frames); }

int LiveClient::onBufferSize(jack_nframes_t frames, void* arg)
{
    // Only noted here: the plug-in is reconfigured on the control thread,
    // whichever thread the server calls this on.
    static_cast<LiveClient*>(arg)->pendingBlock_.store(frames);
    return 0;
}

int LiveClient::onSampleRate(jack_nframes_t rate, void* arg)
{
    static_cast<LiveClient*>(arg)->pendingRate_.store(rate);
    return 0;
}

// The notification thread's calls, for every change of the graph: a
// source disconnected, a client gone (its connections with it), the graph
// ordered anew.
void LiveClient::onPortConnect(jack_port_id_t, jack_port_id_t, int, void* arg)
{
    static_cast<LiveClient*>(arg)->checkInputConnections();
}

int LiveClient::onGraphOrder(void* arg)
{
    static_cast<LiveClient*>(arg)->checkInputConnections();
    return 0;
}

void LiveClient::onClientRegistration(const char*, int, void* arg)
{
    static_cast<LiveClient*>(arg)->checkInputConnections();
}

void LiveClient::checkInputConnections()
{
    // With a connection left, the notes are still the sources' to end: a
    // port does not tell which source sent what. A connection made before
    // the release was played calls it off, and its source ends its notes.
    inputReleaseDue_.store(midiIn_ && jack_port_connected(midiIn_) == 0);
}

void LiveClient::onShutdown(jack_status_t, const char* reason, void* arg)
{
    LiveClient* self = static_cast<LiveClient*>(arg);
    // The text is written before serverGone_ is set, so a control thread that sees the flag reads
    // a finished reason. Longer reasons are cut to 255 characters.
    if (reason) {
        std::strncpy(self->shutdownReason_, reason, sizeof self->shutdownReason_ - 1);
        self->shutdownReason_[sizeof self->shutdownReason_ - 1] = '\0';
    }
    self->serverGone_.store(true);
}

void LiveClient::silence(float* left, float* right, jack_nframes_t frames)
{
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
}

int LiveClient::process(jack_nframes_t nframes)
{
    countMissedPeriods(nframes);
    float* left = static_cast<float*>(jack_port_get_buffer(out_[0], nframes));
    float* right = static_cast<float*>(jack_port_get_buffer(out_[1], nframes));
    void* input = jack_port_get_buffer(midiIn_, nframes);

    inProcess_.store(true);
    // A cycle longer than the plug-in's block waits in silence for the
    // control thread to reconfigure it.
    if (paused_.load() || int(nframes) > block_) {
        silence(left, right, nframes);
        inProcess_.store(false);
        countLatePeriod(nframes);
        return 0;
    }

    const bool release = panic_.load() && !panicSent_.load();
    const std::uint8_t (*first)[3] = nullptr;
    int firstCount = 0;
    if (release) {
        songStopped_ = true;
        first = kRelease.bytes;
        firstCount = kReleaseEvents;
        inputHolds_ = InputHolds();
    } else if (inputReleaseDue_.load() && jack_midi_get_event_count(input) == 0) {
        // The input lost its last connection: what it holds is let go as
        // its source would, once its last messages (if any came in this
        // cycle) have played.
        bool due = true;
        if (inputReleaseDue_.compare_exchange_strong(due, false) && inputHolds_.any()) {
            firstCount = inputHolds_.release(inputRelease_.get());
            first = inputRelease_.get();
            inputReleases_.fetch_add(1);
        }
    }
    const bool playing = song_ && playing_.load() && !songStopped_;
    if (playing)
        song_->setOrigin(songPos_);
    CycleEvents events(input, nframes, playing ? song_.get() : nullptr, first, firstCount, inputHolds_);
    scheduler_->play(host_, events, 0, nframes, left, right);
    if (release)
        panicSent_.store(true);

    float peak = 0.0f;
    for (jack_nframes_t i = 0; i < nframes; ++i)
        peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
    const bool silent = peak < silenceLevel_;
    lastCycleSilent_.store(silent);

    if (playing) {
        songPos_ += nframes;
        songDone_.store(std::min(songPos_, songFrames_));
        // After the last event, the tail runs to the first silent cycle.
        const std::uint64_t tailLimit = songFrames_ + std::uint64_t(settings_.maxTailSeconds * rate_);
        if (song_->finished() && songPos_ >= songFrames_ && (silent || songPos_ >= tailLimit))
            finished_.store(true);
    }
    played_.fetch_add(nframes);
    cycles_.fetch_add(1);
    inProcess_.store(false);
    countLatePeriod(nframes);
    return 0;
}

// A period that starts later than the one before it ended: the server ran
// periods without this client.
void LiveClient::countMissedPeriods(jack_nframes_t nframes)
{
    const jack_nframes_t start = jack_last_frame_time(client_);
    if (cycleSeen_ && nframes == lastFrames_ && start != nextCycleStart_)
        xruns_.fetch_add(std::max<jack_nframes_t>(1, (start - nextCycleStart_) / nframes));
    nextCycleStart_ = start + nframes;
    lastFrames_ = nframes;
    cycleSeen_ = true;
}

// A period this client finished after its end (jack_frames_since_cycle_start
// reads the clock, no system call).
void LiveClient::countLatePeriod(jack_nframes_t nframes)
{
    if (jack_frames_since_cycle_start(client_) > nframes)
        xruns_.fetch_add(1);
}
