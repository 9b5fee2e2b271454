/*
 * Keeps settings as a JSON tree in one file and gives registry-style access to it by root,
 * backslash-separated key path and value name. The file's path comes from the
 * XCLASS_XREGISTRY_LOCATION environment variable, else ~/.XRegistry. Reads go through one
 * process-wide cached instance, held under a recursive lock and reloaded when the file's stamp or
 * location changes. Each write loads its own instance under an exclusive lock on a ".lock" file
 * beside the store and a process mutex, changes the tree, saves through a temporary renamed over
 * the resolved target, then drops the cache. Keys are JSON objects, values are the other members,
 * and names match with A-Z folded.
 */
#include "xclass/XRegistry.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "xclass/XBase64.h"
#include "xclass/XBuffer.h"
#include "xclass/XCriticalSection.h"
#include "xclass/XEnvironment.h"
#include "xclass/XFile.h"
#include "xclass/XFileName.h"
#include "xclass/XFileRewrite.h"
#include "xclass/XTime.h"

namespace {

// Read by GetLocation on every load and cache check, so changing it through SetLocation moves
// every later read and write to the new file.
constexpr const char* kLocationVariable = "XCLASS_XREGISTRY_LOCATION";

// Far beyond any real store (tens of megabytes at the most): a larger file is not read at all
// rather than filling the memory, and like any unreadable store it is never written over.
constexpr size_t kMaxStoreSize = size_t{256} << 20;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Process-wide state behind the static XRegistry calls. Each mutex guards only the fields named
// beside it.
struct RegistryState {
    XCriticalSection CacheLock; // recursive: guards Cache
    // Owned here. LockCache replaces it when it is stale; DropCache and the destructor delete it.
    XRegistry* Cache = nullptr;
    // Held by a writer from its exclusive load to its release, beside the file lock.
    std::mutex WriterLock;
    // Guards HasDefaultRoot, DefaultRoot and DefaultKeyPath, which SplitPath reads whenever a
    // caller passes null.
    std::mutex DefaultsLock;
    // Store files whose left-over temporaries this process has already removed.
    std::mutex CleanedLock;
    // Target paths as UTF-8. Only the insertion in RemoveLeftTemporaries decides whether the
    // clean-up runs.
    std::set<std::string> Cleaned;
    // Separate from DefaultRoot, so an empty root set on purpose stays apart from no root at all.
    bool HasDefaultRoot = false;
    XStr DefaultRoot;
    XStr DefaultKeyPath;

    ~RegistryState()
    {
        // Changes made through the cached instance and never released are lost here.
        delete Cache; // dropped without saving
        Cache = nullptr;
    }
};

RegistryState& State()
{
    // A function-local static: it is built on first use, and every function reaches it through
    // this call.
    static RegistryState state;
    return state;
}

// Built when the library is loaded, so the state exists before main and lives until exit.
[[maybe_unused]] const RegistryState& g_stateAtStart = State();

const wchar_t* OrEmpty(const wchar_t* s)
{
    // Lets every lookup treat a null name as the empty name, so null and L"" find the same member.
    return s ? s : L"";
}

// First non-object member of that name (A-Z folded), -1 when none.
int64_t FindValueIndex(XJSON::Object* key, const wchar_t* name)
{
    name = OrEmpty(name);
    for (int64_t i = 0; i < key->Count(); i++) {
        XJSON::AnyType* v = key->CellAt(i);
        if (v && v->TypeOf() != XJSON::typeObject && XJSONNameEquals(key->NameRef(i), name, true))
            return i;
    }
    return -1;
}

// The counterpart of FindValueIndex: the first object member of that name, -1 when none.
int64_t FindKeyIndex(XJSON::Object* key, const wchar_t* name)
{
    name = OrEmpty(name);
    for (int64_t i = 0; i < key->Count(); i++) {
        XJSON::AnyType* v = key->CellAt(i);
        if (v && v->TypeOf() == XJSON::typeObject && XJSONNameEquals(key->NameRef(i), name, true))
            return i;
    }
    return -1;
}

// Whole-file read through a descriptor; false on a read error or beyond kMaxStoreSize (the
// file may grow while it is read).
bool ReadAll(int fd, std::string& out)
{
    out.clear();
    char chunk[65536];
    for (;;) {
        const ssize_t n = XReadRetry(fd, chunk, sizeof chunk);
        // XReadRetry returns 0 at end of file, which is success, and a negative count on error,
        // which is failure.
        if (n <= 0)
            return n == 0;
        // Checked before appending, so the buffer never holds more than kMaxStoreSize bytes. A
        // file grown past the limit since fstat fails here.
        if (out.size() + static_cast<size_t>(n) > kMaxStoreSize)
            return false;
        out.append(chunk, static_cast<size_t>(n));
    }
}

// The store file for reading, created empty (private to the user) when missing. Never waits
// for the other end of a FIFO or for a device.
int OpenStore(const std::string& path)
{
    // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO. Load then rejects
    // anything that is not a regular file.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd;
    do
        fd = open(path.c_str(), kFlags);
    while (fd < 0 && errno == EINTR);
    // Only a missing file is created. Any other error, such as EACCES, returns -1, and Load treats
    // that as a failed read.
    if (fd < 0 && errno == ENOENT) {
        do
            fd = open(path.c_str(), kFlags | O_CREAT, 0600);
        while (fd < 0 && errno == EINTR);
    }
    return fd;
}

// The file a store path names, through every symbolic link, so that a save replaces the
// file the link points to and not the link. Empty when it cannot be resolved.
XStr ResolvedPath(const std::string& path)
{
    // realpath fails for a path that no longer exists, so a store removed between the open and
    // this call counts as unreadable.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return XStr();
    const XStr result = XStr::FromUTF8(std::string(resolved));
    free(resolved);
    return result;
}

// Removes, once per process and store file, the temporaries that writers killed during a
// save left beside it: each is a full copy of the store.
void RemoveLeftTemporaries(const XStr& target)
{
    RegistryState& s = State();
    {
        std::lock_guard<std::mutex> guard(s.CleanedLock);
        // insert returns false in .second when the path is already in the set, so only the first
        // load of each target does the removal.
        if (!s.Cleaned.insert(target.ToUTF8String()).second)
            return;
    }
    XFileRemoveRewriteTempsOf(target.p);
}

// True when every byte lies in 1..32, so spaces, tabs and line breaks count as blank and NUL does
// not. An empty view is blank, which is how an empty store file loads as an empty tree.
bool IsBlank(std::string_view text)
{
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 1 || u > 32)
            return false;
    }
    return true;
}

// The Base64 text as bytes: characters beyond ASCII cannot be Base64 and are skipped.
std::string Base64Bytes(const XJSON::Text& text)
{
    std::string out;
    out.reserve(static_cast<size_t>(text.Length()));
    for (wchar_t c : text.View())
        out.push_back(static_cast<uint32_t>(c) < 128 && c != 0 ? static_cast<char>(c) : ' ');
    return out;
}

// Writes text as the new store file: a 0600 temporary renamed over the target.
bool WriteStore(const wchar_t* path, const std::string& text)
{
    // Called before any write starts, so running into the file-size limit ends in a failed write
    // here rather than ending the process by signal.
    XIgnoreFileSizeSignal();
    XFileRewrite file;
    if (!file.Open(path))
        return false;
    // The mode is set on the temporary before any data goes into it, so the settings are never
    // readable by others, even briefly.
    if (fchmod(file.Handle, 0600) != 0 || !file.Write(text.data(), text.size())) {
        file.Abort();
        return false;
    }
    // A failed rename must not leave the temporary (a copy of every setting) behind.
    return file.CommitOrAbort();
}

template <class F>
auto WithCache(F f)
{
    // LockCache returns with the cache lock held, and the lock stays held across f so no other
    // thread can replace the instance while f reads it.
    XRegistry* reg = XRegistry::LockCache();
    auto result = f(*reg);
    XRegistry::UnlockCache();
    return result;
}

// One full cycle per call: exclusive load, change, save, unlock, drop the cache. Setting ten
// values rewrites the file ten times.
template <class F>
bool Write(F change)
{
    // Built without loading, so the only load is the locked one below.
    XRegistry reg(false);
    if (!reg.Load(true)) {
        // Release is still needed after a failed load: it frees the writer mutex and the file lock
        // that Load may have taken. It saves nothing, because Dirty is false.
        reg.Release();
        return false;
    }
    change(reg);
    return reg.Release();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Set-up

bool XRegistry::SetLocation(const wchar_t* path, bool overwrite)
{
    XStr p(path);
    // The path is stored as UTF-8. When overwrite is false, an existing value is kept, as far as
    // XSetEnv follows setenv.
    return XSetEnv(kLocationVariable, p.ToUTF8String().c_str(), overwrite);
}

bool XRegistry::HasLocation()
{
    // True even when the variable is set but empty, although GetLocation treats an empty value
    // like a missing one.
    bool isSet = false;
    XGetEnv(kLocationVariable, &isSet);
    return isSet;
}

XStr XRegistry::GetLocation()
{
    bool isSet = false;
    const std::string value = XGetEnv(kLocationVariable, &isSet);
    XFileName path;
    // An empty value falls back to the default, so setting the variable to "" cannot point the
    // store at a path with no name.
    if (isSet && !value.empty())
        path = XStr::FromUTF8(value);
    else
        path = L"~/.XRegistry";
    path.ExpandHome();
    return path;
}

void XRegistry::SetDefaultKey(const wchar_t* root, const wchar_t* keyPath)
{
    RegistryState& s = State();
    std::lock_guard<std::mutex> guard(s.DefaultsLock);
    // A null root restores the "UNSPEC" fallback, while L"" sets an empty root. A null keyPath is
    // stored as the empty path.
    s.HasDefaultRoot = root != nullptr;
    s.DefaultRoot = OrEmpty(root);
    s.DefaultKeyPath = OrEmpty(keyPath);
}

XStr XRegistry::GetDefaultRoot()
{
    RegistryState& s = State();
    std::lock_guard<std::mutex> guard(s.DefaultsLock);
    return s.HasDefaultRoot ? s.DefaultRoot : XStr(L"UNSPEC");
}

XStr XRegistry::GetDefaultKeyPath()
{
    RegistryState& s = State();
    std::lock_guard<std::mutex> guard(s.DefaultsLock);
    return s.DefaultKeyPath;
}

// ---------------------------------------------------------------------------------------------
// Loading and saving

XRegistry::XRegistry(bool load)
{
    // Loads without keeping the lock. This is the form LockCache uses; Write passes false and
    // loads with the lock itself.
    if (load)
        Load(false);
}

XRegistry::~XRegistry()
{
    // Releases the file lock and the writer mutex if this instance still holds them, without
    // saving.
    CloseLock();
    delete Root;
}

void XRegistry::CloseLock()
{
    LockFile.Close();
    // The flag makes this safe to call repeatedly: Load, Release and the destructor all call it,
    // and the mutex is unlocked at most once for each lock.
    if (m_holdsWriter) {
        m_holdsWriter = false;
        State().WriterLock.unlock();
    }
}

bool XRegistry::Load(bool keepLock)
{
    // Every field is reset first, so a failure part-way leaves a Null root, no lock, and the flags
    // of this attempt only.
    CloseLock();
    delete Root;
    Root = new XJSON::Null;
    Dirty = false;
    LoadFailed = false;
    Damaged = false;
    ModTime = 0;
    Stamp = {};
    Path = GetLocation();
    Target = XStr();

    if (keepLock) {
        // Taken before the file lock and held until CloseLock. It keeps writers of this process
        // apart from each other, while the file lock keeps processes apart.
        State().WriterLock.lock();
        m_holdsWriter = true;
    }
    const XStr lockPath = Path + L".lock";
    // The lock file is opened whenever the store is loaded. Lock(keepLock, ...) asks for an
    // exclusive lock for a writer and a shared one for a reader.
    if (!LockFile.Open(lockPath.p, XFILE_READWRITE, XFILE_OPEN_ALWAYS | XFILE_NO_LOCK, false, XFILE_SHARE_READ) ||
        !LockFile.Lock(keepLock, false)) {
        // Also frees the writer mutex taken above, so a writer that fails here leaves no lock
        // held.
        CloseLock();
        // A reader can do without the lock (a read-only data folder has no room for it):
        // writers replace the file in one rename, so it sees the old store or the new one.
        if (keepLock)
            return false;
    }

    const std::string path = XStr(Path).ToUTF8String();
    const int fd = OpenStore(path);
    std::string data;
    bool readOk = fd >= 0;
    if (readOk) {
        Stamp = XFileStampOfDescriptor(fd);
        // ModTime is derived from the same stamp that LockCache compares, in file-time units.
        ModTime = static_cast<int64_t>(XUnixTimeToFileTime(Stamp.modifiedSeconds));
        struct stat st;
        // A FIFO or a device is no store, and one too large to be a store is not read.
        readOk = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxStoreSize;
        readOk = readOk && ReadAll(fd, data);
        close(fd);
        // The symbolic links are resolved after the read, so Save replaces the file the links end
        // at and leaves the links in place.
        Target = ResolvedPath(path);
        readOk = readOk && !Target.IsEmpty();
    }
    if (!keepLock)
        CloseLock(); // the shared lock ends with the read
    if (!readOk) {
        // A file that exists but cannot be read is not an empty store: writing over it
        // would lose everything in it.
        LoadFailed = true;
        return false;
    }
    // Only after a successful read. A store that fails to read keeps any temporaries beside it.
    RemoveLeftTemporaries(Target);

    // A mark left by an editor is no damage; text after the tree is.
    std::string_view text(data);
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    XJSON::AnyType* tree = nullptr;
    // A blank store, such as a freshly created one, is not damage: it becomes an empty object
    // below.
    if (!IsBlank(text)) {
        size_t used = 0;
        tree = XJSON::ParseUTF8(text.data(), text.size(), &used);
        // Damaged covers a parse failure, a root that is not an object (for example "[1,2]"), and
        // anything that is not blank after the parsed tree (for example "{} x").
        if (!tree || tree->TypeOf() != XJSON::typeObject || !IsBlank(text.substr(used))) {
            delete tree;
            tree = nullptr;
            Damaged = true;
        }
    }
    delete Root;
    // A damaged store loads as an empty tree. The file keeps its content until Save, which first
    // keeps a copy of it.
    Root = tree ? tree : new XJSON::Object;
    return true;
}

bool XRegistry::KeepDamagedCopy()
{
    // The name is Target plus ".damaged-" and the local time as YYYYmmdd-HHMMSS. Further tries
    // within the same second add "-1" up to "-99".
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string from = Target.ToUTF8String();
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string to = from + ".damaged-" + stamp;
        if (attempt)
            to += "-" + std::to_string(attempt);
        // A hard link keeps the damaged bytes without copying them and leaves the store in
        // place until the new file replaces it.
        if (link(from.c_str(), to.c_str()) == 0)
            return true;
        // A copy with this name already exists (a second damaged save within the same second), so
        // the next suffix is tried.
        if (errno == EEXIST)
            continue;
        const XStr wideTo = XStr::FromUTF8(to);
        // Reached when link fails for another reason, for example a file system without hard
        // links; the bytes are then copied instead. A copy that fails with EEXIST also moves on to
        // the next name.
        if (XCopyFile(Target.p, wideTo.p, true))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool XRegistry::Save()
{
    if (!Dirty)
        return true;
    Dirty = false;
    // Only a writer loaded with Load(true) still holds LockFile, so a reader's instance cannot
    // save. LoadFailed keeps an unreadable store from being replaced by an empty tree.
    if (!LockFile.IsOpen() || LoadFailed)
        return false;
    if (Damaged) {
        // With no copy kept, nothing is written and Damaged stays set, so the damaged bytes are
        // never lost.
        if (!KeepDamagedCopy())
            return false;
        Damaged = false;
    }
    std::string text;
    if (Root)
        Root->ToUTF8(text);
    // Written to the resolved Target, not to Path, so a store reached through a link stays a link.
    return WriteStore(Target.p, text);
}

bool XRegistry::Release()
{
    // Saving comes before CloseLock: the rename must happen while the exclusive lock is still
    // held.
    const bool saved = Save();
    CloseLock();
    // The next getter then loads afresh rather than serve the tree from before this write.
    DropCache();
    return saved;
}

// ---------------------------------------------------------------------------------------------
// The cache

XRegistry* XRegistry::LockCache()
{
    RegistryState& s = State();
    // Recursive, so a thread already holding it may call LockCache again. Each LockCache must be
    // matched by one UnlockCache.
    s.CacheLock.Lock();
    const XStr location = GetLocation();
    const XFileStamp now = XFileStampOf(location.ToUTF8String());
    // Reused only when both the file stamp and the location match. A store written by another
    // process, or a change of XCLASS_XREGISTRY_LOCATION, leads to a reload.
    if (s.Cache && s.Cache->Stamp == now && s.Cache->Path == location)
        return s.Cache;
    // The old instance is deleted only after the new one exists. A failed load still becomes the
    // cache, with a Null root, so lookups find nothing.
    XRegistry* fresh = new XRegistry(true);
    delete s.Cache;
    s.Cache = fresh;
    return fresh;
}

void XRegistry::UnlockCache()
{
    // Pairs with LockCache, which leaves the lock held.
    State().CacheLock.Unlock();
}

void XRegistry::DropCache()
{
    RegistryState& s = State();
    // Takes the same lock, so an instance that a getter on another thread is using is never
    // deleted under it.
    s.CacheLock.Lock();
    delete s.Cache;
    s.Cache = nullptr;
    s.CacheLock.Unlock();
}

// ---------------------------------------------------------------------------------------------
// Paths and the tree

XStrList XRegistry::SplitPath(const wchar_t* root, const wchar_t* keyPath)
{
    // The root is always component 0 and is never removed, so Walk descends into a top-level
    // object named after the root.
    XStrList parts;
    if (root)
        parts.Add(root);
    else
        parts.Add(GetDefaultRoot());
    XStr path = keyPath ? XStr(keyPath) : GetDefaultKeyPath();
    const wchar_t* s = path.p;
    const wchar_t* end = path.p + path.Length();
    // Leading backslashes are skipped. For example, L"\\Software\\App\\" gives root, "Software",
    // "App".
    while (s < end && *s == L'\\')
        s++;
    const int64_t first = parts.Count();
    while (s < end) {
        const wchar_t* e = s;
        while (e < end && *e != L'\\')
            e++;
        // Inner empty names are kept: L"a\\\\b" gives "a", "", "b".
        parts.Add(XStr(std::wstring_view(s, static_cast<size_t>(e - s))));
        if (e >= end)
            break;
        s = e + 1;
    }
    // Only empty names at the end are removed, and never the root: L"a\\\\" gives root, "a".
    while (parts.Count() > first && parts[parts.Count() - 1].IsEmpty())
        parts.RemoveAt(parts.Count() - 1);
    return parts;
}

XJSON::Object* XRegistry::Child(XJSON::Object* object, const wchar_t* name, bool create)
{
    const int64_t i = FindKeyIndex(object, name);
    if (i >= 0)
        return static_cast<XJSON::Object*>(object->CellAt(i));
    // The shared empty object stands in for a missing key, so callers must never add to it.
    if (!create)
        return &XJSON::EmptyObject;
    return object->AddObject(OrEmpty(name));
}

XJSON::Object* XRegistry::Walk(const XStrList& components, int64_t count, bool create)
{
    // After a failed load, Root is a Null. Reading then finds nothing, while a walk with create
    // replaces Root by an empty object.
    if (!Root || Root->TypeOf() != XJSON::typeObject) {
        if (!create)
            return nullptr;
        delete Root;
        Root = new XJSON::Object;
    }
    XJSON::Object* key = static_cast<XJSON::Object*>(Root);
    // count allows a walk along only a prefix of components. With create, every missing key is
    // added as an empty object on the way.
    for (int64_t i = 0; i < count; i++) {
        const int64_t at = FindKeyIndex(key, components[i].p);
        if (at >= 0)
            key = static_cast<XJSON::Object*>(key->CellAt(at));
        else if (create)
            key = key->AddObject(components[i].p);
        else
            return nullptr;
    }
    return key;
}

XJSON::Object* XRegistry::FindKey(const wchar_t* root, const wchar_t* keyPath)
{
    const XStrList parts = SplitPath(root, keyPath);
    XJSON::Object* key = Walk(parts, parts.Count(), false);
    return key ? key : &XJSON::EmptyObject;
}

// Root is reset first because a write through the returned key needs an object tree.
XJSON::Object* XRegistry::FindKeyForWrite(const wchar_t* root, const wchar_t* keyPath)
{
    if (!Root || Root->TypeOf() != XJSON::typeObject) {
        delete Root;
        Root = new XJSON::Object;
    }
    return FindKey(root, keyPath);
}

XJSON::AnyType* XRegistry::FindValue(const wchar_t* root, const wchar_t* keyPath, const wchar_t* valueName)
{
    XJSON::Object* key = FindKey(root, keyPath);
    const int64_t i = FindValueIndex(key, valueName);
    // Returns the shared null value rather than nullptr, so callers can test TypeOf() without
    // checking for null.
    return i < 0 ? &XJSON::NullValue : key->CellAt(i);
}

void XRegistry::SetValue(const wchar_t* root, const wchar_t* keyPath, const wchar_t* valueName, XJSON::AnyType* value)
{
    // A null value is stored as a JSON null.
    if (!value)
        value = new XJSON::Null;
    const XStrList parts = SplitPath(root, keyPath);
    XJSON::Object* key = Walk(parts, parts.Count(), true);
    const int64_t i = FindValueIndex(key, valueName);
    // An existing value is replaced where it stands and keeps its spelling; a new name is
    // appended. A subkey of the same name is left alone, and the value is added beside it.
    if (i >= 0)
        key->SetAt(i, value);
    else
        key->Add(OrEmpty(valueName), value);
    Dirty = true;
}

void XRegistry::RemoveValue(const wchar_t* root, const wchar_t* keyPath, const wchar_t* valueName)
{
    const XStrList parts = SplitPath(root, keyPath);
    // Walks without create, so removing from a missing key changes nothing and leaves Dirty false.
    XJSON::Object* key = Walk(parts, parts.Count(), false);
    if (!key)
        return;
    const int64_t i = FindValueIndex(key, valueName);
    if (i >= 0) {
        key->RemoveAt(i);
        Dirty = true;
    }
}

void XRegistry::RemoveKey(const wchar_t* root, const wchar_t* keyPath, const wchar_t* name)
{
    const XStrList parts = SplitPath(root, keyPath);
    XJSON::Object* key = Walk(parts, parts.Count(), false);
    if (!key)
        return;
    // Looks only among object members, so a value of that name is never removed here.
    const int64_t i = FindKeyIndex(key, name);
    if (i >= 0) {
        key->RemoveAt(i);
        Dirty = true;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading one copy

uint32_t XRegistry::ReadDWORD(const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath, bool* notFound)
{
    const int64_t v = ReadInt64(valueName, root, keyPath, notFound);
    // Through the signed form, so -1 reads as 4294967295; beyond 32 bits the nearest limit.
    if (v > static_cast<int64_t>(UINT32_MAX))
        return UINT32_MAX;
    if (v < static_cast<int64_t>(INT32_MIN))
        return static_cast<uint32_t>(INT32_MIN);
    return static_cast<uint32_t>(v);
}

int32_t XRegistry::ReadInt(const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath, bool* notFound)
{
    const int64_t v = ReadInt64(valueName, root, keyPath, notFound);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

int64_t XRegistry::ReadInt64(const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath, bool* notFound)
{
    XJSON::AnyType* v = FindValue(root, keyPath, valueName);
    const bool missing = v->TypeOf() != XJSON::typeNumber;
    if (notFound)
        *notFound = missing;
    // A value that is not a number reads as 0, including a string such as "42". notFound is how a
    // caller tells a stored 0 from that case.
    return missing ? 0 : static_cast<XJSON::Number*>(v)->ToInt64();
}

XStr XRegistry::ReadString(const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath, bool* notFound)
{
    XJSON::AnyType* v = FindValue(root, keyPath, valueName);
    const bool missing = v->TypeOf() != XJSON::typeString;
    if (notFound)
        *notFound = missing;
    // A value that is not a JSON string reads as empty, with notFound set.
    return missing ? XStr() : static_cast<XJSON::String*>(v)->Value.ToXStr();
}

bool XRegistry::ReadBinary(const wchar_t* valueName, XBuffer* out, const wchar_t* root, const wchar_t* keyPath)
{
    XJSON::AnyType* v = FindValue(root, keyPath, valueName);
    if (!out || v->TypeOf() != XJSON::typeString)
        return false;
    const std::string text = Base64Bytes(static_cast<XJSON::String*>(v)->Value);
    // The value must be a JSON string. Its Base64 text is decoded into out.
    return XBase64DecodeToBuffer(text.c_str(), *out, false);
}

bool XRegistry::ReadBinaryExact(const wchar_t* valueName, void* data, uint32_t size, const wchar_t* root,
                                const wchar_t* keyPath)
{
    XJSON::AnyType* v = FindValue(root, keyPath, valueName);
    if (!data || v->TypeOf() != XJSON::typeString)
        return false;
    const std::string text = Base64Bytes(static_cast<XJSON::String*>(v)->Value);
    if (text.size() > INT32_MAX)
        return false;
    int length = 0;
    // With no output buffer, this call only asks for the decoded length.
    XBase64Decode(text.c_str(), static_cast<int>(text.size()), nullptr, &length);
    if (length < 0 || static_cast<uint32_t>(length) != size)
        return false; // the caller's block is left alone unless the sizes match
    // The second call gets exactly size bytes of room. It succeeds only when the decoder fills
    // them all.
    length = static_cast<int>(size);
    return XBase64Decode(text.c_str(), static_cast<int>(text.size()), data, &length) &&
           static_cast<uint32_t>(length) == size;
}

uint32_t XRegistry::ReadBinarySize(const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath,
                                   bool* notFound)
{
    XJSON::AnyType* v = FindValue(root, keyPath, valueName);
    int length = 0;
    bool missing = v->TypeOf() != XJSON::typeString;
    if (!missing) {
        const std::string text = Base64Bytes(static_cast<XJSON::String*>(v)->Value);
        if (text.size() > INT32_MAX)
            missing = true;
        else
            XBase64Decode(text.c_str(), static_cast<int>(text.size()), nullptr, &length);
        // A negative length from the decoder is treated like a missing value.
        if (length < 0)
            missing = true;
    }
    if (notFound)
        *notFound = missing;
    return missing ? 0 : static_cast<uint32_t>(length);
}

bool XRegistry::ReadStringList(XStrList* out, const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath)
{
    XJSON::AnyType* v = FindValue(root, keyPath, valueName);
    if (!out || v->TypeOf() != XJSON::typeArray)
        return false;
    XJSON::Array* a = static_cast<XJSON::Array*>(v);
    // out is cleared only when the value is an array. A missing value or one of another kind
    // leaves out as it was.
    out->Clear();
    for (int64_t i = 0; i < a->Count(); i++)
        out->Add(a->Get(i)->AsString()->Value.ToXStr());
    return true;
}

bool XRegistry::HasValue(const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath)
{
    const XStrList parts = SplitPath(root, keyPath);
    XJSON::Object* key = Walk(parts, parts.Count(), false);
    // A value is found only when the whole key path exists; nothing is created.
    return key && FindValueIndex(key, valueName) >= 0;
}

bool XRegistry::HasKey(const wchar_t* root, const wchar_t* keyPath)
{
    const XStrList parts = SplitPath(root, keyPath);
    return Walk(parts, parts.Count(), false) != nullptr;
}

bool XRegistry::ListNames(const wchar_t* root, const wchar_t* keyPath, XStrList* out, bool keys)
{
    // out is cleared even when the key is missing and false is returned.
    if (out)
        out->Clear();
    const XStrList parts = SplitPath(root, keyPath);
    XJSON::Object* key = Walk(parts, parts.Count(), false);
    if (!key)
        return false;
    if (out) {
        for (int64_t i = 0; i < key->Count(); i++) {
            XJSON::AnyType* v = key->CellAt(i);
            const bool isKey = v && v->TypeOf() == XJSON::typeObject;
            // keys selects the object members; otherwise every other member is listed. Names keep
            // their stored spelling.
            if (isKey == keys)
                out->Add(key->NameRef(i).ToXStr());
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Getters

uint32_t XRegistry::GetDWORD(const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath, bool* notFound)
{
    // Each getter holds the cache lock for one lookup and returns a copy, so nothing it returns
    // points into the cached tree.
    return WithCache([&](XRegistry& r) { return r.ReadDWORD(valueName, root, keyPath, notFound); });
}

int32_t XRegistry::GetInt(const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath, bool* notFound)
{
    return WithCache([&](XRegistry& r) { return r.ReadInt(valueName, root, keyPath, notFound); });
}

int64_t XRegistry::GetInt64(const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath, bool* notFound)
{
    return WithCache([&](XRegistry& r) { return r.ReadInt64(valueName, root, keyPath, notFound); });
}

XStr XRegistry::GetString(const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath, bool* notFound)
{
    return WithCache([&](XRegistry& r) { return r.ReadString(valueName, root, keyPath, notFound); });
}

bool XRegistry::GetBinary(const wchar_t* valueName, XBuffer* out, const wchar_t* root, const wchar_t* keyPath)
{
    return WithCache([&](XRegistry& r) { return r.ReadBinary(valueName, out, root, keyPath); });
}

bool XRegistry::GetBinaryExact(const wchar_t* valueName, void* data, uint32_t size, const wchar_t* root,
                               const wchar_t* keyPath)
{
    return WithCache([&](XRegistry& r) { return r.ReadBinaryExact(valueName, data, size, root, keyPath); });
}

uint32_t XRegistry::GetBinarySize(const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath, bool* notFound)
{
    return WithCache([&](XRegistry& r) { return r.ReadBinarySize(valueName, root, keyPath, notFound); });
}

bool XRegistry::GetStringList(XStrList* out, const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath)
{
    return WithCache([&](XRegistry& r) { return r.ReadStringList(out, valueName, root, keyPath); });
}

bool XRegistry::ValueExists(const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath)
{
    return WithCache([&](XRegistry& r) { return r.HasValue(valueName, root, keyPath); });
}

bool XRegistry::KeyExists(const wchar_t* root, const wchar_t* keyPath)
{
    return WithCache([&](XRegistry& r) { return r.HasKey(root, keyPath); });
}

bool XRegistry::EnumKeys(const wchar_t* root, const wchar_t* keyPath, XStrList* out)
{
    return WithCache([&](XRegistry& r) { return r.ListNames(root, keyPath, out, true); });
}

bool XRegistry::EnumValues(const wchar_t* root, const wchar_t* keyPath, XStrList* out)
{
    return WithCache([&](XRegistry& r) { return r.ListNames(root, keyPath, out, false); });
}

// ---------------------------------------------------------------------------------------------
// Setters

bool XRegistry::SetDWORD(uint32_t value, const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath)
{
    // The value is held as an unsigned number, so 4294967295 stays positive in the file.
    return Write([&](XRegistry& r) { r.SetValue(root, keyPath, valueName, new XJSON::Number(value)); });
}

bool XRegistry::SetInt(int32_t value, const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath)
{
    return Write([&](XRegistry& r) { r.SetValue(root, keyPath, valueName, new XJSON::Number(value)); });
}

bool XRegistry::SetInt64(int64_t value, const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath)
{
    return Write([&](XRegistry& r) { r.SetValue(root, keyPath, valueName, new XJSON::Number(value)); });
}

bool XRegistry::SetString(const wchar_t* text, const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath)
{
    return Write([&](XRegistry& r) { r.SetValue(root, keyPath, valueName, new XJSON::String(OrEmpty(text))); });
}

bool XRegistry::SetBinary(const wchar_t* valueName, const void* data, size_t size, const wchar_t* root,
                          const wchar_t* keyPath)
{
    // With null data the size is taken as 0, so an empty string is stored. Without line breaks the
    // text fits one JSON string.
    const XStr text = XBase64EncodeToStr(data, data ? size : 0, XBASE64_NO_LINE_BREAKS);
    return Write([&](XRegistry& r) { r.SetValue(root, keyPath, valueName, new XJSON::String(text)); });
}

bool XRegistry::SetStringList(const XStrList* list, const wchar_t* valueName, const wchar_t* root,
                              const wchar_t* keyPath)
{
    return Write([&](XRegistry& r) {
        XJSON::Array* a = new XJSON::Array;
        // A null list stores an empty array, which reads back as an empty list.
        if (list)
            for (int64_t i = 0; i < list->Count(); i++)
                a->Add(new XJSON::String((*list)[i]));
        r.SetValue(root, keyPath, valueName, a);
    });
}

bool XRegistry::DeleteValue(const wchar_t* valueName, const wchar_t* root, const wchar_t* keyPath)
{
    // A missing value leaves Dirty false, so Save writes nothing and the call still returns true.
    return Write([&](XRegistry& r) { r.RemoveValue(root, keyPath, valueName); });
}

bool XRegistry::DeleteKey(const wchar_t* root, const wchar_t* keyPath, const wchar_t* name)
{
    // Removes the subkey name, with everything below it, under the key that root and keyPath name.
    return Write([&](XRegistry& r) { r.RemoveKey(root, keyPath, name); });
}
