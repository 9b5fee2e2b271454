// Which file each encoder slot of a batch runs, and the files still to start, in the batch's
// order. A slot's own thread takes its next file the moment its ffmpeg ends (or its run is
// over), claims the file's destination and starts it: the main thread hears of it afterwards,
// from a posted call, and is never waited for, however busy it is. What each file's run needs
// is made once on the main thread when the batch starts.
//
// Everything here is touched under `lock`, by the main thread and the files' threads alike.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/after/KRAOutputGuard.h"
#include "engine/base/KRAProcessArg.h"

// What a file's thread runs: a conversion, or a copy of the source to the destination.
struct KRASlotFile {
    std::shared_ptr<KRAProcessArg> arg; // handed to the run once, when the file starts
    bool justCopy = false;
    XStr copyFrom;
    XStr destination;
    XStr sourceName; // how the guard names the source to other files
    bool guarded = false;
};

// What a slot's thread did, for the main thread to show: the file that left the slot (its
// output measured beside the slot's next ffmpeg, or its run over), the slot's next file, and
// the files the guard refused on the way to it.
struct KRASlotChange {
    enum Kind { None, Aside, Over, NotRun };
    Kind kind = None;
    uint64_t slot = UINT64_MAX; // none for a file that had no slot
    uint64_t ended = 0;
    std::optional<uint64_t> next;
    std::vector<std::pair<uint64_t, XStr>> refused;
};

struct KRASlotStarts {
    std::mutex lock;
    KRAProcessEventsRef events;
    std::shared_ptr<KRAOutputGuard> guard;
    std::vector<KRASlotFile> files;              // fixed before the first file starts
    uint64_t next = 0;                           // the next file to start
    std::vector<std::optional<uint64_t>> onSlot; // per slot: the file whose ffmpeg runs there
    std::map<uint64_t, uint64_t> aside;          // a file whose output is measured -> its slot
    std::vector<uint64_t> unheard;               // per slot: changes posted, not yet shown
    uint64_t limit = 0;                          // slots that may run at once
    bool paused = false;
    bool quit = false;
    // Each started file's thread, until the main thread joins it.
    std::map<uint64_t, std::thread> threads;

    explicit KRASlotStarts(KRAProcessEventsRef processEvents) : events(std::move(processEvents)) {}

    // Under lock: the slot's next file, taken, its destination claimed (the files the guard
    // refuses on the way are added to refused); none when the slot may not start one now.
    std::optional<uint64_t> takeLocked(uint64_t slot, std::vector<std::pair<uint64_t, XStr>>& refused);
    // Under lock: the file's ffmpeg ended. Its output is measured beside the slot's next
    // ffmpeg, which starts now, unless an output of that slot is measured already: then the
    // file stays on its slot, measured there (kind None).
    KRASlotChange ffmpegEndedLocked(uint64_t index);
    // Under lock: the file's run is over; its slot, free now, takes its next file.
    KRASlotChange runOverLocked(uint64_t slot, uint64_t index, bool ran);
    // Starts the file's thread, unless the batch is going away.
    void spawn(uint64_t index, std::function<void()> work);
    // Joins the file's thread, if it has one.
    void join(uint64_t index);
    // Ends every start and joins every thread, those started meanwhile too; from the main
    // thread, as the batch goes away.
    void stop();
};
