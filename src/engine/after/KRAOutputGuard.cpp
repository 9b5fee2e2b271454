/*
 * Records the batch's sources and each file's destinations so that claim and replace can refuse a
 * destination that is a source or another file's. Sources are indexed three ways: by key from
 * m_keys, by file identity, and by case-folded name. refusal looks for a source first, then asks
 * otherFile for another file's claim or written output. Every public call holds m_lock while it
 * reads or changes this state.
 */
#include "engine/after/KRAOutputGuard.h"

namespace {

XStr Quoted(const XStr& text)
{
    return XStr(L"'") + text + XStr(L"'");
}

// The path with its last name as a volume that folds case sees it.
std::string FoldedName(const std::string& path)
{
    // Without a slash this returns empty, so a bare name is never indexed by its folded form.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string()
                                      : path.substr(0, slash + 1) + XFoldNameCase(path.substr(slash + 1));
}

} // namespace

void KRAOutputGuard::addSource(const XStr& path)
{
    const std::string bytes = path.ToUTF8String();
    std::lock_guard<std::mutex> guard(m_lock);
    const std::string key = m_keys.key(bytes);
    // An empty key is not stored, but the identity and the folded name can still find the source.
    if (!key.empty())
        m_sourceKeys.emplace(key, path);
    const XFileId id = XFileIdOf(bytes);
    if (id.exists)
        m_sourceIds.emplace(id, path);
    const std::string folded = FoldedName(bytes);
    if (!folded.empty())
        m_sourceNames.emplace(folded, path);
}

const KRAOutputGuard::Claim* KRAOutputGuard::otherFile(const std::string& key, const XFileId& id, uint64_t index) const
{
    // other equal to index means no other file has been found yet. The identity lookup runs only
    // when the key matched nothing or matched this file's own claim.
    uint64_t other = index;
    if (const auto it = m_claims.find(key); !key.empty() && it != m_claims.end())
        other = it->second;
    if (const auto it = m_written.find(id); other == index && id.exists && it != m_written.end())
        other = it->second;
    const auto file = m_files.find(other);
    // A match that is the file itself gives nullptr.
    return other != index && file != m_files.end() ? &file->second : nullptr;
}

XStr KRAOutputGuard::refusal(uint64_t index, const XStr& dest, const std::string& key, const XFileId& id,
                             const wchar_t* verb)
{
    const XStr head = XStr(verb) + XStr(L": ") + Quoted(dest);
    const auto sameAs = [&](const XStr& other) {
        return other == dest ? XStr() : XStr(L" is the same file as ") + Quoted(other) + XStr(L", and");
    };
    const XStr* source = nullptr;
    // The folded-name match counts only when XNamesOneFileByCase confirms both paths name one
    // file.
    if (const auto it = m_sourceKeys.find(key); !key.empty() && it != m_sourceKeys.end())
        source = &it->second;
    else if (const auto byId = m_sourceIds.find(id); id.exists && byId != m_sourceIds.end())
        source = &byId->second;
    else if (const auto byName = m_sourceNames.find(FoldedName(dest.ToUTF8String()));
             byName != m_sourceNames.end() && XNamesOneFileByCase(dest.ToUTF8String(), byName->second.ToUTF8String()))
        source = &byName->second;
    if (source)
        return head + sameAs(*source) + XStr(L" is a source file of this batch");
    if (const Claim* other = otherFile(key, id, index))
        return head + sameAs(other->dest) + XStr(L" is also the destination of ") + Quoted(other->sourceName);
    return XStr();
}

XStr KRAOutputGuard::claim(uint64_t index, const XStr& dest, const XStr& sourceName)
{
    const std::string bytes = dest.ToUTF8String();
    std::lock_guard<std::mutex> guard(m_lock);
    const std::string key = m_keys.key(bytes);
    const XStr why = refusal(index, dest, key, XFileIdOf(bytes), L"Not converted");
    if (why.IsEmpty()) {
        // Only the key is recorded here, because the destination may have no identity until its
        // output is moved.
        m_files[index] = Claim{index, dest, sourceName};
        if (!key.empty())
            m_claims.emplace(key, index);
    }
    return why;
}

bool KRAOutputGuard::replace(uint64_t index, const XStr& dest, const XFileId& produced,
                             const std::function<bool()>& move, XStr& why)
{
    const std::string bytes = dest.ToUTF8String();
    std::lock_guard<std::mutex> guard(m_lock);
    // Asked again now: a link or a folder may have changed while the file was converted.
    const std::string key = m_keys.key(bytes);
    why = refusal(index, dest, key, XFileIdOf(bytes), L"Not written");
    if (!why.IsEmpty())
        return false;
    // When the move fails, why stays empty and nothing is recorded.
    if (!move())
        return false;
    // try_emplace keeps the sourceName recorded by claim, if claim ran for this index.
    m_files.try_emplace(index, Claim{index, dest, XStr()});
    if (!key.empty())
        m_claims.emplace(key, index);
    // Later destinations that resolve to this identity are refused through otherFile.
    if (produced.exists)
        m_written[produced] = index;
    return true;
}
