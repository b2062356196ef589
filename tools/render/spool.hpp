// The song's audio kept on the way, as the instrument made it, for a level
// known only at the song's end (--gain auto): 32-bit float frames in a
// temporary file, written through a fixed buffer and played back into the
// real output afterwards, scaled. Memory stays the buffer's, whatever the
// song's length; the file is removed however the run ends.
#ifndef VORLAN_RENDER_SPOOL_HPP
#define VORLAN_RENDER_SPOOL_HPP

#include "level.hpp"
#include "os.hpp"
#include "renderer.hpp"

#include <cstdint>
#include <string>
#include <vector>

class Spool : public AudioSink {
public:
    // A temporary file named after `target`, in its folder; `name` names
    // the output in messages.
    bool open(const std::string& target, const std::string& name, std::string& error);
    bool write(const float* interleaved, std::size_t frames) override;
    std::string error() const override { return error_; }

    // Everything spooled, into `sink`, each sample times `scale` (1 keeps
    // every sample to the bit); what was written is measured into `m`.
    bool replay(AudioSink& sink, float scale, level::Measure& m, std::string& error);

private:
    bool flush();

    host_os::TempFile file_;
    std::string name_;
    std::string error_;
    std::vector<float> buffer_;
    std::uint64_t samples_ = 0; // written to the file
};

#endif
