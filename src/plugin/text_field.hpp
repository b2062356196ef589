// Fixed-size text fields in host memory: a text and zero bytes up to the
// field's size, the last byte always zero, nothing written beyond it.
#ifndef VORLAN_PLUGIN_TEXT_FIELD_HPP
#define VORLAN_PLUGIN_TEXT_FIELD_HPP

#include <cstddef>
#include <cstring>

inline void copyTextField(char* field, const char* text, std::size_t size)
{
    if (!field || size == 0)
        return;
    std::size_t n = 0;
    if (text)
        while (n < size - 1 && text[n] != '\0')
            ++n;
    if (n)
        std::memcpy(field, text, n);
    std::memset(field + n, 0, size - n);
}

#endif
