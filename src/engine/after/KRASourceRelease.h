// The outputs one batch makes from one source file (the encoders of a multi-encoder set, a file
// listed twice, under a link or a second name, or joined with itself): when any of them carries
// Delete Source File, the file goes only after the last of them has ended, and only when every
// one of them stood, whichever of them carry the effect. Until then each run only says here how
// it ended; the run whose word is the last awaited deletes what the runs with the effect named.
// A sibling that failed, was stopped or never ran keeps it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "xclass/XFileIdentity.h"
#include "xclass/XStr.h"

// What the runs that carry Delete Source File would delete: the sources as each names them, each
// with the stamp it had when its run began, and how.
struct KRASourceDeletion {
    std::vector<XStr> paths;
    std::vector<XFileStamp> expected; // one for each path, or none at all
    bool recycle = false;
    bool removeEmpty = false;
};

// Each name once, and the names that are links before the file they lead to: the link goes
// while its target is still there to be checked, and the file itself with the last of its names.
void KRAOrderSourceNames(KRASourceDeletion& deletion);

class KRASourceRelease {
public:
    explicit KRASourceRelease(std::set<uint64_t> entries) : m_waiting(std::move(entries)), m_all(m_waiting.size()) {}

    // The word of the run of entry: whether its output stands for the source, and which file
    // that output is (output's path and identity; none when not known). True when it was the
    // last word awaited, every word was yes and every output named is still the file its run
    // wrote: the caller deletes the source now. When this word is the last and the source
    // stays (a word was no, or an output was replaced since) while a run meant to delete it,
    // why says so.
    // deletion: what this run would delete, when it carries Delete Source File (none otherwise).
    // When true, *toDelete gets what every run with the effect named, in KRAOrderSourceNames's
    // order; to the trash when any of them asked for it, empty folders removed only when all did.
    bool report(uint64_t entry, bool stands, XStr* why = nullptr, const XStr& output = XStr(),
                const XFileId& produced = XFileId(), const KRASourceDeletion* deletion = nullptr,
                KRASourceDeletion* toDelete = nullptr);
    // An entry that ended without a run's word (refused before it started, only copied)
    // counts as no; nothing when its word came already.
    void settle(uint64_t entry) { report(entry, false); }
    // The no about to be reported for entry is not its output's, which stands, but its source
    // name's: another name of the same file (a hard link) was replaced or removed meanwhile.
    // The words then say so, rather than call a whole output not whole.
    void nameChanged(uint64_t entry, const XStr& name);

private:
    std::mutex m_mutex;
    std::set<uint64_t> m_waiting;
    size_t m_all = 0;
    size_t m_refused = 0;
    std::map<uint64_t, XStr> m_namesChanged; // the entries whose no is their source name's
    size_t m_refusedForName = 0;
    XStr m_changedName;
    std::vector<std::pair<XStr, XFileId>> m_outputs; // the outputs that stood
    KRASourceDeletion m_deletion;                    // what the runs with the effect named
    bool m_anyDeletion = false;
    bool m_unstamped = false; // a run named sources without their stamps
};
