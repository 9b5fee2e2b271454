// Decoding and encoding by format id: a short-lived object of the format's class does the
// work on a stream, and its result or its message comes back to the caller's image. The table
// of codecs below is the one place that knows which format classes exist; the rest of the
// library sees only format ids.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "image/PxImage.h"
#include "image/PxImageBMP.h"
#include "image/PxImageGIF.h"
#include "image/PxImageICO.h"
#include "image/PxImageJPG.h"
#include "image/PxImagePCX.h"
#include "image/PxImagePNG.h"
#include "image/PxImageTGA.h"
#include "image/PxImageWBMP.h"
#include "image/PxImageWebP.h"

namespace {

template <class Codec>
std::unique_ptr<PxImageCodec> MakeCodec()
{
    return std::make_unique<Codec>();
}

// The factory of an id the library knows without a codec for it (WMF): every line's factory
// can be called, and an empty answer means no codec.
std::unique_ptr<PxImageCodec> NoCodec()
{
    return nullptr;
}

// Whether a file begins with the format's own signature.
using SignatureTest = bool (*)(const uint8_t* head, size_t size);

bool BmpSignature(const uint8_t* head, size_t size)
{
    if (size < 18 || head[0] != 'B' || head[1] != 'M')
        return false;
    const uint32_t info =
        uint32_t(head[14]) | uint32_t(head[15]) << 8 | uint32_t(head[16]) << 16 | uint32_t(head[17]) << 24;
    return info == 12 || info == 16 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 ||
           info == 124;
}

bool JpegSignature(const uint8_t* head, size_t size)
{
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// Icons only: a cursor's "0 0 2 0" also begins many a true-colour TGA.
bool IcoSignature(const uint8_t* head, size_t size)
{
    return size >= 6 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0 && (head[4] | head[5]) != 0;
}

bool GifSignature(const uint8_t* head, size_t size)
{
    return size >= 6 && (memcmp(head, "GIF87a", 6) == 0 || memcmp(head, "GIF89a", 6) == 0);
}

bool PngSignature(const uint8_t* head, size_t size)
{
    return size >= 8 && memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool WebpSignature(const uint8_t* head, size_t size)
{
    return size >= 12 && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WEBP", 4) == 0;
}

// What the library knows of one format id.
struct CodecEntry {
    uint32_t id;
    // The format in messages: "The PNG picture is damaged: ...".
    const char* name;
    // Lower case, at most seven letters, as GetTypeFromExtension compares them.
    const char* extensions[3];
    // NoCodec for an id the library knows without a codec for it.
    std::unique_ptr<PxImageCodec> (*make)();
    // Detection tries the decoders in this order, from 1; 0 is never tried.
    int decodeRank;
    // The format's slot among the codec options (PxSettings::codecOptions); 0 has none, and its
    // options go to the slot of the image's own type.
    uint32_t optionSlot;
    // Null for the formats without a signature of their own (TGA, PCX, WBMP, SKA), which any
    // file might seem to be. A file that has the signature is a file of the format: its
    // decoder's reason is the answer.
    SignatureTest signature;
    // Icons and animations hold several images: the frame count comes with a decode, and
    // EncodeFrames writes them.
    bool frames;
};

// Every format: one line each. WebP has no extension here, and no codec option slot.
constexpr CodecEntry kCodecs[] = {
    // id, name, extensions, make, decode rank, option slot, signature, several images
    {PXIMAGE_FORMAT_BMP, "BMP", {"bmp"}, MakeCodec<PxImageBMP>, 1, 1, BmpSignature, false},
    {PXIMAGE_FORMAT_GIF, "GIF", {"gif"}, MakeCodec<PxImageGIF>, 4, 2, GifSignature, true},
    {PXIMAGE_FORMAT_JPG, "JPEG", {"jpg", "jpe", "jfi"}, MakeCodec<PxImageJPG>, 2, 3, JpegSignature, false},
    {PXIMAGE_FORMAT_PNG, "PNG", {"png"}, MakeCodec<PxImagePNG>, 5, 4, PngSignature, false},
    {PXIMAGE_FORMAT_ICO, "ICO", {"ico", "cur"}, MakeCodec<PxImageICO>, 3, 5, IcoSignature, true},
    {PXIMAGE_FORMAT_TGA, "TGA", {"tga"}, MakeCodec<PxImageTGA>, 6, 6, nullptr, false},
    {PXIMAGE_FORMAT_PCX, "PCX", {"pcx"}, MakeCodec<PxImagePCX>, 7, 7, nullptr, false},
    {PXIMAGE_FORMAT_WBMP, "WBMP", {"wbm"}, MakeCodec<PxImageWBMP>, 8, 8, nullptr, false},
    {PXIMAGE_FORMAT_WMF, "WMF", {"wmf", "emf"}, NoCodec, 0, 9, nullptr, false},
    {PXIMAGE_FORMAT_SKA, "SKA", {"ska"}, MakeCodec<PxImageSKA>, 9, 10, nullptr, false},
    {PXIMAGE_FORMAT_WEBP, "WebP", {}, MakeCodec<PxImageWebP>, 10, 0, WebpSignature, false},
};

constexpr size_t kCodecCount = std::size(kCodecs);
constexpr uint32_t kOptionSlots = std::extent_v<decltype(PxSettings::codecOptions)>;

// The table is checked as it is compiled: ids, ranks, slots and extensions each name one format,
// the ranks run 1, 2, 3, ... without a gap, and every slot fits the options. (Whether a line
// has a codec cannot be asked here: the sanitizers' null checks make any comparison of a
// function pointer no constant. A line without one is passed over where a codec is wanted.)
constexpr bool TableHolds()
{
    int ranked = 0;
    for (size_t i = 0; i < kCodecCount; ++i) {
        const CodecEntry& a = kCodecs[i];
        if (a.id == 0 || a.optionSlot >= kOptionSlots)
            return false;
        ranked += a.decodeRank > 0;
        for (size_t j = 0; j < kCodecCount; ++j) {
            const CodecEntry& b = kCodecs[j];
            if (i == j)
                continue;
            if (a.id == b.id || (a.decodeRank > 0 && a.decodeRank == b.decodeRank) ||
                (a.optionSlot > 0 && a.optionSlot == b.optionSlot))
                return false;
            for (const char* e : a.extensions)
                for (const char* f : b.extensions)
                    if (e && f && std::string_view(e) == std::string_view(f))
                        return false;
        }
    }
    for (const CodecEntry& a : kCodecs)
        if (a.decodeRank > ranked)
            return false;
    return true;
}
static_assert(TableHolds(), "the table of codecs names a format twice or leaves a gap");

const CodecEntry* FindCodec(uint32_t id)
{
    for (const CodecEntry& entry : kCodecs)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

// The formats detection tries, in their order.
const std::vector<const CodecEntry*>& DecodeOrder()
{
    static const std::vector<const CodecEntry*> order = [] {
        std::vector<const CodecEntry*> tried;
        for (const CodecEntry& entry : kCodecs)
            if (entry.decodeRank > 0)
                tried.push_back(&entry);
        std::sort(tried.begin(), tried.end(),
                  [](const CodecEntry* a, const CodecEntry* b) { return a->decodeRank < b->decodeRank; });
        return tried;
    }();
    return order;
}

} // namespace

bool PxImageCodec::EncodeFrames(PxFile*, PxImage**, int32_t)
{
    SetLastError("Multipage Encode, Unsupported operation for this format");
    return false;
}

uint32_t PxImage::GetTypeIndexFromId(uint32_t id)
{
    const CodecEntry* codec = FindCodec(id);
    return codec ? codec->optionSlot : 0;
}

uint32_t PxImage::GetTypeIdFromIndex(uint32_t index)
{
    for (const CodecEntry& entry : kCodecs)
        if (index > 0 && entry.optionSlot == index)
            return entry.id;
    return 0;
}

bool PxImage::Encode(PxFile* stream, uint32_t id)
{
    const CodecEntry* codec = FindCodec(id);
    const std::unique_ptr<PxImageCodec> format = codec ? codec->make() : nullptr;
    if (!format) {
        SetLastError("Encode: Unknown format");
        return false;
    }
    // A ghost: it encodes this image's pixels and settings without copying or owning them.
    format->MakeGhostOf(this);
    format->FollowControlsOf(this);
    bool ok = format->Encode(stream);
    if (!ok)
        SetLastError(format->GetLastError());
    // A buffered stream takes the bytes before the disk refuses them: only a flush tells.
    if (ok && (!stream->Flush() || stream->Error() != 0)) {
        SetLastError("write error");
        ok = false;
    }
    return ok;
}

bool PxImage::Save(const char* path, uint32_t id)
{
    if (!path)
        return false;
    FILE* stream = fopen(path, "wb");
    if (!stream) {
        SetLastError("can't open the file for writing");
        return false;
    }
    bool ok;
    {
        PxIOFile file(stream);
        ok = Encode(&file, id);
        ok = file.Flush() && ok;
    }
    if (fclose(stream) != 0 && ok) {
        SetLastError("can't write the file");
        ok = false;
    }
    return ok;
}

bool PxImage::EncodeToStdio(FILE* stream, uint32_t id)
{
    PxIOFile file(stream);
    if (!stream) {
        SetLastError("null file handler");
        return false;
    }
    return Encode(&file, id);
}

bool PxImage::StartMemoryEncode(uint8_t** buffer, int32_t* size, PxMemFile& memory)
{
    if (!buffer || !size) {
        SetLastError("null file handler");
        return false;
    }
    if (*buffer) {
        SetLastError("the buffer must be empty");
        return false;
    }
    if (!memory.Open()) {
        SetLastError("can't allocate memory");
        return false;
    }
    return true;
}

bool PxImage::EncodeToMemory(uint8_t** buffer, int32_t* size, uint32_t id)
{
    PxMemFile memory;
    if (!StartMemoryEncode(buffer, size, memory))
        return false;
    // A BMP is the block as it stands: room for all of it at once, so that a large encode
    // does not grow step by step.
    if (m_block && id == PXIMAGE_FORMAT_BMP)
        memory.Alloc(int64_t(GetBlockSize()) + 14 + (m_alpha ? int64_t(PixelCount()) : 0));
    if (!Encode(&memory, id))
        return false;
    *size = memory.Size();
    *buffer = memory.GetBuffer(true);
    return true;
}

void PxImage::FreeEncodedBuffer(uint8_t* buffer)
{
    free(buffer);
}

bool PxImage::EncodeFrames(PxFile* stream, PxImage** images, int32_t count, uint32_t id)
{
    if (!stream) {
        SetLastError("null file handler");
        return false;
    }
    const CodecEntry* codec = FindCodec(id);
    const std::unique_ptr<PxImageCodec> format = codec && codec->frames ? codec->make() : nullptr;
    if (!format) {
        SetLastError("Multipage Encode, Unsupported operation for this format");
        return false;
    }
    if (!images || count <= 0) {
        SetLastError("null image!!!");
        return false;
    }
    format->MakeGhostOf(this);
    format->FollowControlsOf(this);
    bool ok = format->EncodeFrames(stream, images, count);
    if (!ok)
        SetLastError(format->GetLastError());
    if (ok && (!stream->Flush() || stream->Error() != 0)) {
        SetLastError("write error");
        ok = false;
    }
    return ok;
}

bool PxImage::EncodeFramesStdio(FILE* stream, PxImage** images, int32_t count, uint32_t id)
{
    if (!stream) {
        SetLastError("null file handler");
        return false;
    }
    PxIOFile file(stream);
    return EncodeFrames(&file, images, count, id);
}

bool PxImage::EncodeToRGBA(PxFile* stream, bool flip)
{
    if (EncodeSafeCheck(stream))
        return false;
    const int32_t w = GetWidth(), h = GetHeight();
    uint8_t* row = static_cast<uint8_t*>(malloc(size_t(uint32_t(w)) * 4));
    if (!row) {
        SetLastError("can't allocate memory");
        return false;
    }
    bool ok = true;
    for (int32_t i = 0; i < h && ok; ++i) {
        const int32_t y = flip ? h - 1 - i : i;
        for (int32_t x = 0; x < w; ++x) {
            const RGBQuad c = GetPixelColorUnchecked(x, y, true);
            uint8_t* p = row + 4 * size_t(x);
            p[0] = c.red;
            p[1] = c.green;
            p[2] = c.blue;
            p[3] = c.alpha;
        }
        ok = stream->Write(row, 4, size_t(w)) == size_t(w);
    }
    free(row);
    if (!ok)
        SetLastError("write error");
    return ok;
}

bool PxImage::EncodeToRGBAMemory(uint8_t** buffer, int32_t* size, bool flip)
{
    PxMemFile memory;
    if (!StartMemoryEncode(buffer, size, memory))
        return false;
    if (!EncodeToRGBA(&memory, flip))
        return false;
    *size = memory.Size();
    *buffer = memory.GetBuffer(true);
    return true;
}

bool PxImage::Decode(PxFile* stream, uint32_t id)
{
    if (!stream) {
        SetLastError("null file handler");
        return false;
    }
    const int32_t start = stream->Tell();
    uint8_t head[18] = {};
    const size_t headSize = stream->Read(head, 1, sizeof head);
    stream->Seek(start, 0);
    for (const CodecEntry* codec : DecodeOrder()) {
        if (id != 0 && id != codec->id)
            continue;
        const std::unique_ptr<PxImageCodec> format = codec->make();
        if (!format)
            continue;
        if (!format->IsValid())
            format->CopySettingsFrom(*this);
        // The format object answers to this image's cancel, and reports its progress here.
        format->FollowControlsOf(this);
        const bool ok = format->Decode(stream);
        format->FollowControlsOf(nullptr);
        if (ok) {
            // An icon or animation read one image at a time still tells how many it holds.
            const int32_t frames = format->GetFrameCount();
            if (!Transfer(*format, true))
                return false;
            if (!m_frames && codec->frames)
                m_info.frameCount = frames;
            return true;
        }
        if (codec->frames)
            m_info.frameCount = m_frames ? m_info.frameCount : format->GetFrameCount();
        stream->Seek(start, 0);
        // A file with a format's own signature is a file of that format: its decoder's reason
        // is the answer, said as damage unless it was a limit, a cancel or the caller's request.
        const bool isSigned = codec->signature && codec->signature(head, headSize);
        if (isSigned && format->GetLastErrorKind() == PxErrorKind::Damaged && GetEscape() <= 0) {
            const char* reason = format->GetLastError();
            const std::string text = std::string("The ") + codec->name +
                                     " picture is damaged: " + (reason[0] ? reason : "it cannot be read");
            SetLastError(text.c_str());
            return false;
        }
        SetLastError(format->GetLastError(), format->GetLastErrorKind());
        if (id != 0 || isSigned)
            return false;
    }
    SetLastError("Decode: Unknown or wrong format");
    return false;
}

bool PxImage::Load(const char* path, uint32_t id)
{
    if (!path)
        return false;
    bool ok = false;
    char saved[sizeof m_info.lastError] = "";
    if (GetTypeIndexFromId(id)) {
        FILE* stream = fopen(path, "rb");
        if (!stream) {
            SetLastError("can't open the file");
            return false;
        }
        ok = DecodeStdio(stream, id);
        fclose(stream);
        if (ok)
            return true;
        memcpy(saved, m_info.lastError, sizeof saved);
    }
    FILE* stream = fopen(path, "rb");
    if (!stream) {
        SetLastError("can't open the file");
        return false;
    }
    ok = DecodeStdio(stream, 0);
    fclose(stream);
    if (!ok && id != 0 && saved[0])
        SetLastError(saved);
    return ok;
}

bool PxImage::DecodeStdio(FILE* stream, uint32_t id)
{
    if (!stream) {
        SetLastError("null file handler");
        return false;
    }
    PxIOFile file(stream);
    return Decode(&file, id);
}

bool PxImage::DecodeMemory(const uint8_t* data, uint32_t size, uint32_t id)
{
    if (!data || size == 0 || size > uint32_t(INT32_MAX)) {
        SetLastError("invalid or empty buffer");
        return false;
    }
    // The stream reads the caller's bytes in place and never writes to them.
    PxMemFile memory(const_cast<uint8_t*>(data), int32_t(size));
    return Decode(&memory, id);
}

bool PxImage::CheckFormat(PxFile* stream, uint32_t id)
{
    m_info.type = 0;
    SetEscape(-1);
    const bool ok = Decode(stream, id);
    return ok && m_info.type != 0 && (id == 0 || id == m_info.type);
}

bool PxImage::CheckFormatMemory(const uint8_t* data, uint32_t size, uint32_t id)
{
    if (!data || size == 0 || size > uint32_t(INT32_MAX)) {
        SetLastError("invalid or empty buffer");
        return false;
    }
    PxMemFile memory(const_cast<uint8_t*>(data), int32_t(size));
    return CheckFormat(&memory, id);
}

bool PxImage::ExtractJpegThumbnail(const char* sourcePath, const char* destinationPath, uint32_t id)
{
    if (id != PXIMAGE_FORMAT_JPG || !sourcePath || !destinationPath)
        return false;
    PxImageJPG reader;
    const bool ok = reader.ExtractThumbnail(sourcePath, destinationPath);
    if (!ok)
        SetLastError(reader.GetLastError());
    return ok;
}

uint32_t PxImage::GetTypeFromExtension(const char* extension)
{
    if (!extension)
        return 0;
    char e[8] = {0};
    const size_t n = strlen(extension);
    if (n == 0 || n >= sizeof e)
        return 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(extension[i]);
        e[i] = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    for (const CodecEntry& entry : kCodecs)
        for (const char* known : entry.extensions)
            if (known && strcmp(e, known) == 0)
                return entry.id;
    return 0;
}
