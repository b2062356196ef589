// Which requests wait for the instance's lock, seen from outside: while one
// thread holds it (inside effProcessEvents, which passes the list to the
// host with the lock held), requests that change state must wait, and the
// reading requests must answer at once.
#include "conformance.hpp"
#include "lock_holder.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>

using namespace conformance;

namespace {

// One row of the table: the request runs on a second thread while the lock is held, and waits says
// whether it must still be unfinished then. The name also becomes the test name's suffix, so it
// has to be unique and made of letters, digits and underscores.
struct LockCase {
    const char* name;
    std::function<void(Plug&)> request;
    bool waits;
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

// Storage that the requests below write into; one set per case.
struct Scratch {
    // Output buffer for the requests that answer with text; the starting value is there only until
    // the first of them writes over it.
    char text[128] = "12";
    // Input text: string_to_parameter and set_program_name pass it as their argument.
    char other[128] = "0.5";
    VstParameterProperties properties{};
    VstPinProperties pin{};
    MidiProgramName program{};
    MidiProgramCategory category{};
    double range[2] = {0, 0};
    // Receives a pointer rather than characters, so the request passes the address of this member;
    // chunk below works the same way.
    char* name = nullptr;
    void* chunk = nullptr;
    // A record saved from the same instance, which restore_record hands back.
    std::vector<unsigned char> record;
};

// At namespace scope because the lambdas in the table capture nothing and are built before any
// test body runs; they read these fields only when called.
Scratch scratch;

class Lock : public ::testing::TestWithParam<LockCase> {};

// Holds the lock through the holder, starts the request on another thread, and judges it by the
// state of its future while the lock is still held.
TEST_P(Lock, WaitsOnlyWhereStateChanges)
{
    const LockCase& c = GetParam();
    testhost::LockHolder holder;
    // Declared after the holder, whose configuration it is built from, so it is destroyed first
    // and the holder outlives it.
    Plug plug(256, holder.config());
    // Clears what the previous case wrote. The record is then fetched before the lock is taken, so
    // preparing it is no part of what is measured.
    scratch = Scratch();
    scratch.record = plug.chunk();

    EventList list;
    testhost::noteOn(list, 0, 0, 60);
    // Has to come before the request starts: with the lock free, a request that should wait could
    // finish at once and fail its case.
    holder.hold(plug, list);

    // The explicit async policy matters: a deferred task would run only at get(), and wait_for
    // would report deferred, which is neither of the two states expected below.
    std::future<void> done = std::async(std::launch::async, [&] { c.request(plug); });
    if (c.waits) {
        // A request that waits cannot finish while the lock is held, however
        // long this takes; one that does not wait shows up here as finished.
        EXPECT_EQ(done.wait_for(std::chrono::milliseconds(40)), std::future_status::timeout)
            << "finished while another thread held the lock";
    } else {
        // The 20 seconds are only an upper bound, as wait_for returns as soon as the request
        // finishes. The checks are EXPECT, not ASSERT: leaving the function early would skip
        // release(), and the future's destructor would then block on a request that is still
        // waiting.
        EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "waited for the lock";
    }
    // Must precede get(), which would otherwise block for good on a request waiting for the lock.
    // get() also rethrows whatever the request threw.
    holder.release();
    done.get();
}

// Each lambda runs on the second thread. Where one makes several requests, a single one that waits
// keeps the whole case unfinished, so a failure names the group and not the request.
INSTANTIATE_TEST_SUITE_P(
    Requests, Lock,
    ::testing::Values(
        // Requests that change settings, queues or the device.
        LockCase{"set_parameter", [](Plug& p) { p.set(kVolume, 0.5f); }, true},
        LockCase{"string_to_parameter", [](Plug& p) { p.dispatch(effString2Parameter, kVolume, 0, scratch.other); }, true},
        LockCase{"set_program_zero", [](Plug& p) { p.dispatch(effSetProgram, 0, 0); }, true},
        LockCase{"set_program_name", [](Plug& p) { p.dispatch(effSetProgramName, 0, 0, scratch.other); }, true},
        LockCase{"process_events", [](Plug& p) {
                     // A second list, on channel 1, sent while the holder's own list is still
                     // being processed. It lives until send returns.
                     EventList more;
                     testhost::noteOn(more, 0, 1, 64);
                     p.send(more);
                 }, true},
        LockCase{"mains_off", [](Plug& p) { p.dispatch(effMainsChanged, 0, 0); }, true},
        LockCase{"mains_on", [](Plug& p) { p.dispatch(effMainsChanged, 0, 1); }, true},
        LockCase{"sample_rate", [](Plug& p) { p.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f); }, true},
        LockCase{"block_size", [](Plug& p) { p.dispatch(effSetBlockSize, 0, 128); }, true},
        LockCase{"block_size_and_rate", [](Plug& p) { p.dispatch(effSetBlockSizeAndSampleRate, 0, 128, nullptr, 48000.0f); }, true},
        LockCase{"bypass", [](Plug& p) { p.dispatch(effSetBypass, 0, 1); }, true},
        LockCase{"start_process", [](Plug& p) { p.dispatch(effStartProcess); }, true},
        LockCase{"stop_process", [](Plug& p) { p.dispatch(effStopProcess); }, true},
        LockCase{"restore_record", [](Plug& p) {
                     // Size and data are read when the request runs, after the test body has
                     // filled the record; when the table is built it is still empty.
                     p.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(scratch.record.size()), scratch.record.data());
                 }, true},
        LockCase{"automate", [](Plug& p) { p.automate(kVolume, 0.5f, 10); }, true},
        // Reading requests, and those that touch nothing the lock protects.
        LockCase{"set_program_other", [](Plug& p) { p.dispatch(effSetProgram, 0, 1); }, false},
        LockCase{"open", [](Plug& p) { p.dispatch(effOpen); }, false},
        LockCase{"get_parameter", [](Plug& p) { p.get(kTranspose); }, false},
        LockCase{"parameter_texts", [](Plug& p) {
                     p.dispatch(effGetParamName, 1, 0, scratch.text);
                     p.dispatch(effGetParamLabel, 0, 0, scratch.text);
                     p.dispatch(effGetParamDisplay, 0, 0, scratch.text);
                 }, false},
        LockCase{"parameter_properties", [](Plug& p) { p.dispatch(effGetParameterProperties, 2, 0, &scratch.properties); }, false},
        LockCase{"program_names", [](Plug& p) {
                     p.dispatch(effGetProgram);
                     p.dispatch(effGetProgramName, 0, 0, scratch.text);
                     p.dispatch(effGetProgramNameIndexed, 0, 0, scratch.text);
                 }, false},
        LockCase{"midi_programs", [](Plug& p) {
                     p.dispatch(effGetMidiProgramName, 0, 0, &scratch.program);
                     p.dispatch(effGetCurrentMidiProgram, 0, 0, &scratch.program);
                     p.dispatch(effGetMidiProgramCategory, 0, 0, &scratch.category);
                     p.dispatch(effHasMidiProgramsChanged, 0);
                 }, false},
        LockCase{"save_state", [](Plug& p) { p.dispatch(effGetChunk, 0, 0, &scratch.chunk); }, false},
        LockCase{"identity", [](Plug& p) {
                     p.dispatch(effGetEffectName, 0, 0, scratch.text);
                     p.dispatch(effGetVendorString, 0, 0, scratch.text);
                     p.dispatch(effGetProductString, 0, 0, scratch.text);
                     p.dispatch(effGetVendorVersion);
                     p.dispatch(effGetPlugCategory);
                     p.dispatch(effGetNumMidiInputChannels);
                     p.dispatch(effGetNumMidiOutputChannels);
                     p.dispatch(effGetInputProperties, 0, 0, &scratch.pin);
                     p.dispatch(effGetOutputProperties, 1, 0, &scratch.pin);
                 }, false},
        LockCase{"can_do", [](Plug& p) {
                     // A local array, since the pointer argument is not const and a string literal
                     // could not be passed without a cast.
                     char text[] = "bypass";
                     p.dispatch(effCanDo, 0, 0, text);
                 }, false},
        LockCase{"meters_and_errors", [](Plug& p) {
                     p.dispatch(effGetVu);
                     p.dispatch(effGetErrorText, 0, 0, scratch.text);
                 }, false},
        LockCase{"vendor_reads", [](Plug& p) {
                     p.dispatch(effVendorSpecific, 7, 0, scratch.text, 0.5f);
                     p.dispatch(effVendorSpecific, 8, 1, nullptr, 0.0f);
                     p.dispatch(effVendorSpecific, 27, 0, scratch.other, 0.0f);
                     // The number is above the largest signed 32-bit value, so it is written as
                     // unsigned and cast to the type of the index argument.
                     p.dispatch(effVendorSpecific, static_cast<VstInt32>(0xDEADBEF0u), 0, scratch.range, 0.0f);
                     p.dispatch(effVendorSpecific, 45, 0x50, &scratch.name, 0.0f);
                     // Here the input text's address travels in the integer argument, because the
                     // pointer argument already carries the output buffer.
                     p.dispatch(effVendorSpecific, 23, reinterpret_cast<VstIntPtr>("abc"), scratch.text, 16.0f);
                 }, false},
        LockCase{"render", [](Plug& p) { p.render(256); }, false}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

} // namespace
