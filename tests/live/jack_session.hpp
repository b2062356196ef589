// A JACK server of the test's own (dummy backend, its own server name, so
// nothing else on the machine is touched), the live program started against
// it, and two small clients: one that plays a MIDI sequence at exact frames,
// one that records two audio inputs from a given frame.
#ifndef VORLAN_TESTS_LIVE_JACK_SESSION_HPP
#define VORLAN_TESTS_LIVE_JACK_SESSION_HPP

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace jack_session {

using Clock = std::chrono::steady_clock;

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Starts a program with its output in two files; the environment is the
// test's own (JACK_DEFAULT_SERVER included).
inline pid_t spawn(const std::string& exe, const std::vector<std::string>& args, const std::string& out,
                   const std::string& err)
{
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Stopped politely when the test process ends without stopping it
        // (a sanitizer's halt, a crash, ctest's timeout): a server left
        // running would hold one of the machine's few JACK server slots.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(exe.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Waits at most `seconds` for the process; its exit status, -1 when it was
// killed by a signal, -2 when it is still running.
inline int waitFor(pid_t pid, double seconds, int* termSignal = nullptr)
{
    const auto limit = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (termSignal)
                *termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 || Clock::now() >= limit)
            return -2;
        sleepMs(10);
    }
}

// Ends a process by its id: a polite signal first, then a kill. True when
// it had to be killed.
inline bool stopProcess(pid_t pid, double politeSeconds = 5.0)
{
    if (pid <= 0)
        return false;
    kill(pid, SIGTERM);
    if (waitFor(pid, politeSeconds) != -2)
        return false;
    kill(pid, SIGKILL);
    waitFor(pid, 5.0);
    return true;
}

inline void quietJack()
{
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
}

inline jack_client_t* openClient(const std::string& name)
{
    quietJack();
    jack_status_t status{};
    return jack_client_open(name.c_str(), JackNoStartServer, &status);
}

inline jack_client_t* openClientOn(const std::string& server, const std::string& name)
{
    quietJack();
    jack_status_t status{};
    return jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                            server.c_str());
}

// jackd with the dummy backend under a unique server name, which it also
// sets as JACK_DEFAULT_SERVER for this process and the programs it starts.
class Server {
public:
    // `name`: one from freshName(), for a test that needs it before the
    // server starts; empty: a fresh one.
    Server(const std::string& logPath, int period = 256, const std::string& name = "")
        : log_(logPath), period_(period), name_(name.empty() ? freshName() : name)
    {
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        startWaitingForASlot();
    }
    ~Server() { stop(); }
    // A server name of this test process's own, unused so far.
    static std::string freshName()
    {
        static int counter = 0;
        return "vorlan-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    }
    bool up() const { return up_; }
    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }
    std::string log() const { return readAll(log_) + readAll(log_ + ".err"); }
    // A loaded machine can keep jackd busy for seconds after SIGTERM; a
    // kill is the last resort, since it costs a registry slot (see reclaim).
    void stop()
    {
        if (pid_ <= 0)
            return;
        const bool killed = stopProcess(pid_, 30.0);
        pid_ = -1;
        if (killed)
            reclaim(name_);
        removeLeftovers();
    }
    // Kills the server with `sig`, as a crash or a user would.
    void killWith(int sig)
    {
        kill(pid_, sig);
        waitFor(pid_, 10);
        pid_ = -1;
        if (sig == SIGKILL)
            reclaim(name_);
        removeLeftovers();
    }

private:
    // Shared-memory files named after this server, of clients that were
    // gone with it before they could remove them.
    void removeLeftovers() const
    {
        const std::string dir = "/dev/shm/";
        if (DIR* d = opendir(dir.c_str())) {
            const std::string mark = "_" + name_ + "_";
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n.compare(0, 5, "jack_") == 0 && n.find(mark) != std::string::npos)
                    unlink((dir + n).c_str());
            }
            closedir(d);
        }
    }

    static std::string readAll(const std::string& path)
    {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                text.append(buf, n);
            std::fclose(f);
        }
        return text;
    }

    // JACK2 keeps eight server slots for the whole machine. A server killed
    // outright (by a crash, a timeout, the end of a session) keeps its slot
    // until a server of the same name registers again, so slots of test
    // servers whose test process is gone are taken back first; while live
    // servers hold them all, wait for one to come free.
    bool startWaitingForASlot()
    {
        const auto limit = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            if (start())
                return true;
            if (Clock::now() >= limit || log().find("Too many servers") == std::string::npos)
                return false;
            if (reclaimOrphans() == 0)
                sleepMs(1000);
        }
    }

    // Starts a server of `name` and stops it politely: registering frees
    // the dead server's slot of that name, and a clean stop gives it back.
    static void reclaim(const std::string& name)
    {
        const pid_t pid =
            spawn("jackd", {"-n", name, "-d", "dummy", "-r", "48000", "-p", "256"}, "/dev/null", "/dev/null");
        const auto limit = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < limit && waitFor(pid, 0.0) == -2) {
            if (jack_client_t* c = openClientOn(name, "reclaim")) {
                jack_client_close(c);
                break;
            }
            sleepMs(100);
        }
        stopProcess(pid, 30.0);
    }

    // The registry's names of this user's test servers ("jack-<uid>:", the
    // server name, ":") whose test process, named in the server name, has
    // ended; each is reclaimed. Returns how many were.
    static int reclaimOrphans()
    {
        const std::string registry = readAll("/dev/shm/jack-shm-registry");
        const std::string mark = "jack-" + std::to_string(getuid()) + ":vorlan-test-";
        int reclaimed = 0;
        for (std::size_t at = registry.find(mark); at != std::string::npos; at = registry.find(mark, at + 1)) {
            const std::size_t begin = at + mark.size() - std::string("vorlan-test-").size();
            std::string name = registry.c_str() + begin; // up to its NUL
            name = name.substr(0, name.find(':'));       // the prefix ends in a colon
            const long owner = std::strtol(name.c_str() + std::string("vorlan-test-").size(), nullptr, 10);
            if (owner <= 0 || owner == getpid() || kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH)
                continue;
            reclaim(name);
            ++reclaimed;
        }
        return reclaimed;
    }

    // Up once a client can connect.
    bool start()
    {
        up_ = false;
        pid_ = spawn("jackd", {"-n", name_, "-d", "dummy", "-r", "48000", "-p", std::to_string(period_)}, log_,
                     log_ + ".err");
        const auto limit = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < limit) {
            if (jack_client_t* c = openClient("probe")) {
                jack_client_close(c);
                up_ = true;
                return true;
            }
            if (waitFor(pid_, 0.0) != -2) {
                pid_ = -1;
                return false; // it exited
            }
            sleepMs(100);
        }
        stop();
        return false;
    }

    std::string log_;
    int period_;
    std::string name_;
    pid_t pid_ = -1;
    bool up_ = false;
};

// Hands what a process callback reads between it and the control thread:
// the callback runs its body only while the gate is open, and close()
// returns once no callback is inside, so the control thread may then change
// that state. The order comes from the atomics (sequentially consistent:
// the callback's entry and the control thread's close cannot both miss each
// other), not from a sleep that makes it merely likely.
class CallbackGate {
public:
    // In the callback: true when the body may run; then leave() at its end.
    bool enter()
    {
        inside_.store(true);
        if (open_.load())
            return true;
        inside_.store(false);
        return false;
    }
    void leave() { inside_.store(false); }
    bool isOpen() const { return open_.load(); }

    void open() { open_.store(true); }
    // A callback still inside after seconds is a JACK thread that hangs:
    // the test ends there with a message rather than waiting for ever.
    void close()
    {
        open_.store(false);
        const auto limit = Clock::now() + std::chrono::seconds(10);
        while (inside_.load()) {
            if (Clock::now() > limit) {
                std::fprintf(stderr, "a JACK process callback has not returned for 10 s\n");
                std::abort();
            }
            sleepMs(1);
        }
    }

private:
    std::atomic<bool> open_{false};
    std::atomic<bool> inside_{false};
};

struct TimedMessage {
    std::uint64_t frame; // from the start of the sequence
    std::vector<std::uint8_t> bytes;
};

// Plays a sequence from its MIDI output at exact frames. The start is the
// beginning of a cycle a few periods after arm(), and the recorder started
// with the same Start reads it, so the two agree to the frame.
class Sender {
public:
    explicit Sender(const std::string& name) : client_(openClient(name))
    {
        if (!client_)
            return;
        port_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &Sender::onProcess, this);
        jack_activate(client_);
    }
    ~Sender()
    {
        armed_.close();
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool ok() const { return client_ && port_; }
    std::string port() const { return jack_port_name(port_); }
    bool connected() const { return jack_port_connected(port_) > 0; }
    jack_client_t* client() const { return client_; }

    // Plays `messages` (sorted by frame); the start frame appears in start().
    void arm(const std::vector<TimedMessage>& messages)
    {
        reset();
        messages_ = messages;
        next_ = 0;
        armed_.open();
    }
    // Stops playing and forgets the start; a recorder waiting for start()
    // then waits for the next arm().
    void reset()
    {
        armed_.close();
        start_.store(kNone);
    }
    // Overruns the next `times` cycles by `ms` milliseconds each.
    void stall(int times, int ms)
    {
        stallMs_.store(ms);
        stalls_.store(times);
    }
    int stalls() const { return stalls_.load(); }
    std::uint64_t start() const { return start_.load(); }
    bool done() const { return armed_.isOpen() && start_.load() != kNone && next_.load() >= messages_.size(); }

    static constexpr std::uint64_t kNone = ~std::uint64_t(0);

private:
    static int onProcess(jack_nframes_t n, void* arg)
    {
        Sender* self = static_cast<Sender*>(arg);
        void* buf = jack_port_get_buffer(self->port_, n);
        jack_midi_clear_buffer(buf);
        if (self->stalls_.load() > 0) {
            sleepMs(self->stallMs_.load());
            self->stalls_.fetch_sub(1);
        }
        if (!self->armed_.enter())
            return 0;
        const std::uint64_t t0 = jack_last_frame_time(self->client_);
        if (self->start_.load() == kNone)
            self->start_.store(t0 + 4 * std::uint64_t(n));
        const std::uint64_t s = self->start_.load();
        std::size_t i = self->next_.load();
        while (i < self->messages_.size()) {
            const std::uint64_t f = s + self->messages_[i].frame;
            if (f >= t0 + n)
                break;
            const std::vector<std::uint8_t>& b = self->messages_[i].bytes;
            jack_midi_event_write(buf, jack_nframes_t(f >= t0 ? f - t0 : 0), b.data(), b.size());
            ++i;
        }
        self->next_.store(i);
        self->armed_.leave();
        return 0;
    }

    jack_client_t* client_;
    jack_port_t* port_ = nullptr;
    std::vector<TimedMessage> messages_;
    std::atomic<std::size_t> next_{0};
    CallbackGate armed_;
    std::atomic<std::uint64_t> start_{kNone};
    std::atomic<int> stalls_{0};
    std::atomic<int> stallMs_{0};
};

// Records its two inputs from a start frame for a fixed number of frames.
// `connectedUntil` is the end of the last cycle in which the left input
// still had a connection.
class Recorder {
public:
    explicit Recorder(const std::string& name) : client_(openClient(name))
    {
        if (!client_)
            return;
        in_[0] = jack_port_register(client_, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in_[1] = jack_port_register(client_, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &Recorder::onProcess, this);
        jack_set_xrun_callback(client_, &Recorder::onXrun, this);
        jack_activate(client_);
    }
    ~Recorder()
    {
        active_.close();
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool ok() const { return client_ && in_[0] && in_[1]; }
    std::string name() const { return jack_get_client_name(client_); }
    bool connected() const { return jack_port_connected(in_[0]) > 0 && jack_port_connected(in_[1]) > 0; }

    // Starts recording `frames` frames from the frame `from()` answers (it
    // may answer Sender::kNone until it knows).
    template <class From> void record(std::uint64_t frames, From from)
    {
        active_.close();
        left_.assign(frames, 0.0f);
        right_.assign(frames, 0.0f);
        from_ = from;
        written_.store(0);
        active_.open();
    }
    // Waits until the recording is complete or `seconds` have passed.
    bool wait(double seconds) const
    {
        const auto limit = Clock::now() + std::chrono::duration<double>(seconds);
        while (written_.load() < left_.size() && Clock::now() < limit)
            sleepMs(10);
        return written_.load() >= left_.size();
    }
    void stop() { active_.close(); }
    std::uint64_t written() const { return written_.load(); }
    // Xruns the server reported: a cycle that came late holds no valid audio.
    std::uint64_t xruns() const { return xruns_.load(); }
    std::uint64_t startFrame() const { return startFrame_.load(); }
    std::uint64_t connectedUntil() const { return connectedUntil_.load(); }
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }

private:
    static int onXrun(void* arg)
    {
        static_cast<Recorder*>(arg)->xruns_.fetch_add(1);
        return 0;
    }
    static int onProcess(jack_nframes_t n, void* arg)
    {
        Recorder* self = static_cast<Recorder*>(arg);
        const float* l = static_cast<const float*>(jack_port_get_buffer(self->in_[0], n));
        const float* r = static_cast<const float*>(jack_port_get_buffer(self->in_[1], n));
        if (self->active_.enter()) {
            self->take(l, r, n);
            self->active_.leave();
        }
        return 0;
    }
    void take(const float* l, const float* r, jack_nframes_t n)
    {
        const std::uint64_t t0 = jack_last_frame_time(client_);
        const std::uint64_t s = from_();
        if (s == Sender::kNone)
            return;
        startFrame_.store(s);
        if (jack_port_connected(in_[0]) > 0)
            connectedUntil_.store(t0 + n);
        const std::uint64_t total = left_.size();
        for (jack_nframes_t i = 0; i < n; ++i) {
            const std::uint64_t f = t0 + i;
            if (f < s || f - s >= total)
                continue;
            left_[f - s] = l[i];
            right_[f - s] = r[i];
            written_.store(std::max(written_.load(), f - s + 1));
        }
    }

    jack_client_t* client_;
    jack_port_t* in_[2] = {nullptr, nullptr};
    std::vector<float> left_, right_;
    std::function<std::uint64_t()> from_;
    CallbackGate active_;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> startFrame_{0};
    std::atomic<std::uint64_t> connectedUntil_{0};
    std::atomic<std::uint64_t> xruns_{0};
};

} // namespace jack_session

#endif
