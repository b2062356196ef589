// Reads a fuzzer's input as a sequence of small decisions. Past the end every
// read answers zero, so a target never needs to check the length itself.
#ifndef VORLAN_FUZZ_FUZZ_INPUT_HPP
#define VORLAN_FUZZ_FUZZ_INPUT_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size), pos_(0) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t left() const { return empty() ? 0 : size_ - pos_; }

    std::uint8_t u8() { return empty() ? 0 : data_[pos_++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | static_cast<std::uint32_t>(u16()) << 16; }
    float f32()
    {
        const std::uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    // Copies up to n bytes into out (zero-filling the rest); answers how many came from the input.
    std::size_t bytes(void* out, std::size_t n)
    {
        const std::size_t k = n < left() ? n : left();
        if (k)
            std::memcpy(out, data_ + pos_, k);
        if (n > k)
            std::memset(static_cast<std::uint8_t*>(out) + k, 0, n - k);
        pos_ += k;
        return k;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_;
};

#endif
