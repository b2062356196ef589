// A note factory whose notes record what the channel does to them.
#ifndef VORLAN_TESTS_RECORDING_HPP
#define VORLAN_TESTS_RECORDING_HPP

#include "midisynth.hpp"

#include <string>
#include <vector>

// Each call a channel makes ends as a line in the shared log, prefixed with the key, such as "60
// note_off 64". The log belongs to the factory, and the destructor still writes to it, so the
// factory must outlive its notes.
struct recording_note : midisynth::note {
    recording_note(std::vector<std::string>& log, int key, int assign, int panpot)
        : note(assign, panpot), log(log), key(key)
    {
    }
    ~recording_note() override { log.push_back(tag("deleted")); }

    // Writes no samples and logs nothing; it only keeps the last arguments. A test ends the note
    // by setting alive to false, which is what the caller then gets back.
    bool synthesize(std::int32_t*, unsigned, float rate, std::int32_t left,
                    std::int32_t right) override
    {
        last_rate = rate;
        last_left = left;
        last_right = right;
        ++blocks;
        return alive;
    }
    void note_off(int velocity) override { log.push_back(tag("note_off " + std::to_string(velocity))); }
    void sound_off() override { log.push_back(tag("sound_off")); }
    void set_frequency_multiplier(float v) override
    {
        multiplier = v;
        log.push_back(tag("multiplier"));
    }
    void set_tremolo(int depth, float) override { log.push_back(tag("tremolo " + std::to_string(depth))); }
    void set_vibrato(float depth, float) override
    {
        vibrato = depth;
        log.push_back(tag("vibrato"));
    }
    void set_damper(int v) override { log.push_back(tag("damper " + std::to_string(v))); }
    void set_sostenute(int v) override { log.push_back(tag("sostenute " + std::to_string(v))); }
    void set_freeze(int v) override { log.push_back(tag("freeze " + std::to_string(v))); }
    // Deletes itself, so a note must come from new; the log then gains a "deleted" line.
    void release() override { delete this; }

    std::string tag(const std::string& what) const { return std::to_string(key) + " " + what; }

    std::vector<std::string>& log;
    int key;
    bool alive = true;
    int blocks = 0;
    float last_rate = 0;
    int last_left = -1, last_right = -1;
    float multiplier = 0;
    float vibrato = 0;
};

struct recording_factory : midisynth::note_factory {
    midisynth::note* note_on(std::int32_t program, int note, int velocity, float multiplier) override
    {
        // Stored before the refusal check, so refused requests are counted too.
        requests.push_back({program, note, velocity, multiplier});
        if (refuse)
            return nullptr;
        auto* n = new recording_note(log, note, assign_of ? assign_of(note) : 0, panpot);
        // Set directly rather than through set_frequency_multiplier, which would add a log line.
        n->multiplier = multiplier;
        made.push_back(n);
        return n;
    }

    struct request {
        int program, note, velocity;
        float multiplier;
    };
    std::vector<std::string> log;
    std::vector<request> requests;
    // These pointers do not own the notes and dangle once a note is released.
    std::vector<recording_note*> made;
    int (*assign_of)(int) = nullptr;
    int panpot = 8192;
    bool refuse = false;
};

#endif
