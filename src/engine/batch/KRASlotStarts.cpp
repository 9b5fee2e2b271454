#include "engine/batch/KRASlotStarts.h"

#include <algorithm>

std::optional<uint64_t> KRASlotStarts::takeLocked(uint64_t slot, std::vector<std::pair<uint64_t, XStr>>& refused)
{
    if (quit || paused || events->bEvtQuit() || slot >= onSlot.size() || onSlot[slot])
        return std::nullopt;
    const auto busy = static_cast<uint64_t>(
        std::count_if(onSlot.begin(), onSlot.end(), [](const std::optional<uint64_t>& file) { return file; }));
    if (busy >= limit)
        return std::nullopt;
    while (next < files.size()) {
        const uint64_t index = next++;
        const KRASlotFile& file = files[index];
        // No file is written over another's output or over a source: the destination check
        // before the batch is the first guard, this the last (the runs move their outputs
        // through it). Claimed in the batch's order, whichever slot takes the file.
        if (file.guarded) {
            const XStr why = guard->claim(index, file.destination, file.sourceName);
            if (!why.IsEmpty()) {
                refused.emplace_back(index, why);
                continue;
            }
        }
        onSlot[slot] = index;
        return index;
    }
    return std::nullopt;
}

KRASlotChange KRASlotStarts::ffmpegEndedLocked(uint64_t index)
{
    KRASlotChange change;
    const auto on = std::find(onSlot.begin(), onSlot.end(), std::optional<uint64_t>(index));
    // After a stop the file stays where it is: nothing starts after it.
    if (on == onSlot.end() || quit || events->bEvtQuit())
        return change;
    const auto slot = static_cast<uint64_t>(on - onSlot.begin());
    // At most one output of a slot is measured beside its ffmpeg.
    if (std::any_of(aside.begin(), aside.end(), [slot](const auto& measured) { return measured.second == slot; }))
        return change;
    aside[index] = slot;
    on->reset();
    change.kind = KRASlotChange::Aside;
    change.slot = slot;
    change.ended = index;
    change.next = takeLocked(slot, change.refused);
    return change;
}

KRASlotChange KRASlotStarts::runOverLocked(uint64_t slot, uint64_t index, bool ran)
{
    KRASlotChange change;
    change.kind = ran ? KRASlotChange::Over : KRASlotChange::NotRun;
    change.slot = slot;
    change.ended = index;
    if (const auto measured = aside.find(index); measured != aside.end()) {
        change.slot = measured->second;
        aside.erase(measured);
    } else if (slot < onSlot.size() && onSlot[slot] == index) {
        onSlot[slot].reset();
    } else {
        return change; // not on a slot: a file the guard refused, or one heard of already
    }
    // The slot may have stood idle while this output was measured (paused, or over the count).
    change.next = takeLocked(change.slot, change.refused);
    return change;
}

void KRASlotStarts::spawn(uint64_t index, std::function<void()> work)
{
    std::lock_guard<std::mutex> guarded(lock);
    // The batch is going away: nobody would join it.
    if (quit)
        return;
    threads[index] = std::thread(std::move(work));
}

void KRASlotStarts::join(uint64_t index)
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> guarded(lock);
        const auto it = threads.find(index);
        if (it == threads.end())
            return;
        thread = std::move(it->second);
        threads.erase(it);
    }
    if (thread.joinable())
        thread.join();
}

void KRASlotStarts::stop()
{
    // No thread starts once quit is set; a round takes those started before it.
    for (;;) {
        std::map<uint64_t, std::thread> running;
        {
            std::lock_guard<std::mutex> guarded(lock);
            quit = true;
            running.swap(threads);
            // The runs never started hold the batch's shared state through their reports.
            if (running.empty()) {
                files.clear();
                return;
            }
        }
        for (auto& [index, thread] : running)
            if (thread.joinable())
                thread.join();
    }
}
