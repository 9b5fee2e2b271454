#include "engine/words/KRASpecialOutputs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/words/KRAContainers.h"
#include "engine/words/KRASettingsFit.h"
#include "job/KRECodecs.h"
#include "job/QKElemValueList.h"
#include "media/FFprobeInfo.h"
#include "platform/XStrQString.h"
#include "xclass/XFileName.h"
#include "xclass/XListElementValue.h"

namespace {

// What the contact sheet's page offers; a stored or hand-edited value beyond it would only ask
// for an image no one can hold.
constexpr int kMaxColumns = 100;
constexpr int kMaxRows = 100;
constexpr int kMaxWidth = 16384;
constexpr int kMaxPadding = 1000;

XStr Decimals2(double v)
{
    return XStr::FromFormat(L"%.2f", v);
}

[[nodiscard]] bool ReadBounded(const XStr& text, int low, int high, const wchar_t* what, int& out, XStr& why)
{
    const int64_t v = text.IsEmpty() ? 0 : text.ToLong();
    if (v < low || v > high) {
        why = XStr::FromFormat(L"The contact sheet's %ls %lld is out of range (%d to %d)", what,
                               static_cast<long long>(v), low, high);
        return false;
    }
    out = int(v);
    return true;
}

} // namespace

namespace {

// The nested encoder's name and the ffmpeg arguments it makes the preview with.
struct NestedEncoder {
    XStr name, args;
};

NestedEncoder ReadNestedEncoder(const XStr& text)
{
    XStr nested = text;
    nested.Replace(L"_SELCOMMA_", L",");
    nested.Replace(L"_SELQUOTE_", L"\"");
    NestedEncoder encoder;
    const int sep = nested.Find(L"_eSep_");
    if (sep <= 0) {
        encoder.name = nested;
    } else {
        encoder.name = nested.Left(sep - 1);
        encoder.args = nested.MidToEnd(sep + 6);
    }
    // Texts stored by the first versions carried the command in an element of its own.
    const XListElementValue inner(encoder.args.p);
    XStr command;
    if (inner.GetValue(L"cli_cmd", command, true) && !command.IsEmpty()) {
        command.Replace(L"{qt}", L"\"");
        encoder.args = command;
    }
    // The encoders without settings hold no text: theirs is always the same.
    XStr trimmed = encoder.args;
    trimmed.TrimLeft();
    trimmed.TrimRight();
    if (trimmed.IsEmpty())
        encoder.args = XStrFromQString(KRECodecs::fixedArgsOf(XStrToQString(encoder.name)));
    return encoder;
}

// The frames of a preview are taken apart and retimed: a copied stream cannot be.
bool CopiesVideo(const XStr& args)
{
    const QKElemValueList elements(XStrToQString(args));
    for (const char* name : {"vcodec", "codec:v", "c:v", "c", "codec"}) {
        const std::optional<QString> value = elements.findValue(QString::fromLatin1(name));
        if (value && value->compare(QLatin1String("copy"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool InHundredths(const XStr& args)
{
    XStrList list;
    list.ParseArgs(args);
    const KRAContainer* container = KRAOutputRow(KRAWordsOf(list), std::wstring());
    return container && container->hundredths;
}

bool SetsFrameRate(const XStr& args)
{
    const QKElemValueList elements(XStrToQString(args));
    return elements.containsElem(QStringLiteral("r")) || elements.containsElem(QStringLiteral("target"));
}

} // namespace

int64_t VideoEndMS(const XStr& probeJSON)
{
    const FFprobeStreamList list = readFFprobeStreams(probeJSON);
    const double fileOffset = list.startSeconds.value_or(0.0);
    for (const FFprobeStream& stream : list.streams) {
        if (stream.kind != FFprobeStream::Picture)
            continue;
        double end = -1;
        if (stream.durationSeconds && *stream.durationSeconds > 0)
            end = *stream.durationSeconds + stream.startSeconds.value_or(fileOffset) - fileOffset;
        else if (stream.endTagSeconds) // Matroska and WebM keep each track's end as a tag
            end = *stream.endTagSeconds - fileOffset;
        return end > 0 && end < 1e9 && std::isfinite(end) ? static_cast<int64_t>(end * 1000.0) : -1;
    }
    return -1;
}

std::optional<KRAOutputPlan> PlanPreviewGenerator(const KRASpecialValues& values, double fps, int64_t lengthMS,
                                                  int64_t videoEndMS, XStr& why)
{
    KRAOutputPlan plan;
    const NestedEncoder nested = ReadNestedEncoder(values.prevGenEncNset);
    const QString nestedName = XStrToQString(nested.name);
    if (nestedName == QLatin1String("[Contact Sheet]") || nestedName == QLatin1String("[Preview Generator]") ||
        nestedName == QLatin1String("[Multi Encoder]")) {
        why = XStr(L"The preview generator cannot make its preview with the encoder ") + nested.name +
              L"; choose a video encoder in its settings";
        return std::nullopt;
    }
    if (CopiesVideo(nested.args)) {
        why = XStr(L"The preview generator cannot make its preview with ") + nested.name +
              L": a preview's frames are re-encoded, not copied; choose a video encoder in its settings";
        return std::nullopt;
    }
    plan.appendArgs = nested.args;

    // The first frame is taken that far into the source, skipped before the frames are
    // sampled: as an option of the output it would cut the sampled, shortened timeline and
    // leave nothing to write. A skip past the source's last frame would leave no frame at all,
    // so it stops a frame (and a little) before the picture's own end: a container's length is
    // rounded and counts a longer sound track too. A source of unknown length starts at its first frame.
    double delayS = std::max(0.0, XStrToDouble(values.prevGenFirstdelay.p));
    if (!std::isfinite(delayS) || lengthMS <= 0)
        delayS = 0;
    if (delayS > 0) {
        const double frameMS = fps > 0 ? 1000.0 / fps : 40.0;
        const int64_t endMS = videoEndMS > 0 ? std::min(lengthMS, videoEndMS) : lengthMS;
        const double latestS = std::max(0.0, (double(endMS) - frameMS - 5.0) / 1000.0);
        delayS = std::min(delayS, latestS);
    }
    if (delayS > 0)
        plan.inputArgs = XStr(L"-ss ") + XStr::FromDouble(delayS, 3, false);
    const double frames = std::max(0.0, (double(lengthMS) - delayS * 1000.0) * fps / 1000.0);
    double u = XStrToDouble(values.prevGenUfe.p);
    if (!(u > 0))
        u = 0.5;
    double k = XStrToDouble(values.prevGenInputval.p);
    if (!(k > 0))
        k = 20;
    double step;
    if (values.prevGenGtf.ToLong() != 0) {
        step = frames / (k == 0 ? 1 : k);
        plan.expectedFrames = int64_t(k);
    } else {
        step = fps * k;
        if (step == 0)
            step = 1;
        // The sampling always keeps the first frame: a source shorter than one interval gives
        // a preview of that one frame.
        plan.expectedFrames = std::max<int64_t>(1, int64_t(frames / step));
    }
    double rate = u == 0 ? 1 : 1 / u;
    XStr rateText = XStr::FromDouble(rate, 2, false);
    // A GIF shows each frame for whole hundredths of a second, at least two: the delay asked
    // becomes the nearest it can show, written exactly, so that no frame is dropped or doubled
    // to meet a rate it cannot.
    if (InHundredths(nested.args)) {
        const long hundredths = std::lround(std::clamp(u * 100, 2.0, 65535.0)); // a GIF's delay is 16 bits
        rate = 100.0 / static_cast<double>(hundredths);
        rateText =
            100 % hundredths == 0 ? XStr::FromLong(100 / hundredths) : XStr(L"100/") + XStr::FromLong(hundredths);
    }
    const XStr retime = XStr(L" -map 0:v? -an -sn -vf \"setpts =N/TB/") + Decimals2(std::max(1.0, rate * step));
    // An encoder with a frame rate of its own (a DVD's) keeps it: the frames are sampled in the
    // filter, and shown for as long by repeating them at that rate. The last frame is passed
    // on as it is, so that a preview of one frame holds that frame.
    if (SetsFrameRate(nested.args))
        plan.appendArgs += retime + L",fps=" + rateText + L":eof_action=pass\"";
    else
        plan.appendArgs += retime + L"\" -r " + rateText;
    plan.fpsFactor = rate * (frames / (step == 0 ? 1 : step));
    if (!(plan.fpsFactor > 0) || !std::isfinite(plan.fpsFactor))
        plan.fpsFactor = 1.0;
    plan.appendArgs.TrimLeft();
    return plan;
}

bool ReadContactSheetSettings(const KRASpecialValues& values, KRAContactSheetSettings& s, XStr& why)
{
    if (!ReadBounded(values.contactCol, 0, kMaxColumns, L"column count", s.cols, why) ||
        !ReadBounded(values.contactRow, 0, kMaxRows, L"row count", s.rows, why) ||
        !ReadBounded(values.contactWidth, 1, kMaxWidth, L"width", s.width, why) ||
        !ReadBounded(values.contactPadding, 0, kMaxPadding, L"padding", s.padding, why))
        return false;
    if (s.width - int64_t(std::max(s.cols, 1) - 1) * s.padding < std::max(s.cols, 1)) {
        why = XStr(L"The contact sheet is too narrow for its columns and padding");
        return false;
    }
    s.png = values.contactPng.ToLong() != 0;
    s.topInfo = values.contactTopinfo.ToLong() != 0;
    s.background = uint32_t(wcstoul(values.contactBackcol.p, nullptr, 16)) & 0xFFFFFF;
    return true;
}

KRAOutputPlan PlanContactSheet(const KRAContactSheetSettings& s, int64_t lengthMS)
{
    KRAOutputPlan plan;
    const int64_t n = std::max<int64_t>(1, int64_t(s.cols) * s.rows) + 4;
    // The frames are picked by their time, n of them one spacing apart from the start: each
    // is the frame on show at its moment. Counting frames instead would squeeze the picks into
    // the frames a file holds, and a file that holds fewer than its length and rate say (frames
    // dropped while it was recorded) would fill only the first cells. The frames are written
    // at the thumbnails' width, which is all the sheet uses of them.
    const int c1 = s.cols == 0 ? 1 : s.cols;
    const int thumbW = std::max(1, (s.width - (s.cols - 1) * s.padding) / c1);
    // Of the n frames the sheet shows the 2nd to the (grid + 1)th: ffmpeg stops there instead
    // of decoding the rest of the source for frames no one uses.
    const int64_t used = std::max<int64_t>(1, int64_t(s.cols) * s.rows) + 1;
    plan.expectedFrames = used;
    // Rounding up, a pick at a moment takes the frame shown then, not the next one.
    const XStr pick = lengthMS > 0 ? XStr::FromFormat(L"fps=%lld/%lld:round=up,", static_cast<long long>(n * 1000),
                                                      static_cast<long long>(lengthMS))
                                   : XStr();
    plan.appendArgs = XStr(L"-f image2 -vf \"setpts=PTS-STARTPTS,") + pick +
                      XStr::FromFormat(L"scale=%d:-1\" -frames:v %lld", thumbW, static_cast<long long>(used));
    plan.fpsFactor = std::max(1.0, std::min(1000.0, double(lengthMS) / (double(n) * 1000.0)));
    return plan;
}
