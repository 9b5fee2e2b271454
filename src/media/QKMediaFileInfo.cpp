/*
 * Holds what is known of one media file, filled either from QKMediaInfoStore (readFromFile and the
 * helpers built on it) or by one ffprobe run (probeFile, readFFmpegInfo). Every field sits behind
 * m_lock, and each getter returns a snapshot; the tag objects are handed out as shared pointers.
 * readFFmpegInfo builds new tag objects away from the lock and swaps them in whole instead of
 * editing the published ones. copy gives a record with its own tag objects, which
 * readLiteInfoFromFile relies on to trim tags without touching a shared record.
 */
#include "media/QKMediaFileInfo.h"

#include "media/FFprobeInfo.h"
#include "media/QKMediaInfoStore.h"
#include "xclass/XFileName.h"
#include "xclass/XTime.h"

// Both tag pointers start non-null, so IDTags()->… and MediaProps()->… never meet a null pointer.
QKMediaFileInfo::QKMediaFileInfo() : mIDTags(std::make_shared<QKTag>()), mAudioProps(std::make_shared<QKTag>()) {}

QKMediaFileInfoRef QKMediaFileInfo::empty()
{
    return std::make_shared<QKMediaFileInfo>();
}

QKMediaFileInfoRef QKMediaFileInfo::infoWithIDTag(const QKTagRef& tag, const XStr& path)
{
    QKMediaFileInfoRef info = empty();
    // A null tag keeps the empty object made above, so mIDTags stays non-null.
    if (tag)
        info->mIDTags = tag;
    info->mPath = path;
    return info;
}

uint64_t QKMediaFileInfo::fileTimeNow()
{
    return XGetFileTimeNow();
}

QKMediaFileInfoRef QKMediaFileInfo::readFromFile(const XStr& path, XStr* reason)
{
    return QKMediaInfoStore::read(path, reason).info;
}

QKMediaFileInfoRef QKMediaFileInfo::probeFile(const XStr& path, XStr* reason, const FFprobeStop& stop,
                                              std::string* json)
{
    QKMediaFileInfoRef info = empty();
    info->mPath = path;
    {
        std::lock_guard<std::mutex> lock(info->m_lock);
        // lastModified is set only here; readFFmpegInfo leaves it as it is.
        info->_lastModified = XGetFileWriteTime(path);
    }
    // On failure the new record is dropped; reason was already filled by readFFmpegInfo.
    if (!info->readFFmpegInfo(reason, stop, json))
        return nullptr;
    return info;
}

QKMediaFileInfoRef QKMediaFileInfo::infoForFile(const XStr& path, XStr* reason)
{
    XStr why;
    QKMediaFileInfoRef info = readFromFile(path, &why);
    // The record returned is never null; a failure becomes an empty record carrying the store's
    // text.
    if (!info) {
        info = empty();
        info->mError = why;
    }
    if (reason)
        *reason = why;
    return info;
}

QKMediaFileInfoRef QKMediaFileInfo::readLiteInfoFromFile(const XStr& path, XStr* reason)
{
    QKMediaFileInfoRef info = infoForFile(path, reason);
    // The record may be shared through the store: it is trimmed in a copy, and only when
    // there is something to trim (most video files have no such tags).
    NTag trimmed(*info->IDTags()->tag());
    const int64_t before = trimmed.Count();
    trimmed.RemoveInternalTags(0);
    trimmed.RemoveDataTags();
    // For example, 12 tags that are still 12 after both removals means nothing was trimmed, and
    // the shared record is returned unchanged; 12 becoming 10 takes the copy below.
    if (trimmed.Count() == before)
        return info;
    QKMediaFileInfoRef lite = info->copy();
    // copy gave the new record its own tag objects, so this Assign leaves the record in the store
    // as it was.
    lite->mIDTags->tag()->Assign(trimmed);
    return lite;
}

bool QKMediaFileInfo::readFFmpegInfo(XStr* reason, const FFprobeStop& stop, std::string* json)
{
    {
        // Until the probe ends, readers get empty objects, not the tags of an earlier read.
        std::lock_guard<std::mutex> lock(m_lock);
        mIDTags = std::make_shared<QKTag>();
        mAudioProps = std::make_shared<QKTag>();
    }
    QKTagRef tags = std::make_shared<QKTag>();
    QKTagRef props = std::make_shared<QKTag>();
    uint64_t length = 0;
    XStr why;
    // ffprobe runs without m_lock held, so getters on other threads do not wait for it.
    std::string out = runFFprobeBytes(path(), &why, stop);
    const FFprobeStreamList list = readFFprobeStreams(out);
    const bool ok = parseFFprobeJSON(list, *tags->tag(), *props->tag(), length);
    // A failed read always ends with a non-empty reason and errorText.
    if (!ok && why.IsEmpty())
        why = L"ffprobe gave no information about the file.";
    const FFprobeStreams streams = ok ? parseStreams(list) : FFprobeStreams();
    if (json)
        *json = ok ? std::move(out) : std::string();
    std::lock_guard<std::mutex> lock(m_lock);
    // Streams are replaced on failure too, by an empty FFprobeStreams.
    m_streams = streams;
    if (ok) {
        // Filled privately and published complete: a reader on another thread sees the
        // empty objects or the filled ones, never a half-filled one.
        mIDTags = tags;
        mAudioProps = props;
        _lengthMS = length;
        mError = XStr();
        // A message left by the run is dropped once the parse succeeded, so reason stays empty on
        // success.
        why = XStr();
    } else {
        mIDTags = std::make_shared<QKTag>();
        mAudioProps = std::make_shared<QKTag>();
        _lengthMS = 0;
        mError = why;
    }
    if (reason)
        *reason = why;
    return ok;
}

QKMediaFileInfoRef QKMediaFileInfo::copy() const
{
    QKMediaFileInfoRef other = empty();
    // Only this record is locked; other is new and not yet visible to any other thread.
    std::lock_guard<std::mutex> lock(m_lock);
    other->mPath = mPath;
    other->mFormatName = mFormatName;
    other->mIDTags = mIDTags->copy();
    other->mAudioProps = mAudioProps->copy();
    other->_lengthMS = _lengthMS;
    other->_lastModified = _lastModified;
    other->m_streams = m_streams;
    other->mError = mError;
    return other;
}

std::optional<QString> QKMediaFileInfo::getIDTagValueOf(const QString& name) const
{
    return IDTags()->getTagString(name);
}

std::optional<QString> QKMediaFileInfo::getAudioPropsValueOf(const QString& name) const
{
    return MediaProps()->getTagString(name);
}

XStr QKMediaFileInfo::path() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return mPath;
}

QKTagRef QKMediaFileInfo::IDTags() const
{
    // The pointer is a snapshot: a later read publishes new objects rather than changing this one.
    std::lock_guard<std::mutex> lock(m_lock);
    return mIDTags;
}

QKTagRef QKMediaFileInfo::MediaProps() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return mAudioProps;
}

QString QKMediaFileInfo::formatName() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return mFormatName;
}

uint64_t QKMediaFileInfo::lengthMS() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return _lengthMS;
}

uint64_t QKMediaFileInfo::lastModified() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return _lastModified;
}

XStr QKMediaFileInfo::errorText() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return mError;
}

FFprobeStreams QKMediaFileInfo::streams() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_streams;
}
