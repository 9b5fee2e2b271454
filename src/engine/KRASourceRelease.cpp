#include "engine/KRASourceRelease.h"

bool KRASourceRelease::report(uint64_t entry, bool stands, XStr* why)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_waiting.erase(entry) == 0)
        return false; // said already
    if (!stands)
        ++m_refused;
    if (!m_waiting.empty() || !stands)
        return false;
    if (m_refused == 0)
        return true;
    if (why)
        *why = XStr::FromLong(static_cast<int64_t>(m_refused)) + L" of the " +
               XStr::FromLong(static_cast<int64_t>(m_all)) + L" outputs made from it " +
               (m_refused == 1 ? L"was" : L"were") + L" not converted whole";
    return false;
}
