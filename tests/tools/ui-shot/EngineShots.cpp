// The conversion engine's windows.

#include "tools/ui-shot/UiShot.h"

#include "app/KRAPanelHost.h"
#include "progress/KRAStatusLogDialog.h"

namespace {

// Registers pictures of the conversion engine's windows: the status log filled with hand-made
// entries, the progress dialog mid-batch, finished and stopped, and the questions asked before
// closing. Entry builds one status-log entry from a source path, the output name and log lines,
// with a fixed encoder name. ProgressPicture builds an eight-file spec and opens a PictureProgress
// on it in a new converter window, with four slots under way. The finished and stopped pictures
// start from that state and drive its runner on through completion and outcome calls.
KRAStatusLogEntryRef Entry(const QString& path, const QString& to, const QStringList& lines)
{
    auto entry = std::make_shared<KRAStatusLogEntry>();
    entry->source2 = QKConvertSource::withURL(QUrl::fromLocalFile(path));
    entry->fnTo = to;
    entry->encoderName = "MP4 (H264)";
    entry->entries = lines;
    return entry;
}

const UiShotRegistration statusLog(
    {"status-log", "the status log after a batch with a failed file, one converted with warnings and a source trashed",
     QSize(640, 520), [](UiShotKeep& keep) {
         // The context's errors list gets three entries and infos gets three. Outcomes are set
         // afterwards by index into errors: failed, converted with warnings, then converted.
         KRAStatusLogContext context;
         context.errors = {
             Entry("/home/anna/Videos/Holiday 2024/Harbour at Night.mov", "Harbour at Night.mp4",
                   {"av_interleaved_write_frame(): No space left on device (312 times)",
                    "Error writing trailer of /media/anna/USB/Harbour at Night.tmp-4711-1.mp4: No space left on "
                    "device"}),
             Entry("/home/anna/Videos/old_tape_1998.avi", "old_tape_1998.mp4",
                   {"[h264 @ 0x55d0c1a2b3c0] error while decoding MB 33 21, bytestream -7",
                    "Error while decoding stream #0:0: Invalid data found when processing input (3 times)"}),
         };
         context.errors.append(Entry("/home/anna/Films/Le Voyage.mkv", "Le Voyage.mp4",
                                     {"Kept 1 of 2 sound tracks and 0 of 1 subtitle track; Stream Selection chooses "
                                      "others"}));
         context.errors[0]->setOutcome(KRAConversionOutcome::Failed);
         context.errors[1]->setOutcome(KRAConversionOutcome::ConvertedWithWarnings);
         context.errors[2]->setOutcome(KRAConversionOutcome::Converted);
         context.infos = {
             Entry("/home/anna/Videos/Holiday 2024/Beach - Day 1.mp4", "Beach - Day 1.mp4",
                   {"Stream #0:0: Video: h264 (High), yuv420p, 1920x1080, 29.97 fps"}),
             Entry("/home/anna/Videos/Holiday 2024/Beach - Day 2.mp4", "Beach - Day 2.mp4",
                   {"Stream #0:1: Audio: aac (LC), 48000 Hz, stereo"}),
             Entry("/home/anna/Videos/Family/First Day at School.mkv", "First Day at School.mp4",
                   {"Guessed Channel Layout for Input Stream #0.1 : mono"}),
         };
         const QString trashed = "The source file '/home/anna/Videos/Holiday 2024/Beach - Day 1.mp4' was moved to "
                                 "the trash";
         // The same trash line goes both into the first info entry's lines and into its
         // sourceGoneLines.
         context.infos[0]->entries.append(trashed);
         context.infos[0]->sourceGoneLines = {trashed};
         std::shared_ptr<KRAPanelHostBase> host = KRAPanelHost::newWindow(); // the converter window
         context.host = host;
         auto panel = KRAStatusLogDialog::create(context);
         host->setCurrentPanel(panel);
         // The panel is kept alive in keep, and the host is reached through context.host and the
         // release entry pushed next.
         keep.push_back(panel);
         keep.push_back(std::shared_ptr<void>(nullptr, [](void*) { KRAPanelHostBase::releaseAllInstances(); }));
         return host->mainWindow();
     }});

} // namespace

#include <QMessageBox>

#include "engine/after/KRARunVerdict.h"
#include "kit/KitStopQuestion.h"
#include "progress/KRAProgressDialog.h"
#include "setup/KRACodecLogos.h"

namespace {

// The dialog mid-batch: its slots are given progress as a running batch would report it.
class PictureProgress : public KRAProgressDialog {
public:
    using KRAProgressDialog::KRAProgressDialog;

protected:
    // With no worker thread started and sleep left alone, the dialog shows only the progress its
    // slots are given below.
    void startThread(uint64_t, std::function<void()>) override {}
    void preventSleep() override {}
};

// The converter window with the progress dialog mid-batch.
std::shared_ptr<KRAPanelHostBase> ProgressPicture(UiShotKeep& keep)
{
    KRACodecLogos::installAsEncoderMenuLogos(); // as the program does at start-up
    auto spec = std::make_shared<QKConversionSpec>();
    spec->Encoder = QKEncoderDesc::makeVideoCodec("MP4 (H264)", ".mp4");
    spec->dspEffects = {QKDSPSpec("Multi-CPU Force", "-marvoni_thread_count=\"4\"")};
    const char* names[] = {"Beach - Day 1",      "Beach - Day 2",      "Harbour at Night",   "Old Town Walk",
                           "Boat Trip (Part 1)", "Boat Trip (Part 2)", "Leo's 5th Birthday", "Jazz Night"};
    for (const char* name : names) {
        auto entry = std::make_shared<QKConversionEntry>();
        entry->convertFrom =
            QKConvertSource::withURL(QUrl::fromLocalFile(QString("/home/anna/Videos/%1.mov").arg(name)));
        entry->urlTo = QUrl::fromLocalFile(QString("/home/anna/Converted/%1.mp4").arg(name));
        // Each source claims 700 MiB: 700u * 1024 * 1024 = 734,003,200 bytes, which fits in an
        // unsigned 32-bit value.
        entry->sourceSizeBytes = 700u * 1024 * 1024;
        spec->entries.append(entry);
    }
    std::shared_ptr<KRAPanelHostBase> host = KRAPanelHost::newWindow(); // the converter window
    auto dialog = std::make_shared<PictureProgress>(spec, host);
    host->setCurrentPanel(dialog);
    // Indexes 0 to 3 each get a length of 180000 ms plus 40000 ms per index (index 2: 260000 ms),
    // a percent and a frame rate, so four of the eight files show progress.
    const int percents[] = {72, 55, 31, 8};
    const double fps[] = {61.5, 58.0, 64.2, 49.9};
    for (uint64_t i = 0; i < 4; ++i) {
        dialog->onLengthMS(180000 + i * 40000, i);
        dialog->onStatusPercentDone(percents[i], i);
        dialog->onFPS(i, fps[i]);
    }
    dialog->runner().backdateStart(2500); // some time has passed since the batch began
    keep.push_back(dialog);
    keep.push_back(std::shared_ptr<void>(nullptr, [](void*) { KRAPanelHostBase::releaseAllInstances(); }));
    return host;
}

const UiShotRegistration progress({"progress", "the progress dialog converting on four encoders", QSize(620, 420),
                                   [](UiShotKeep& keep) { return ProgressPicture(keep)->mainWindow(); }});

// The batch over, the sources of three moved to the trash and of two deleted: the heading says
// it all, at the window's width.
const UiShotRegistration
    progressFinished({"progress-finished", "the progress dialog's finished screen, sources moved to the trash",
                      QSize(620, 420), [](UiShotKeep& keep) -> QWidget* {
                          std::shared_ptr<KRAPanelHostBase> host = ProgressPicture(keep);
                          // The cast relies on ProgressPicture having made its PictureProgress the
                          // current panel.
                          auto dialog = std::dynamic_pointer_cast<KRAProgressDialog>(host->currentPanel());
                          dialog->setSkipFinished(false);
                          KRABatchRunner& runner = dialog->runner();
                          // Files 0 to 4 report their source gone. i < 3 passes true for files 0
                          // to 2 and false for files 3 and 4, giving the three trashed and two
                          // deleted sources the heading reports. The slots are copied into a
                          // vector before each inner loop, so completions that start the next file
                          // do not change the list being walked.
                          for (uint64_t i = 0; i < dialog->numFiles(); ++i) {
                              if (i < 5)
                                  runner.onStatusSourceGone(QStringLiteral("The source file went"), i < 3, i);
                              // Each slot's file ends, and the next one starts on it.
                              for (const KRACPU& cpu : std::vector<KRACPU>(dialog->cpus()))
                                  if (cpu.currentTaskIndex == i)
                                      runner.conversionCompleteOn(cpu.indexOfThisCPU, i);
                          }
                          return host->mainWindow();
                      }});

// Cancel pressed while two outputs were measured: the window names them before it goes back.
const UiShotRegistration
    progressStopped({"progress-stopped", "the progress dialog after Cancel, two outputs placed but not checked",
                     QSize(620, 420), [](UiShotKeep& keep) -> QWidget* {
                         std::shared_ptr<KRAPanelHostBase> host = ProgressPicture(keep);
                         auto dialog = std::dynamic_pointer_cast<KRAProgressDialog>(host->currentPanel());
                         KRABatchRunner& runner = dialog->runner();
                         runner.conversionCompleteOn(3, 3); // done before the stop; slot 3 takes the fifth file
                         for (uint64_t i : {0u, 1u})
                             runner.encoderFreeFor(i); // measured
                         // Cancel comes after slots 0 and 1 have had their encoders freed. Those
                         // two then get converted-with-warnings outcomes carrying the not-checked
                         // line, and every slot still busy is marked stopped.
                         dialog->onCancel();
                         for (uint64_t i : {0u, 1u})
                             runner.onStatusOutcome(KRAConversionOutcome::ConvertedWithWarnings, i,
                                                    QString::fromWCharArray(KRANotCheckedLine));
                         for (const KRACPU& cpu : std::vector<KRACPU>(dialog->cpus()))
                             if (cpu.isBusy())
                                 runner.onStatusOutcome(KRAConversionOutcome::Stopped, cpu.currentTaskIndex);
                         // Every file is then completed on slot 0, after which any slot still busy
                         // completes its current task. batchRunnerChanged is called once, after
                         // all of it.
                         for (uint64_t i = 0; i < dialog->numFiles(); ++i)
                             runner.conversionCompleteOn(0, i);
                         for (const KRACPU& cpu : std::vector<KRACPU>(dialog->cpus()))
                             if (cpu.isBusy())
                                 runner.conversionCompleteOn(cpu.indexOfThisCPU, cpu.currentTaskIndex);
                         dialog->batchRunnerChanged();
                         return host->mainWindow();
                     }});

// --convert-folder's batch converter closed as the program's last window.
const UiShotRegistration endQuestion({"end-question", "the question before the last window closes the batch converter",
                                      QSize(), [](UiShotKeep& keep) -> QWidget* {
                                          // Return to the launcher is suppressed and a plain panel
                                          // view controller is current. askBeforeEndingProgram
                                          // then asks, and endQuestion gives the widget to
                                          // capture.
                                          auto host = KRAPanelHost::newWindow();
                                          host->setSuppressReturnToLauncher(true);
                                          host->setCurrentPanel(std::make_shared<QKPanelViewController>());
                                          keep.push_back(std::shared_ptr<void>(
                                              nullptr, [](void*) { KRAPanelHostBase::releaseAllInstances(); }));
                                          host->askBeforeEndingProgram();
                                          return host->endQuestion();
                                      }});

const UiShotRegistration stopQuestion({"stop-question", "the question when the window of a running batch is closed",
                                       QSize(), [](UiShotKeep& keep) -> QWidget* {
                                           std::shared_ptr<KRAPanelHostBase> host = ProgressPicture(keep);
                                           // Closing is asked for on a window whose progress
                                           // dialog is mid-batch, and the stop question it opens
                                           // is found through KitStopQuestionOf on the main
                                           // window.
                                           host->askBeforeClosing();
                                           return KitStopQuestionOf(host->mainWindow());
                                       }});

} // namespace
