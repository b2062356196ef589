/*
 * Holds rendered audio in a temporary file until its final scale is known. write gathers samples
 * in a buffer that flush empties into the file; replay flushes the rest, reads the file back in
 * chunks, scales and measures them and passes them to a sink. The order is open, the writes, then
 * replay.
 */
#include "spool.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Samples per write and per read: 1 MiB.
constexpr std::size_t kChunk = std::size_t(1) << 18;

} // namespace

bool Spool::open(const std::string& target, const std::string& name, std::string& error)
{
    name_ = name;
    std::string why;
    if (!file_.create(target, why)) {
        error = "cannot make a temporary file beside " + name + ": " + why;
        return false;
    }
    buffer_.clear();
    buffer_.reserve(kChunk);
    samples_ = 0;
    return true;
}

bool Spool::flush()
{
    if (buffer_.empty())
        return true;
    if (const int err = host_os::writeAll(file_.fd(), buffer_.data(), buffer_.size() * sizeof(float))) {
        error_ = "cannot write the temporary file beside " + name_ + ": " + std::strerror(err);
        return false;
    }
    // Counted only after a successful write, since replay reads back exactly this many.
    samples_ += buffer_.size();
    buffer_.clear();
    return true;
}

bool Spool::write(const float* interleaved, std::size_t frames)
{
    for (std::size_t done = 0, total = 2 * frames; done < total;) {
        // A full buffer is flushed at once below, so there is room here for at least one sample.
        const std::size_t take = std::min(total - done, kChunk - buffer_.size());
        buffer_.insert(buffer_.end(), interleaved + done, interleaved + done + take);
        done += take;
        if (buffer_.size() == kChunk && !flush())
            return false;
    }
    return true;
}

bool Spool::replay(AudioSink& sink, float scale, level::Measure& m, std::string& error)
{
    std::string why;
    if (!flush() || !file_.reopenForReading(why)) {
        // error_ is set when the flush failed; otherwise `why` tells why reopening did.
        error = error_.empty() ? "cannot read the temporary file beside " + name_ + ": " + why : error_;
        return false;
    }
    buffer_.resize(kChunk);
    std::uint64_t left = samples_;
    while (left > 0) {
        // 600000 samples come back as 262144, 262144 and 75712. Each count is even, so want / 2 is
        // whole frames.
        const std::size_t want = std::size_t(std::min<std::uint64_t>(left, kChunk));
        char* const into = reinterpret_cast<char*>(buffer_.data());
        const std::size_t bytes = want * sizeof(float);
        for (std::size_t got = 0; got < bytes;) {
            // A read may return less than asked, so it repeats until the chunk is full.
            const long long n = host_os::readSome(file_.fd(), into + got, bytes - got);
            if (n <= 0) {
                error = "cannot read the temporary file beside " + name_ + ": " +
                        (n < 0 ? std::strerror(errno) : "it ended early");
                return false;
            }
            got += std::size_t(n);
        }
        level::scaleAndMeasure(buffer_.data(), want, scale, m);
        if (!sink.write(buffer_.data(), want / 2)) {
            error = sink.error();
            return false;
        }
        left -= want;
    }
    file_.discard();
    return true;
}
