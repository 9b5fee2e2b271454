// What the ffmpeg installer reads from a downloaded archive before it runs anything: tar's
// verbose list of the archive (member names and sizes come from the archive) and the first
// bytes of the candidate program (its ELF header and program headers).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "media/QKLocateFFmpeg.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpProgram();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    QKArchiveMeasure measure;
    if (QKLocateFFmpeg::measureListing(bytes, measure)) {
        fuzz::Check(measure.ok, "a listing read whole is not marked so");
        fuzz::Check(measure.members >= 0 && measure.totalBytes >= 0 && measure.largestBytes >= 0,
                    "a negative count or size");
        fuzz::Check(measure.largestBytes <= measure.totalBytes, "the largest member is larger than all of them");
        fuzz::Check(measure.members > 0 || measure.totalBytes == 0, "bytes without members");
    }

    // The same bytes as the head of files of several sizes: whole, cut, and larger.
    for (const int64_t fileSize :
         {static_cast<int64_t>(size), static_cast<int64_t>(size / 2), static_cast<int64_t>(size) + 4096, int64_t(0)}) {
        const XStr why = QKLocateFFmpeg::whyNoProgramForThisMachine(bytes, fileSize);
        fuzz::Check(why.IsEmpty() || why.Length() < 200, "a reason too long to show");
    }
    return 0;
}
