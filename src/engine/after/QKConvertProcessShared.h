// The actions after a conversion: three effects of the chain are not ffmpeg filters but
// things done when a file is finished, on that file's conversion thread, before the
// progress dialog hears that the file is complete:
//   "Preserve Source Attributes"  the source's access and modification times are copied to
//                                 the output;
//   "Delete Source File"          arguments "-DELSOURCERECYCLE" (to the trash instead of
//                                 deleting) and "-DELSOURCEREMOVEEMPTY" (also remove the
//                                 folders this leaves empty);
//   "Play Sound After Conversion" the sound file of "playsound" after a success, of
//                                 "playsounderr" after a failure.
//
// A source is deleted only after a conversion that succeeded and left an output that is a
// regular, non-empty file and not the source itself, while no other program has the source
// open (a reader would lose it; a writer has not finished it); a source that cannot be moved to the
// trash (the volume has none the user may make) stays where it is, with an error line. Emptied
// folders are removed upwards from the source's folder, never the home folder, a user folder
// of the desktop, a system folder, a volume's mount point or the folder that holds volumes.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "engine/after/KRARunVerdict.h"
#include "engine/base/KRAProcessArg.h"
#include "xclass/XFileIdentity.h"
#include "xclass/XStr.h"

class KRAStatusCallback;
struct KRASourceDeletion;

class QKConvertProcessShared {
public:
    // The words of Delete Source File's settings and the names of Play Sound's two sound files,
    // as their pages write them and the batch and the actions read them.
    static QString deleteRecycleWord() { return QStringLiteral("-DELSOURCERECYCLE"); }
    static QString deletePermanentWord() { return QStringLiteral("-DELSOURCEPERM"); }
    static QString deleteRemoveEmptyWord() { return QStringLiteral("-DELSOURCEREMOVEEMPTY"); }
    static QString successSoundName() { return QStringLiteral("playsound"); }
    static QString failureSoundName() { return QStringLiteral("playsounderr"); }

    // After the run of one file, as its decision (engine/after/KRARunVerdict.h) says:
    // handleSpecialActions when the output was placed, else handleFailureActions. produced is
    // the output the run moved into place (a run that moved none gives an identity that does
    // not exist); null when no run made it (the output at the destination is taken as the one
    // to check). sourceStamps: each source of sourcePaths as it was when the run began (null
    // when no run knew); a source that is not so now was replaced or written to during its
    // conversion, and stays.
    static void conversionFinished(const KRAProcessArg& arg, const KRARunDecision& decision,
                                   const XFileId* produced = nullptr,
                                   const std::vector<XFileStamp>* sourceStamps = nullptr);
    // The source goes only when the decision lets it (sourceMayGo; why it stays was said by
    // the run), the output is the very file produced names, and not the source, no other
    // program has it open, and every other output of the batch made from it stands.
    static void handleSpecialActions(const KRAProcessArg& arg, bool sourceMayGo, const XFileId* produced = nullptr,
                                     const std::vector<XFileStamp>* sourceStamps = nullptr);
    static void handleFailureActions(const KRAProcessArg& arg);
    // Plays the sound file named by the element key of the effect's arguments, in the
    // background; nothing when it names none. True when a player was started.
    static bool playSound(const QKDSPSpec& dsp, const QString& key);

    // The source paths of the argument: every joined file of a concatenation, else the file
    // that was converted.
    static QList<XStr> sourcePaths(const KRAProcessArg& arg);

    // Deletes (recycle: moves to the trash) each path in order (engine/after/KRASourceRelease.h
    // orders them); failures are reported to callback (may be null) as error lines. The stamps
    // (when given, one per path) are each file as it must still be, looked at once more in the
    // same step as its deletion: another file there, or this one changed, stays.
    static void deleteSourceFiles(KRASourceDeletion deletion, KRAStatusCallback* callback = nullptr);
    [[nodiscard]] static bool deleteSourceFile(const XStr& path, bool recycle, bool removeEmpty,
                                               KRAStatusCallback* callback = nullptr,
                                               const XFileStamp* expected = nullptr);
    // Removes folder (a path with or without its trailing "/") when it is empty, then its
    // parent when that is now empty, and so on, stopping at the first folder that is not
    // empty, cannot be removed or must be kept. Returns the number of folders removed.
    static int removeEmptyFolders(const XStr& folder);
    // A folder that is never removed as an empty folder.
    static bool isProtectedFolder(const XStr& folder);
};
