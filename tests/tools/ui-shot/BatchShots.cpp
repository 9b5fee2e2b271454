// The batch converter's windows over a real folder tree made for the picture: a few short
// clips made by ffmpeg and some empty files with the names of real ones.

#include "tools/ui-shot/UiShot.h"

#include "app/KRAPanelHost.h"
#include "batch/KRABatchConverterProfile.h"
#include "batch/ui/KRABatchConvertDialog.h"
#include "batch/ui/KRABatchConverterFiltersDialog.h"
#include "batch/ui/KRABatchFileListDialog.h"
#include "kit/KitStopQuestion.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "setup/KRAProfileDialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

namespace {

// Builds batch converter pictures over a real temporary tree. MakeTree writes folders, three short
// test clips rendered by one ffmpeg run, and several zero-filled files. MakeBatchWindow opens the
// batch converter on that tree and waits with RunUntil until the folder's files and the clips'
// media info have loaded. Each registration then opens a panel or question on top of that window.
// The temporary directory and a host-release entry sit in keep, so the tree is removed and the
// hosts released when the picture's objects go.
UiShotKeep::value_type ReleaseHosts()
{
    return std::shared_ptr<void>(nullptr, [](void*) { KRAPanelHostBase::releaseAllInstances(); });
}

// Handles events in slices of up to 20 ms with 5 ms sleeps between them, until done returns true
// or ms milliseconds have passed. It returns either way, so callers carry on with whatever state
// was reached.
void RunUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// The tree; the folder goes when the shot's objects are released.
QString MakeTree(UiShotKeep& keep)
{
    auto dir = std::make_shared<QTemporaryDir>();
    keep.push_back(dir);
    const QString root = dir->path() + QStringLiteral("/Videos");
    // mkpath also makes missing parent folders, so the nested Drone folder does not depend on its
    // parent appearing earlier in the list.
    for (const char* folder : {"Holiday 2026", "Holiday 2026/Drone", "Family", "Screen Recordings", "Lectures"})
        QDir().mkpath(root + QLatin1Char('/') + QString::fromLatin1(folder));
    const struct {
        const char* name;
        const char* size;
        const char* seconds;
    } clips[] = {{"Holiday 2026/Beach - Day 1.mkv", "640x360", "3"},
                 {"Holiday 2026/Beach - Day 2.mkv", "1280x720", "2"},
                 {"Holiday 2026/Harbour at Night.mp4", "640x480", "1"}};
    // One ffmpeg makes all three (every window picture makes its own tree).
    QStringList args = {QStringLiteral("-v"), QStringLiteral("error")};
    // Each clip adds one lavfi test-pattern input with its own length and size; the three inputs
    // are numbered 0, 1 and 2.
    for (const auto& clip : clips)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("testsrc=duration=%1:size=%2:rate=25").arg(clip.seconds, clip.size);
    // Each output maps the input of the same index, so for example input 1, the 1280x720
    // two-second pattern, goes only to Beach - Day 2.mkv.
    int input = 0;
    for (const auto& clip : clips)
        args << QStringLiteral("-map") << QString::number(input++) << QStringLiteral("-pix_fmt")
             << QStringLiteral("yuv420p") << QStringLiteral("-c:v") << QStringLiteral("libx264")
             << QStringLiteral("-preset") << QStringLiteral("ultrafast")
             << root + QLatin1Char('/') + QString::fromLatin1(clip.name);
    // QProcess::execute waits for ffmpeg to end and its exit code is not checked. If the clips are
    // not written, the later wait for their info runs until its timeout.
    QProcess::execute(QStringLiteral("ffmpeg"), args);
    // These files are 4096 zero bytes each, so they list by name and extension without being
    // media. A file that cannot be opened is skipped.
    for (const char* name : {"Holiday 2026/Market.mov", "Holiday 2026/notes.txt", "Family/Birthday Anna.mkv",
                             "Family/Birthday Anna - speech.mkv", "Lectures/Lecture 3.webm"}) {
        QFile file(root + QLatin1Char('/') + QString::fromLatin1(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(4096, '\0'));
    }
    return root;
}

// Opens the batch converter on the tree, with the holiday folder as the given URL list and the
// tree's root paired with a display label, and makes it the current panel. It waits up to 240000
// ms for the current folder's files to load, then up to as long again for the clips' info. The
// host is handed back through hostOut and the dialog is returned.
std::shared_ptr<KRABatchConvertDialog> MakeBatchWindow(UiShotKeep& keep, std::shared_ptr<KRAPanelHost>* hostOut)
{
    const QString root = MakeTree(keep);
    auto host = KRAPanelHost::newWindow();
    keep.push_back(ReleaseHosts());
    const QUrl holiday = XFileURL(XStrFromQString(root + QStringLiteral("/Holiday 2026")));
    auto dialog = KRABatchConvertDialog::create(host, QList<QUrl>{holiday},
                                                {{XFileURL(XStrFromQString(root)), QStringLiteral("Anna's Videos")}});
    host->setCurrentPanel(dialog);
    RunUntil([&] { return dialog->currentFolder() && dialog->currentFolder()->filesLoaded(); }, 240000);
    // The clips' lengths and sizes arrive in the background.
    RunUntil(
        [&] {
            int withInfo = 0;
            for (const clFileListEntryRef& file : dialog->currentFiles())
                withInfo += file->info() ? 1 : 0;
            // Three is the number of generated clips, the files expected to get info.
            return withInfo >= 3;
        },
        240000);
    // One more pass of up to 300 ms handles events left over from the loading.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    *hostOut = host;
    return dialog;
}

const UiShotRegistration batch({"batch-converter",
                                "the batch converter over a generated folder tree, one folder ticked", QSize(1000, 600),
                                [](UiShotKeep& keep) -> QWidget* {
                                    std::shared_ptr<KRAPanelHost> host;
                                    MakeBatchWindow(keep, &host);
                                    return host->mainWindow();
                                }});

// The question before the window of a batch that runs closes, when the batch converter it
// came from goes with it.
const UiShotRegistration
    stopQuestion({"stop-question-batch", "the question when a batch from the batch converter is closed while it runs",
                  QSize(), [](UiShotKeep& keep) -> QWidget* {
                      std::shared_ptr<KRAPanelHost> host;
                      auto dialog = MakeBatchWindow(keep, &host);
                      // The batch is started from the dialog so the host has a running batch when
                      // closingConsequence is asked for the question's text.
                      host->startBatchConvertDialog(dialog);
                      return KitAskStopConversions(host->mainWindow(), nullptr, host->closingConsequence());
                  }});

// The question of Reset, which clears every tick of the window.
const UiShotRegistration clearQuestion({"batch-clear-selections", "the batch converter asking before its ticks go",
                                        QSize(), [](UiShotKeep& keep) -> QWidget* {
                                            std::shared_ptr<KRAPanelHost> host;
                                            auto dialog = MakeBatchWindow(keep, &host);
                                            // onButtonReset opens its question as a child of the
                                            // main window, which findChild then finds. The result
                                            // is null if no message box is there.
                                            dialog->onButtonReset();
                                            return host->mainWindow()->findChild<QMessageBox*>();
                                        }});

const UiShotRegistration filters({"batch-filters", "the batch converter's filters, one file type excluded",
                                  QSize(640, 480), [](UiShotKeep& keep) -> QWidget* {
                                      std::shared_ptr<KRAPanelHost> host;
                                      auto dialog = MakeBatchWindow(keep, &host);
                                      auto panel = KRABatchConverterFiltersDialog::startWithDialog(dialog);
                                      host->setCurrentPanel(panel);
                                      // The File Types pane is found by its title, and only the
                                      // row whose key is .MOV is unticked. Without that pane,
                                      // nothing changes.
                                      if (auto* types = panel->paneFor(QStringLiteral("File Types")))
                                          for (int row = 0; row < types->data()->size(); ++row)
                                              if (types->data()->at(row).key == QLatin1String(".MOV"))
                                                  types->setRowChecked(row, false);
                                      return host->mainWindow();
                                  }});

const UiShotRegistration fileList({"batch-file-list", "the list of the files the batch converter collected",
                                   QSize(900, 520), [](UiShotKeep& keep) -> QWidget* {
                                       std::shared_ptr<KRAPanelHost> host;
                                       auto dialog = MakeBatchWindow(keep, &host);
                                       auto panel = KRABatchFileListDialog::create(dialog->currentFiles(), dialog);
                                       host->setCurrentPanel(panel);
                                       // The list's info must be complete before any tick is
                                       // changed.
                                       RunUntil([&] { return panel->infoDone(); }, 240000);
                                       // The second file is unticked only when at least two files
                                       // are listed.
                                       if (panel->files().size() > 1)
                                           panel->setItemChecked(1, false);
                                       // Two inversions return each tick to where it was, so the
                                       // second file stays unticked.
                                       panel->onMenuInvertSelection();
                                       panel->onMenuInvertSelection();
                                       return host->mainWindow();
                                   }});

const UiShotRegistration profileName({"batch-profile-name",
                                      "the name sheet of a new batch profile, refusing a name with \"/\"", QSize(),
                                      [](UiShotKeep&) -> QWidget* {
                                          // The sheet is made on its own, with no host and nothing
                                          // in keep. setValidator gives it
                                          // KRABatchConverterProfile::nameProblem to check names
                                          // with.
                                          auto* sheet = new KRAChooseProfileName;
                                          sheet->setValidator(&KRABatchConverterProfile::nameProblem);
                                          // Sized as it opens, then the name typed: the
                                          // reason appears in a sheet that has its size.
                                          sheet->adjustSize();
                                          sheet->edit()->setText(QStringLiteral("Holiday/2026"));
                                          return sheet;
                                      }});

} // namespace
