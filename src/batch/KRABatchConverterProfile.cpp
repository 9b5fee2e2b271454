/*
 * Keeps batch profiles as one JSON text file each in the profiles folder, named after the profile
 * with ".txt" added. Every read, write and delete first passes the name through fileProblem. That
 * call uses fileNameProblem to check that the name maps back to exactly its own file, then lists
 * the folder's raw entries to find that file, so a name never reaches a file kept under another
 * name. nameProblem adds the rules for new names on top. A profile object holds its name, filters
 * and optional selection: applyFromJSON and grabForJSON turn them to and from the map on disk, and
 * m_lastError keeps the message of the last failing load, save or delete.
 */
#include "batch/KRABatchConverterProfile.h"

#include "batch/KRAFileFilter.h"
#include "platform/JSON.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "setup/KRAConfig.h"
#include "xclass/XEnvironment.h"
#include "xclass/XFileIdentity.h"
#include "xclass/XFileName.h"
#include "xclass/XFindFile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The UTF-8 bytes of a path, the form in which opendir, stat and the folder listing are compared.
std::string PathBytes(const QString& path)
{
    return XStrFromQString(path).ToUTF8String();
}

// The entries of a folder as the file system spells them.
std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> entries;
    // A folder that cannot be opened gives an empty list, so callers then find no entry of any
    // name.
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return entries;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // "." and ".." are skipped so that only real entries are compared with a profile's file
        // name.
        if (name != "." && name != "..")
            entries.push_back(name);
    }
    closedir(dir);
    return entries;
}

QString WithoutExtension(const QString& entry)
{
    // Only a dot after the first character counts: "a.b.txt" gives "a.b", while ".txt" and "notes"
    // come back whole, so a name made of a leading dot is not cut to nothing.
    const qsizetype dot = entry.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? entry.left(dot) : entry;
}

} // namespace

QStringList KRABatchConverterProfile::filterNames()
{
    // The keys the filters are stored under, in this order: the two fixed ones, then the meta
    // fields (an empty list here) and the info fields. setFilters and getFilters walk only these
    // keys.
    return QStringList{QStringLiteral("File Types"), QStringLiteral("Date")} + metaFieldNames() + infoFieldNames();
}

QStringList KRABatchConverterProfile::infoFieldNames()
{
    return {QStringLiteral("Resolution"),   QStringLiteral("Frame Rate"), QStringLiteral("Aspect Ratio"),
            QStringLiteral("Pixel Format"), QStringLiteral("Profile"),    QStringLiteral("Color Space"),
            QStringLiteral("Channels"),     QStringLiteral("Sample Rate")};
}

QString KRABatchConverterProfile::profilesFolder()
{
    XFileName folder(XGetAppDataFolder());
    folder.AppendPath(L"BatchProfiles");
    // The folder is created on each call, so every caller can write into it without checking
    // first; the trailing slash lets callers append a file name directly.
    XCreateFolderTreeWithMode(folder, 0700);
    QString path = XStrToQString(folder);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QString KRABatchConverterProfile::profilePath(const QString& name)
{
    // The name with ".txt" is first made valid by XFileName, which may change it. fileNameProblem
    // compares the result with the plain name to catch such changes.
    XFileName file(XStrFromQString(name + QStringLiteral(".txt")));
    file.MakeValid(false, nullptr, true, true);
    // Whatever the name, the path never leaves the profiles folder.
    QStringList parts;
    // Splitting on "/" and dropping empty, "." and ".." parts keeps the result inside the folder:
    // "../x" becomes "../x.txt", which leaves only "x.txt".
    for (const QString& part : XStrToQString(file).split(QLatin1Char('/')))
        if (!part.isEmpty() && part != QLatin1String(".") && part != QLatin1String(".."))
            parts << part;
    // When nothing is left, a fixed file name keeps the result a file inside the folder rather
    // than the folder itself.
    if (parts.isEmpty())
        parts << QStringLiteral("_.txt");
    return profilesFolder() + parts.join(QLatin1Char('/'));
}

QStringList KRABatchConverterProfile::listProfileNames()
{
    QStringList names;
    // Each entry found is cut to its last path component and its extension dropped, so a file
    // without a dot is listed under its full name.
    XFindFile find(L"*.*", XStrFromQString(profilesFolder()));
    while (find.Next()) {
        const QString path = XStrToQString(find.Path);
        names << WithoutExtension(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    }
    return names;
}

QString KRABatchConverterProfile::fileNameProblem(const QString& name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("Please type a name for the profile.");
    if (name.contains(QLatin1Char('/')))
        return QStringLiteral("A profile name cannot contain \"/\": each profile is kept as one file named after it.");
    if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char(' ')))
        return QStringLiteral("A profile name cannot begin with a dot or a blank.");
    // File names turn these into "_": "a\nb" would be kept as, and over, "a_b".
    for (const QChar c : name)
        if (c.unicode() <= 30)
            return QStringLiteral("A profile name cannot contain control characters.");
    // From here the checks concern the file: the name is checked with ".txt" added, as it will be
    // stored.
    const QString file = name + QStringLiteral(".txt");
    // The bytes on the disk must read back as the name: a lone surrogate is written as the
    // replacement character, the name of another file.
    const bool bytesReadBack = XStrToQString(XStr::FromUTF8(PathBytes(file).c_str())) == file;
    // Also refused when profilePath, which makes the name valid and drops path parts, does not
    // give exactly the folder plus the file name: any change means the file would belong to
    // another name.
    if (!bytesReadBack || profilePath(name) != profilesFolder() + file) {
        // Only the UTF-8 size of the file name picks the length message; a shorter name that still
        // fails gets the general one.
        if (XStrFromQString(file).ToUTF8String().size() > 240)
            return QStringLiteral("This profile name is too long to be a file name; please choose a shorter one.");
        return QStringLiteral("This profile name cannot be kept as a file name; please choose another one.");
    }
    return QString();
}

QString KRABatchConverterProfile::fileProblem(const QString& name, bool* exists)
{
    // exists is cleared first so every return leaves it meaningful; it is set only when an entry
    // matches byte for byte.
    if (exists)
        *exists = false;
    const QString why = fileNameProblem(name);
    if (!why.isEmpty())
        return why;
    // The listing is compared as raw bytes, so only an entry spelled exactly like the file counts
    // as the profile's own.
    const std::string folder = PathBytes(profilesFolder());
    const std::string file = PathBytes(name + QStringLiteral(".txt"));
    const std::vector<std::string> entries = FolderEntries(folder);
    for (const std::string& entry : entries)
        if (entry == file) {
            if (exists)
                *exists = true;
            return QString();
        }
    // No entry of that very name, yet the path may reach one: a volume that does not tell
    // names apart by case (FAT, SMB, casefold folders) gives "trips.txt" the file "Trips.txt".
    const XFileId id = XFileIdOf(folder + file, false);
    // A path that reaches no file is free, and the file will be created under this exact name.
    if (!id.exists)
        return QString();
    // Comparing file identities finds the entry that is the same file, so the message can name the
    // profile that owns it. When no listed entry matches, the general message is given.
    for (const std::string& entry : entries)
        if (XFileIdOf(folder + entry, false) == id)
            return QStringLiteral("Its file is the one of the profile \"%1\": the profiles folder does not tell "
                                  "names apart by case.")
                .arg(WithoutExtension(XStrToQString(XStr::FromUTF8(entry.c_str()))));
    return QStringLiteral("Its file is taken by another entry of the profiles folder.");
}

QString KRABatchConverterProfile::nameProblem(const QString& name)
{
    QString why = fileNameProblem(name);
    if (!why.isEmpty())
        return why;
    // This also refuses 0x1f and 0x7f, which fileNameProblem lets through.
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("A profile name cannot contain control characters.");
    // The comparison is exact, so the same words in another case are accepted.
    for (const char* command : {kNoneSelected, kCreateProfile, kDeleteProfile})
        if (name == QLatin1String(command))
            return QStringLiteral("\"%1\" is a command of the profile pop-up. Please choose another profile name.")
                .arg(name);
    // A name whose own file already exists is taken. fileProblem has already refused a name whose
    // path reaches another entry.
    bool exists = false;
    why = fileProblem(name, &exists);
    if (!why.isEmpty())
        return why;
    if (exists)
        return QStringLiteral("Please choose another profile name: \"%1\" is taken.").arg(name);
    // The converter settings kept with a batch profile are found by its name with A-Z
    // folded: two such profiles would share them.
    for (const QString& other : listProfileNames())
        if (other != name && KRAProfile::sameStoredName(other, name))
            return QStringLiteral("Please choose another profile name: \"%1\" differs from the profile \"%2\" only "
                                  "in the case of its letters, and the converter settings kept with a profile do "
                                  "not tell such names apart.")
                .arg(name, other);
    return QString();
}

KRABatchConverterProfileRef KRABatchConverterProfile::newProfileNamed(const QString& name)
{
    // Only the name is set; nothing is read or written until a save.
    auto profile = std::make_shared<KRABatchConverterProfile>();
    profile->name = name;
    return profile;
}

KRABatchConverterProfileRef KRABatchConverterProfile::profileByName(const QString& name)
{
    // The profile is returned even when load fails. A missing file leaves the defaults, and
    // lastError on it says what went wrong.
    auto profile = std::make_shared<KRABatchConverterProfile>();
    profile->load(name);
    return profile;
}

KRABatchConverterProfileRef KRABatchConverterProfile::noProfileSelected()
{
    // It has no name, so save writes nothing, and saveSelection is off, so no selection is kept.
    auto profile = std::make_shared<KRABatchConverterProfile>();
    profile->saveSelection = false;
    return profile;
}

bool KRABatchConverterProfile::load(const QString& profileName)
{
    // The name is set before any check, so even a refused load leaves the profile named. A later
    // save under that name goes through its own checks.
    name = profileName;
    m_lastError.clear();
    // A name whose file is not its own would read another profile's file.
    const QString why = fileProblem(profileName);
    if (!why.isEmpty()) {
        m_lastError = QStringLiteral("The batch profile \"%1\" cannot be loaded. %2").arg(profileName, why);
        return false;
    }
    const QString path = profilePath(profileName);
    struct stat st {};
    if (stat(PathBytes(path).c_str(), &st) != 0)
        return true; // a profile never saved: the defaults
    if (!S_ISREG(st.st_mode)) {
        // A folder or a FIFO of that name: reading it would fail or block the window.
        m_lastError = QStringLiteral("The batch profile \"%1\" cannot be read; it was loaded empty.").arg(profileName);
        return false;
    }
    // Only a JSON object is accepted. An unreadable file or another JSON type leaves the fields as
    // they were and reports the file as damaged.
    const QVariant object = JSON::read(XFileURL(XStrFromQString(path)));
    if (object.typeId() != QMetaType::QVariantMap) {
        m_lastError = QStringLiteral("The batch profile \"%1\" cannot be read; it was loaded empty.").arg(profileName);
        return false;
    }
    applyFromJSON(object);
    return true;
}

bool KRABatchConverterProfile::loadExisting(const QString& profileName)
{
    m_lastError.clear();
    const QString path = profilePath(profileName);
    // Every refusal shares this message prefix and returns false, so each check below takes one
    // line.
    auto refuse = [&](const QString& why) {
        m_lastError = QStringLiteral("The batch profile \"%1\" cannot be loaded: %2").arg(profileName, why);
        return false;
    };
    // A name holding "/" gets its own message here, worded for this call, before fileProblem would
    // refuse it as well.
    if (profileName.contains(QLatin1Char('/')))
        return refuse(QStringLiteral("its name holds a \"/\", so it is not one file of the profiles folder."));
    const QString why = fileProblem(profileName);
    if (!why.isEmpty()) {
        m_lastError = QStringLiteral("The batch profile \"%1\" cannot be loaded. %2").arg(profileName, why);
        return false;
    }
    // Not opened before it is known to be a plain file: a FIFO would block the window.
    struct stat st {};
    if (stat(PathBytes(path).c_str(), &st) != 0)
        return refuse(QStringLiteral("%1 (%2).").arg(path, QString::fromLocal8Bit(strerror(errno))));
    if (!S_ISREG(st.st_mode))
        return refuse(QStringLiteral("%1 is not a profile file.").arg(path));
    // load repeats the name and file checks and then parses. The name and the plain file are
    // already known good here, so a false from it is taken to mean the content holds no profile,
    // and its message is replaced by this one.
    if (!load(profileName)) {
        m_lastError = QStringLiteral("The batch profile \"%1\" cannot be loaded: %2 is damaged (it holds no "
                                     "profile). Delete or mend the file to use the name again.")
                          .arg(profileName, path);
        return false;
    }
    return true;
}

void KRABatchConverterProfile::applyFromJSON(const QVariant& object)
{
    // Anything but a map is ignored, leaving every field as it was.
    if (object.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = object.toMap();
    // The filters are replaced, not merged: a key missing from the file ends up with no filter.
    filtersData.clear();
    const QVariant filters = map.value(QStringLiteral("filters"));
    if (filters.typeId() == QMetaType::QVariantMap) {
        const QVariantMap all = filters.toMap();
        for (auto it = all.begin(); it != all.end(); ++it) {
            // Values that are not lists, and list items that are not strings, are dropped
            // silently: ["a", 5] keeps only "a".
            if (it.value().typeId() != QMetaType::QVariantList)
                continue;
            QSet<QString> set;
            for (const QVariant& item : it.value().toList())
                if (item.typeId() == QMetaType::QString)
                    set.insert(item.toString());
            filtersData.insert(it.key(), set);
        }
    }
    const QVariant save = map.value(QStringLiteral("saveSelection"));
    // saveSelection accepts numbers and words as well as booleans. 0, false, "no", "n", "0" and a
    // blank string turn it off; any other number or word turns it on, and a missing or other-typed
    // value leaves it on.
    switch (save.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::Int:
        saveSelection = save.toDouble() != 0;
        break;
    case QMetaType::QString: {
        const QString text = save.toString().trimmed().toLower();
        saveSelection = !(text == QLatin1String("no") || text == QLatin1String("false") || text == QLatin1String("0") ||
                          text == QLatin1String("n") || text.isEmpty());
        break;
    }
    default:
        saveSelection = true;
    }
    // The selection is read only when it is to be kept, so a file with saveSelection off drops any
    // stored selection.
    selection = saveSelection ? map.value(QStringLiteral("selection")) : QVariant();
}

QVariantMap KRABatchConverterProfile::grabForJSON() const
{
    QVariantMap filters;
    for (auto it = filtersData.begin(); it != filtersData.end(); ++it) {
        // Each set is written sorted, so saving the same filters twice gives the same file
        // whatever the QSet's order.
        QStringList values(it->begin(), it->end());
        values.sort();
        filters.insert(it.key(), values);
    }
    // saveSelection is written as 1 or 0, which applyFromJSON reads back through its number case.
    QVariantMap map{{QStringLiteral("filters"), filters}, {QStringLiteral("saveSelection"), saveSelection ? 1 : 0}};
    // An invalid selection is left out rather than written.
    if (saveSelection && selection.isValid())
        map.insert(QStringLiteral("selection"), selection);
    return map;
}

bool KRABatchConverterProfile::save()
{
    // An unnamed profile, such as the one noProfileSelected gives, counts as saved with nothing
    // written.
    return name ? saveImpl(*name) : true;
}

bool KRABatchConverterProfile::saveAs(const QString& newName)
{
    // The new name is kept even if saving under it fails.
    name = newName;
    return saveImpl(newName);
}

bool KRABatchConverterProfile::saveImpl(const QString& profileName)
{
    m_lastError.clear();
    // The file a save replaces must be this name's own: never one kept under another name,
    // nor one that holds another profile's name.
    bool exists = false;
    QString why = fileProblem(profileName, &exists);
    // An existing file of exactly this name passes with fileProblem alone. A name with no file yet
    // is a new profile and must also pass nameProblem, so a profile already on disk can still be
    // overwritten when nameProblem's later rules would refuse its name.
    if (why.isEmpty() && !exists)
        why = nameProblem(profileName);
    if (!why.isEmpty()) {
        m_lastError = QStringLiteral("The batch profile \"%1\" cannot be saved. %2").arg(profileName, why);
        return false;
    }
    const QString path = profilePath(profileName);
    // On failure the message uses errno as the failed write left it.
    if (JSON::writeAtomically(grabForJSON(), XFileURL(XStrFromQString(path))))
        return true;
    m_lastError = QStringLiteral("The batch profile \"%1\" could not be saved to %2: %3")
                      .arg(profileName, path, QString::fromLocal8Bit(strerror(errno)));
    return false;
}

bool KRABatchConverterProfile::deleteProfile()
{
    // No name, or an empty one, means there is no file, and this counts as deleted.
    if (!name || name->isEmpty())
        return true;
    m_lastError.clear();
    // The same checks as load, so a delete never removes a file kept under another name.
    const QString why = fileProblem(*name);
    if (!why.isEmpty()) {
        m_lastError = QStringLiteral("The batch profile \"%1\" cannot be deleted. %2").arg(*name, why);
        return false;
    }
    if (!XDeleteFile(XStrFromQString(profilePath(*name)))) {
        m_lastError = QStringLiteral("The batch profile \"%1\" could not be deleted: %2")
                          .arg(*name, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // The name is cleared only after the file is gone. The object is then unnamed, so a later save
    // writes nothing.
    name.reset();
    return true;
}

KRABatchConverterProfileRef KRABatchConverterProfile::copyWithName(const QString& newName) const
{
    auto copy = std::make_shared<KRABatchConverterProfile>();
    copy->name = newName;
    // The copy gets its values through a JSON round trip, the same conversion a save and a load
    // apply: filter sets come back from sorted lists, and the selection comes only if
    // saveSelection is on.
    copy->applyFromJSON(grabForJSON());
    // A refused name gets no converter settings either: they would land on another
    // profile's (the save then says why).
    if (nameProblem(newName).isEmpty())
        KRAConfig::cloneBatchConverterDataFrom(name, newName);
    return copy;
}

void KRABatchConverterProfile::setFilters(const KRAFileFilter& filter)
{
    // Cleared first, so a key for which the filter gives no set ends up absent instead of kept
    // from before.
    filtersData.clear();
    for (const QString& key : filterNames())
        if (const std::optional<QSet<QString>> set = filter.filterForMeta(key))
            filtersData.insert(key, *set);
}

void KRABatchConverterProfile::getFilters(KRAFileFilter& filter) const
{
    // Every key is set; a key with no stored set gets an empty set from value().
    for (const QString& key : filterNames())
        filter.setFilterMeta(key, filtersData.value(key));
}
