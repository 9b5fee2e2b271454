// The reader of a command's picture filters, which come from stored profiles and effect
// settings as the user wrote them: any text, any size of the source.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/words/KRAEvenPicture.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpProgram();
    return 0;
}

// The bytes: the encoder's name, the pixel format, the source's pixel format and then the filters,
// one a line; the first two bytes give the source's size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::vector<std::wstring> lines;
    size_t begin = 0;
    while (begin <= bytes.size() && lines.size() < 64) {
        size_t end = bytes.find('\n', begin);
        if (end == std::string::npos)
            end = bytes.size();
        const XStr line = XStr::FromUTF8Bytes(bytes.data() + begin, end - begin);
        lines.emplace_back(line.View());
        begin = end + 1;
    }
    while (lines.size() < 3)
        lines.emplace_back();
    KRAPictureShape source;
    source.width = KRAPictureSide::of(data[0]);
    source.height = KRAPictureSide::of(data[1]);
    source.pixelFormat = lines[2];
    const std::vector<std::wstring> filters(lines.begin() + 3, lines.end());
    const KRAEvenPicturePlan plan = planEvenPicture(lines[0], lines[1], filters, (data[0] & 1) != 0, source);
    fuzz::Check(plan.message.IsEmpty() || !plan.crop.IsEmpty(), "a cut said but not made");
    const bool sourceRead = source.width.known() || source.height.known() || !source.pixelFormat.empty();
    fuzz::Check(!sourceRead || !plan.messageNeedsSource, "the source was given and still needed");
    fuzz::Check(!plan.messageNeedsSource || !plan.crop.IsEmpty(), "a message awaited for a cut not made");
    const KRAPictureShape after = pictureShapeAfter(source, filters, false);
    fuzz::Check(after.width.length < 0 || after.width.parity == after.width.length % 2, "a width of the wrong parity");
    fuzz::Check(after.height.length < 0 || after.height.parity == after.height.length % 2,
                "a height of the wrong parity");
    return 0;
}
