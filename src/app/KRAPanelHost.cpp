/*
 * Implements the converter window host, which takes files from the open dialog, the batch
 * converter or a re-convert through setup, destination check and progress panels in one window.
 * Windows share the batch converter factory and the configuration window opener through
 * function-local statics, each empty until registered. preConvertFrom builds a fresh info cache,
 * config and entry list and shows the setup. preConvertDone builds the destination check;
 * checkFileNamesDone then begins the conversion directly or after the files-already-exist dialog.
 * beginConversion pushes a snapshot of the setup onto m_startedFrom, and conversionAllDone pops it
 * to restore that setup.
 */
#include "app/KRAPanelHost.h"

#include "app/KRAErrorHandler.h"
#include "app/KRELauncher.h"
#include "app/QKProbePermissionsView.h"
#include "batch/QKMediaFormatFilter.h"
#include "engine/batch/KRAMultiEncConfig.h"
#include "job/QKConversionSpec.h"
#include "kit/KitHelp.h"
#include "kit/SheetFallback.h"
#include "naming/ui/KRAFileAlreadyExistsDialog.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "progress/KRAProgressDialog.h"
#include "setup/KRADSPListPane.h"
#include "setup/KRAPreConvertDialog.h"
#include "setup/KRAProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoopLocker>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QTreeView>

namespace {

// A function-local static, so it exists on first use whatever the order of static initialisation.
// It stays empty until setBatchConverterFactory is called, and every window reads the same one.
KRAPanelHost::BatchConverterFactory& BatchConverters()
{
    static KRAPanelHost::BatchConverterFactory factory;
    return factory;
}

// Empty until setConfigWindowOpener runs; while empty, showConfigWindow shows a notice instead of
// a window.
KRAPanelHost::ConfigWindowOpener& ConfigWindows()
{
    static KRAPanelHost::ConfigWindowOpener opener;
    return opener;
}

// Does not block: open() returns at once and the box deletes itself on close. It is window-modal
// over a parent, and application-modal when there is none.
void ShowNotice(QWidget* parent, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromLatin1(KRAPanelHost::kDefaultTitle), text,
                                QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

// The names typed into a file dialog's name field: several in quotes, else the one text.
QStringList TypedNames(const QString& text)
{
    // Without quotes the trimmed text is one name, or no name when it is only whitespace. With
    // quotes only the quoted parts count: `"a.mp4" c` gives just a.mp4.
    if (!text.contains(QLatin1Char('"')))
        return text.trimmed().isEmpty() ? QStringList() : QStringList{text.trimmed()};
    QStringList names;
    // Compiled once. Because of [^"]+, an empty pair of quotes yields no name.
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
    for (QRegularExpressionMatchIterator it = quoted.globalMatch(text); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

// The files chosen in the open dialog, in the order typed. The dialog quietly drops a typed name
// its filter hides when other names are shown: a file the converter takes from the command line
// is taken here too. What is no file that can be read goes to leftOut, by the name given.
QStringList ChosenFiles(const QFileDialog& dialog, QStringList& leftOut)
{
    QStringList files;
    // Names are deduplicated by cleaned absolute path, so a file both typed and selected is taken
    // once. Left-out names are deduplicated by the text the user gave.
    const auto take = [&](const QString& path, const QString& given) {
        if (files.contains(path))
            return;
        const QFileInfo info(path);
        if (info.isFile() && info.isReadable())
            files << path;
        else if (!leftOut.contains(given))
            leftOut << given;
    };
    // Found by object name; when no such child exists, only selectedFiles() counts. Typed names
    // are resolved against the dialog's current folder, and absolute ones stay as typed.
    if (const auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        for (const QString& name : TypedNames(edit->text()))
            take(QDir::cleanPath(dialog.directory().absoluteFilePath(name)), name);
    // Runs after the typed names, so files keep their typed order. A left-out selected file is
    // reported by its file name alone.
    for (const QString& path : dialog.selectedFiles())
        take(QDir::cleanPath(path), QFileInfo(path).fileName());
    return files;
}

QString LeftOutText(const QStringList& names)
{
    // Called only with a non-empty list. For ["a", "b"] the text reads "2 of the files chosen were
    // left out, as they are no files that can be read: a, b."
    if (names.size() == 1)
        return QStringLiteral("%1 was left out: it is no file that can be read.").arg(names.first());
    return QStringLiteral("%1 of the files chosen were left out, as they are no files that can be read: %2.")
        .arg(names.size())
        .arg(names.join(QStringLiteral(", ")));
}

} // namespace

QStringList KRAPanelHost::openDialogNameFilters()
{
    QStringList patterns;
    for (const QString& extension : QKMediaFormatFilter::allExtensions()) {
        // Skips anything that is not a dot followed by at least one character, such as "mp4" or
        // ".".
        if (extension.size() < 2 || !extension.startsWith(QLatin1Char('.')))
            continue;
        patterns << QLatin1Char('*') + extension.toLower() << QLatin1Char('*') + extension.toUpper();
    }
    // Extensions without letters, or ones differing only in case, produce the same pattern twice.
    patterns.removeDuplicates();
    if (patterns.isEmpty())
        return {QStringLiteral("All files (*)")};
    return {QStringLiteral("Media files (%1)").arg(patterns.join(QLatin1Char(' ')))};
}

KRAPanelHost::KRAPanelHost() = default;

KRAPanelHost::~KRAPanelHost()
{
    // Both members may be null here: the cache exists only after a preConvertFrom, and the
    // QPointer clears itself once the dialog is deleted.
    if (m_infoCache)
        m_infoCache->shutdown();
    if (m_alreadyExists)
        m_alreadyExists->deleteLater();
}

std::shared_ptr<KRAPanelHost> KRAPanelHost::newWindow()
{
    auto host = std::make_shared<KRAPanelHost>();
    host->window();
    return host;
}

std::shared_ptr<KRAPanel> KRAPanelHost::newLauncherPanel()
{
    return std::make_shared<KRELauncher>();
}

std::shared_ptr<KRAPanelHost> KRAPanelHost::newLauncher()
{
    auto host = newWindow();
    host->setCurrentPanel(newLauncherPanel());
    return host;
}

void KRAPanelHost::setBatchConverterFactory(BatchConverterFactory factory)
{
    // Replacing the factory affects every window, including ones already open.
    BatchConverters() = std::move(factory);
}

bool KRAPanelHost::hasBatchConverter()
{
    return static_cast<bool>(BatchConverters());
}

// "Install missing effects" in a setup's effect list goes where "Install missing codecs" goes:
// the ffmpeg page, in the window the list is in.
static void InstallMissingEffects(QWidget* parent)
{
    // The host whose window holds the effect list is preferred. When none matches, the opener is
    // called with no host.
    QWidget* top = parent ? parent->window() : nullptr;
    for (const std::shared_ptr<KRAPanelHostBase>& host : KRAPanelHostBase::allInstances()) {
        auto converter = std::dynamic_pointer_cast<KRAPanelHost>(host);
        if (converter && converter->window() == top) {
            converter->showConfigWindow(true);
            return;
        }
    }
    if (const KRAPanelHost::ConfigWindowOpener& open = ConfigWindows())
        open(nullptr, true);
}

void KRAPanelHost::setConfigWindowOpener(ConfigWindowOpener opener)
{
    // The effect list's install handler is set only while an opener exists and is cleared along
    // with it. InstallMissingEffects reads ConfigWindows() when it runs, so the order of these two
    // lines does not matter.
    KRADSPListPane::setInstallFFmpegHandler(opener ? InstallMissingEffects : std::function<void(QWidget*)>());
    ConfigWindows() = std::move(opener);
}

std::shared_ptr<KRAPanelHost> KRAPanelHost::self()
{
    // Requires this object to be owned by a shared_ptr (as newWindow does) and to be a
    // KRAPanelHost, since the cast is not checked.
    return std::static_pointer_cast<KRAPanelHost>(shared_from_this());
}

// ---- Roads into a conversion ----

void KRAPanelHost::startOpenFileDialog()
{
    // One open dialog per window. The QPointer becomes null once the dialog deletes itself on
    // close, so the next call builds a new one.
    if (m_openDialog) {
        m_openDialog->raise();
        return;
    }
    auto* dialog = new QFileDialog(window(), QStringLiteral("Choose Files to Convert"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(openDialogNameFilters());
    // The detail view shows sizes and dates whole: the name takes the room that is left.
    if (auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        details->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        details->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        details->header()->setStretchLastSection(false);
    }
    // A non-string value or a folder that no longer exists falls back to home.
    const QVariant folder = QSettings().value(QString::fromLatin1(kSourceFolderKey));
    // Where files were last opened from, else home: the program's working folder may well be
    // the top of the disk when a desktop menu starts it.
    if (folder.typeId() == QMetaType::QString && QFileInfo(folder.toString()).isDir())
        dialog->setDirectory(folder.toString());
    else
        dialog->setDirectory(QDir::homePath());
    m_openDialog = dialog;
    // The lambda holds only a weak pointer, so a pending dialog does not keep the host alive, and
    // it returns if the host is gone.
    std::weak_ptr<KRAPanelHostBase> weak = weak_from_this();
    connect(dialog, &QFileDialog::accepted, this, [weak, dialog] {
        auto host = std::static_pointer_cast<KRAPanelHost>(weak.lock());
        if (!host)
            return;
        // The folder of the files chosen: a path typed or pasted in may lead elsewhere than the
        // folder the dialog shows.
        QStringList leftOut;
        const QStringList files = ChosenFiles(*dialog, leftOut);
        QSettings settings;
        // Saved even when nothing usable was chosen: for example, typing /x/y.mp4 stores /x, while
        // choosing nothing stores the dialog's folder.
        settings.setValue(QString::fromLatin1(kSourceFolderKey), files.isEmpty()
                                                                     ? dialog->directory().absolutePath()
                                                                     : QFileInfo(files.first()).absolutePath());
        settings.sync();
        QVariantList urls;
        // Each path becomes a file URL, one of the kinds the QVariantList preConvertFrom accepts.
        for (const QString& file : files)
            urls << XFileURL(XResolveDisplayPath(file));
        // The root panel is the invoker, so the setup's Back leads there.
        if (!urls.isEmpty())
            host->preConvertFrom(urls, host->rootPanel());
        // The notice comes after the hand-off, so readable files proceed even when some were left
        // out.
        if (!leftOut.isEmpty())
            ShowNotice(host->window(), LeftOutText(leftOut));
    });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

std::shared_ptr<KRAPanel> KRAPanelHost::makeBatchConverter(const std::optional<QList<QUrl>>& selection)
{
    if (!BatchConverters())
        return nullptr;
    return BatchConverters()(self(), selection);
}

void KRAPanelHost::startBatchConvertDialog()
{
    startBatchConvertDialog(makeBatchConverter(std::nullopt));
}

void KRAPanelHost::startBatchConvertDialogWithSelection(const QList<QUrl>& folders)
{
    startBatchConvertDialog(makeBatchConverter(folders));
}

void KRAPanelHost::startBatchConvertDialog(const std::shared_ptr<KRAPanel>& dialog)
{
    // A null panel means no factory has been registered.
    if (!dialog) {
        ShowNotice(window(), QStringLiteral("The batch converter is not available yet."));
        return;
    }
    // Stored even when the permission probe comes first, so batchConverterProfile and
    // closingConsequence already see it.
    m_batchConverter = dialog;
    if (dialog && probePermissions(dialog))
        setCurrentPanel(dialog);
}

bool KRAPanelHost::probePermissions(const std::shared_ptr<KRAPanel>& panel)
{
    // True is returned when no probe is needed; otherwise the probe is shown and it moves on to
    // the panel itself.
    if (!QKProbePermissionsView::probeIfNeeded())
        return true;
    auto probe = std::make_shared<QKProbePermissionsView>();
    probe->setPanelContinueTo(panel);
    setCurrentPanel(probe);
    return false;
}

void KRAPanelHost::preConvertFrom(const QVariantList& items, const std::shared_ptr<KRAPanel>& invoker)
{
    preConvertFrom(QKConvertSource::transformURLs(items), invoker);
}

void KRAPanelHost::preConvertFrom(const QList<QKConvertSourceRef>& sources, const std::shared_ptr<KRAPanel>& invoker)
{
    QList<QUrl> urls;
    // Null sources are skipped here and again below in the same order, so cache index i matches
    // m_conversionEntries[i]. preConvertDone relies on that pairing.
    for (const QKConvertSourceRef& source : sources)
        if (source)
            urls << source->urlPerceived();
    // The previous batch's cache is shut down before it is replaced.
    if (m_infoCache)
        m_infoCache->shutdown();
    m_infoCache = QKFileInfoCache::create(urls, true);
    // The config starts from the batch converter's current profile when one exists, else from
    // nullopt.
    m_config = std::make_shared<KRAConfig>(batchConverterProfile());
    m_conversionEntries.clear();
    for (const QKConvertSourceRef& source : sources)
        if (source)
            m_conversionEntries << std::make_shared<KRAPreConvertEntry>(source);
    auto setup = std::make_shared<KRAPreConvertDialog>(shared_from_this());
    setup->setInvokerPanel(invoker);
    // Back returns to the invoker as it was (the status log a re-convert came from).
    showSubPanel(setup, invoker);
}

std::optional<QString> KRAPanelHost::batchConverterProfile() const
{
    // Only a batch converter that is also a QKBatchConverterProfileSource names a profile.
    if (auto* source = dynamic_cast<QKBatchConverterProfileSource*>(m_batchConverter.get()))
        return source->currentProfileName();
    return std::nullopt;
}

// ---- The converter setup's side ----

KRAConfigRef KRAPanelHost::config()
{
    // Created lazily with defaults when no preConvertFrom has run.
    if (!m_config)
        m_config = std::make_shared<KRAConfig>();
    return m_config;
}

uint64_t KRAPanelHost::numToConvert()
{
    uint64_t count = 0;
    for (const KRAPreConvertEntryRef& entry : m_conversionEntries)
        count += entry->checked ? 1 : 0;
    return count;
}

void KRAPanelHost::showConfigWindow(bool ffmpegPage)
{
    if (const ConfigWindowOpener& opener = ConfigWindows())
        opener(self(), ffmpegPage);
    else
        ShowNotice(window(), QStringLiteral("The configuration window is not available yet."));
}

void KRAPanelHost::preConvertDone(const KRAPreConvertSetup& setup)
{
    // Read before showSubPanel below switches panels, so it is the setup that called Go.
    const std::shared_ptr<KRAPanel> setupPanel = currentPanel();
    const KRAProfileRef profile = setup.profile;
    const QKEncoderDescRef encoder = setup.encoder;
    // With no profile or encoder nothing happens, and the setup stays shown.
    if (!profile || !encoder)
        return;

    // The encoders that will run: the multi-encoder's set, else the profile's one encoder.
    QList<KRACheckEncoderItem> encoders;
    if (encoder->isMultiEncoder()) {
        // If the profile's arguments do not parse as a multi-encoder set, the list stays empty.
        // Entries without an encoder are skipped.
        if (const KRAMultiEncConfigRef multi = KRAMultiEncConfig::fromArgs(profile->encoderArgsV2))
            for (const KRAMultiEncEntryRef& entry : multi->entries) {
                if (!entry->encoder)
                    continue;
                encoders.append({entry->encoder, entry->encoderArgsV2, entry->fileNaming, entry});
            }
    } else {
        encoders.append({encoder, profile->encoderArgsV2, profile->fileNaming, nullptr});
    }

    // The information read so far saves the check a probe of each file.
    QList<KRACheckSourceItem> sources;
    for (int64_t i = 0; i < m_conversionEntries.size(); ++i) {
        const KRAPreConvertEntryRef& entry = m_conversionEntries[i];
        KRACheckSourceItem item;
        item.checked = entry->checked;
        item.namingURL = entry->namingURL();
        item.destinationUser = entry->destinationUser;
        // Entries without cached information get no info, and the check then has to find it
        // itself.
        if (m_infoCache)
            if (const QKFileInfoCache::Result* result = m_infoCache->infoForIndex(i))
                item.info = result->info;
        item.source = entry->source2();
        sources.append(item);
    }

    // Replaced at every Go. It moves into m_startedFrom only when beginConversion actually runs,
    // so a cancelled check leaves that history untouched.
    m_checkedSetup = SetupAtGo{setupPanel, openerChain(), m_config, m_conversionEntries, m_infoCache};
    m_checkFilenamesState = std::make_shared<KRACheckFilenamesState>();
    m_checkingFilenamesProgress = std::make_shared<KRACheckingFilenamesProgress>(sources, encoders, setupPanel);
    // The setup lives on behind the check: Cancel, and a cancelled files-already-exist
    // dialog, go back to it.
    showSubPanel(m_checkingFilenamesProgress, setupPanel);
}

void KRAPanelHost::checkFileNamesDone(const KRACheckFilenamesStateRef& state, bool needsDialog,
                                      const std::shared_ptr<KRAPanel>& invoker)
{
    m_checkFilenamesState = state;
    // Without clashes the conversion starts at once, with no dialog.
    if (!needsDialog) {
        beginConversion();
        return;
    }
    // Until the user answers, the window shows the panel the check started from.
    if (invoker)
        setCurrentPanel(invoker);
    auto* dialog = new KRAFileAlreadyExistsDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setState(state);
    m_alreadyExists = dialog;
    std::weak_ptr<KRAPanelHostBase> weak = weak_from_this();
    std::weak_ptr<KRAPanel> weakInvoker = invoker;
    // The callback holds weak pointers only. Code 1 begins the conversion; any other code cancels
    // back to the invoker, if it still exists.
    const bool shown = SheetFallback::beginSheet(dialog, window(), [weak, weakInvoker](int64_t code) {
        auto host = std::static_pointer_cast<KRAPanelHost>(weak.lock());
        if (!host)
            return;
        if (code == 1)
            host->beginConversion();
        else
            host->checkFileNamesCancelled(weakInvoker.lock());
    });
    // If the sheet could not be shown, the dialog is deleted at once, and m_alreadyExists becomes
    // null.
    if (!shown)
        delete dialog;
}

void KRAPanelHost::checkFileNamesCancelled(const std::shared_ptr<KRAPanel>& invoker)
{
    // Never left on the finished check with nowhere to go.
    if (invoker)
        setCurrentPanel(invoker);
    else
        returnToRootOrClose();
}

std::shared_ptr<QKConversionSpec> KRAPanelHost::conversionSpec() const
{
    // Without a config a default one is used, which may have no active profile.
    const KRAConfigRef config = m_config ? m_config : std::make_shared<KRAConfig>();
    const KRAProfileRef profile = config->activeProfile();
    // A null spec makes beginConversion do nothing.
    if (!profile)
        return nullptr;
    auto spec = std::make_shared<QKConversionSpec>();
    spec->dspEffects = profile->dspEffects;
    // Only checked entries are taken; with no check state the batch has no entries.
    if (m_checkFilenamesState)
        for (const KRACheckFileNamesEntryRef& entry : m_checkFilenamesState->entries) {
            if (!entry->checked)
                continue;
            auto conversion = std::make_shared<QKConversionEntry>();
            conversion->convertFrom = std::static_pointer_cast<QKConvertSource>(entry->source2);
            conversion->urlTo = entry->destination;
            conversion->justCopy = entry->justCopy;
            conversion->sourceSizeBytes = entry->sourceSizeBytes;
            conversion->multiEncData = std::static_pointer_cast<KRAMultiEncEntry>(entry->multiEncData);
            spec->entries.append(conversion);
        }
    spec->Encoder = config->encoderForProfile(profile);
    spec->EncoderArgsV2 = profile->encoderArgsV2;
    return spec;
}

void KRAPanelHost::beginConversion()
{
    const std::shared_ptr<QKConversionSpec> spec = conversionSpec();
    if (!spec)
        return;
    // A re-convert from a status log pushes its setup on top, so each batch finds its own setup
    // when it ends.
    if (m_checkedSetup) {
        m_startedFrom.push_back(std::move(*m_checkedSetup));
        m_checkedSetup.reset();
    }
    // The progress panel replaces the current panel, with no way back by Back; conversionAllDone
    // decides where to go.
    setCurrentPanel(KRAProgressDialog::createWithSpec(spec, shared_from_this()));
}

std::shared_ptr<KRAPanel> KRAPanelHost::conversionReturnPanel() const
{
    const std::shared_ptr<KRAPanel> root = rootPanel();
    // A batch converter is the root of its window, and holds what the user set up there.
    if (root && !root->panelIsLauncher())
        return root;
    if (!m_startedFrom.empty() && m_startedFrom.back().setup)
        return m_startedFrom.back().setup;
    return root;
}

void KRAPanelHost::conversionAllDone()
{
    const std::shared_ptr<KRAPanel> to = conversionReturnPanel();
    // When the return panel is not the latest setup, that setup's record is dropped and the window
    // goes to its root or closes.
    if (m_startedFrom.empty() || to != m_startedFrom.back().setup) {
        if (!m_startedFrom.empty())
            m_startedFrom.pop_back();
        returnToRootOrClose();
        return;
    }
    SetupAtGo from = std::move(m_startedFrom.back());
    m_startedFrom.pop_back();
    // The current cache is kept alive when it is the one being restored, since the restored setup
    // still reads from it.
    if (m_infoCache && m_infoCache != from.infoCache)
        m_infoCache->shutdown();
    m_config = from.config;
    m_conversionEntries = from.entries;
    m_infoCache = from.infoCache;
    // The restored setup comes back with the openers saved at Go, so its Back still leads where it
    // did.
    showWithOpeners(from.setup, std::move(from.openers));
}

// ---- The window ----

QUrl KRAPanelHost::defaultHelpURL()
{
    return KitHelpURL(QString::fromLatin1(kHelpPath));
}

QString KRAPanelHost::windowTitleFromPanel(KRAPanel* panel)
{
    const QString title = panel ? panel->panelName() : QString();
    const QString defaultTitle = QString::fromLatin1(kDefaultTitle);
    // A panel name that already contains this word is used alone, so the name is not repeated.
    if (title.contains(QLatin1String("Marvoni")))
        return title;
    // A panel named "Log" gives "<default title> - Log"; an empty name gives the default title.
    if (!title.isEmpty())
        return QStringLiteral("%1 - %2").arg(defaultTitle, title);
    return defaultTitle;
}

void KRAPanelHost::panelSwitchError(std::exception_ptr error)
{
    KRAErrorHandler::handleException(error);
}

KitClosing KRAPanelHost::closingConsequence()
{
    KitClosing closing;
    QStringList notes;
    // Only when the batch converter is the root, since that is when it closes along with the
    // window.
    if (m_batchConverter && rootPanel() == m_batchConverter) {
        closing.what = QStringLiteral("the batch converter");
        if (auto* source = dynamic_cast<QKBatchConverterProfileSource*>(m_batchConverter.get()))
            notes << source->closingNote();
    }
    // Without suppression a launcher replaces the window; with it, the base class's note is used
    // instead.
    if (!m_suppressReturnToLauncher)
        notes << QStringLiteral("The launcher opens in its place.");
    else if (const QString last = KRAPanelHostBase::closingConsequence().note; !last.isEmpty())
        notes << last;
    // Empty notes are dropped so the join leaves no double spaces.
    notes.removeAll(QString());
    closing.note = notes.join(QLatin1Char(' '));
    return closing;
}

bool KRAPanelHost::closeEndsProgramWithSetup()
{
    // All four must hold: the command-line window, showing its batch converter, as the last
    // window.
    return m_suppressReturnToLauncher && m_batchConverter && currentPanel() == m_batchConverter &&
           KitIsLastWindow(window());
}

void KRAPanelHost::setCurrentPanel(const std::shared_ptr<KRAPanel>& panel)
{
    KRAPanelHostBase::setCurrentPanel(panel);
    // Suppression is cleared for good once a launcher is shown; nothing here sets it back.
    if (isCurrentPanelLauncher())
        m_suppressReturnToLauncher = false;
}

void KRAPanelHost::windowWillClose()
{
    KRAPanelHostBase::windowWillClose();
    // A suppressed window, or one showing the launcher, closes with no replacement.
    if (m_suppressReturnToLauncher || isCurrentPanelLauncher())
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Holding the event loop keeps the program from quitting in the moment between this
    // window closing and the launcher showing.
    auto keepRunning = std::make_shared<QEventLoopLocker>();
    // Queued, so the launcher is built after this window has finished closing.
    QMetaObject::invokeMethod(
        app,
        [keepRunning]() mutable {
            KRAPanelHost::newLauncher();
            keepRunning.reset();
        },
        Qt::QueuedConnection);
}
