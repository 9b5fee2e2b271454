#include "engine/words/KRAPlainReasons.h"

#include "engine/words/KRAFFmpegLog.h"

XStr KRAPlainReasonFor(const std::vector<XStr>& ffmpegLines)
{
    for (const XStr& line : ffmpegLines) {
        // An MP4 or MOV file keeps its index (the "moov" atom) at its end unless it was made
        // for streaming: a download or a recording that stopped early has none.
        if (KRAContainsNoCase(line.View(), L"moov atom not found"))
            return XStr(L"The source cannot be read: it has no index (the \"moov\" part of an MP4 or MOV file), as "
                        L"happens when its download or recording stopped before the end.");
    }
    return XStr();
}
