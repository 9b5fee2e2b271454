// The outputs one batch makes from one source (the encoders of a multi-encoder set, or a file
// listed twice): its source goes only after the last of them has been placed and read back
// whole, and only when every one of them was. Until then each run that would have let it go
// only says so here; the run whose word is the last awaited deletes it. A sibling that failed,
// was stopped or never ran keeps it.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "xclass/XFileIdentity.h"
#include "xclass/XStr.h"

class KRASourceRelease {
public:
    explicit KRASourceRelease(std::set<uint64_t> entries) : m_waiting(std::move(entries)), m_all(m_waiting.size()) {}

    // The word of the run of entry: whether its output stands for the source, and which file
    // that output is (output's path and identity; none when not known). True when it was the
    // last word awaited, every word was yes and every output named is still the file its run
    // wrote: the caller deletes the source now. When this word is yes and the last, but
    // another was no or its output was replaced since, why says so.
    bool report(uint64_t entry, bool stands, XStr* why = nullptr, const XStr& output = XStr(),
                const XFileId& produced = XFileId());
    // An entry that ended without a run's word (refused before it started, only copied)
    // counts as no; nothing when its word came already.
    void settle(uint64_t entry) { report(entry, false); }

private:
    std::mutex m_mutex;
    std::set<uint64_t> m_waiting;
    size_t m_all = 0;
    size_t m_refused = 0;
    std::vector<std::pair<XStr, XFileId>> m_outputs; // the outputs that stood
};
