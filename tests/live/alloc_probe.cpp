// Preloaded into vorlan-live by the tests: counts the heap calls made on the
// JACK process thread, the thread that asks for port buffers, until the
// client is deactivated (the thread's own end frees memory). Calls from
// inside the hosted instrument (its notes are objects of their own) are
// counted apart from the host's. At exit it writes "<cycles> <host heap
// calls> <instrument heap calls>" to the file named by VORLAN_ALLOC_PROBE_OUT.
#include <jack/jack.h>

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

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
thread_local bool inProbe = false;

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

inline void note()
{
    if (!audioThread || inProbe || !counting.load(std::memory_order_relaxed))
        return;
    inProbe = true;
    (fromInstrument() ? instrumentCalls : heapCalls).fetch_add(1, std::memory_order_relaxed);
    inProbe = false;
}

__attribute__((constructor)) void start()
{
    realGetBuffer = reinterpret_cast<GetBufferProc>(dlsym(RTLD_NEXT, "jack_port_get_buffer"));
    realDeactivate = reinterpret_cast<ClientProc>(dlsym(RTLD_NEXT, "jack_deactivate"));
    realClose = reinterpret_cast<ClientProc>(dlsym(RTLD_NEXT, "jack_client_close"));
    // backtrace() loads its unwinder on first use; not inside malloc.
    void* frames[4];
    backtrace(frames, 4);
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
    if (!audioThread)
        audioThread = true;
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

void* malloc(std::size_t n)
{
    note();
    return __libc_malloc(n);
}
void* calloc(std::size_t a, std::size_t b)
{
    note();
    return __libc_calloc(a, b);
}
void* realloc(void* p, std::size_t n)
{
    note();
    return __libc_realloc(p, n);
}
void free(void* p)
{
    if (p)
        note();
    __libc_free(p);
}
void* memalign(std::size_t a, std::size_t n)
{
    note();
    return __libc_memalign(a, n);
}
int posix_memalign(void** out, std::size_t a, std::size_t n)
{
    note();
    void* p = __libc_memalign(a, n);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
void* aligned_alloc(std::size_t a, std::size_t n)
{
    note();
    return __libc_memalign(a, n);
}

} // extern "C"
