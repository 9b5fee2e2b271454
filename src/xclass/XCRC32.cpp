/*
 * CRC-32 through a table of 256 entries built at compile time, and a 64-bit FNV-1a name of a byte
 * string.
 */
#include "xclass/XCRC32.h"

namespace {

struct CrcTable {
    uint32_t t[256];
    constexpr CrcTable() : t()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
    }
};

constexpr CrcTable kTable;

} // namespace

uint32_t XCRC32(const void* data, size_t size, uint32_t crc)
{
    if (!data || size == 0)
        return crc;
    const auto* p = static_cast<const uint8_t*>(data);
    // Pre- and post-inversion let a previous result be passed back as crc to go on with a next
    // piece.
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = kTable.t[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string XFnv1aHex(std::string_view bytes)
{
    // FNV-1a 64-bit offset basis and prime; each byte is XORed in before the multiply.
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text(16, '0');
    // The low nibble is written last, so the digits read most significant first, zero-padded to
    // 16.
    for (int i = 15; i >= 0; --i, hash >>= 4)
        text[static_cast<size_t>(i)] = kHex[hash & 15];
    return text;
}
