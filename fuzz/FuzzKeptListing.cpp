// The encoder listing kept in the cache folder: anyone can write that file, and the program
// reads it at every start. The path and stamp it must carry are taken from the bytes' own
// first lines too, so that the fuzzer reaches the names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "media/QKLocateFFmpeg.h"

namespace {

std::string LineAfter(const std::string& bytes, const std::string& prefix)
{
    const size_t at = bytes.find("\n" + prefix);
    if (at == std::string::npos)
        return std::string();
    const size_t begin = at + 1 + prefix.size();
    const size_t end = bytes.find('\n', begin);
    return bytes.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpProgram();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const auto& [path, stamp] : {std::pair<std::string, std::string>{"/usr/bin/ffmpeg", "1 2 3 4 5"},
                                      {LineAfter(bytes, "path "), LineAfter(bytes, "stamp ")}}) {
        const auto names = QKLocateFFmpeg::readKeptEncoderListing(bytes, path, stamp);
        if (!names)
            continue;
        fuzz::Check(!names->empty() && names->size() <= QKLocateFFmpeg::kMaxKeptEncoders,
                    "a listing of no names or too many");
        // What was read back is what the program would have written for it.
        fuzz::Check(QKLocateFFmpeg::keptEncoderListingText(path, stamp, *names) == bytes,
                    "a kept listing read back differs from its own text");
    }
    return 0;
}
