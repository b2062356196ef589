// A small VST 2.4 instrument for testing the renderer's host side: a sine
// per held note, started and stopped at the events' offsets in the block,
// written directly on our binary interface. Compile-time
// switches make the variants a host must cope with:
//   FAKE_OUTPUTS      number of audio outputs (2, 1 or 0)
//   FAKE_RECORD       0 the full record; 1 a record that ends before the
//                     double-precision entry (and has no flag for it); 2 an
//                     old record that ends before processReplacing too, so
//                     only the accumulating process exists. The byte after
//                     the record is an unmapped page: a host that reads a
//                     field the flags do not promise crashes.
//   FAKE_ENTRY        1 VSTPluginMain (and main, MAIN), 2 main and MAIN,
//                     3 MAIN only, 0 none
//   FAKE_NULL         the entry point answers null
//   FAKE_BAD_MAGIC    the record carries a wrong magic number
//   FAKE_EFFECT       an effect: no synth flag, and it takes no MIDI
//   FAKE_POLYPHONY    answers Vorlan's polyphony request with at most this
// It writes what it saw (host answers, lifecycle calls, every event with its
// absolute frame) to the file named by FAKE_VST_LOG when it is closed.
// FAKE_VST_HOLD=1 ignores note-offs; FAKE_VST_GAIN scales the output. The
// Master Volume message scales it too, by the square of value / 16383 as
// Vorlan's level does, and GM System On restores full volume;
// FAKE_VST_NO_MASTER=1 makes it an instrument that ignores the message;
// FAKE_VST_INFINITY_AT=N outputs +infinity at frame N, as a broken
// instrument might.
#include "vst_abi.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <array>
#include <string>
#include <utility>
#include <vector>

#ifndef FAKE_OUTPUTS
#define FAKE_OUTPUTS 2
#endif
#ifndef FAKE_RECORD
#define FAKE_RECORD 0
#endif
#ifdef FAKE_EFFECT
#define FAKE_SYNTH_FLAG 0
#else
#define FAKE_SYNTH_FLAG effFlagsIsSynth
#endif
#if FAKE_RECORD == 0
#define FAKE_FLAGS (effFlagsCanReplacing | effFlagsCanDoubleReplacing | FAKE_SYNTH_FLAG)
#define FAKE_RECORD_END sizeof(AEffect)
#elif FAKE_RECORD == 1
#define FAKE_FLAGS (effFlagsCanReplacing | effFlagsIsSynth)
#define FAKE_RECORD_END offsetof(AEffect, processDoubleReplacing)
#else
#define FAKE_FLAGS (effFlagsIsSynth)
#define FAKE_RECORD_END offsetof(AEffect, processReplacing)
#endif
#ifndef FAKE_ENTRY
#define FAKE_ENTRY 1
#endif

namespace {

struct Fake {
    AEffect* effect = nullptr;
    void* pages = nullptr;
    std::size_t pageBytes = 0;
    audioMasterCallback host = nullptr;
    std::string log;
    double rate = 44100;
    int block = 1024;
    long long rendered = 0;     // frames rendered so far
    long long infinityAt = -1;
    int pendingMaxDelta = -1;   // largest offset of the last event list
    bool hold = false;
    double gain = 1.0;
    double master = 1.0; // from the Master Volume message
    bool ignoreMaster = false;
    // MIDI of the current list, played at its offsets in the next block.
    std::vector<std::pair<int, std::array<unsigned char, 3>>> pending;
    bool on[128] = {};
    double amplitude[128] = {};
    double phase[128] = {};
};

// The newest instance stays reachable even when a host rightly refuses to
// touch a record with a bad magic number, so leak checkers stay quiet.
// Atomic: a batch render creates instances on several threads at once.
std::atomic<Fake*> g_newest{nullptr};

Fake* fakeOf(AEffect* e) { return static_cast<Fake*>(e->object); }

void logLine(Fake* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logLine(Fake* f, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    f->log += text;
    f->log += '\n';
}

void checkOffsets(Fake* f, int frames)
{
    if (f->pendingMaxDelta >= frames)
        logLine(f, "error offset %d outside a block of %d", f->pendingMaxDelta, frames);
    f->pendingMaxDelta = -1;
}

void midi(Fake* f, const unsigned char* m)
{
    int type = m[0] & 0xF0, key = m[1] & 0x7F, velocity = m[2] & 0x7F;
    if (type == 0x90 && velocity > 0) {
        f->on[key] = true;
        f->amplitude[key] = 0.1 * velocity / 127.0;
        f->phase[key] = 0;
    } else if ((type == 0x80 || type == 0x90) && !f->hold) {
        f->on[key] = false;
    }
}

template <typename T>
void render(Fake* f, T** outputs, int frames, bool accumulate)
{
    checkOffsets(f, frames);
    std::size_t next = 0;
    for (int i = 0; i < frames; ++i) {
        while (next < f->pending.size() && f->pending[next].first <= i)
            midi(f, f->pending[next++].second.data());
        double v = 0;
        for (int k = 0; k < 128; ++k) {
            if (!f->on[k])
                continue;
            v += f->amplitude[k] * std::sin(f->phase[k]);
            f->phase[k] += 2 * M_PI * 440.0 * std::pow(2.0, (k - 69) / 12.0) / f->rate;
        }
        v *= f->gain * f->master;
        if (f->rendered + i == f->infinityAt)
            v = HUGE_VAL;
        for (int c = 0; c < FAKE_OUTPUTS; ++c) {
            // The right side is a little quieter, so the two can be told apart.
            T s = T(c == 0 ? v : v * 0.5);
            outputs[c][i] = accumulate ? T(outputs[c][i] + s) : s;
        }
    }
    while (next < f->pending.size())
        midi(f, f->pending[next++].second.data());
    f->pending.clear();
    f->rendered += frames;
}

void VSTCALL processReplacing(AEffect* e, float** in, float** out, VstInt32 frames)
{
    (void)in;
    logLine(fakeOf(e), "process %d", frames);
    render(fakeOf(e), out, frames, false);
}

void VSTCALL processAccumulating(AEffect* e, float** in, float** out, VstInt32 frames)
{
    (void)in;
    logLine(fakeOf(e), "accumulate %d", frames);
    render(fakeOf(e), out, frames, true);
}

void VSTCALL processDouble(AEffect* e, double** in, double** out, VstInt32 frames)
{
    (void)in;
    logLine(fakeOf(e), "double %d", frames);
    render(fakeOf(e), out, frames, false);
}

void VSTCALL setParameter(AEffect*, VstInt32, float) {}
float VSTCALL getParameter(AEffect*, VstInt32) { return 0; }

void events(Fake* f, VstEvents* list)
{
    logLine(f, "list %d", list->numEvents);
    for (int i = 0; i < list->numEvents; ++i) {
        VstEvent* e = list->events[i];
        if (e->deltaFrames < 0)
            logLine(f, "error negative offset %d", e->deltaFrames);
        if (e->deltaFrames > f->pendingMaxDelta)
            f->pendingMaxDelta = e->deltaFrames;
        long long at = f->rendered + e->deltaFrames;
        if (e->type == kVstMidiType) {
            VstMidiEvent* m = reinterpret_cast<VstMidiEvent*>(e);
            const unsigned char* d = reinterpret_cast<const unsigned char*>(m->midiData);
            logLine(f, "midi %lld %d %02X %02X %02X", at, e->deltaFrames, d[0], d[1], d[2]);
            f->pending.push_back({e->deltaFrames, {d[0], d[1], d[2]}});
        } else if (e->type == kVstSysExType) {
            VstSysExEvent* s = reinterpret_cast<VstSysExEvent*>(e);
            std::string hex;
            for (int k = 0; k < s->dumpBytes; ++k) {
                char b[4];
                std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(s->sysexDump[k]));
                hex += b;
            }
            logLine(f, "sysex %lld %d %s", at, e->deltaFrames, hex.c_str());
            const unsigned char* b = reinterpret_cast<const unsigned char*>(s->sysexDump);
            if (f->ignoreMaster) {
            } else if (s->dumpBytes == 8 && b[0] == 0xF0 && b[1] == 0x7F && b[3] == 0x04 && b[4] == 0x01) {
                const double value = double((b[6] & 0x7F) << 7 | (b[5] & 0x7F)) / 16383.0;
                f->master = value * value;
            } else if (s->dumpBytes == 6 && b[0] == 0xF0 && b[1] == 0x7E && b[3] == 0x09 && b[4] == 0x01) {
                f->master = 1.0;
            }
        } else {
            logLine(f, "error event type %d", e->type);
        }
    }
    // MIDI thru, as an instrument that echoes its input would do.
    logLine(f, "thru %ld", long(f->host(f->effect, audioMasterProcessEvents, 0, 0, list, 0)));
}

void destroy(Fake* f)
{
    if (const char* path = std::getenv("FAKE_VST_LOG")) {
        if (FILE* out = std::fopen(path, "w")) {
            std::fputs(f->log.c_str(), out);
            std::fclose(out);
        }
    }
    munmap(f->pages, f->pageBytes);
    Fake* newest = f;
    g_newest.compare_exchange_strong(newest, nullptr);
    delete f;
}

VstIntPtr VSTCALL dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    (void)index;
    Fake* f = fakeOf(e);
    switch (opcode) {
    case effOpen: {
        logLine(f, "open");
        char vendor[kVstMaxVendorStrLen] = {}, product[kVstMaxProductStrLen] = {};
        f->host(e, audioMasterGetVendorString, 0, 0, vendor, 0);
        f->host(e, audioMasterGetProductString, 0, 0, product, 0);
        logLine(f, "host %s / %s", vendor, product);
        logLine(f, "cando receiveVstEvents %ld",
                long(f->host(e, audioMasterCanDo, 0, 0, const_cast<char*>("receiveVstEvents"), 0)));
        logLine(f, "cando receiveVstMidiEvent %ld",
                long(f->host(e, audioMasterCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent"), 0)));
        logLine(f, "cando sendVstEvents %ld",
                long(f->host(e, audioMasterCanDo, 0, 0, const_cast<char*>("sendVstEvents"), 0)));
        logLine(f, "cando openFileSelector %ld",
                long(f->host(e, audioMasterCanDo, 0, 0, const_cast<char*>("openFileSelector"), 0)));
        return 0;
    }
    case effClose:
        logLine(f, "close");
        destroy(f);
        return 0;
    case effSetSampleRate:
        f->rate = opt;
        logLine(f, "rate %g", double(opt));
        return 0;
    case effSetBlockSize:
        f->block = int(value);
        logLine(f, "block %ld", long(value));
        return 0;
    case effMainsChanged:
        logLine(f, "mains %ld", long(value));
        if (value)
            logLine(f, "host rate %ld block %ld", long(f->host(e, audioMasterGetSampleRate, 0, 0, nullptr, 0)),
                    long(f->host(e, audioMasterGetBlockSize, 0, 0, nullptr, 0)));
        return 0;
    case effProcessEvents:
        if (ptr)
            events(f, static_cast<VstEvents*>(ptr));
        return 1;
    case effGetEffectName:
        if (ptr)
            std::strcpy(static_cast<char*>(ptr), "Fake Sine");
        return 1;
    case effGetVstVersion:
        return kVstVersion;
    case effCanDo:
#ifdef FAKE_EFFECT
        return -1;
#else
        return ptr && std::strncmp(static_cast<const char*>(ptr), "receiveVst", 10) == 0 ? 1 : 0;
#endif
    case effVendorSpecific:
#ifdef FAKE_POLYPHONY
        if (index == 0x56524C4E) {
            logLine(f, "polyphony %ld", long(value));
            return value < FAKE_POLYPHONY ? value : FAKE_POLYPHONY;
        }
#endif
        return 0;
    default:
        return 0;
    }
}

[[maybe_unused]] AEffect* create(audioMasterCallback host, const char* entry)
{
    VstIntPtr version = host(nullptr, audioMasterVersion, 0, 0, nullptr, 0);
#ifdef FAKE_NULL
    return nullptr;
#endif
    if (version == 0)
        return nullptr;

    Fake* f = new Fake;
    g_newest = f;
    f->host = host;
    f->hold = std::getenv("FAKE_VST_HOLD") && std::atoi(std::getenv("FAKE_VST_HOLD")) != 0;
    f->ignoreMaster = std::getenv("FAKE_VST_NO_MASTER") && std::atoi(std::getenv("FAKE_VST_NO_MASTER")) != 0;
    if (const char* at = std::getenv("FAKE_VST_INFINITY_AT"))
        f->infinityAt = std::atoll(at);
    if (const char* g = std::getenv("FAKE_VST_GAIN"))
        f->gain = std::atof(g);
    logLine(f, "entry %s", entry);
    logLine(f, "version %ld", long(version));

    // The record ends right at an unmapped page.
    long page = sysconf(_SC_PAGESIZE);
    f->pageBytes = std::size_t(2 * page);
    f->pages = mmap(nullptr, f->pageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (f->pages == MAP_FAILED) {
        delete f;
        return nullptr;
    }
    mprotect(static_cast<char*>(f->pages) + page, std::size_t(page), PROT_NONE);
    constexpr std::size_t end = FAKE_RECORD_END;
    char* at = static_cast<char*>(f->pages) + page - end;
    // Only the first `end` bytes of the record exist; fields beyond are
    // never written.
    AEffect* e = reinterpret_cast<AEffect*>(at);
    e->magic = kEffectMagic;
#ifdef FAKE_BAD_MAGIC
    e->magic = vstFourCC('N', 'o', 'p', 'e');
#endif
    e->dispatcher = dispatcher;
    e->process = processAccumulating;
    e->setParameter = setParameter;
    e->getParameter = getParameter;
    e->numPrograms = 1;
    e->numParams = 0;
    e->numInputs = 2;
    e->numOutputs = FAKE_OUTPUTS;
    e->flags = FAKE_FLAGS;
    e->object = f;
    if (end >= offsetof(AEffect, processReplacing) + sizeof(void*)) {
        e->uniqueID = vstFourCC('F', 'a', 'k', 'e');
        e->version = 1;
        e->processReplacing = processReplacing;
    }
    if (end >= offsetof(AEffect, processDoubleReplacing) + sizeof(void*))
        e->processDoubleReplacing = processDouble;
    f->effect = e;
    return e;
}

} // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#if FAKE_ENTRY == 1
FAKE_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) { return create(host, "VSTPluginMain"); }
#endif
#if FAKE_ENTRY == 1 || FAKE_ENTRY == 2
// A C++ function cannot be called main unless it is the program's; the
// assembler name gives the export the old entry's name all the same.
FAKE_EXPORT AEffect* fakeMainEntry(audioMasterCallback host) __asm__("main");
FAKE_EXPORT AEffect* fakeMainEntry(audioMasterCallback host) { return create(host, "main"); }
#endif
#if FAKE_ENTRY >= 1
FAKE_EXPORT AEffect* MAIN(audioMasterCallback host) { return create(host, "MAIN"); }
#endif
#if FAKE_ENTRY == 0
FAKE_EXPORT int fakeNotAnEntry() { return 0; }
#endif
