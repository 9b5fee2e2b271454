/*
 * Backs QKGlobalOptions' static services: processor counts, the application-data path, the
 * built-in genre and tag-field lists, and a genres file written once per process. standardGenres
 * builds on hardcodedGenres twice, to seed the file and as the answer when it cannot be read. The
 * conditional-encoding methods make no rule: createWithDSPs returns null and processEntry leaves
 * the entry as it is.
 */
#include "engine/batch/QKGlobalOptions.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/XStrQString.h"
#include "xclass/XBuffer.h"
#include "xclass/XEnvironment.h"
#include "xclass/XFile.h"
#include "xclass/XFileName.h"
#include "xclass/XFileRewrite.h"
#include "xclass/XUsableProcessors.h"

namespace {

// The ID3 genres 0 to 121.
// clang-format off
const char* const kGenres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta",
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka",
    "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing",
    "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock",
    "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata",
    "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
};
// clang-format on
static_assert(sizeof(kGenres) / sizeof(kGenres[0]) == 122);

// clang-format off
const char* const kMetaFields[] = {
    "Artist", "Album", "Title", "Genre", "Year", "Track", "Comment", "Album Artist",
    "Composer", "Conductor", "Orchestra", "Soloists", "Work", "Movement", "Movement Number",
    "Movement Total", "Period", "Style", "Instrument", "Lyricist", "Publisher", "Disc", "Disc Total",
    "Track Total", "Album Sort", "Artist Sort", "Title Sort", "Album Artist Sort", "Composer Sort",
    "Compilation", "Encoded By", "Copyright", "Mood", "BPM", "ISRC", "Label", "Catalog Number", "Opus",
};
// clang-format on
static_assert(sizeof(kMetaFields) / sizeof(kMetaFields[0]) == 38);

// Makes the check-and-write of the genres file happen once per process, even with concurrent first
// calls; deleting the file later does not bring another write.
std::once_flag g_genresWritten;

} // namespace

uint64_t QKGlobalOptions::numCPUs()
{
    return XUsableProcessors();
}

uint64_t QKGlobalOptions::numThreads()
{
    // The max keeps the count at least 1, even should numCPUs return 0.
    return std::max<uint64_t>(1, numCPUs());
}

XStr QKGlobalOptions::pathInProfile(const XStr& fileName)
{
    return XGetAppDataPath(fileName.p);
}

QStringList QKGlobalOptions::hardcodedGenres()
{
    QStringList genres;
    for (const char* genre : kGenres)
        genres.append(QString::fromUtf8(genre));
    // Stable and case-insensitive: "R&B" sorts before "Rap", as '&' comes before 'a'; names equal
    // without case keep the array's order.
    std::stable_sort(genres.begin(), genres.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return genres;
}

QStringList QKGlobalOptions::standardGenres()
{
    const XStr path = pathInProfile(XStr(L"genres.txt"));
    std::call_once(g_genresWritten, [&] {
        // An existing file is left as it is, so its edited lines are what later calls return.
        if (XFileExists(path.p))
            return;
        const QByteArray text = hardcodedGenres().join(QLatin1Char('\n')).toUtf8();
        // The result of the write is not looked at: the read below decides between the file's
        // lines and hardcodedGenres.
        XFileWriteAll(path.p, text.constData(), static_cast<size_t>(text.size()));
    });
    XBuffer data;
    if (!XFileReadAll(path.p, data)) {
        // The buffer is freed on this path too before returning.
        data.Free();
        return hardcodedGenres();
    }
    // The file is read as UTF-8, the encoding it was written in above.
    const QString text = XStrToQString(XStr::FromUTF8Bytes(data.Data, static_cast<size_t>(data.Used)));
    data.Free();
    QStringList genres;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // A trailing '\r' is cut so that files with CRLF line ends give the same names; empty
        // lines are dropped, and the rest keep their order and duplicates, untrimmed.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            genres.append(line);
    }
    return genres;
}

QStringList QKGlobalOptions::standardMetaFields()
{
    QStringList fields;
    for (const char* field : kMetaFields)
        fields.append(QString::fromUtf8(field));
    std::stable_sort(fields.begin(), fields.end(), [](const QString& a, const QString& b) {
        // Both names are converted to XStr for XStrCompareNatural; the stable sort keeps ties in
        // the array's order.
        return XStrCompareNatural(XStrFromQString(a).p, XStrFromQString(b).p) < 0;
    });
    return fields;
}

QKConditionalEncodingRef QKConditionalEncoding::createWithDSPs(const QKDSPChain& /*chain*/)
{
    // The chain is ignored and no rule object is made, whatever it holds.
    return nullptr;
}

bool QKConditionalEncoding::processEntry(QKConversionEntry& /*entry*/, const QKMediaFileInfo* /*info*/) const
{
    // True with the entry untouched: every file is converted as it was set up.
    return true;
}
