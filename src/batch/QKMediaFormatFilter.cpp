/*
 * Reads the format lists into tables shared by the whole process and answers which extensions are
 * media. ListFile caches each parsed list by its file name under a mutex, so every filter made
 * later copies rows from the same parse. parse checks the UTF-16 bytes, splits them into lines and
 * pairs the lines into rows. The constructor joins the main list with the audio list when the
 * registry asks for it, and turns each row into an enabled entry that fileTypeOfPath scans in row
 * order.
 */
#include "batch/QKMediaFormatFilter.h"

#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "xclass/XEnvironment.h"
#include "xclass/XRegistry.h"

#include <QFile>
#include <QtDebug>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Counts the parses ListFile really does, not the cached look-ups, for listReads; it is atomic so
// it can be read without taking the list mutex.
std::atomic<int> g_listReads{0};

// A list file, read and parsed once per process.
const decoderList_t& ListFile(const wchar_t* name)
{
    static std::mutex mutex;
    static std::map<std::wstring, std::shared_ptr<const decoderList_t>> lists;
    std::lock_guard<std::mutex> lock(mutex);
    // operator[] makes an empty pointer the first time a name is asked for. A list that fails to
    // open or parse still stores an empty list below, so a missing or damaged file is read and
    // warned about once per process, not once per filter.
    auto& list = lists[name];
    if (!list) {
        ++g_listReads;
        const QString path = XStrToQString(XFindProgramFile(name));
        QFile file(path);
        decoderList_t parsed;
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning("Marvoni Video Converter: the format list %s cannot be read: no file counts as media",
                     qUtf8Printable(path));
        } else {
            QString damaged;
            // At most 1 << 20 bytes (1 MiB) of the file are read and parsed.
            parsed = QKMediaFormatFilter::parse(file.read(1 << 20), &damaged);
            if (!damaged.isEmpty())
                qWarning("Marvoni Video Converter: the format list %s is damaged (%s): no file counts as media",
                         qUtf8Printable(path), qUtf8Printable(damaged));
        }
        list = std::make_shared<const decoderList_t>(std::move(parsed));
    }
    // The reference points into an object the map keeps and never erases, so it stays valid after
    // the lock is released.
    return *list;
}

} // namespace

decoderList_t QKMediaFormatFilter::parse(const QByteArray& data, QString* damaged)
{
    // Every rejection goes through here: the reason is stored when the caller asked for one, and
    // the rows are always none.
    auto fail = [&](const char* why) {
        if (damaged)
            *damaged = QString::fromLatin1(why);
        return decoderList_t();
    };
    if (data.isEmpty())
        return fail("empty");
    // A UTF-16 unit is two bytes, so a count such as 7 cannot be whole units.
    if (data.size() % 2 != 0)
        return fail("an odd number of bytes");
    // Taken unit for unit: Qt's UTF-16 decoding would eat the mark this check wants to see.
    const QString text = QStringView(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2).toString();
    if (!text.startsWith(QChar(0xFEFF)))
        return fail("no byte-order mark");
    // A high surrogate followed by a low one is a pair and both are skipped. Any other surrogate
    // fails the whole list, for example a low one first or a high one as the last unit.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return fail("a lone surrogate");
    }
    QStringList lines;
    QString line;
    // "\r", "\n" and "\r\n" each end a line, so "A\r\nB" gives ["A", "B"] while "A\n\nB" gives
    // ["A", "", "B"].
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch == QLatin1Char('\r') || ch == QLatin1Char('\n')) {
            lines << line;
            line.clear();
            if (ch == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
        } else if (ch != QChar(0xFEFF) || !line.isEmpty()) {
            line += ch; // a mark at the start of a line is skipped
        }
    }
    // A last line with no line end is kept; a trailing line end adds no empty line.
    if (!line.isEmpty())
        lines << line;
    decoderList_t list;
    // Lines are taken two at a time, name then extensions; i + 1 < size drops an odd last line, so
    // 5 lines give pairs (0,1) and (2,3). A pair with an empty line is skipped whole, which keeps
    // later pairs aligned.
    for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
        if (lines[i].isEmpty() || lines[i + 1].isEmpty())
            continue;
        // Each extension becomes its own row and repeats the name, so the two lists stay parallel:
        // "AVI" with ".avi;.divx" gives two rows, both named "AVI".
        for (const QString& extension : lines[i + 1].split(QLatin1Char(';'))) {
            list.lstExtension << extension;
            list.lstExtDescription << lines[i];
        }
    }
    return list;
}

int QKMediaFormatFilter::listReads()
{
    return g_listReads;
}

QKMediaFormatFilter::QKMediaFormatFilter()
{
    // Audio rows are appended after the main rows; fileTypeOfPath stops at the first match, so a
    // main-list row wins over an audio row with the same extension.
    m_list = ListFile(L"decoders.bin");
    if (XRegistry::GetDWORD(L"ShowAudioOnly") != 0) {
        const decoderList_t& audio = ListFile(L"decoders-audio.bin");
        m_list.lstExtension << audio.lstExtension;
        m_list.lstExtDescription << audio.lstExtDescription;
    }
    m_formats.reserve(m_list.lstExtension.size());
    for (qsizetype i = 0; i < m_list.lstExtension.size(); ++i)
        m_formats.append({m_list.lstExtension[i], m_list.lstExtDescription[i], true});
}

QStringList QKMediaFormatFilter::allExtensions()
{
    // Both lists are always joined here, whatever the registry says.
    return ListFile(L"decoders.bin").lstExtension + ListFile(L"decoders-audio.bin").lstExtension;
}

std::optional<QString> QKMediaFormatFilter::fileTypeOf(const QUrl& url) const
{
    return fileTypeOfPath(XStrToQString(XPathFromFileURL(url)));
}

std::optional<QString> QKMediaFormatFilter::fileTypeOfPath(const QString& path) const
{
    // Views, not copies: this runs for every file of every folder listed.
    const QStringView name = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The extension keeps its dot: "clip.MP4" gives ".MP4", "README" gives ".", and "archive."
    // gives "." as well.
    const QStringView extension = dot >= 0 ? name.mid(dot) : QStringView(u".");
    // The size test is cheap and skips most rows before the case-insensitive compare; the first
    // matching row decides even when it is disabled.
    for (const QKMediaFormatFilterEntry& entry : m_formats)
        if (entry.extension.size() == extension.size() &&
            QStringView(entry.extension).compare(extension, Qt::CaseInsensitive) == 0)
            return entry.enabled ? std::optional<QString>(entry.name) : std::nullopt;
    return std::nullopt;
}

void QKMediaFormatFilter::toggleAll(bool enabled)
{
    for (QKMediaFormatFilterEntry& entry : m_formats)
        entry.enabled = enabled;
}
