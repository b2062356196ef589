/*
 * The control thread opens a JACK client, works out the connections and activates it; from then on
 * JACK calls process() once per cycle to feed MIDI and song events to the plug-in and collect its
 * audio. The two threads share atomics for state that changes while both run, and plain members
 * such as block_, rate_ and the song schedule, which the control thread writes before activation
 * or between pause() and resume(). The calls go in order: open(), starting the plug-in, setSong(),
 * activate(), play(), repeated poll(), releaseAll() and close(). JACK's change callbacks just
 * record new values, which poll() later applies.
 */
#include "live_client.hpp"

#include <jack/midiport.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Damper off, sostenuto off, all notes off: what releases every keyed and
// held note on a channel.
constexpr int kReleaseControllers[] = {64, 66, 123};
// Sixteen channels times three controllers make 48 events. process() adds them to an empty list
// without checking for room, so the assertion below is what guarantees the space.
constexpr int kReleaseEvents = 16 * 3;
static_assert(kReleaseEvents < LiveClient::kMaxEvents, "the release must fit one list");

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

// close() does nothing when no client is open, so an explicit close() before destruction is fine.
LiveClient::~LiveClient() { close(); }

bool LiveClient::open(const LiveSettings& settings, std::string& error, bool& noServer)
{
    settings_ = settings;
    noServer = false;
    gain_ = gain::MasterGain(settings.gainDb);
    fullVolume_ = gain_.message();
    // Converts decibels to a linear amplitude that process() compares with the cycle's peak: -90
    // dB gives 10^-4.5, about 0.0000316.
    silenceLevel_ = float(std::pow(10.0, settings.silenceDb / 20.0));
    // Sized once here, because the event lists hold pointers into these vectors and the audio
    // thread must not cause a reallocation.
    midi_.resize(kMaxEvents);
    sysex_.resize(kMaxEvents);
    gainMessages_.resize(kMaxEvents);

    // libjack's own messages would come between ours; every failure is
    // reported here in one line instead.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    // The status is a set of bits, so several may be on at once; the tests below run from the most
    // specific cause to a plain hexadecimal fallback.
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
    // Starting the pending values equal to the current ones keeps poll() idle until a callback
    // reports a real change.
    pendingRate_.store(rate_);
    pendingBlock_.store(std::uint32_t(block_));

    midiIn_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_[0] = jack_port_register(client_, "out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    out_[1] = jack_port_register(client_, "out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    // A failure from here on leaves client_ set, and close() or the destructor gives it back to
    // JACK.
    if (!midiIn_ || !out_[0] || !out_[1]) {
        error = "cannot register the client's JACK ports";
        return false;
    }
    // Callbacks have to be installed while the client is still inactive. Cycles that start before
    // activate() clears paused_ would only output silence.
    jack_set_process_callback(client_, &LiveClient::onProcess, this);
    jack_set_buffer_size_callback(client_, &LiveClient::onBufferSize, this);
    jack_set_sample_rate_callback(client_, &LiveClient::onSampleRate, this);
    jack_set_xrun_callback(client_, &LiveClient::onXrun, this);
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

bool LiveClient::activate(std::string& error, std::vector<std::string>& connected)
{
    // Targets are checked before anything sounds, so a typing error leaves
    // nothing half connected.
    std::vector<std::pair<std::string, std::string>> links; // source, destination
    const std::string left = jack_port_name(out_[0]), right = jack_port_name(out_[1]);
    std::vector<std::string> ports;
    // Without explicit targets, physical audio inputs are used. Finding none is not an error; the
    // outputs just stay unconnected.
    if (settings_.connect.empty()) {
        ports = portList(jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput));
        if (!ports.empty()) {
            links.emplace_back(left, ports[0]);
            // A target with a single input gets both channels, since ports[0] then serves left and
            // right.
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

    // process() compares each cycle with this value, so it must be the block size the plug-in
    // really holds and not merely the one JACK reported.
    block_ = host_.blockSize();
    // Sent before activation, while no audio thread can be inside the plug-in.
    sendGain();
    paused_.store(false);
    if (jack_activate(client_) != 0) {
        error = "cannot activate the JACK client";
        return false;
    }
    // Set before the links are made, so that close() also deactivates the client when a connection
    // fails below.
    active_.store(true);
    // JACK connects ports of active clients only, which is why the links wait until after
    // jack_activate.
    for (const auto& link : links) {
        const int r = jack_connect(client_, link.first.c_str(), link.second.c_str());
        // EEXIST means that the link is already there, for instance when the same target was given
        // twice, and counts as success.
        if (r != 0 && r != EEXIST) {
            error = "cannot connect " + link.first + " to " + link.second;
            return false;
        }
        connected.push_back(link.first + " -> " + link.second);
    }
    return true;
}

// Only the pointer is kept, so the song must outlive its playback. Call this before activate(),
// because process() reads the song and its schedule without a lock.
void LiveClient::setSong(const smf::Song* song)
{
    song_ = song;
    scheduleSong();
}

// Turns event ticks into absolute frames at rate_, one entry per event in the same order, so that
// nextEvent_ indexes both lists. It rewrites data the audio thread reads and must run while that
// thread is kept out.
void LiveClient::scheduleSong()
{
    eventFrames_.clear();
    songFrames_ = 0;
    if (!song_)
        return;
    const smf::TempoMap map(*song_, rate_);
    eventFrames_.reserve(song_->events.size());
    for (const smf::Event& e : song_->events)
        eventFrames_.push_back(map.frameAt(e.tick));
    songFrames_ = map.frameAt(song_->endTick);
}

void LiveClient::sendGain()
{
    // Resuming the plug-in resets its master volume; the gain goes back on.
    if (!gain_.active())
        return;
    // The event and the list live on the stack, so they are valid just for the duration of
    // sendEvents.
    VstSysExEvent s{};
    s.type = kVstSysExType;
    s.byteSize = VstInt32(sizeof s);
    s.dumpBytes = VstInt32(fullVolume_.size());
    s.sysexDump = reinterpret_cast<char*>(fullVolume_.data());
    EventList list{};
    list.numEvents = 1;
    list.events[0] = reinterpret_cast<VstEvent*>(&s);
    host_.sendEvents(reinterpret_cast<VstEvents*>(&list));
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
    // Both values are compared with what is in use now, so several notifications between two polls
    // lead to one reconfiguration with the latest values.
    const std::uint32_t block = pendingBlock_.load(), rate = pendingRate_.load();
    if (serverGone_.load() || (int(block) == block_ && rate == rate_) || block == 0 || rate == 0)
        return;
    pause();
    if (rate != rate_ && song_) {
        // The song goes on from the same moment at the new rate.
        const double ratio = double(rate) / double(rate_);
        // scheduleSong() reads rate_, so the new rate has to be stored first.
        rate_ = rate;
        scheduleSong();
        // Going from 48000 to 44100 Hz moves position 96000 to 88200, two seconds either way.
        // nextEvent_ stays valid, because the order of the events does not change.
        songPos_ = std::uint64_t(double(songPos_) * ratio);
    }
    rate_ = rate;
    host_.reconfigure(rate, int(block));
    block_ = int(block);
    sendGain();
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

int LiveClient::onXrun(void* arg)
{
    static_cast<LiveClient*>(arg)->xruns_.fetch_add(1);
    return 0;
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
    float* left = static_cast<float*>(jack_port_get_buffer(out_[0], nframes));
    float* right = static_cast<float*>(jack_port_get_buffer(out_[1], nframes));
    void* input = jack_port_get_buffer(midiIn_, nframes);

    // Must come before the test of paused_; pause() relies on this order.
    inProcess_.store(true);
    // A cycle longer than the plug-in's block waits in silence for the
    // control thread to reconfigure it.
    if (paused_.load() || int(nframes) > block_) {
        // JACK does not clear output buffers, so silence has to be written. This early return also
        // leaves the song position and the cycle count where they are.
        silence(left, right, nframes);
        inProcess_.store(false);
        return 0;
    }

    const std::uint32_t inputCount = jack_midi_get_event_count(input);
    std::uint32_t nextInput = 0;
    jack_midi_event_t in{};
    bool haveInput = false;
    // Moves `in` to the next readable, non-empty input event, or clears haveInput when none is
    // left. The data stays in JACK's buffer, which is valid for this cycle.
    auto fetchInput = [&]() {
        haveInput = false;
        while (nextInput < inputCount) {
            if (jack_midi_event_get(&in, input, nextInput++) == 0 && in.size > 0) {
                haveInput = true;
                return;
            }
        }
    };
    fetchInput();

    // True in one cycle only, since panicSent_ stays set afterwards. songStopped_ also stays set,
    // so the song does not go on after a release.
    bool release = panic_.load() && !panicSent_.load();
    if (release)
        songStopped_ = true;
    const bool playing = song_ && playing_.load() && !songStopped_;
    const std::size_t songCount = playing ? song_->events.size() : 0;
    const std::uint64_t songEnd = songPos_ + nframes;

    // Each round fills one event list, sends it and renders frames pos to end. A cycle without
    // SysEx or a full list takes a single round.
    std::uint32_t pos = 0;
    while (pos < nframes) {
        std::uint32_t end = nframes;
        int n = 0;
        auto addMidi = [&](std::uint32_t offset, const std::uint8_t* bytes, std::size_t size) {
            VstMidiEvent& m = midi_[std::size_t(n)];
            std::memset(&m, 0, sizeof m);
            m.type = kVstMidiType;
            m.byteSize = VstInt32(sizeof m);
            // Offsets count from the start of the cycle, but the plug-in wants them from the start
            // of the sub-block it is about to render.
            m.deltaFrames = VstInt32(offset - pos);
            std::memcpy(m.midiData, bytes, size);
            list_.events[n++] = reinterpret_cast<VstEvent*>(&m);
        };
        // The bytes are not copied here, so they must stay valid until the list is sent. Slot n is
        // used in either sysex_ or midi_, never both.
        auto addSysEx = [&](std::uint32_t offset, const std::uint8_t* bytes, std::size_t size) {
            VstSysExEvent& s = sysex_[std::size_t(n)];
            std::memset(&s, 0, sizeof s);
            s.type = kVstSysExType;
            s.byteSize = VstInt32(sizeof s);
            s.deltaFrames = VstInt32(offset - pos);
            s.dumpBytes = VstInt32(size);
            s.sysexDump = const_cast<char*>(reinterpret_cast<const char*>(bytes));
            list_.events[n++] = reinterpret_cast<VstEvent*>(&s);
        };
        // The release leads the first sub-block, ahead of any input in the same cycle.
        if (release) {
            for (int channel = 0; channel < 16; ++channel)
                for (int controller : kReleaseControllers) {
                    const std::uint8_t cc[3] = {std::uint8_t(0xB0 | channel), std::uint8_t(controller), 0};
                    addMidi(pos, cc, 3);
                }
            release = false;
            panicSent_.store(true);
        }
        for (;;) {
            // The next event of the two sources; the song's goes first on a tie.
            bool fromSong = false;
            std::uint32_t offset = 0;
            const std::uint8_t* bytes = nullptr;
            std::size_t size = 0;
            bool sys = false;
            if (nextEvent_ < songCount && eventFrames_[nextEvent_] < songEnd) {
                const smf::Event& e = song_->events[nextEvent_];
                const std::uint64_t f = eventFrames_[nextEvent_];
                // An event whose frame has already passed, say one left over from the cycle
                // before, is played at frame 0.
                offset = f > songPos_ ? std::uint32_t(f - songPos_) : 0;
                fromSong = true;
                sys = e.kind != smf::EventKind::Midi;
                bytes = sys ? song_->sysexData.data() + e.dataOffset : e.midi;
                size = sys ? e.dataSize : e.size;
            }
            if (haveInput && (!fromSong || in.time < offset)) {
                // The song event loses this turn but is not skipped, because nextEvent_ moves on
                // only after an event has been added.
                fromSong = false;
                offset = std::min<std::uint32_t>(in.time, nframes - 1);
                bytes = in.buffer;
                size = in.size;
                sys = bytes[0] == 0xF0;
                if (!sys && size > 3) {
                    // Not a channel message: no room for it in a MIDI event.
                    fetchInput();
                    continue;
                }
            } else if (!fromSong) {
                break;
            }
            // Events left by an earlier split may lie before this sub-block; they move up to its
            // start.
            if (offset < pos)
                offset = pos;
            if (offset >= end)
                break;
            // A plug-in may apply a SysEx as soon as the list arrives, so each
            // one opens a sub-block of its own at its frame. A full list ends
            // the sub-block too (one place kept for a gain message).
            const bool split = sys ? (offset > pos || n > 0) : n >= kMaxEvents - 1;
            if (split) {
                // The event is not consumed and is read again in the next round. A SysEx at frame
                // 100 ends the first sub-block at 100 and opens the next. A second one at frame
                // 100 makes that sub-block one frame long and goes out at 101. The minimum of one
                // frame guarantees progress.
                end = offset > pos ? offset : pos + 1;
                break;
            }
            if (sys) {
                std::uint16_t value = 0;
                if (gain_.active() && gain::isMasterVolume(bytes, size, value)) {
                    // The message is stored in a member because the list keeps a pointer to its
                    // bytes until it is sent.
                    gainMessages_[std::size_t(n)] = gain_.message(value);
                    addSysEx(offset, gainMessages_[std::size_t(n)].data(), gainMessages_[std::size_t(n)].size());
                } else {
                    addSysEx(offset, bytes, size);
                    // A message that resets the volume would undo the gain, so the gain message
                    // follows at the same frame. A SysEx is added only to an empty list, so there
                    // is room for both.
                    if (gain_.active() && gain::resetsMasterVolume(bytes, size))
                        addSysEx(offset, fullVolume_.data(), fullVolume_.size());
                }
            } else {
                addMidi(offset, bytes, size);
            }
            if (fromSong)
                ++nextEvent_;
            else
                fetchInput();
        }
        if (n > 0) {
            list_.numEvents = n;
            host_.sendEvents(reinterpret_cast<VstEvents*>(&list_));
        }
        // Rendering continues where the last sub-block stopped. Its length never exceeds nframes,
        // which was checked against block_ above.
        host_.process(int(end - pos), left + pos, right + pos);
        pos = end;
    }

    float peak = 0.0f;
    for (jack_nframes_t i = 0; i < nframes; ++i)
        peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
    const bool silent = peak < silenceLevel_;
    // Stored before cycles_ is raised, so that releaseAll() sees a silence result at least as
    // recent as the count it read.
    lastCycleSilent_.store(silent);

    if (playing) {
        songPos_ = songEnd;
        // Capped so that progress stops at the song's length while the tail still sounds.
        songDone_.store(std::min(songPos_, songFrames_));
        // After the last event, the tail runs to the first silent cycle.
        const std::uint64_t tailLimit = songFrames_ + std::uint64_t(settings_.maxTailSeconds * rate_);
        if (nextEvent_ >= songCount && songPos_ >= songFrames_ && (silent || songPos_ >= tailLimit))
            finished_.store(true);
    }
    played_.fetch_add(nframes);
    cycles_.fetch_add(1);
    inProcess_.store(false);
    return 0;
}
