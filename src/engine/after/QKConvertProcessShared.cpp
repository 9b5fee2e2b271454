#include "engine/after/QKConvertProcessShared.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/after/KRASourceRelease.h"
#include "job/QKElemValueList.h"
#include "platform/XStrQString.h"
#include "platform/XTrash.h"
#include "platform/XWorkspace.h"
#include "xclass/PlaySoundWrapper.h"
#include "xclass/XEnvironment.h"
#include "xclass/XFile.h"
#include "xclass/XFileInUse.h"
#include "xclass/XFileName.h"
#include "xclass/XPlatform.h"

namespace {

// The words of Delete Source File's settings, taken only as its page writes them: recycle or
// permanent (never both; none reads as permanent), and remove-empty. A cut or foreign text
// ("-DELSOURC" of a file cut in the middle of "-DELSOURCERECYCLE") must not turn a move to the
// trash into a deletion for good: it deletes nothing. False with the reason in why.
[[nodiscard]] bool ReadDeleteWords(const QString& args, bool& recycle, bool& removeEmpty, QString& why)
{
    bool permanent = false;
    recycle = removeEmpty = false;
    bool known = true;
    for (const QString& word : args.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word == QKConvertProcessShared::deleteRecycleWord())
            recycle = true;
        else if (word == QKConvertProcessShared::deletePermanentWord())
            permanent = true;
        else if (word == QKConvertProcessShared::deleteRemoveEmptyWord())
            removeEmpty = true;
        else
            known = false;
    }
    if (known && !(recycle && permanent))
        return true;
    why = QStringLiteral("The source file was kept: Delete Source File has settings it does not know (\u201c%1\u201d)")
              .arg(args);
    return false;
}

void ReportError(KRAStatusCallback* callback, const QString& line)
{
    if (callback)
        callback->onErrorLine(line);
}

QString Shown(const XStr& path)
{
    return XStrToQString(path);
}

// The path without trailing "/" ("/" stays "/").
std::string StripSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string ParentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folders that must stay even when empty: the home folder, its user folders (by the
// conventional names and as the desktop's user-dirs names them) and the system's shared
// temporary and configuration folders.
std::vector<std::string> ProtectedFolders()
{
    std::vector<std::string> folders = {"/", "/var", "/etc", "/tmp", "/var/tmp", "/home", "/root", "/usr", "/opt"};
    const std::string home = StripSlashes(XGetSpecialFolder(XSPECIAL_HOME).ToUTF8String());
    if (!home.empty() && home[0] == '/') {
        folders.push_back(home);
        for (const char* name : {"Music", "Pictures", "Movies", "Desktop"})
            folders.push_back(home + "/" + name);
    }
    static const struct {
        const char* key;
        const wchar_t* fallback;
    } kUserFolders[] = {
        {"DESKTOP", L"Desktop"},   {"DOCUMENTS", L"Documents"}, {"DOWNLOAD", L"Downloads"},  {"MUSIC", L"Music"},
        {"PICTURES", L"Pictures"}, {"PUBLICSHARE", L"Public"},  {"TEMPLATES", L"Templates"}, {"VIDEOS", L"Videos"},
    };
    for (const auto& folder : kUserFolders) {
        const std::string path = StripSlashes(XGetXdgUserFolder(folder.key, folder.fallback).ToUTF8String());
        if (!path.empty() && path[0] == '/')
            folders.push_back(path);
    }
    return folders;
}

bool IsProtected(const std::string& folder, const struct stat* folderStat)
{
    for (const std::string& kept : ProtectedFolders()) {
        if (kept == folder)
            return true;
        struct stat st;
        if (folderStat && stat(kept.c_str(), &st) == 0 && SameFile(st, *folderStat))
            return true;
    }
    return false;
}

// True when folder is the top of a mounted file system: another device than its parent, or
// a mount point of its own (a bind mount of the same device).
bool IsMountPoint(const std::string& folder, const struct stat& folderStat)
{
    struct stat parentStat;
    const std::string parent = ParentOf(folder);
    if (parent.empty() || lstat(parent.c_str(), &parentStat) != 0)
        return true; // cannot tell: keep it
    if (parentStat.st_dev != folderStat.st_dev || SameFile(parentStat, folderStat))
        return true;
    return StripSlashes(XGetMountPoint(XStr::FromUTF8(folder)).ToUTF8String()) == folder;
}

// Why the output at dest cannot stand in for its source (empty when it can): it must be a
// regular file of its own (no link, folder or device) holding data. destStat gets its status.
QString UnusableOutput(const XStr& dest, struct stat& destStat)
{
    if (dest.IsEmpty() || lstat(dest.ToUTF8String().c_str(), &destStat) != 0)
        return QStringLiteral("is missing");
    if (!S_ISREG(destStat.st_mode))
        return QStringLiteral("is not a regular file");
    if (destStat.st_size <= 0)
        return QStringLiteral("is empty");
    return QString();
}

// The one line that says a source stays because of what its other outputs did.
void SayKept(const XStr& why, KRAStatusCallback* callback)
{
    if (!why.IsEmpty() && callback)
        callback->onWarningLine(QStringLiteral("The source file was kept: %1").arg(Shown(why)));
}

// This run's output does not stand for the source: its "no" goes to the release group, and when
// it is the last word awaited after another run meant to delete the source, it says so.
void SayWhySourceStays(KRASourceRelease& release, uint64_t entry, KRAStatusCallback* callback)
{
    XStr why;
    release.report(entry, false, &why);
    SayKept(why, callback);
}

} // namespace

void QKConvertProcessShared::conversionFinished(const KRAProcessArg& arg, const KRARunDecision& decision,
                                                const XFileId* produced, const std::vector<XFileStamp>* sourceStamps)
{
    if (decision.placeOutput)
        handleSpecialActions(arg, decision.sourceMayGo, produced, sourceStamps);
    else
        handleFailureActions(arg);
}

QList<XStr> QKConvertProcessShared::sourcePaths(const KRAProcessArg& arg)
{
    return KRASourcePaths(arg);
}

namespace {

// Why a source that is not as it was when its conversion began stays: nothing is at its name
// any more (another program removed or moved it while the output was checked), or what is
// there now was never converted.
QString ChangedOrRemoved(const XStr& path)
{
    if (!XFileIdOf(path.ToUTF8String()).exists)
        return QStringLiteral("The source file %1 was removed by another program during its conversion")
            .arg(Shown(path));
    return XStrToQString(KRASourceChangedLine(path, true));
}

// Preserve Source Attributes: the output takes the source's access and modification times.
void PreserveSourceTimes(const KRAProcessArg& arg, const XStr& dest)
{
    XFileTimes times;
    const XStr source = arg.srcFrom->pathForConversion();
    if (!source.IsEmpty() && !dest.IsEmpty() && XGetFileTimes(source, times))
        XSetFileTimes(dest, times);
}

// Why the output at dest stands for nothing this conversion made (empty when it does): it is
// no real output (see UnusableOutput), or another file is there now (one that replaced the
// output meanwhile, or a run that moved nothing there). destStat gets the file's status.
QString WhyOutputCannotStand(const XStr& dest, const XFileId* produced, struct stat& destStat)
{
    const QString unusable = UnusableOutput(dest, destStat);
    if (unusable.isEmpty() && produced && !(XFileIdOf(dest.ToUTF8String(), false) == *produced))
        return QStringLiteral("is not the file this conversion wrote");
    return unusable;
}

// The sources this run would delete, each with its stamp when the run took them. Not the
// output itself (output: its status, null when it is not known to stand): converting a file
// onto itself replaces it, and deleting "the source" would delete the output. Nor a source
// replaced under its name, or written to, since its conversion began: what is there now was
// never converted; *changed gets the first such name.
KRASourceDeletion SourcesToDelete(const KRAProcessArg& arg, const struct stat* output,
                                  const std::vector<XFileStamp>* sourceStamps, KRAStatusCallback* callback,
                                  XStr* changed)
{
    KRASourceDeletion deletion;
    const QList<XStr> paths = QKConvertProcessShared::sourcePaths(arg);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const XStr& path = paths[i];
        struct stat sourceStat;
        if (output && stat(path.ToUTF8String().c_str(), &sourceStat) == 0 && SameFile(sourceStat, *output))
            continue;
        const XFileStamp* stamp = sourceStamps && static_cast<size_t>(i) < sourceStamps->size()
                                      ? &(*sourceStamps)[static_cast<size_t>(i)]
                                      : nullptr;
        if (stamp && XFileStampOf(path.ToUTF8String()) != *stamp) {
            ReportError(callback, ChangedOrRemoved(path));
            if (changed->IsEmpty())
                *changed = path;
            continue;
        }
        deletion.paths.push_back(path);
        if (stamp)
            deletion.expected.push_back(*stamp);
    }
    return deletion;
}

// The source may go by this run's decision: it goes when this output stands and is another
// file, and every other output of the batch made from it stands too (the last of them to end
// lets it go).
void DeleteSource(const KRAProcessArg& arg, bool recycle, bool removeEmpty, const XFileId* produced,
                  const std::vector<XFileStamp>* sourceStamps)
{
    KRAStatusCallback* callback = arg.callback.get();
    const XStr dest = XPathFromFileURL(arg.urlTo);
    struct stat destStat;
    const QString unusable = WhyOutputCannotStand(dest, produced, destStat);
    XStr changed;
    KRASourceDeletion mine =
        SourcesToDelete(arg, unusable.isEmpty() ? &destStat : nullptr, sourceStamps, callback, &changed);
    mine.recycle = recycle;
    mine.removeEmpty = removeEmpty;
    const bool stands = unusable.isEmpty() && !mine.paths.empty();
    KRASourceDeletion all = mine;
    XStr siblings;
    bool last = true;
    // A whole output whose source name holds another file now, or none: that keeps the source.
    if (arg.sourceRelease && unusable.isEmpty() && !changed.IsEmpty())
        arg.sourceRelease->nameChanged(arg.guardIndex, changed);
    if (arg.sourceRelease)
        last = arg.sourceRelease->report(arg.guardIndex, stands, &siblings, dest, produced ? *produced : XFileId(),
                                         &mine, &all);
    else
        KRAOrderSourceNames(all);
    if (!mine.paths.empty() && !unusable.isEmpty())
        ReportError(callback,
                    QStringLiteral("The source file was kept: the output file %1 %2").arg(Shown(dest), unusable));
    else if (!siblings.IsEmpty())
        SayKept(siblings, callback);
    else if (stands && last)
        QKConvertProcessShared::deleteSourceFiles(all, callback);
}

// Delete Source File on an output that was placed: its words read as its page writes them, and
// the source deleted when the run's decision lets it go. A source that stays says no to the
// other outputs made from it (why was said by the run, or is said here).
void DeleteSourceAsAsked(const KRAProcessArg& arg, const QString& words, bool sourceMayGo, const XFileId* produced,
                         const std::vector<XFileStamp>* sourceStamps)
{
    bool recycle = false;
    bool removeEmpty = false;
    QString unreadable;
    const bool readable = ReadDeleteWords(words, recycle, removeEmpty, unreadable);
    if ((!readable || !sourceMayGo) && arg.sourceRelease)
        SayWhySourceStays(*arg.sourceRelease, arg.guardIndex, arg.callback.get());
    if (!readable)
        ReportError(arg.callback.get(), unreadable);
    else if (sourceMayGo)
        DeleteSource(arg, recycle, removeEmpty, produced, sourceStamps);
}

// Another output made from this source carries Delete Source File, and its decision says
// whether the source may go: this one, placed, must still be there, and when its word is the
// last, it deletes what they named.
void ReportToSourceRelease(const KRAProcessArg& arg, const XFileId* produced)
{
    const XStr dest = XPathFromFileURL(arg.urlTo);
    struct stat destStat;
    const bool stands = WhyOutputCannotStand(dest, produced, destStat).isEmpty();
    KRASourceDeletion all;
    XStr siblings;
    if (arg.sourceRelease->report(arg.guardIndex, stands, &siblings, dest, produced ? *produced : XFileId(), nullptr,
                                  &all))
        QKConvertProcessShared::deleteSourceFiles(all, arg.callback.get());
    else
        SayKept(siblings, arg.callback.get());
}

} // namespace

void QKConvertProcessShared::handleSpecialActions(const KRAProcessArg& arg, bool sourceMayGo, const XFileId* produced,
                                                  const std::vector<XFileStamp>* sourceStamps)
{
    if (KRAActionThat(arg.specialActions2, &KREEffectTraits::preservesAttributes) && arg.srcFrom)
        PreserveSourceTimes(arg, XPathFromFileURL(arg.urlTo));
    if (const QKDSPSpec* deletion = KRAActionThat(arg.specialActions2, &KREEffectTraits::deletesSource))
        DeleteSourceAsAsked(arg, deletion->args, sourceMayGo, produced, sourceStamps);
    else if (arg.sourceRelease)
        ReportToSourceRelease(arg, produced);

    if (const QKDSPSpec* sound = KRAActionThat(arg.specialActions2, &KREEffectTraits::playsSound))
        playSound(*sound, successSoundName());
}

void QKConvertProcessShared::handleFailureActions(const KRAProcessArg& arg)
{
    if (arg.sourceRelease)
        SayWhySourceStays(*arg.sourceRelease, arg.guardIndex, arg.callback.get());
    if (const QKDSPSpec* sound = KRAActionThat(arg.specialActions2, &KREEffectTraits::playsSound))
        playSound(*sound, failureSoundName());
}

bool QKConvertProcessShared::playSound(const QKDSPSpec& dsp, const QString& key)
{
    const QString file = QKElemValueList(dsp.args).findValue(key, QString());
    if (file.isEmpty())
        return false;
    const XStr path = XStrFromQString(file);
    return PlaySound(path.p, nullptr, SND_FILENAME | SND_ASYNC);
}

void QKConvertProcessShared::deleteSourceFiles(KRASourceDeletion deletion, KRAStatusCallback* callback)
{
    const bool stamped = deletion.expected.size() == deletion.paths.size();
    for (size_t i = 0; i < deletion.paths.size(); ++i) {
        const bool gone = deleteSourceFile(deletion.paths[i], deletion.recycle, deletion.removeEmpty, callback,
                                           stamped ? &deletion.expected[i] : nullptr);
        // Another name of the same file (a hard link) saw its change time move with this one's
        // going: only that, not its content, is what it is expected to be now.
        for (size_t j = i + 1; gone && stamped && j < deletion.paths.size(); ++j) {
            if (!(deletion.expected[j].id == deletion.expected[i].id))
                continue;
            const XFileStamp now = XFileStampOf(deletion.paths[j].ToUTF8String());
            if (now.sameExceptChangeTime(deletion.expected[j]))
                deletion.expected[j] = now;
        }
    }
}

bool QKConvertProcessShared::deleteSourceFile(const XStr& path, bool recycle, bool removeEmpty,
                                              KRAStatusCallback* callback, const XFileStamp* expected)
{
    bool gone = false;
    if (path.Length() < 4) {
        // Too short to be a file a conversion read ("/", "", "/a"): a damaged list, never deleted.
        ReportError(callback, QStringLiteral("The source file %1 was kept: its path is too short to be one "
                                             "that was converted")
                                  .arg(Shown(path)));
    } else {
        // Done only while no other program has the file open: a player or another batch still
        // reading it would lose it under its feet, and a writer has not finished it. The check
        // and the deletion are one step: nothing can open it in between.
        XStr error;
        int cause = 0; // of a deletion for good that failed
        bool changed = false;
        const XFileUse use = XWithSoleUse(path.ToUTF8String(), [&] {
            // The last look, in the same step: a file put at the name since, or this one written
            // to, was never converted.
            if (expected && XFileStampOf(path.ToUTF8String()) != *expected) {
                changed = true;
                return false;
            }
            // Never deleted for good instead: without a usable trash the file stays.
            gone = recycle ? XMoveItemToTrash(path, nullptr, &error) == XTrashResult::Moved : XDeleteFile(path);
            cause = gone ? 0 : errno;
            return gone;
        });
        if (changed)
            ReportError(callback, ChangedOrRemoved(path));
        else if (use != XFileUse::Free)
            ReportError(
                callback,
                use == XFileUse::InUse
                    ? QStringLiteral("The source file %1 was kept: another program is reading it").arg(Shown(path))
                    : QStringLiteral("The source file %1 was kept: it could not be made sure that no "
                                     "other program is reading it")
                          .arg(Shown(path)));
        else if (!gone && recycle)
            ReportError(callback, QStringLiteral("The source file %1 was kept: it could not be moved to the Trash: %2")
                                      .arg(Shown(path), Shown(error)));
        else if (!gone)
            ReportError(callback, QStringLiteral("The source file %1 was kept: it could not be deleted (%2)")
                                      .arg(Shown(path), Shown(ErrnoText(cause))));
        else if (callback)
            callback->onSourceGone(recycle
                                       ? QStringLiteral("The source file %1 was moved to the trash").arg(Shown(path))
                                       : QStringLiteral("The source file %1 was deleted").arg(Shown(path)),
                                   recycle, XStrToQString(path));
    }
    if (removeEmpty)
        removeEmptyFolders(XFileName(path).GetFolder());
    return gone;
}

bool QKConvertProcessShared::isProtectedFolder(const XStr& folder)
{
    const std::string path = StripSlashes(folder.ToUTF8String());
    struct stat st;
    return IsProtected(path, stat(path.c_str(), &st) == 0 ? &st : nullptr);
}

int QKConvertProcessShared::removeEmptyFolders(const XStr& folder)
{
    std::string current = StripSlashes(folder.ToUTF8String());
    int removed = 0;
    // Only absolute paths: a relative one would walk up from wherever the program runs.
    while (current.size() > 1 && current[0] == '/') {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            break;
        if (IsProtected(current, &st))
            break;
        const std::string parent = ParentOf(current);
        // A volume's top folder, and the folders that hold volumes, stay.
        if (XIsVolumeRootFolder(XStr::FromUTF8(parent)) || XIsVolumeRootFolder(XStr::FromUTF8(current)))
            break;
        if (IsMountPoint(current, st))
            break;
        // rmdir removes only an empty folder, so a file that appears meanwhile is safe.
        if (rmdir(current.c_str()) != 0)
            break;
        ++removed;
        current = parent;
    }
    return removed;
}
