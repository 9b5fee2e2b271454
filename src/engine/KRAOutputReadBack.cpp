/*
 * Checks a finished output file in order: that it exists, is a regular file and is not empty, that
 * FFprobe can read it, that it holds the streams expected, and that it is not clearly shorter than
 * promised. It returns the first failure as a phrase meant to follow the file's name, or an empty
 * string when every check passes.
 */
#include "engine/KRAOutputReadBack.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/KRAArgText.h"
#include "media/FFprobeInfo.h"

XStr KRAReadOutputBack(const XStr& path, const KRAReadBackExpectation& expected, const std::function<bool()>& quit)
{
    struct stat st;
    if (::stat(path.ToUTF8String().c_str(), &st) != 0)
        return XStr(L"is missing");
    if (!S_ISREG(st.st_mode))
        return XStr(L"is not a regular file");
    if (st.st_size == 0)
        return XStr(L"is empty");
    XStr json, reason;
    uint64_t durationMS = 0;
    // The quit callback is passed to the FFprobe read, so it can be abandoned part way.
    if (!readFFprobeTags(path, nullptr, &json, durationMS, &reason, quit))
        return XStr(L"cannot be read by FFprobe") + (reason.IsEmpty() ? XStr() : XStr(L" (") + reason + L")");
    const FFprobeStreams streams = parseStreams(json);
    if (!streams.hasVideo && !streams.hasAudio)
        return XStr(L"holds neither picture nor sound");
    if (expected.wantSound && !streams.hasAudio)
        return XStr(L"holds no sound");
    if (expected.wantPicture && !streams.hasVideo)
        return XStr(L"holds no picture");
    // Encoders pad and drop a frame at either end, and some containers round their times: only
    // an output clearly shorter than promised shows that something is missing.
    const int64_t length = static_cast<int64_t>(durationMS);
    // If either length is zero, the length check is skipped.
    if (expected.lengthMS > 0 && length > 0) {
        // The tolerance is a tenth of the expected length, but never less than one second. For
        // example, 60000 ms expected gives 6000 ms, so the output fails below 54000 ms. With 5000
        // ms expected, it fails below 4000 ms.
        const int64_t tolerance = std::max<int64_t>(1000, expected.lengthMS / 10);
        if (length < expected.lengthMS - tolerance)
            return XStr(L"is ") + formatTrimTime(length) + L" long, where " + formatTrimTime(expected.lengthMS) +
                   L" was expected";
    }
    return XStr();
}
