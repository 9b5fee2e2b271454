#include "engine/words/KRAContainers.h"

#include <algorithm>

namespace {

constexpr const wchar_t* kMovFamily = L"mov,mp4,m4a,3gp,3g2,mj2";
constexpr const wchar_t* kMatroskaFamily = L"matroska,webm";

// A file of pictures only, and of one track of them.
constexpr KRAContainer Picture(const wchar_t* name, const wchar_t* shown, const wchar_t* readBackAs)
{
    return {.name = name,
            .shown = shown,
            .readBackAs = readBackAs,
            .onePicture = true,
            .subtitles = L"",
            .picturesOnly = true};
}

// MP4 comes first of the containers read back as the MOV family: it stands for them there.
const KRAContainer kContainers[] = {
    // MP4 holds no PCM and no WavPack, and FLAC and TrueHD only as an experiment.
    {.name = L"mp4",
     .shown = L"MP4",
     .readBackAs = kMovFamily,
     .subtitles = L"mov_text",
     .refusedCopiedSound = {{L"pcm_", L"PCM"}, {L"flac", L"FLAC"}, {L"truehd", L"TrueHD"}, {L"wavpack", L"WavPack"}},
     .cover = true,
     .languages = true,
     .fileTags = true,
     .heldSound = {L"aac", L"opus", L"vorbis"},
     .timedText = true},
    {.name = L"mov",
     .shown = L"MOV",
     .readBackAs = kMovFamily,
     .subtitles = L"mov_text",
     // Opus and TrueHD ffmpeg writes into MP4 only; WavPack has no tag in either.
     .refusedCopiedSound = {{L"flac", L"FLAC"}, {L"opus", L"Opus"}, {L"truehd", L"TrueHD"}, {L"wavpack", L"WavPack"}},
     .cover = true,
     .languages = true,
     .fileTags = true,
     .heldSound = {L"aac", L"vorbis"}},
    {.name = L"m4v",
     .shown = L"M4V",
     .readBackAs = kMovFamily,
     .subtitles = L"mov_text",
     .languages = true,
     .fileTags = true,
     .heldSound = {L"aac"},
     .timedText = true},
    // An M4A is a song: no subtitles, and the AAC page copies only AAC or ALAC into it.
    {.name = L"m4a",
     .shown = L"M4A",
     .readBackAs = kMovFamily,
     .subtitles = L"",
     .onlyCopiedSound = {L"AAC", L"ALAC"},
     .cover = true,
     .languages = true,
     .fileTags = true,
     .heldSound = {L"aac"},
     .timedText = true},
    {.name = L"ipod",
     .shown = L"IPOD",
     .readBackAs = kMovFamily,
     .subtitles = L"mov_text",
     .cover = true,
     .languages = true,
     .fileTags = true,
     .heldSound = {L"aac"},
     .timedText = true},
    // An audiobook: written as an M4A is.
    {.name = L"m4b",
     .shown = L"M4B",
     .readBackAs = kMovFamily,
     .cover = true,
     .languages = true,
     .fileTags = true,
     .heldSound = {L"aac"},
     .timedText = true},
    // ffmpeg writes a 3GP's tags in boxes of its own, which ffprobe does not read back.
    {.name = L"3gp",
     .shown = L"3GP",
     .readBackAs = kMovFamily,
     .subtitles = L"mov_text",
     .languages = true,
     .heldSound = {L"aac"},
     .timedText = true},
    {.name = L"3g2",
     .shown = L"3G2",
     .readBackAs = kMovFamily,
     .subtitles = L"mov_text",
     .languages = true,
     .heldSound = {L"aac"},
     .timedText = true},
    // Matroska names PCM by its WAVE tag, which 8-bit signed samples have none of.
    {.name = L"mkv",
     .shown = L"MKV",
     .readBackAs = kMatroskaFamily,
     .refusedCopiedSound = {{L"pcm_s8", L"8-bit signed PCM"}},
     .subtitlesUnasked = true,
     .textSubtitlesAsAss = true,
     .languages = true,
     .trackTitles = true,
     .fileTags = true,
     .heldSound = {L"aac", L"opus", L"vorbis"}},
    {.name = L"webm",
     .shown = L"WEBM",
     .readBackAs = kMatroskaFamily,
     .pictureEncoder = L"libvpx-vp9",
     .soundEncoder = L"libopus",
     .subtitles = L"webvtt",
     .subtitlesUnasked = true,
     .languages = true,
     .trackTitles = true,
     .fileTags = true,
     .heldSound = {L"opus", L"vorbis"}},
    // Matroska named by "-f"; an MKA (Matroska's sound file) takes no subtitle unasked.
    {.name = L"matroska",
     .shown = L"MKV",
     .readBackAs = kMatroskaFamily,
     .refusedCopiedSound = {{L"pcm_s8", L"8-bit signed PCM"}},
     .subtitlesUnasked = true,
     .textSubtitlesAsAss = true,
     .languages = true,
     .trackTitles = true,
     .fileTags = true,
     .heldSound = {L"aac", L"opus", L"vorbis"}},
    {.name = L"mka",
     .shown = L"MKA",
     .readBackAs = kMatroskaFamily,
     .refusedCopiedSound = {{L"pcm_s8", L"8-bit signed PCM"}},
     .textSubtitlesAsAss = true,
     .languages = true,
     .trackTitles = true,
     .fileTags = true,
     .heldSound = {L"aac", L"opus", L"vorbis"}},
    {.name = L"avi",
     .shown = L"AVI",
     .readBackAs = L"avi",
     .pictureEncoder = L"mpeg4",
     .soundEncoder = L"libmp3lame",
     .subtitles = L"",
     .heldSound = {L"aac", L"vorbis"}},
    // FLV's header names 11.025, 22.05 and 44.1 kHz only, but its MP3 frames carry their own
    // rate: ffmpeg writes 48 kHz MP3 into FLV, and players decode it at that rate.
    {.name = L"flv",
     .shown = L"FLV",
     .readBackAs = L"flv",
     .pictureEncoder = L"flv1",
     .soundEncoder = L"libmp3lame",
     .onePicture = true,
     .oneSound = true,
     .subtitles = L"",
     .soundRates = {11025, 22050, 44100, 48000},
     .heldSound = {L"aac"}},
    {.name = L"asf",
     .shown = L"WMV",
     .readBackAs = L"asf",
     .pictureEncoder = L"msmpeg4",
     .soundEncoder = L"wmav2",
     .subtitles = L"",
     .languages = true,
     .fileTags = true,
     .heldSound = {L"aac", L"vorbis"}},
    {.name = L"wmv",
     .shown = L"WMV",
     .readBackAs = L"asf",
     .pictureEncoder = L"msmpeg4",
     .soundEncoder = L"wmav2",
     .subtitles = L"",
     .languages = true,
     .fileTags = true,
     .heldSound = {L"aac", L"vorbis"}},
    {.name = L"vob", .shown = L"VOB", .readBackAs = L"mpeg", .pictureEncoder = L"mpeg2video"},
    // A GIF holds one picture and no sound; ffmpeg refuses a second picture (a cover).
    {.name = L"gif",
     .shown = L"GIF",
     .readBackAs = L"gif",
     .onePicture = true,
     .subtitles = L"",
     .hundredths = true,
     .picturesOnly = true},
    // Still pictures: ffmpeg writes one picture into each file (APNG and WebP refuse a second
    // track), which "-f image2" and "-f image2pipe" name by its codec's name, not their own.
    Picture(L"apng", L"APNG", L"apng"),
    Picture(L"png", L"PNG", L"png_pipe"),
    Picture(L"jpg", L"JPEG", L"jpeg_pipe"),
    Picture(L"jpeg", L"JPEG", L"jpeg_pipe"),
    Picture(L"webp", L"WebP", L"webp_pipe"),
    Picture(L"bmp", L"BMP", L"bmp_pipe"),
    Picture(L"tif", L"TIFF", L"tiff_pipe"),
    Picture(L"tiff", L"TIFF", L"tiff_pipe"),
    Picture(L"image2", L"picture", L""),
    Picture(L"image2pipe", L"picture", L""),
    {.name = L"mp3",
     .shown = L"MP3",
     .readBackAs = L"mp3",
     .soundEncoder = L"libmp3lame",
     .oneSound = true,
     .subtitles = L"",
     .onlyCopiedSound = {L"MP3"},
     .cover = true,
     .fileTags = true},
    {.name = L"wav",
     .shown = L"WAV",
     .readBackAs = L"wav",
     .soundEncoder = L"pcm_s16le",
     .oneSound = true,
     .subtitles = L"",
     .heldSound = {L"aac", L"vorbis"}},
    // AIFF holds one sound track (and a cover): ffmpeg refuses a second.
    {.name = L"aiff",
     .shown = L"AIFF",
     .readBackAs = L"aiff",
     .soundEncoder = L"pcm_s16be",
     .oneSound = true,
     .subtitles = L""},
    {.name = L"aac", .shown = L"AAC", .readBackAs = L"aac", .oneSound = true, .subtitles = L"", .heldSound = {L"aac"}},
    {.name = L"adts",
     .shown = L"ADTS",
     .readBackAs = L"aac",
     .oneSound = true,
     .subtitles = L"",
     .heldSound = {L"aac"}},
    {.name = L"flac", .shown = L"FLAC", .readBackAs = L"flac", .oneSound = true, .subtitles = L"", .fileTags = true},
    {.name = L"ogg",
     .shown = L"OGG",
     .readBackAs = L"ogg",
     .subtitles = L"",
     .languages = true,
     .trackTitles = true,
     .fileTags = true,
     .tagsOnSoundTrack = true,
     .heldSound = {L"opus", L"vorbis"}},
    {.name = L"oga",
     .shown = L"OGA",
     .readBackAs = L"ogg",
     .subtitles = L"",
     .languages = true,
     .trackTitles = true,
     .fileTags = true,
     .tagsOnSoundTrack = true,
     .heldSound = {L"opus", L"vorbis"}},
    {.name = L"opus",
     .shown = L"OPUS",
     .readBackAs = L"ogg",
     .subtitles = L"",
     .languages = true,
     .trackTitles = true,
     .fileTags = true,
     .tagsOnSoundTrack = true,
     .heldSound = {L"opus", L"vorbis"}},
    // ffmpeg writes Vorbis into a TS as a data stream, which nothing reads back as sound.
    {.name = L"ts", .shown = L"TS", .readBackAs = L"mpegts", .languages = true, .heldSound = {L"aac", L"opus"}},
    {.name = L"nut",
     .shown = L"NUT",
     .readBackAs = L"nut",
     .languages = true,
     .trackTitles = true,
     .fileTags = true,
     .heldSound = {L"aac", L"opus", L"vorbis"}},
};

} // namespace

std::span<const KRAContainer> KRAContainerRows()
{
    return kContainers;
}

const KRAContainer* KRAContainerNamed(const std::wstring& name)
{
    const auto row = std::find_if(std::begin(kContainers), std::end(kContainers),
                                  [&](const KRAContainer& one) { return name == one.name; });
    return row == std::end(kContainers) ? nullptr : &*row;
}

const KRAContainer* KRAContainerReadBackAs(const std::wstring& formatName)
{
    // The rows read back under a picture codec's name have none of their own.
    if (formatName.empty())
        return nullptr;
    const auto row = std::find_if(std::begin(kContainers), std::end(kContainers),
                                  [&](const KRAContainer& one) { return formatName == one.readBackAs; });
    return row == std::end(kContainers) ? nullptr : &*row;
}

bool KRAHoldsSound(const KRAContainer& row, const std::wstring& codec)
{
    return std::any_of(row.heldSound.begin(), row.heldSound.end(), [&](const wchar_t* held) { return codec == held; });
}

bool KRAInMovFamily(const KRAContainer& row)
{
    return std::wstring(row.readBackAs) == kMovFamily;
}

bool KRAInMatroskaFamily(const KRAContainer& row)
{
    return std::wstring(row.readBackAs) == kMatroskaFamily;
}

std::wstring KRARefusedCopiedSound(const std::wstring& container, const std::wstring& codec)
{
    const KRAContainer* row = KRAContainerNamed(container);
    if (!row)
        return std::wstring();
    for (const auto& [refused, shown] : row->refusedCopiedSound) {
        const std::wstring name = refused;
        // A name ending in "_" stands for a family of codecs ("pcm_s24le").
        if (name.back() == L'_' ? codec.rfind(name, 0) == 0 : codec == name)
            return shown;
    }
    return std::wstring();
}
