/*
 * Turns dropped items into conversion sources and answers what a run needs of them. grabURL reads
 * one QVariant as a URL, grabURLs and transformURLs apply it across a list, and withURL wraps each
 * URL as a plain source. For a join, length probes and KRASourcePaths read every part. For any
 * other source they read only the conversion file.
 */
#include "engine/base/QKConvertSource.h"

#include "engine/base/KRAProcessArg.h"
#include "media/QKMediaFileInfo.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "xclass/XFileName.h"

namespace {

// A URL with no local path, or a file whose information cannot be read, counts 0 ms, so an
// unreadable part adds nothing to a join's total.
uint64_t ProbeLengthOf(const QUrl& url)
{
    const XStr path = XPathFromFileURL(url);
    if (path.IsEmpty())
        return 0;
    const QKMediaFileInfoRef info = QKMediaFileInfo::readFromFile(path);
    return info ? info->lengthMS() : 0;
}

} // namespace

QKConvertSourceRef QKConvertSource::withURL(const QUrl& url)
{
    auto source = std::make_shared<QKConvertSource>();
    source->m_urlPerceived = url;
    source->m_urlForConversion = url;
    return source;
}

QUrl QKConvertSource::grabURL(const QVariant& item)
{
    if (item.metaType() == QMetaType::fromType<QKConvertSourceRef>()) {
        const QKConvertSourceRef source = item.value<QKConvertSourceRef>();
        return source ? source->urlPerceived() : QUrl();
    }
    if (item.metaType() == QMetaType::fromType<QUrl>())
        return item.toUrl();
    if (item.metaType() == QMetaType::fromType<QString>()) {
        const QString text = item.toString();
        // Text starting with a slash is taken as an absolute local path and made into a file URL
        // directly, so the name is never read as URL syntax.
        if (text.startsWith(QLatin1Char('/')))
            return XFileURL(XStrFromQString(text));
        // Strict parsing rejects malformed text, and relative text such as "clip.mp4" is dropped
        // rather than guessed at.
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid() && !url.isRelative())
            return url;
    }
    return QUrl();
}

QList<QUrl> QKConvertSource::grabURLs(const QVariantList& items)
{
    QList<QUrl> urls;
    for (const QVariant& item : items) {
        const QUrl url = grabURL(item);
        if (!url.isEmpty())
            urls.append(url);
    }
    return urls;
}

QList<QKConvertSourceRef> QKConvertSource::transformURLs(const QVariantList& items)
{
    QList<QKConvertSourceRef> sources;
    for (const QVariant& item : items) {
        // A source that is already built is kept as the same object, so its conversion URL and
        // options survive. A null source is dropped.
        if (item.metaType() == QMetaType::fromType<QKConvertSourceRef>()) {
            if (QKConvertSourceRef source = item.value<QKConvertSourceRef>())
                sources.append(source);
            continue;
        }
        const QUrl url = grabURL(item);
        if (!url.isEmpty())
            sources.append(withURL(url));
    }
    return sources;
}

QString QKConvertSource::strPerceivedFilename() const
{
    if (m_perceivedName)
        return *m_perceivedName;
    const XStr path = XPathFromFileURL(m_urlPerceived);
    if (!path.IsEmpty()) {
        XFileName name(path);
        // Without this step a folder path such as "/a/b/" would give an empty name; stripping the
        // slash gives "b".
        name.RemoveTrailingSlash();
        return XStrToQString(name.GetFileName());
    }
    return m_urlPerceived.adjusted(QUrl::StripTrailingSlash).fileName();
}

XStr QKConvertSource::pathForConversion() const
{
    return XPathFromFileURL(m_urlForConversion);
}

uint64_t QKConvertSource::probeLength() const
{
    return ProbeLengthOf(m_urlForConversion);
}

std::shared_ptr<QKConvertSourceTemp> QKConvertSourceTemp::withURL(const QUrl& url, const QString& options)
{
    auto source = std::make_shared<QKConvertSourceTemp>();
    // Without a temporary file there is nothing for ffmpeg to read, so no partly built source is
    // returned.
    if (!source->m_temp.Create(nullptr, nullptr))
        return nullptr;
    source->m_urlPerceived = url;
    source->m_urlForConversion = XFileURL(source->m_temp);
    source->m_inputOptions = options;
    return source;
}

QKConvertSourceConcat::QKConvertSourceConcat()
{
    m_specialActionDesc = QStringLiteral("concatenating");
}

void QKConvertSourceConcat::setConcatURLs(const QList<QUrl>& urls)
{
    m_concatURLs = urls;
    // An empty list leaves both URLs null.
    const QUrl first = urls.isEmpty() ? QUrl() : urls.first();
    m_urlForConversion = first;
    m_urlPerceived = first;
}

uint64_t QKConvertSourceConcat::probeLength() const
{
    uint64_t total = 0;
    for (const QUrl& url : m_concatURLs)
        total += ProbeLengthOf(url);
    return total;
}

QList<XStr> KRASourcePaths(const KRAProcessArg& arg)
{
    QList<XStr> paths;
    if (!arg.srcFrom)
        return paths;
    // The join is checked first because pathForConversion would give only the first part. Parts
    // that are not local files are skipped.
    if (const auto* concat = dynamic_cast<const QKConvertSourceConcat*>(arg.srcFrom.get())) {
        for (const QUrl& url : concat->concatURLs()) {
            const XStr path = XPathFromFileURL(url);
            if (!path.IsEmpty())
                paths.append(path);
        }
        return paths;
    }
    const XStr path = arg.srcFrom->pathForConversion();
    if (!path.IsEmpty())
        paths.append(path);
    return paths;
}
