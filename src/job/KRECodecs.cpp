/*
 * Builds the encoder catalogue as lists of shared descriptions. One fixed list is always offered,
 * and a second is appended only when an external ffmpeg is present; the multi-encoder is added and
 * the whole list is then sorted by name. Two local helpers set one flag on a freshly made
 * description and hand the same pointer back, so they can wrap a constructor call inside a braced
 * list. fixedArgsOf gives set argument strings for two names, and entryNamed searches both lists
 * whichever ffmpeg is in use.
 */
#include "job/KRECodecs.h"

#include <algorithm>

#include "media/QKExternalFFmpeg.h"

namespace {

// Marks the description as taking a film's sound out and returns the same pointer. Each of the
// three Audio Extract entries is wrapped in it.
QKEncoderDescRef Extracting(QKEncoderDescRef desc)
{
    desc->extractsSound = true;
    return desc;
}

// Marks the description as one whose words the user writes whole. Only the "[Custom FFmpeg
// settings]" entry is wrapped in it.
QKEncoderDescRef WrittenWhole(QKEncoderDescRef desc)
{
    desc->writtenWhole = true;
    return desc;
}

} // namespace

// The order here is the list's own. listEncoders re-sorts the combined list, so this order reaches
// only direct callers. GIF Animation is made with configurable false, and so is VOB in the GPL
// list; these are the two names fixedArgsOf answers for.
QList<QKEncoderDescRef> KRECodecs::listEncodersLGPL()
{
    return {
        QKEncoderDesc::makeVideoCodec(QStringLiteral("AVI"), QStringLiteral(".avi")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("GIF Animation"), QStringLiteral(".gif"), false),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("MP4 (copy, no encoding)"), QStringLiteral(".mp4")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("Matroska (copy, no encoding)"), QStringLiteral(".mkv")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("WMV (Windows Media Video)"), QStringLiteral(".wmv")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("Matroska (VP9)"), QStringLiteral(".mkv")),
        Extracting(QKEncoderDesc::makeVideoCodec(QStringLiteral("Audio Extract (WAVE)"), QStringLiteral(".wav"))),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("WebM (VP8)"), QStringLiteral(".webm")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("WebM (VP9)"), QStringLiteral(".webm")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("Flash Video"), QStringLiteral(".flv")),
        Extracting(QKEncoderDesc::makeVideoCodec(QStringLiteral("Audio Extract (AAC)"), QStringLiteral(".m4a"))),
        Extracting(QKEncoderDesc::makeVideoCodec(QStringLiteral("Audio Extract (MP3)"), QStringLiteral(".mp3"))),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("MP4 (Apple H264)"), QStringLiteral(".mp4")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("MP4 (Apple H265)"), QStringLiteral(".mp4")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("Matroska (Apple H264)"), QStringLiteral(".mkv")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("Matroska (Apple H265)"), QStringLiteral(".mkv")),
        // These three take their extension from their page when they run.
        QKEncoderDesc::makeVideoCodec(QStringLiteral("[Preview Generator]"), QString()),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("[Contact Sheet]"), QString()),
        WrittenWhole(QKEncoderDesc::makeVideoCodec(QStringLiteral("[Custom FFmpeg settings]"), QString())),
    };
}

// Used by listEncoders only when an external ffmpeg is in use, but entryNamed always searches it.
QList<QKEncoderDescRef> KRECodecs::listEncodersGPL()
{
    return {
        QKEncoderDesc::makeVideoCodec(QStringLiteral("3GP"), QStringLiteral(".3gp")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("Matroska (H264)"), QStringLiteral(".mkv")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("Matroska (H265)"), QStringLiteral(".mkv")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("MOV (Quicktime Movie)"), QStringLiteral(".mov")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("MP4 (H264)"), QStringLiteral(".mp4")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("MP4 (H265)"), QStringLiteral(".mp4")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("AVI (XviD/DivX)"), QStringLiteral(".avi")),
        QKEncoderDesc::makeVideoCodec(QStringLiteral("VOB"), QStringLiteral(".vob"), false),
    };
}

QList<QKEncoderDescRef> KRECodecs::listEncoders()
{
    QList<QKEncoderDescRef> list = listEncodersLGPL();
    // Without an external ffmpeg, none of these eight names appears in the offered list.
    if (QKExternalFFmpeg::haveExternalFFmpeg())
        list.append(listEncodersGPL());
    // The multi-encoder is appended before sorting. Its bracketed name therefore lands after every
    // capital-initial name and before any small-letter one, because '[' follows 'Z' and precedes
    // 'a' in code-unit order.
    list.append(QKEncoderDesc::makeMultiEncoder());
    // The comparison is case-sensitive, by code unit. Being stable, it would keep the LGPL entry
    // ahead of a GPL entry with the same name.
    std::stable_sort(list.begin(), list.end(), [](const QKEncoderDescRef& a, const QKEncoderDescRef& b) {
        return QString::compare(a->name(), b->name(), Qt::CaseSensitive) < 0;
    });
    return list;
}

QString KRECodecs::fixedArgsOf(const QString& encoderName)
{
    // A DVD shows its picture at 4:3 or at 16:9: the picture reaching the page is given the
    // nearer of the two before it is scaled to the disc's size (the scale keeps it) and again
    // after, so that the rounding of the scale cannot move it. Written without commas, which the
    // chain would take for the end of the filter.
    if (encoderName == QLatin1String("VOB"))
        return QStringLiteral(" -f vob -vf setdar=4/3+4/9*(1-sgn(floor(1.54/dar))),scale=720:576:lanczos,"
                              "smartblur=1.0:-0.4,colormatrix=bt709:bt601,setdar=4/3+4/9*(1-sgn(floor(1.54/dar))) "
                              "-target ntsc-dvd");
    if (encoderName == QLatin1String("GIF Animation"))
        return QStringLiteral(" -f gif");
    // Every other name gets an empty string, including the configurable encoders, whose words come
    // from their settings.
    return QString();
}

QKEncoderDescRef KRECodecs::entryNamed(const QString& encoderName)
{
    // Searches the LGPL list first, then the GPL list. The multi-encoder is in neither list, so
    // its name gives null here. The null check skips any empty entry.
    for (const QList<QKEncoderDescRef>& list : {listEncodersLGPL(), listEncodersGPL()})
        for (const QKEncoderDescRef& desc : list)
            if (desc && desc->name() == encoderName)
                return desc;
    return nullptr;
}
