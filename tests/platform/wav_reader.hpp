// A strict reader of two-channel RIFF/WAVE files (16-bit PCM, 32-bit float),
// for checking the renderer's output the same way on every platform.
#ifndef VORLAN_TESTS_WINDOWS_WAV_READER_HPP
#define VORLAN_TESTS_WINDOWS_WAV_READER_HPP

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wav {

// Loads a whole RIFF/WAVE file into memory, walks its chunks and gathers the format fields, the
// frame count and the sample bytes into one File. Format errors come back as text in error, so
// callers check that before using the rest; after a late failure some fields may already be
// filled. The little-endian helpers serve both the parser and tests that look at raw bytes.
struct File {
    std::string error; // empty when the file was read
    unsigned formatTag = 0, channels = 0, bits = 0, blockAlign = 0;
    std::uint32_t rate = 0, byteRate = 0;
    bool hasFact = false;
    std::uint32_t factFrames = 0;
    std::vector<unsigned char> data; // the data chunk's bytes
    // Integer division drops a trailing partial frame; blockAlign is still 0 when no fmt chunk was
    // read.
    std::size_t frames() const { return blockAlign ? data.size() / blockAlign : 0; }
};

inline std::uint32_t le32(const unsigned char* p)
{
    // Widening before the shift keeps a top byte of 0x80 or more out of a sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline unsigned le16(const unsigned char* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

// A path object, so that names outside the ANSI code page open on Windows.
inline File read(const std::filesystem::path& path)
{
    File f;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        f.error = "cannot open " + path.u8string();
        return f;
    }
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        f.error = "not a RIFF/WAVE file";
        return f;
    }
    // The stored size leaves out the first 8 bytes: a 72-byte file must say 64.
    if (le32(b.data() + 4) != b.size() - 8) {
        f.error = "RIFF size " + std::to_string(le32(b.data() + 4)) + " for a file of " + std::to_string(b.size());
        return f;
    }
    bool fmt = false, data = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = le32(b.data() + at + 4);
        // Subtracting cannot wrap, since the loop condition guarantees at + 8 <= b.size(); adding
        // size to at could.
        if (size > b.size() - at - 8) {
            f.error = "chunk runs past the end of the file";
            return f;
        }
        const unsigned char* body = b.data() + at + 8;
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
            fmt = true;
            f.formatTag = le16(body);
            f.channels = le16(body + 2);
            f.rate = le32(body + 4);
            f.byteRate = le32(body + 8);
            f.blockAlign = le16(body + 12);
            f.bits = le16(body + 14);
        } else if (std::memcmp(b.data() + at, "fact", 4) == 0 && size >= 4) {
            f.hasFact = true;
            f.factFrames = le32(body);
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            data = true;
            f.data.assign(body, body + size);
        }
        // Chunks are padded to even length: size 5 advances 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    // A fmt chunk shorter than 16 bytes was skipped like an unknown one and ends here too.
    if (!fmt || !data)
        f.error = "no fmt or no data chunk";
    return f;
}

// 64-bit FNV-1a of the sample bytes.
inline std::uint64_t digest(const std::vector<unsigned char>& bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

} // namespace wav

#endif
