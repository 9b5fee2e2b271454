#include "engine/after/KRAOutputReadBack.h"

#include <sys/stat.h>

#include "media/FFprobeInfo.h"
#include "media/QKLocateFFmpeg.h"

const wchar_t* const KRAStoppedBeforeReadBack = L"the conversion was stopped before FFprobe had read it";

KRAReadBack KRAReadOutputBack(const XStr& path, const KRAReadBackExpectation& expected,
                              const std::function<bool()>& quit)
{
    KRAReadBack back;
    struct stat st;
    if (::stat(path.ToUTF8String().c_str(), &st) != 0)
        back.unusable = L"is missing";
    else if (!S_ISREG(st.st_mode))
        back.unusable = L"is not a regular file";
    else if (st.st_size == 0)
        back.unusable = L"is empty";
    if (!back.unusable.IsEmpty())
        return back;
    // Without ffprobe nothing can be told of the output either way: it is kept, and so is the
    // source.
    if (QKLocateFFmpeg::locateFFprobe().IsEmpty()) {
        back.notChecked = L"ffprobe was not found";
        return back;
    }
    XStr reason, json;
    uint64_t durationMS = 0;
    if (!readFFprobeTags(path, nullptr, &json, durationMS, &reason, quit)) {
        // A probe ended by a stop says nothing of the output.
        if (quit && quit()) {
            back.notChecked = KRAStoppedBeforeReadBack;
            return back;
        }
        back.unusable = XStr(L"cannot be read by FFprobe") + (reason.IsEmpty() ? XStr() : XStr(L" (") + reason + L")");
        return back;
    }
    back.json = json.ToUTF8String();
    const FFprobeStreams streams = parseStreamsBytes(back.json);
    if (!streams.hasVideo && !streams.hasAudio && expected.wantMedia)
        back.unusable = L"holds neither picture nor sound";
    else if (expected.wantSound && !streams.hasAudio)
        back.unusable = L"holds no sound";
    else if (expected.wantPicture && !streams.hasVideo)
        back.unusable = L"holds no picture";
    return back;
}
