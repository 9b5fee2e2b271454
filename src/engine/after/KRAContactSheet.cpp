#include "engine/after/KRAContactSheet.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/PxImage.h"
#include "media/FFprobeInfo.h"
#include "media/XGDI.h"
#include "media/imageInfo_t.h"
#include "xclass/XFile.h"
#include "xclass/XFileName.h"
#include "xclass/XFindFile.h"
#include "xclass/XFormat.h"

namespace {

// Larger than the page's largest grid can ask: an image no one can hold.
constexpr int64_t kMaxSheetPixels = 64LL * 1024 * 1024;

XStr Decimals2(double v)
{
    return XStr::FromFormat(L"%.2f", v);
}

struct SheetFacts {
    XStr codec, aspect;
    int width = 0, height = 0;
    double rate = 0;
};

SheetFacts FactsFromProbe(const XStr& json)
{
    SheetFacts facts;
    for (const FFprobeStream& stream : readFFprobeStreams(json).streams) {
        if (stream.kind != FFprobeStream::Picture && stream.kind != FFprobeStream::Cover)
            continue;
        if (facts.codec.IsEmpty())
            facts.codec = stream.codecLongName;
        // The sheet's pictures are of the picture as shown: its header says that size.
        if (facts.width == 0 && stream.shownWidth != 0) {
            facts.width = stream.shownWidth;
            facts.height = stream.shownHeight;
        }
        if (facts.rate == 0)
            facts.rate = std::trunc(stream.avgFrameRate * 100) / 100;
        if (facts.aspect.IsEmpty())
            facts.aspect = stream.shownAspectRatio;
    }
    return facts;
}

std::vector<XStr> HeaderLines(const KRAContactSheetSource& source, const SheetFacts& facts)
{
    XStr line1;
    const auto add = [&](const XStr& part) {
        if (!line1.IsEmpty())
            line1 += L", ";
        line1 += part;
    };
    if (facts.rate != 0)
        add((facts.rate == std::floor(facts.rate) ? XStr::FromLong(int64_t(facts.rate)) : Decimals2(facts.rate)) +
            L" fps");
    if (!facts.aspect.IsEmpty())
        add(facts.aspect);
    if (facts.width != 0)
        add(XStr::FromFormat(L"%d x %d", facts.width, facts.height));
    const int64_t size = XFileSize(source.path.p);
    return {XStr(XFileName(source.path).GetFileName()), line1,
            XFormatDuration(source.lengthMS, 0) + L", " + XFormatFileSize(size < 0 ? 0 : size, false), facts.codec};
}

// The frames ffmpeg extracted, in the order of their names. The frame at the very start is
// dropped when there are more than the grid holds.
std::vector<XStr> SheetFrames(const XStr& framesFolder, const KRAContactSheetSettings& s)
{
    std::vector<XStr> paths;
    XFindFile find(L"*.png", framesFolder.p);
    while (find.Next())
        if (!find.IsFolder())
            paths.push_back(find.Path);
    std::sort(paths.begin(), paths.end(),
              [](const XStr& a, const XStr& b) { return a.ToUTF8String() < b.ToUTF8String(); });
    if (int64_t(paths.size()) > std::max<int64_t>(1, int64_t(s.cols) * s.rows))
        paths.erase(paths.begin());
    return paths;
}

// A cell without its frame is never left blank: the sheet would pass for one of the source.
[[nodiscard]] bool EveryCellHasAFrame(const KRAContactSheetSettings& s, const std::vector<XStr>& paths, XStr& why)
{
    const size_t cells = size_t(std::max(0, s.cols)) * size_t(std::max(0, s.rows));
    std::vector<size_t> missing;
    for (size_t index = 0; index < cells; ++index) {
        if (index >= paths.size() || !imageInfo_t(paths[index]).width)
            missing.push_back(index + 1);
    }
    if (missing.empty())
        return true;
    why = missing.size() == cells ? XStr(L"FFmpeg wrote no frame for the contact sheet")
          : missing.size() == 1
              ? XStr::FromFormat(L"The contact sheet's cell %zu received no frame", missing.front())
              : XStr::FromFormat(L"The contact sheet's cells %zu to %zu (%zu of %zu) received no frame",
                                 missing.front(), missing.back(), missing.size(), cells);
    return false;
}

struct SheetLayout {
    int columns = 1; // at least one, to divide by
    int thumbW = 0, thumbH = 0;
    int64_t spare = 0; // the pixels the equal thumbnails leave over
    int64_t sheetW = 0, sheetH = 0, headerH = 0;
};

// Where everything goes: thumbnails as wide as the sheet allows, as high as the first frame's
// shape makes them. False with the reason when they have no room or the sheet would be too large.
[[nodiscard]] bool LayOutSheet(const KRAContactSheetSettings& s, const std::vector<XStr>& paths, SheetLayout& layout,
                               XStr& why)
{
    int fw = 0, fh = 0;
    if (!paths.empty()) {
        const imageInfo_t first(paths.front());
        fw = first.width;
        fh = first.height;
    }
    const int c1 = s.cols == 0 ? 1 : s.cols;
    layout.columns = c1;
    layout.thumbW = (s.width - (s.cols - 1) * s.padding) / c1;
    const double scale = double(layout.thumbW) / double(fw == 0 ? 1 : fw);
    const double thumbHeight = double(fh) * scale;
    // The sheet is as wide as asked: the pixels the equal thumbnails leave over widen the gaps
    // between them, one to a gap, and the last column ends at the sheet's edge.
    layout.spare = c1 > 1 ? int64_t(s.width) - int64_t(s.cols - 1) * s.padding - int64_t(c1) * layout.thumbW : 0;
    layout.sheetW = int64_t(s.cols - 1) * s.padding + int64_t(c1) * layout.thumbW + layout.spare;
    layout.headerH = s.topInfo ? layout.sheetW / 20 : 0;
    if (layout.thumbW <= 0 || layout.sheetW <= 0 || thumbHeight > double(kMaxSheetPixels)) {
        why = XStr(L"The contact sheet has no room for its frames");
        return false;
    }
    layout.thumbH = int(thumbHeight);
    layout.sheetH = layout.headerH + int64_t(s.rows - 1) * s.padding + int64_t(s.rows) * layout.thumbH;
    if (layout.sheetH <= 0 || layout.sheetW * layout.sheetH > kMaxSheetPixels) {
        why = XStr::FromFormat(L"The contact sheet would be %lld x %lld pixels, too large to make",
                               static_cast<long long>(layout.sheetW), static_cast<long long>(layout.sheetH));
        return false;
    }
    return true;
}

// The four header lines in the corners of the strip above the thumbnails, in the colour
// opposite the background.
void DrawHeader(XBitmap& sheet, const SheetLayout& layout, const std::vector<XStr>& lines, uint32_t background)
{
    XTextDC dc(sheet, int(layout.headerH / 3), ~background & 0xFFFFFF);
    for (int i = 0; i < 4; ++i) {
        const int y = int(layout.headerH / 6 + (layout.headerH / 3) * (i / 2));
        const int x = (i % 2 == 0) ? 12 : int(layout.sheetW) - 12 - dc.GetTextExtent(lines[size_t(i)]).width();
        dc.TextOut(x, y, lines[size_t(i)]);
    }
}

void DrawThumbnails(XBitmap& sheet, const KRAContactSheetSettings& s, const SheetLayout& layout,
                    const std::vector<XStr>& paths)
{
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c) {
            const size_t index = size_t(r) * size_t(s.cols) + size_t(c);
            if (index >= paths.size())
                continue;
            XBitmap frame, thumb;
            // An unreadable frame stays background.
            if (!frame.Load(paths[index]) || !ResizeImage(frame, thumb, layout.thumbW, layout.thumbH))
                continue;
            const int gaps = layout.columns - 1 > 0 ? layout.columns - 1 : 1;
            const int x = c * (layout.thumbW + s.padding) + int(int64_t(c) * layout.spare / gaps);
            thumb.BitBltTo(sheet, x, int(layout.headerH) + r * (layout.thumbH + s.padding));
        }
}

// The sheet as JPEG at quality 85, or PNG, without alpha and at 24 bits unless it is grey.
[[nodiscard]] bool EncodeSheet(XBitmap& sheet, bool png, QByteArray& encoded, XStr& why)
{
    XBuffer bmp{};
    if (!sheet.Save(bmp)) {
        why = XStr(L"The contact sheet could not be written as a bitmap");
        return false;
    }
    PxImage image(bmp.Data, uint32_t(bmp.Used), PXIMAGE_FORMAT_BMP);
    bmp.Free();
    if (!image.IsValid()) {
        why = XStr(L"The contact sheet's bitmap could not be read: ") + XStr::FromUTF8(image.GetLastError());
        return false;
    }
    image.RemoveAlpha();
    if (!image.IsGrayScale())
        image.IncreaseBitDepth(24);
    if (!png)
        image.SetQuality(85);
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    if (!image.EncodeToMemory(&buffer, &size, png ? PXIMAGE_FORMAT_PNG : PXIMAGE_FORMAT_JPG) || size <= 0) {
        PxImage::FreeEncodedBuffer(buffer);
        why = XStr(L"The contact sheet could not be encoded: ") + XStr::FromUTF8(image.GetLastError());
        return false;
    }
    encoded = QByteArray(reinterpret_cast<const char*>(buffer), size);
    PxImage::FreeEncodedBuffer(buffer);
    return true;
}

} // namespace

std::vector<XStr> ContactSheetHeaderLines(const KRAContactSheetSource& source)
{
    return HeaderLines(source, FactsFromProbe(source.probeJSON));
}

bool ComposeContactSheet(const KRAContactSheetSettings& s, const XStr& framesFolder,
                         const KRAContactSheetSource& source, QByteArray& encoded, XStr& why)
{
    encoded.clear();
    const std::vector<XStr> frames = SheetFrames(framesFolder, s);
    if (!EveryCellHasAFrame(s, frames, why))
        return false;
    SheetLayout layout;
    if (!LayOutSheet(s, frames, layout, why))
        return false;
    XBitmap sheet;
    if (!sheet.Create(int(layout.sheetW), int(layout.sheetH))) {
        why = XStr(L"The contact sheet's picture could not be made");
        return false;
    }
    sheet.FillSolid(s.background);
    if (s.topInfo && layout.headerH > 0)
        DrawHeader(sheet, layout, ContactSheetHeaderLines(source), s.background);
    if (s.rows > 0 && s.cols > 0)
        DrawThumbnails(sheet, s, layout, frames);
    return EncodeSheet(sheet, s.png, encoded, why);
}
