// CRC-32 of ISO-HDLC / IEEE 802.3 (the zlib and PNG checksum): reflected polynomial
// 0xEDB88320, initial value and final XOR 0xFFFFFFFF. Used to tell byte blocks apart
// cheaply, for example album-art pictures in tag containers. Beside it the 64-bit FNV-1a
// hash, for stable short names of texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The checksum of size bytes; empty data gives 0. To checksum data in pieces, pass the
// result of the previous piece as crc.
uint32_t XCRC32(const void* data, size_t size, uint32_t crc = 0);

// FNV-1a (64 bits) of the bytes as 16 lower-case hexadecimal digits: the same text always
// gives the same name, in every process and version.
std::string XFnv1aHex(std::string_view bytes);
