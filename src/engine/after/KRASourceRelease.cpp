#include "engine/after/KRASourceRelease.h"

#include <sys/stat.h>

#include <string>

void KRAOrderSourceNames(KRASourceDeletion& deletion)
{
    const bool stamped = deletion.expected.size() == deletion.paths.size();
    XFileKeyMaker keys;
    std::set<std::string> seen;
    std::vector<size_t> links, files;
    for (size_t i = 0; i < deletion.paths.size(); ++i) {
        const std::string bytes = deletion.paths[i].ToUTF8String();
        std::string key = keys.key(bytes);
        if (key.empty())
            key = bytes;
        if (!seen.insert(key).second)
            continue;
        struct stat st;
        (::lstat(bytes.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? links : files).push_back(i);
    }
    KRASourceDeletion ordered;
    ordered.recycle = deletion.recycle;
    ordered.removeEmpty = deletion.removeEmpty;
    for (const std::vector<size_t>* part : {&links, &files}) {
        for (const size_t i : *part) {
            ordered.paths.push_back(deletion.paths[i]);
            if (stamped)
                ordered.expected.push_back(deletion.expected[i]);
        }
    }
    deletion = std::move(ordered);
}

bool KRASourceRelease::report(uint64_t entry, bool stands, XStr* why, const XStr& output, const XFileId& produced,
                              const KRASourceDeletion* deletion, KRASourceDeletion* toDelete)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_waiting.erase(entry) == 0)
        return false; // said already
    if (!stands) {
        ++m_refused;
        if (const auto named = m_namesChanged.find(entry); named != m_namesChanged.end()) {
            ++m_refusedForName;
            m_changedName = named->second;
        }
    } else if (!output.IsEmpty() && produced.exists)
        m_outputs.emplace_back(output, produced);
    if (stands && deletion) {
        // Stamps only when every run gave one for each of its names.
        m_unstamped = m_unstamped || deletion->expected.size() != deletion->paths.size();
        m_deletion.paths.insert(m_deletion.paths.end(), deletion->paths.begin(), deletion->paths.end());
        m_deletion.expected.insert(m_deletion.expected.end(), deletion->expected.begin(), deletion->expected.end());
        // A way back, when any of them asked for one; a folder emptied only when all asked.
        m_deletion.recycle = m_deletion.recycle || deletion->recycle;
        m_deletion.removeEmpty = (!m_anyDeletion || m_deletion.removeEmpty) && deletion->removeEmpty;
        m_anyDeletion = true;
    }
    if (!m_waiting.empty())
        return false;
    if (m_refused > 0) {
        // A "no" that is the last word still says why when another run meant to delete the
        // source: that run ended earlier, and nobody else would say it was kept.
        const size_t notWhole = m_refused - m_refusedForName;
        if (why && (stands || m_anyDeletion) && notWhole == 0)
            *why = XStr(L"its name '") + m_changedName + L"' was replaced or removed during its conversion";
        else if (why && (stands || m_anyDeletion))
            *why = XStr::FromLong(static_cast<int64_t>(notWhole)) + L" of the " +
                   XStr::FromLong(static_cast<int64_t>(m_all)) + L" outputs made from it " +
                   (notWhole == 1 ? L"was" : L"were") + L" not converted whole";
        return false;
    }
    // An output that stood when its run ended may have been replaced while the others converted.
    for (const auto& [path, id] : m_outputs) {
        if (!(XFileIdOf(path.ToUTF8String(), false) == id)) {
            if (why)
                *why = XStr(L"the output '") + path + L"' made from it is no longer the file its conversion wrote";
            return false;
        }
    }
    // A name that stood for the file when its run ended may hold another file now: the file
    // under its other names stays too, whichever run ended first, and what is there now is
    // never deleted.
    for (size_t i = 0; !m_unstamped && i < m_deletion.expected.size(); ++i) {
        if (XFileStampOf(m_deletion.paths[i].ToUTF8String()) != m_deletion.expected[i]) {
            if (why)
                *why = XStr(L"its name '") + m_deletion.paths[i] + L"' was replaced or removed during its conversion";
            return false;
        }
    }
    if (toDelete) {
        *toDelete = m_deletion;
        if (m_unstamped)
            toDelete->expected.clear();
        KRAOrderSourceNames(*toDelete);
    }
    return true;
}

void KRASourceRelease::nameChanged(uint64_t entry, const XStr& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_waiting.count(entry) != 0)
        m_namesChanged[entry] = name;
}
