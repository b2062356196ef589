// Preloaded into vorlan-live by the tests: counts, with the tests' heap
// counter (tests/support/heap_calls.hpp), the heap calls made on the JACK
// process thread, the thread that asks for port buffers, until the
// client is deactivated (the thread's own end frees memory). Calls from
// inside the hosted instrument (its notes are objects of their own) are
// counted apart from the host's. At exit it writes "<cycles> <host heap
// calls> <instrument heap calls>" to the file named by VORLAN_ALLOC_PROBE_OUT.
#include "heap_calls.hpp"

#include <jack/jack.h>

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

typedef void* (*GetBufferProc)(jack_port_t*, jack_nframes_t);
typedef int (*ClientProc)(jack_client_t*);
GetBufferProc realGetBuffer = nullptr;
ClientProc realDeactivate = nullptr;
ClientProc realClose = nullptr;
std::atomic<bool> counting{true};
thread_local bool audioThread = false;
std::atomic<unsigned long> cycles{0};
std::atomic<unsigned long> heapCalls{0};
std::atomic<unsigned long> instrumentCalls{0};

// Whose call it is: the instrument's when a frame of the stack lies in it.
bool fromInstrument()
{
    void* frames[48];
    const int n = backtrace(frames, 48);
    for (int i = 0; i < n; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) && info.dli_fname && std::strstr(info.dli_fname, "vorlan.so"))
            return true;
    }
    return false;
}

// Each heap call the counter sees on the audio thread (its own calls, and
// those made in here, it leaves out).
void note(bool)
{
    if (!counting.load(std::memory_order_relaxed))
        return;
    (fromInstrument() ? instrumentCalls : heapCalls).fetch_add(1, std::memory_order_relaxed);
}

__attribute__((constructor)) void start()
{
    realGetBuffer = reinterpret_cast<GetBufferProc>(dlsym(RTLD_NEXT, "jack_port_get_buffer"));
    realDeactivate = reinterpret_cast<ClientProc>(dlsym(RTLD_NEXT, "jack_deactivate"));
    realClose = reinterpret_cast<ClientProc>(dlsym(RTLD_NEXT, "jack_client_close"));
    // backtrace() loads its unwinder on first use; not inside malloc.
    void* frames[4];
    backtrace(frames, 4);
    heapcalls::observe(note);
}

__attribute__((destructor)) void finish()
{
    const char* path = std::getenv("VORLAN_ALLOC_PROBE_OUT");
    if (!path)
        return;
    if (FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "%lu %lu %lu\n", cycles.load(), heapCalls.load(), instrumentCalls.load());
        std::fclose(f);
    }
}

} // namespace

extern "C" {

void* jack_port_get_buffer(jack_port_t* port, jack_nframes_t frames)
{
    if (!audioThread) {
        audioThread = true;
        heapcalls::startCounting();
    }
    cycles.fetch_add(1, std::memory_order_relaxed);
    return realGetBuffer ? realGetBuffer(port, frames) : nullptr;
}

int jack_deactivate(jack_client_t* client)
{
    counting.store(false);
    return realDeactivate ? realDeactivate(client) : -1;
}

int jack_client_close(jack_client_t* client)
{
    counting.store(false);
    return realClose ? realClose(client) : -1;
}

} // extern "C"
