/*
 * Collects, under one mutex, the word of each run that shares a source, and tells the run whose
 * word comes last whether the source may go. A later word for an entry does not count. Noes are
 * only counted. A last word of yes decides from that count and from the recorded files of the
 * outputs that stood.
 */
#include "engine/KRASourceRelease.h"

bool KRASourceRelease::report(uint64_t entry, bool stands, XStr* why, const XStr& output, const XFileId& produced)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // This also covers settle after report, and entries not in the set.
    if (m_waiting.erase(entry) == 0)
        return false; // said already
    if (!stands)
        ++m_refused;
    else if (!output.IsEmpty() && produced.exists)
        m_outputs.emplace_back(output, produced);
    // A last word of no returns false without filling why.
    if (!m_waiting.empty() || !stands)
        return false;
    if (m_refused > 0) {
        if (why)
            *why = XStr::FromLong(static_cast<int64_t>(m_refused)) + L" of the " +
                   XStr::FromLong(static_cast<int64_t>(m_all)) + L" outputs made from it " +
                   (m_refused == 1 ? L"was" : L"were") + L" not converted whole";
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
    return true;
}
