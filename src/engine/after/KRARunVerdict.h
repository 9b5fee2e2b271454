// What becomes of one run, decided in one place from the facts the run gathered: the verdict
// the user reads, whether the output takes the destination's name, and whether the source may
// go (when Delete Source File asks), each with its one sentence. Nothing here looks at a file:
// the run gathers, this decides, the run carries it out. The one act whose outcome cannot be
// known before it is done, the move into the destination's place, is a fact of its own: the
// run asks again with it.
//
// A source goes only after an output that is placed, whole, read back stream by stream and
// made from the source as it still is; when anything of that is not known, it stays. The run
// says each reason once, as the decision words it, and carries out no other judgement.
#pragma once

#include <vector>

#include "engine/base/KRAProcessArg.h"
#include "xclass/XStr.h"

struct KRARunFacts {
    bool stopped = false;         // quit was asked, or the run ended ffmpeg
    bool endedNormally = false;   // ffmpeg exited by itself with status 0
    bool ffmpegErrors = false;    // ffmpeg wrote error lines...
    bool errorsKeepable = false;  // ...all of them of reading a damaged input, or rate warnings
    bool damagedSource = false;   // the input was read with damage ffmpeg went past
    bool cutAtItsEnd = false;     // ...all of it its data ending where more was due
    bool overRate = false;        // the encoder said it could not hold the rate it was given
    std::vector<XStr> notApplied; // settings the output could not take, each a sentence
    XStr notWhole;                // why the output of a damaged input, or a contact sheet, is not whole (as said)
    XStr sourceChanged;           // a source that is not the file it was when the run began
    bool sourceRemoved = false;   // ...because nothing is at its name any more
    XStr sourceGone;              // a source moved or removed meanwhile whose content ffmpeg read whole
    XStr stillWritten;            // a source that may not be finished: written to (or given new times) shortly
                                  // before, a time in the future, a volume whose writers cannot be seen
    // The output file does not hold the bytes ffmpeg said it wrote (cut short, or written to by
    // another program, after ffmpeg wrote it): what to follow "The output file ".
    XStr notAsWritten;
    // A source that only grew while it converted (a recording, a download still arriving): the
    // output holds its beginning. What to say after "Converted with warnings: ".
    XStr sourceGrew;
    // Whatever else keeps the source although the output stands, each said after "The source
    // file was kept: " (the first one found is said).
    std::vector<XStr> keepsSource;
    bool deleteAsked = false;       // Delete Source File follows
    bool destinationExists = false; // a file is at the destination's name (not this run's output)
    // A copied picture cut at its start can only begin at a key frame, later or not at all:
    // the output is read back whether or not a source goes.
    bool copyCutAtStart = false;
    // Each picture and sound stream lasts as long as its part of the source: a promise of every
    // output with a length (not a contact sheet or a preview), read back whether or not a source
    // goes. Where no source waits for it, what the read-back finds is a warning.
    bool measureStreams = false;
    // The read-back before a source goes (only when the decision wants it): until it was
    // taken, nothing is known of the output and the source stays.
    bool readBackTaken = false;
    XStr notMedia;             // the output is no media: missing, empty, unreadable, neither picture nor sound
    XStr notChecked;           // the read-back could not be made (ffprobe was not found)
    std::vector<XStr> missing; // what the settings kept and the output lacks (each to follow "the output")
    std::vector<XStr> lacks;   // what a copy could not take (to follow "the output")
    XStr leftOut;              // what the output left out without the settings choosing it
    // What else of the source the output does not carry (an attached font, chapters, a title, a
    // rotation; to follow "the output"): said only where the source would go for it.
    std::vector<XStr> lost;
    // How many kinds of track (sound, subtitles) the output holds fewer of than its source, which
    // a note of their own names: counted with what else the output lacks.
    int tracksLeftOut = 0;
    // The read-back could not be made because the batch was stopped while the output was
    // measured, after ffmpeg had ended well: the output is whole as far as ffmpeg and its file
    // tell, and is kept, not checked.
    bool checkStopped = false;
    // After the move: why the output could not take the destination's name (as said), and where it
    // was kept instead (empty: nowhere, it was removed).
    XStr placementRefused;
    XStr keptAs;
    bool destinationFolderMoved = false; // kept in the destination folder's new place

    // ffmpeg ended by itself, not stopped, without an error but a damaged input's or the rate's:
    // what it wrote may be kept.
    bool ffmpegEndedWell() const { return !stopped && endedNormally && (!ffmpegErrors || errorsKeepable); }
};

struct KRARunDecision {
    KRAConversionOutcome verdict = KRAConversionOutcome::Failed;
    bool placeOutput = false; // move the output into the destination's place
    bool sourceMayGo = false; // delete the source (or move it to the trash): it was asked, and it stands
    // Nothing but the read-back keeps the source, or a copy was cut at its start: take it, and
    // decide again with what it found.
    bool readBackWanted = false;
    // One sentence on the source when its deletion was asked and it stays (a warning), empty
    // otherwise: a failed run's reason already says it.
    XStr sourceSentence;
    // The read-back's findings, each to be said as a warning.
    std::vector<XStr> warnings;
    // Why a run that made an output did not keep it, each to be said as an error.
    std::vector<XStr> errors;
    // The line the status log shows first for this file (empty: none).
    XStr outcomeLine;
};

KRARunDecision KRADecideRun(const KRARunFacts& facts);
// What is said of a source that changed under its conversion (a download still arriving): it
// stays, and when no output was kept, that too. One another program removed is not said to
// stay: it is gone.
XStr KRASourceChangedLine(const XStr& path, bool outputWritten, bool removed = false);

// The first line of an output kept without its check, which a stop cut short.
extern const wchar_t* const KRANotCheckedLine;
