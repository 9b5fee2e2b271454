/*
 * Works out from the command line how the program starts, and opens the window for it: the
 * launcher, a converter filled with files, or the batch converter on folders. parseCommandLine
 * only sorts the arguments into a kind and a path list. start picks the action from that kind.
 * usablePaths runs each path through Unusable and keeps a readable list of the ones it drops,
 * which report shows as a window-modal warning over the new host. preConvertFrom and
 * beginConcatenate pass a file list to a host window that already exists.
 */
#include "app/KREAppDelegate.h"

#include "app/KRAPanelHost.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "setup/QKConcatenateOrderDialog.h"

#include <QMessageBox>
#include <QVariantList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These words are accepted only as the first argument; either one appearing again before "--"
// makes the command line Wrong.
const char kConvertFiles[] = "--convert-files";
const char kConvertFolder[] = "--convert-folder";

// Why the path cannot be used, or empty text when it can.
QString Unusable(const XStr& path, bool folder)
{
    // stat and access take bytes, so the path is checked in its UTF-8 form.
    const std::string bytes = path.ToUTF8String();
    struct stat st {};
    if (stat(bytes.c_str(), &st) != 0)
        return errno == ENOENT ? QStringLiteral("does not exist") : QString::fromLocal8Bit(strerror(errno));
    // A folder given to --convert-files gives "is a folder", and a file given to --convert-folder
    // gives "is not a folder".
    if (folder && !S_ISDIR(st.st_mode))
        return QStringLiteral("is not a folder");
    if (!folder && S_ISDIR(st.st_mode))
        return QStringLiteral("is a folder");
    // A folder needs read and search rights, so it can be listed and entered; a file needs only
    // read rights.
    if (access(bytes.c_str(), folder ? (R_OK | X_OK) : R_OK) != 0)
        return QStringLiteral("cannot be read");
    return QString();
}

} // namespace

// Example: "prog --convert-files a.mov -- --convert-folder" gives ConvertFiles with two paths,
// a.mov and "--convert-folder". The first "--" is not kept, but any later "--" is. "--help" counts
// only as argv[1]; anywhere else it is taken as a path.
KREAppDelegate::CommandLine KREAppDelegate::parseCommandLine(int argc, char** argv)
{
    CommandLine result;
    // With no arguments the CommandLine keeps its default values.
    if (argc <= 1)
        return result;
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        result.kind = CommandLine::Kind::Help;
        return result;
    }
    if (first == kConvertFiles)
        result.kind = CommandLine::Kind::ConvertFiles;
    else if (first == kConvertFolder)
        result.kind = CommandLine::Kind::ConvertFolders;
    else {
        result.kind = CommandLine::Kind::Wrong;
        // The message quotes the argument exactly as it was typed.
        result.error = QStringLiteral("unknown argument '%1'").arg(XStrToQString(XStr::FromUTF8(argv[1])));
        return result;
    }
    bool endOfOptions = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!endOfOptions && arg == "--") {
            endOfOptions = true;
            continue;
        }
        // A second mode word throws away every path collected so far.
        if (!endOfOptions && (arg == kConvertFiles || arg == kConvertFolder)) {
            result.kind = CommandLine::Kind::Wrong;
            result.error = QStringLiteral("one entry at a time");
            return result;
        }
        // Paths are not checked here, so a mode word alone gives an empty list; usablePaths checks
        // them later.
        result.paths.push_back(XStr::FromUTF8(argv[i]));
    }
    return result;
}

QString KREAppDelegate::usage(const char* program)
{
    // Each %1 becomes the program name as it was passed in.
    return QStringLiteral("Usage: %1                               opens the launcher\n"
                          "       %1 --convert-files FILE...     converts the files\n"
                          "       %1 --convert-folder FOLDER...  opens the batch converter on the folders\n")
        .arg(QString::fromLocal8Bit(program));
}

KREAppDelegate::KREAppDelegate() = default;

KREAppDelegate::~KREAppDelegate() = default;

void KREAppDelegate::applicationDidFinishLaunching()
{
    setShared(this);
}

bool KREAppDelegate::applicationOpenUntitledFile()
{
    onNewWindow();
    // The result is always true, because onNewWindow always opens a launcher.
    return true;
}

std::shared_ptr<KRAPanelHost> KREAppDelegate::onNewWindow()
{
    return KRAPanelHost::newLauncher();
}

std::shared_ptr<KRAPanelHost> KREAppDelegate::start(const CommandLine& commandLine)
{
    switch (commandLine.kind) {
    case CommandLine::Kind::ConvertFiles:
        return convertFiles(commandLine.paths);
    case CommandLine::Kind::ConvertFolders:
        return convertFolders(commandLine.paths);
    // Help, Wrong and every other kind open the launcher from here.
    default:
        return onNewWindow();
    }
}

// leftOut must not be null when any path fails. Each entry looks like "/x/a.mov (does not exist)".
QList<QUrl> KREAppDelegate::usablePaths(const std::vector<XStr>& paths, bool folders, QStringList* leftOut)
{
    QList<QUrl> urls;
    for (const XStr& path : paths) {
        const QString why = Unusable(path, folders);
        if (why.isEmpty())
            urls << XFileURL(path);
        else
            leftOut->append(QStringLiteral("%1 (%2)").arg(XStrToQString(path), why));
    }
    return urls;
}

void KREAppDelegate::report(const std::shared_ptr<KRAPanelHost>& host, const QStringList& leftOut, bool folders)
{
    // If nothing was left out, no dialog appears and m_lastReport keeps its earlier text.
    if (leftOut.isEmpty())
        return;
    // The wording depends on the count: one entry gives "This file …", two or more give "These
    // files …".
    m_lastReport = QStringLiteral("%1 left out:\n\n%2")
                       .arg(folders ? (leftOut.size() == 1 ? QStringLiteral("This folder cannot be opened and is")
                                                           : QStringLiteral("These folders cannot be opened and are"))
                                    : (leftOut.size() == 1 ? QStringLiteral("This file cannot be read and is")
                                                           : QStringLiteral("These files cannot be read and are")),
                            leftOut.join(QLatin1Char('\n')));
    // The box is parented to the host's window when there is a host. WA_DeleteOnClose frees it
    // when it closes. open() does not block, so the host is returned while the warning is still
    // showing.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(KRAPanelHost::kDefaultTitle), m_lastReport,
                                QMessageBox::Ok, host ? host->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

std::shared_ptr<KRAPanelHost> KREAppDelegate::convertFiles(const std::vector<XStr>& paths)
{
    QStringList leftOut;
    QVariantList items;
    for (const QUrl& url : usablePaths(paths, false, &leftOut))
        items << url;
    auto host = KRAPanelHost::newWindow();
    host->setSuppressReturnToLauncher(true);
    // Back and Escape lead to the launcher, as from a setup the launcher opened: leaving the
    // setup is not quitting the program (the close button is, from the launcher).
    host->preConvertFrom(items, KRAPanelHost::newLauncherPanel());
    // report comes after preConvertFrom, so the warning appears over the converter and not over an
    // empty window.
    report(host, leftOut, false);
    return host;
}

std::shared_ptr<KRAPanelHost> KREAppDelegate::convertFolders(const std::vector<XStr>& paths)
{
    QStringList leftOut;
    // urls may be empty when no folder can be used; the batch converter is still opened with that
    // list.
    const QList<QUrl> urls = usablePaths(paths, true, &leftOut);
    auto host = KRAPanelHost::newWindow();
    host->setSuppressReturnToLauncher(true);
    if (KRAPanelHost::hasBatchConverter()) {
        host->startBatchConvertDialogWithSelection(urls);
    } else {
        // Nothing to browse the folders with yet: the launcher, and the reason.
        host->setSuppressReturnToLauncher(false);
        host->setCurrentPanel(KRAPanelHost::newLauncherPanel());
        host->startBatchConvertDialog(nullptr);
    }
    report(host, leftOut, true);
    return host;
}

void KREAppDelegate::preConvertFrom(const QList<QUrl>& files, const std::shared_ptr<KRAPanelHostInterface>& window,
                                    const std::shared_ptr<KRAPanel>& returnToPanel)
{
    // Only a KRAPanelHost can take a pre-conversion; any other window is silently ignored.
    auto host = std::dynamic_pointer_cast<KRAPanelHost>(window);
    if (!host)
        return;
    QVariantList items;
    for (const QUrl& url : files)
        items << url;
    host->preConvertFrom(items, returnToPanel);
}

void KREAppDelegate::beginConcatenate(const QList<QUrl>& files, const std::shared_ptr<KRAPanelHostInterface>& window,
                                      const std::shared_ptr<KRAPanel>& returnToPanel)
{
    if (!window)
        return;
    // The dialog becomes the current panel, and returnToPanel is the panel it is told to return
    // to.
    auto dialog = std::make_shared<QKConcatenateOrderDialog>();
    dialog->setSources(files);
    dialog->setPanelReturnTo(returnToPanel);
    window->setCurrentPanel(dialog);
}
