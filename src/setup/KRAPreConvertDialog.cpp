/*
 * Runs the setup step before a conversion: the user picks an encoder or stored profile, edits its
 * page, effect chain and output location, then presses Convert or Back. Every setting lives in the
 * active profile of the host's configuration, and the dialog is the encoder page's host, so the
 * page reads and writes that profile's arguments through encoderArgsV2. The source entries also
 * come from the host; each one remembers the file it was chosen as, so that a source gone since
 * then can be named and left out. Convert validates the page, notes gone sources, saves, checks
 * effects, settings and destination, and only then hands the ticked entries to preConvertDone.
 * While the picker's items are rebuilt, m_selecting keeps encoderSelected from acting on them.
 */
#include "setup/KRAPreConvertDialog.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "engine/batch/KRABatch.h"
#include "engine/batch/KRAMultiEncConfig.h"
#include "engine/words/KRASettingsFit.h"
#include "kit/KitHelp.h"
#include "kit/KitKeyClaims.h"
#include "kit/KitKeyEvents.h"
#include "kit/SheetFallback.h"
#include "media/QKExternalFFmpeg.h"
#include "media/QKMediaFileInfo.h"
#include "media/QKMediaInfoStore.h"
#include "naming/KRAFileNaming.h"
#include "naming/ui/KRAOutputLocationPickerV2.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "setup/KRACodecLogos.h"
#include "setup/KRADSPListPane.h"
#include "setup/KRADSPPage.h"
#include "setup/KRADSPPageIndex.h"
#include "setup/KRAEncoderPageIndex.h"
#include "setup/KRAProfileDialogs.h"
#include "setup/KREEncoderPage.h"
#include "setup/QKEncoderMenus.h"

KRAPreConvertHost::~KRAPreConvertHost() = default;

// ---- The live naming context -------------------------------------------------------------------

QString KRADynamicNamingDialogV2_Context_KRAPreConvertDialog::encoder() const
{
    // With no dialog attached, the base context's answer is used.
    if (!owner)
        return KRADynamicNamingDialogV2_Context::encoder();
    // Gives the active encoder's name, or an empty string when there is no configuration or no
    // active encoder.
    const KRAConfigRef config = owner->config();
    const QKEncoderDescRef encoder = config ? config->activeEncoder() : nullptr;
    return encoder ? encoder->name() : QString();
}

QString KRADynamicNamingDialogV2_Context_KRAPreConvertDialog::encoderSettings() const
{
    return owner ? owner->encoderArgs() : KRADynamicNamingDialogV2_Context::encoderSettings();
}

QString KRADynamicNamingDialogV2_Context_KRAPreConvertDialog::dspEffectsString() const
{
    if (!owner)
        return KRADynamicNamingDialogV2_Context::dspEffectsString();
    // The active profile's effects as one string, which naming previews can use.
    const KRAProfileRef profile = owner->activeProfile();
    return profile ? profile->dspString() : QString();
}

// ---- The dialog --------------------------------------------------------------------------------

KRAPreConvertDialog::KRAPreConvertDialog(const std::shared_ptr<KRAPanelHostInterface>& host) : m_host(host)
{
    setTitle(QStringLiteral("Converter Setup"));
}

KRAPreConvertDialog::~KRAPreConvertDialog()
{
    // The page is a view controller with a view inside ours: it goes first, without calling
    // back into a dialog that is going.
    if (m_encoderPage)
        m_encoderPage->detachHost();
    m_encoderPage.reset();
    // The file list is shared with the host, which shows it as a sub-panel, so it may outlive this
    // dialog; it is cut loose rather than left pointing back here.
    if (m_fileList)
        m_fileList->detachOwner();
}

KRAPreConvertHost* KRAPreConvertDialog::preConvertHost() const
{
    // m_host is weak: once the host is gone, or when it is not a KRAPreConvertHost, the answer is
    // null and every caller treats that as nothing to do.
    const std::shared_ptr<KRAPanelHostInterface> host = m_host.lock();
    return dynamic_cast<KRAPreConvertHost*>(host.get());
}

KRAConfigRef KRAPreConvertDialog::config() const
{
    // Without a host there is no configuration, and activeProfile, encoderArgs and the rest fall
    // back to their empty answers.
    KRAPreConvertHost* host = preConvertHost();
    return host ? host->config() : nullptr;
}

KRAProfileRef KRAPreConvertDialog::activeProfile() const
{
    const KRAConfigRef config = this->config();
    return config ? config->activeProfile() : nullptr;
}

QUrl KRAPreConvertDialog::panelHelpURL()
{
    // The maker's page when its server is configured; else the window's own help.
    return KitMakerHelpURL(QStringLiteral("/Help/qKVOSX/qKV.htm"));
}

// Builds the containers first and fills them afterwards: oneTimeInit puts the encoder page, the
// effect pane and the location picker into widgets that must already exist, and the tab order is
// set only once they are all in place.
void KRAPreConvertDialog::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);

    auto* top = new QHBoxLayout;
    auto* encoderLabel = new QLabel(QStringLiteral("&Encoder:"), view);
    m_picker = new QComboBox(view);
    m_picker->setObjectName(QStringLiteral("encoderPicker"));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_picker->setMaxVisibleItems(30);
    // Alt+E moves the focus to the picker.
    encoderLabel->setBuddy(m_picker);
    // Arrowing through the encoders must not land in the profile commands after them.
    QComboBox* picker = m_picker;
    KitKeepCommandsOffKeys(picker, [picker](int index) {
        const QString title = picker->itemText(index);
        return title == installCodecsTitle() || title == createProfileTitle() || title == deleteProfileTitle();
    });
    m_listFiles = new QPushButton(view);
    m_listFiles->setObjectName(QStringLiteral("listFiles"));
    m_listFiles->setToolTip(QStringLiteral("List and rename the files to convert"));
    top->addWidget(encoderLabel);
    top->addWidget(m_picker, 1);
    top->addSpacing(12);
    top->addWidget(m_listFiles);
    layout->addLayout(top);
    // Plain text, because it shows file names; it stays hidden until refreshConvertingNFiles finds
    // a gone source.
    m_goneLabel = new QLabel(view);
    m_goneLabel->setObjectName(QStringLiteral("goneSources"));
    m_goneLabel->setWordWrap(true);
    m_goneLabel->setTextFormat(Qt::PlainText);
    m_goneLabel->hide();
    layout->addWidget(m_goneLabel);

    auto* settingsBox = new QGroupBox(QStringLiteral("Encoder Settings"), view);
    auto* settingsLayout = new QVBoxLayout(settingsBox);
    auto* scroll = new QScrollArea(settingsBox);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The controls inside take the keyboard, not the area around them.
    scroll->setFocusPolicy(Qt::NoFocus);
    // createEncoderPage puts each profile's page in here, replacing the one before it.
    m_codecPageHost = new QWidget;
    m_codecPageHost->setObjectName(QStringLiteral("codecPageHost"));
    auto* pageLayout = new QVBoxLayout(m_codecPageHost);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(m_codecPageHost);
    settingsLayout->addWidget(scroll);
    // Spare height is split 3 to 2 between the settings and the effects.
    layout->addWidget(settingsBox, 3);

    auto* effectsBox = new QGroupBox(QStringLiteral("Effects"), view);
    auto* effectsLayout = new QVBoxLayout(effectsBox);
    // Both areas scroll, so that the window fits a short screen with Convert on it.
    auto* effectsScroll = new QScrollArea(effectsBox);
    effectsScroll->setWidgetResizable(true);
    effectsScroll->setFrameShape(QFrame::NoFrame);
    effectsScroll->setFocusPolicy(Qt::NoFocus);
    // createDSPPane puts the effect list in here; its size hint later sets the effects area's
    // minimum height.
    m_dspListContainer = new QWidget;
    auto* dspLayout = new QVBoxLayout(m_dspListContainer);
    dspLayout->setContentsMargins(0, 0, 0, 0);
    effectsScroll->setWidget(m_dspListContainer);
    effectsLayout->addWidget(effectsScroll);
    m_effectsScroll = effectsScroll;
    layout->addWidget(effectsBox, 2);

    auto* outputRow = new QHBoxLayout;
    auto* outputLabel = new QLabel(QStringLiteral("&Output:"), view);
    // createLocationPicker puts its view in here.
    m_outputPickerContainer = new QWidget(view);
    auto* outputLayout = new QHBoxLayout(m_outputPickerContainer);
    outputLayout->setContentsMargins(0, 0, 0, 0);
    outputRow->addWidget(outputLabel);
    outputRow->addWidget(m_outputPickerContainer, 1);
    layout->addLayout(outputRow);

    auto* buttons = new QHBoxLayout;
    m_back = new QPushButton(QStringLiteral("&Back"), view);
    m_convert = new QPushButton(QStringLiteral("&Convert"), view);
    // Return presses Convert wherever the focus is, unless another button takes it.
    m_convert->setDefault(true);
    m_convert->setAutoDefault(true);
    buttons->addWidget(m_back);
    buttons->addStretch(1);
    buttons->addWidget(m_convert);
    layout->addLayout(buttons);

    // activated fires only on a user's choice, not on setCurrentIndex, so programmatic selections
    // in this file call encoderSelected themselves when they mean it to act.
    connect(m_picker, &QComboBox::activated, this, [this] { encoderSelected(); });
    connect(m_listFiles, &QPushButton::clicked, this, &KRAPreConvertDialog::onListRenameFiles);
    connect(m_back, &QPushButton::clicked, this, &KRAPreConvertDialog::onButtonCancel);
    connect(m_convert, &QPushButton::clicked, this, &KRAPreConvertDialog::onButtonGo);
    setView(view);

    // Must run after setView, which the containers and buttons above are part of.
    oneTimeInit();
    // The effect list and its buttons stay whole; the encoder's page, which has room to spare
    // on most pages, scrolls first when the screen is short.
    if (m_effectsScroll && m_dspListContainer)
        m_effectsScroll->setMinimumHeight(m_dspListContainer->minimumSizeHint().height());
    // The location picker only exists after oneTimeInit, so the Output label gets its buddy here.
    if (m_locationPicker)
        outputLabel->setBuddy(m_locationPicker->comboBox());
    orderTabs();
}

void KRAPreConvertDialog::orderTabs()
{
    // Called again by createEncoderPage on each profile switch; before the view exists there is
    // nothing to chain.
    if (!isViewLoaded())
        return;
    // Reading order: the encoder row, its page, the effects, the output, the buttons. The
    // page and the panes are made after the buttons, and a new page goes to the chain's end.
    KitChainTabs(
        {m_picker, m_listFiles, m_codecPageHost, m_dspListContainer, m_outputPickerContainer, m_back, m_convert});
    // The page's Alt+letters are its own business: Convert, Back and the effects' keep theirs.
    KitYieldMnemonics(m_codecPageHost, view());
}

// The naming context is made first because createDSPPane and createLocationPicker hand it on;
// refreshConvertingNFiles needs the Convert button and the label already built.
void KRAPreConvertDialog::oneTimeInit()
{
    // The context asks this dialog through owner for the live encoder, settings and effects, so
    // naming previews follow every change without being told.
    m_namingContext = std::make_shared<KRADynamicNamingDialogV2_Context_KRAPreConvertDialog>();
    m_namingContext->owner = this;
    if (KRAPreConvertHost* host = preConvertHost()) {
        const QList<KRAPreConvertEntryRef> entries = host->conversionEntries();
        // The first entry's file serves as the example in naming previews.
        if (!entries.isEmpty() && entries.first()->source2())
            m_namingContext->setExampleURL(entries.first()->source2()->urlPerceived());
    }
    m_namingContext->setAllowSameFolder(encoderAllowSameFolder());
    refreshConvertingNFiles();
    prepareEncoderPicker();
    createEncoderPage();
    createDSPPane();
    createLocationPicker();
}

namespace {

// Names a regular file by its device and inode, which survive a rename. lstat does not follow
// links, so a symbolic link, a folder, an empty path or a failed call all give no identity.
std::optional<std::pair<uint64_t, uint64_t>> FileOf(const std::string& path)
{
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return std::pair<uint64_t, uint64_t>(st.st_dev, st.st_ino);
}

std::string PathOfSource(const QKConvertSourceRef& source)
{
    // A null source gives an empty path, which FileOf turns into no identity.
    return source ? XPathFromFileURL(source->urlPerceived()).ToUTF8String() : std::string();
}

} // namespace

// The file's identity is taken once, when the entry is made, so whereGone can later find it under
// another name.
KRAPreConvertEntry::KRAPreConvertEntry(const QKConvertSourceRef& source)
    : m_namingURL(source ? source->urlPerceived() : QUrl()), m_source(source),
      m_chosenFile(FileOf(PathOfSource(source)))
{
}

// The source's own account of where it went comes first. Otherwise the source's folder is searched
// for a file with the recorded identity: if a.mov was chosen and is now b.mov in the same folder,
// the answer is "renamed to 'b.mov'". A move to another folder is not found and gives an empty
// answer.
QString KRAPreConvertEntry::whereGone() const
{
    if (m_source && !m_source->wentHow().isEmpty())
        return m_source->wentHow();
    const std::string path = PathOfSource(m_source);
    if (!m_chosenFile || path.empty())
        return QString();
    const QDir folder = QFileInfo(QFile::decodeName(path.c_str())).absoluteDir();
    // Hidden and system files are searched too; folders are not, since QDir::Files leaves them
    // out.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (FileOf(QFile::encodeName(folder.filePath(name)).toStdString()) == m_chosenFile)
            return QStringLiteral("renamed to '%1'").arg(name);
    return QString();
}

// Counts a source as missing only when lstat fails with ENOENT or ENOTDIR; any other failure, such
// as a refused permission, leaves it counted as present. A null source or an empty path is never
// missing.
bool KRAPreConvertEntry::sourceMissing(const QKConvertSourceRef& source)
{
    if (!source)
        return false;
    QList<QUrl> urls{source->urlPerceived()};
    // A joined source is checked part by part, so one missing part makes the whole join missing.
    if (const auto join = std::dynamic_pointer_cast<QKConvertSourceConcat>(source))
        urls = join->concatURLs();
    for (const QUrl& url : urls) {
        const std::string path = XPathFromFileURL(url).ToUTF8String();
        struct stat st {};
        if (!path.empty() && lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
            return true;
    }
    return false;
}

// Returns true only when some entry has newly gone missing. Gone is sticky, and every gone entry
// is unticked on every call, so onButtonGo stops once to show a new loss and goes ahead at the
// next press.
bool KRAPreConvertDialog::noteGoneSources()
{
    KRAPreConvertHost* host = preConvertHost();
    if (!host)
        return false;
    bool newly = false;
    for (const KRAPreConvertEntryRef& entry : host->conversionEntries()) {
        if (!entry->gone && KRAPreConvertEntry::sourceMissing(entry->source2())) {
            entry->gone = true;
            newly = true;
        }
        // Ticked again in the list, it is still gone.
        if (entry->gone)
            entry->checked = false;
    }
    refreshConvertingNFiles();
    return newly;
}

// Each source with a known whereabouts gets a line of its own; the rest share one sentence. For
// two unknown losses the text reads "Gone from the disk since they were chosen, and left out:
// 'a.mov', 'b.mov'". The lines are joined with newlines.
QString KRAPreConvertDialog::goneSourcesText() const
{
    KRAPreConvertHost* host = preConvertHost();
    QStringList names, known;
    if (host)
        for (const KRAPreConvertEntryRef& entry : host->conversionEntries()) {
            if (!entry->gone || !entry->source2())
                continue;
            const QString name = QStringLiteral("'%1'").arg(entry->source2()->strPerceivedFilename());
            // Where the program knows where it went, it says so: a file it moved to the trash
            // is no mystery to the user who asked for that.
            if (const QString where = entry->whereGone(); !where.isEmpty())
                known << QStringLiteral("%1 was %2 since it was chosen, and is left out.").arg(name, where);
            else
                names << name;
        }
    // Singular or plural follows the number of names left over.
    if (!names.isEmpty())
        known << (names.size() == 1 ? QStringLiteral("Gone from the disk since it was chosen, and left out: %1")
                                    : QStringLiteral("Gone from the disk since they were chosen, and left out: %1"))
                     .arg(names.join(QStringLiteral(", ")));
    return known.join(QLatin1Char('\n'));
}

void KRAPreConvertDialog::panelWillBecomeVisible()
{
    // Checked every time the panel is shown, since files can go while another panel is up.
    noteGoneSources();
}

void KRAPreConvertDialog::refreshConvertingNFiles()
{
    KRAPreConvertHost* host = preConvertHost();
    // Without a host the count is zero, so Convert is disabled and the button reads "No files".
    const uint64_t count = host ? host->numToConvert() : 0;
    if (m_convert)
        m_convert->setEnabled(count != 0);
    if (m_goneLabel) {
        const QString gone = goneSourcesText();
        m_goneLabel->setText(gone);
        m_goneLabel->setVisible(!gone.isEmpty());
    }
    if (!m_listFiles)
        return;
    const QList<KRAPreConvertEntryRef> entries = host ? host->conversionEntries() : QList<KRAPreConvertEntryRef>();
    const QKConvertSourceRef sample = entries.isEmpty() ? nullptr : entries.first()->source2();
    QString title;
    // Only the first entry's action is used, title-cased word by word: "extract audio" gives
    // "Extract Audio". Splitting on single spaces keeps empty words, so double spaces survive.
    if (sample && !sample->specialActionDesc().isEmpty()) {
        const QStringList words = sample->specialActionDesc().split(QLatin1Char(' '));
        QStringList capitalised;
        for (const QString& word : words)
            capitalised.append(word.isEmpty() ? word : word.left(1).toUpper() + word.mid(1).toLower());
        title = capitalised.join(QLatin1Char(' '));
    } else if (count == 0) {
        title = QStringLiteral("No files");
    } else if (count == 1) {
        title = QStringLiteral("1 file");
    } else {
        title = QStringLiteral("%1 files").arg(count);
    }
    m_listFiles->setText(title);
}

// ---- The encoder and profile pop-up ------------------------------------------------------------

void KRAPreConvertDialog::addMenuSeparator()
{
    // QComboBox marks the items that insertSeparator adds with "separator" in their accessible
    // description, which is how a trailing separator is recognised and not doubled.
    const int last = m_picker->count() - 1;
    if (last >= 0 && m_picker->itemData(last, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator"))
        return;
    m_picker->insertSeparator(m_picker->count());
}

void KRAPreConvertDialog::removeMenuSeparator()
{
    // Strips every separator at the end of the list, however many there are.
    while (m_picker->count() > 0 &&
           m_picker->itemData(m_picker->count() - 1, Qt::AccessibleDescriptionRole).toString() ==
               QLatin1String("separator"))
        m_picker->removeItem(m_picker->count() - 1);
}

void KRAPreConvertDialog::prepareEncoderPicker()
{
    // Raised while the items are rebuilt so that nothing in the rebuild can switch profiles.
    m_selecting = true;
    QKEncoderMenus::setupEncoderPicker(m_picker, {});
    // The install command only appears while no external FFmpeg is found, after a separator of its
    // own.
    if (!QKExternalFFmpeg::haveExternalFFmpeg()) {
        addMenuSeparator();
        m_picker->addItem(installCodecsTitle());
    }
    const KRAConfigRef config = this->config();
    if (config && config->allowUserProfiles()) {
        addMenuSeparator();
        m_picker->addItem(createProfileTitle());
        m_picker->addItem(deleteProfileTitle());
        const QList<KRAProfileRef> users = config->userProfiles();
        // The separator before the user profiles is added only when there is at least one;
        // createProfileEnded adds it when the first one is made.
        if (!users.isEmpty()) {
            addMenuSeparator();
            for (const KRAProfileRef& profile : users)
                m_picker->addItem(profile->profileName);
        }
    }
    fixProfileIcons();
    selectActiveInPicker();
    m_selecting = false;
}

// Items that already have an icon, such as encoders, are left alone; an item whose text names a
// profile gets the logo of that profile's encoder, when one exists.
void KRAPreConvertDialog::fixProfileIcons()
{
    const KRAConfigRef config = this->config();
    if (!config)
        return;
    for (int i = 0; i < m_picker->count(); ++i) {
        if (!m_picker->itemIcon(i).isNull())
            continue;
        if (const KRAProfileRef profile = config->profileNamed(m_picker->itemText(i))) {
            const QImage logo = KRACodecLogos::comboBoxLogoOfCodec(profile->encoderName);
            if (!logo.isNull())
                m_picker->setItemIcon(i, QIcon(QPixmap::fromImage(logo)));
        }
    }
}

void KRAPreConvertDialog::selectActiveInPicker()
{
    const KRAConfigRef config = this->config();
    if (!config || !m_picker)
        return;
    // When the active profile's name is not in the list, the picker keeps whatever it shows.
    const int index = m_picker->findText(config->activeProfileName(), Qt::MatchExactly);
    if (index >= 0)
        m_picker->setCurrentIndex(index);
}

// Acts like a user's choice of the item with exactly this title; returns false when there is none.
bool KRAPreConvertDialog::chooseItem(const QString& title)
{
    if (!m_picker)
        return false;
    const int index = m_picker->findText(title, Qt::MatchExactly);
    if (index < 0)
        return false;
    m_picker->setCurrentIndex(index);
    // Called directly, because setCurrentIndex does not emit activated.
    encoderSelected();
    return true;
}

void KRAPreConvertDialog::encoderSelected()
{
    if (m_selecting || !m_picker)
        return;
    const QString title = m_picker->currentText();
    const KRAConfigRef config = this->config();
    if (!config)
        return;
    // The install command is not a profile: the picker goes back to the active profile and the
    // host's configuration panel is opened instead.
    if (title == installCodecsTitle() && !QKExternalFFmpeg::haveExternalFFmpeg()) {
        selectActiveInPicker();
        if (KRAPreConvertHost* host = preConvertHost())
            host->showConfigPanel();
        return;
    }
    if (config->allowUserProfiles()) {
        if (title == createProfileTitle()) {
            handleCreateProfile();
            return;
        }
        if (title == deleteProfileTitle()) {
            handleDeleteProfile();
            return;
        }
    }
    // Anything else, encoders included, is taken as a profile name; switchToProfile puts the
    // picker back when no profile has that name.
    switchToProfile(title);
}

// The old page is told first so that its last edits land in the previous profile, which is then
// saved. Only then does the active profile change. The carry-over comes before the new page,
// effects and output are built, so that they show what was carried.
void KRAPreConvertDialog::switchToProfile(const QString& name)
{
    const KRAConfigRef config = this->config();
    if (!config || !config->profileNamed(name)) {
        selectActiveInPicker();
        return;
    }
    encoderPageWillClose();
    const KRAProfileRef previous = activeProfile();
    if (previous)
        previous->saveProfile();
    if (m_locationPicker)
        m_locationPicker->saveToRecentList();
    config->setActiveProfileName(name);
    carrySetupOver(previous, activeProfile());
    createEncoderPage();
    if (m_locationPicker) {
        m_locationPicker->setFileNaming(activeProfile()->fileNaming);
        m_locationPicker->setEncoder(config->activeEncoder());
    }
    updateDSP();
    reloadPreview();
}

// Another encoder changes how the files are encoded, not what is done to them or where they go:
// the effect chain and the output location on screen go with the user to the new encoder. What
// the new encoder cannot carry out of the chain is named at Go, as for any chain. A user profile
// is a stored set of all three and comes as it was stored; so does the multi-encoder set, whose
// encoders hold effects and locations of their own.
void KRAPreConvertDialog::carrySetupOver(const KRAProfileRef& from, const KRAProfileRef& to)
{
    // A set is a user profile or the multi-encoder profile, whose settings are only taken whole.
    const auto isSet = [](const KRAProfileRef& profile) {
        return profile->isUserProfile() || profile->encoderName == QKEncoderDesc::strMultiEncoder();
    };
    // Nothing is carried into a set, out of the multi-encoder, or onto the same profile. Going
    // from one plain encoder to another copies the effect chain and the naming.
    if (!from || !to || from == to || isSet(to) || from->encoderName == QKEncoderDesc::strMultiEncoder())
        return;
    to->dspEffects = from->dspEffects;
    // The naming is copied into the target's existing object only when both profiles have one.
    if (from->fileNaming && to->fileNaming)
        to->fileNaming->copyFrom(*from->fileNaming);
    to->onEncoderChanged();
    to->onDSPChanged();
}

void KRAPreConvertDialog::handleCreateProfile()
{
    const KRAConfigRef config = this->config();
    const KRAProfileRef active = activeProfile();
    if (!config || !active)
        return;
    auto* sheet = new KRACreateProfile(view()->window());
    // The sheet opens with placeholder text in the name field and the encoder's name shown in
    // quotes.
    sheet->setStrProfile(QStringLiteral("<type profile name>"));
    sheet->setStrEncoderName(QStringLiteral("'%1'").arg(active->encoderName));
    // The configuration says which names it can keep; the sheet shows its answer where the
    // user can still change the text.
    const QString encoderName = active->encoderName;
    sheet->setValidator(
        [config, encoderName](const QString& text) { return config->userProfileProblem(text, encoderName); });
    // Kept so createProfileEnded can read the typed name once the sheet ends.
    m_createSheet = sheet;
    QPointer<KRAPreConvertDialog> self(this);
    QPointer<KRACreateProfile> guard(sheet);
    // The callback may come after this dialog or the sheet is gone; the guards skip whatever has
    // been destroyed, and the sheet deletes itself later.
    const bool shown = SheetFallback::beginSheet(sheet, view()->window(), [self, guard](int64_t code) {
        if (self)
            self->createProfileEnded(code);
        if (guard)
            guard->deleteLater();
    });
    // When no sheet could be shown, nothing will call back: the sheet is deleted here and the
    // picker, still showing the command, goes back to the active profile.
    if (!shown) {
        delete sheet;
        selectActiveInPicker();
    }
}

// Code 1 is OK; any other code, or no configuration, only puts the picker back on the active
// profile.
void KRAPreConvertDialog::createProfileEnded(int64_t code)
{
    const KRAConfigRef config = this->config();
    const QString text = m_createSheet ? m_createSheet->strProfile() : QString();
    if (code != 1 || !config) {
        selectActiveInPicker();
        return;
    }
    const KRAProfileRef active = activeProfile();
    // The active profile is saved before the new one is made from its encoder name.
    if (active)
        active->saveProfile();
    QString problem;
    const KRAProfileRef created =
        active ? config->newUserProfile(text, active->encoderName, &problem) : KRAProfileRef();
    // On failure encoderSelected runs again for the active profile, which rebuilds its page, and
    // the configuration's reason is shown when it gave one.
    if (!created) {
        selectActiveInPicker();
        encoderSelected();
        if (!problem.isEmpty())
            showAlert(problem);
        return;
    }
    // The first user profile needs the separator that prepareEncoderPicker left out.
    if (config->userProfiles().size() == 1)
        addMenuSeparator();
    // Made active before the picker is touched, so the encoderSelected below finds it already
    // active and rebuilds the page, effects and output for it without carrying anything over.
    config->setActiveProfile(created);
    m_selecting = true;
    m_picker->addItem(created->profileName);
    fixProfileIcons();
    m_picker->setCurrentIndex(m_picker->count() - 1);
    m_selecting = false;
    encoderSelected();
}

void KRAPreConvertDialog::handleDeleteProfile()
{
    const KRAProfileRef active = activeProfile();
    // Only user profiles can be deleted; for any other the command is undone in the picker.
    if (!active || !active->isUserProfile()) {
        selectActiveInPicker();
        return;
    }
    // While the question is up, the field names the profile it asks about, not the menu's item.
    selectActiveInPicker();
    // The box asks without blocking: it is window-modal, No is both default and escape, and it
    // deletes itself when closed.
    auto* ask = new QMessageBox(QMessageBox::Question, QStringLiteral("Delete Profile"),
                                QStringLiteral("Delete profile '%1' ?").arg(active->profileName), QMessageBox::NoButton,
                                view()->window());
    ask->addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = ask->addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    ask->setDefaultButton(no);
    ask->setEscapeButton(no);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowModality(Qt::WindowModal);
    // Kept for openAlert, so the open box can be reached.
    m_alert = ask;
    QPointer<KRAPreConvertDialog> self(this);
    // The dialog may be gone by the time a button is pressed; self guards that.
    connect(ask, &QMessageBox::buttonClicked, this, [self, ask, no, active](QAbstractButton* button) {
        if (!self)
            return;
        const KRAConfigRef config = self->config();
        if (button == no || !config) {
            self->selectActiveInPicker();
            return;
        }
        // After the store deletes it, the profile's item goes from the picker, and the trailing
        // separator with it once no user profiles are left.
        config->deleteProfile(active);
        self->m_selecting = true;
        const int index = self->m_picker->findText(active->profileName, Qt::MatchExactly);
        if (index >= 0)
            self->m_picker->removeItem(index);
        if (config->userProfiles().isEmpty())
            self->removeMenuSeparator();
        self->m_selecting = false;
        // The deleted profile is gone from the store: nothing of it may be saved again.
        self->m_encoderPage.reset();
        // The default profile takes over, and page, location picker, effects and preview are
        // rebuilt for it.
        config->setActiveProfileName(KRAProfile::defaultProfileName());
        self->selectActiveInPicker();
        self->createEncoderPage();
        if (self->m_locationPicker) {
            self->m_locationPicker->setFileNaming(self->activeProfile()->fileNaming);
            self->m_locationPicker->setEncoder(config->activeEncoder());
        }
        self->updateDSP();
        self->reloadPreview();
    });
    ask->open();
}

// ---- The parts ---------------------------------------------------------------------------------

void KRAPreConvertDialog::createEncoderPage()
{
    // The old page is detached and destroyed before a new one is made; callers that keep its edits
    // call encoderPageWillClose first. An encoder without a page leaves the area empty.
    if (m_encoderPage)
        m_encoderPage->detachHost();
    m_encoderPage.reset();
    const KRAProfileRef profile = activeProfile();
    if (!profile || !m_codecPageHost)
        return;
    m_encoderPage = KRAEncoderPageIndex::createFor(profile->encoderName, this);
    if (m_encoderPage)
        m_codecPageHost->layout()->addWidget(m_encoderPage->view());
    if (m_back)
        orderTabs();
}

void KRAPreConvertDialog::createDSPPane()
{
    // The pane's chainChanged leads to onDSPChanged, which copies the edited chain back into the
    // profile.
    m_dspList = new KRADSPListPane(this);
    m_dspList->setNamingDialogContext(m_namingContext);
    connect(m_dspList, &KRADSPListPane::chainChanged, this, &KRAPreConvertDialog::onDSPChanged);
    m_dspListContainer->layout()->addWidget(m_dspList->view());
    updateDSP();
}

void KRAPreConvertDialog::updateDSP()
{
    const KRAProfileRef profile = activeProfile();
    if (!m_dspList || !profile)
        return;
    // The pane gets its own copy of the profile's chain; the profile only changes through
    // onDSPChanged.
    m_dspList->setDspEffects(std::make_shared<QKDSPChain>(profile->dspEffects));
    // The pane is told which encoder it serves.
    m_dspList->onHostEncoder(config()->activeEncoder());
}

void KRAPreConvertDialog::createLocationPicker()
{
    const KRAProfileRef profile = activeProfile();
    // The picker shares the naming context with the effects; any change it reports clears the
    // destinations the user set in the file list.
    m_locationPicker = new KRAOutputLocationPickerV2(this);
    m_locationPicker->setNamingDialogContext(m_namingContext);
    m_outputPickerContainer->layout()->addWidget(m_locationPicker->view());
    if (profile)
        m_locationPicker->setFileNaming(profile->fileNaming);
    m_locationPicker->setEncoder(config() ? config()->activeEncoder() : nullptr);
    QPointer<KRAPreConvertDialog> self(this);
    m_locationPicker->setChangeHandler([self] {
        if (self)
            self->resetDestinationFiles();
    });
}

// ---- The page's host ---------------------------------------------------------------------------

QString KRAPreConvertDialog::encoderArgs() const
{
    // Empty when there is no active profile.
    const KRAProfileRef profile = activeProfile();
    return profile ? profile->encoderArgsV2.strArgs : QString();
}

void KRAPreConvertDialog::setEncoderArgs(const QString& args)
{
    // Goes through encoderArgsV2, so with no profile the write lands in the scratch arguments and
    // is lost.
    encoderArgsV2().strArgs = args;
    encoderArgsChanged();
}

QKEncoderArgs& KRAPreConvertDialog::encoderArgsV2()
{
    const KRAProfileRef profile = activeProfile();
    if (profile)
        return profile->encoderArgsV2;
    // The scratch arguments are cleared on every call, so nothing written to them without a
    // profile survives.
    m_emptyArgs = QKEncoderArgs();
    return m_emptyArgs;
}

QWidget* KRAPreConvertDialog::pageHostWindow() const
{
    // Null until the view has been loaded.
    return isViewLoaded() ? const_cast<KRAPreConvertDialog*>(this)->view()->window() : nullptr;
}

void KRAPreConvertDialog::encoderArgsChanged()
{
    reloadPreview();
    const KRAProfileRef profile = activeProfile();
    if (!profile)
        return;
    profile->onEncoderChanged();
    // Destinations named from the encoder's settings are stale once the settings change, so the
    // user's own paths are cleared.
    if (profile->fileNaming && profile->fileNaming->usesEncoderInfo())
        resetDestinationFiles();
}

// ---- Actions -----------------------------------------------------------------------------------

void KRAPreConvertDialog::onDSPChanged()
{
    // Destinations may depend on the effects, so any user-set ones are cleared first.
    resetDestinationFiles();
    if (const KRAProfileRef profile = activeProfile()) {
        if (m_dspList && m_dspList->dspEffects())
            profile->dspEffects = *m_dspList->dspEffects();
        profile->onDSPChanged();
    }
    reloadPreview();
}

void KRAPreConvertDialog::resetDestinationFiles()
{
    // Set only after the file list has applied edits; until then there are no user destinations to
    // clear, and clearing lowers the flag again.
    if (!m_possibleUserPaths)
        return;
    if (KRAPreConvertHost* host = preConvertHost())
        for (const KRAPreConvertEntryRef& entry : host->conversionEntries())
            entry->destinationUser.reset();
    m_possibleUserPaths = false;
}

void KRAPreConvertDialog::fileListDialogApply()
{
    m_possibleUserPaths = true;
    refreshConvertingNFiles();
}

void KRAPreConvertDialog::onSubDialogClose()
{
    // Back from the file list, this panel is shown again and the list released.
    if (const std::shared_ptr<KRAPanelHostInterface> host = m_host.lock())
        host->setCurrentPanel(shared_from_this());
    m_fileList.reset();
}

bool KRAPreConvertDialog::encoderPageValidate()
{
    // An encoder without a page always validates.
    return m_encoderPage ? m_encoderPage->pageValidate() : true;
}

void KRAPreConvertDialog::encoderPageWillClose()
{
    if (m_encoderPage)
        m_encoderPage->pageWillClose();
}

void KRAPreConvertDialog::showAlert(const QString& text)
{
    // Window-modal when the view exists; before that it has no parent. It deletes itself when
    // closed and stays reachable through openAlert while open.
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Converter Setup"), text, QMessageBox::Ok,
                                  isViewLoaded() ? view()->window() : nullptr);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    m_alert = alert;
    alert->open();
}

void KRAPreConvertDialog::onButtonGo()
{
    // Ends a field edit so text typed without Return reaches the page before it is validated.
    if (isViewLoaded())
        if (QWidget* focus = view()->window()->focusWidget())
            focus->clearFocus();
    if (!encoderPageValidate())
        return;
    // A source gone since the setup last looked is left out, and said before anything runs;
    // one said before is left out without a word.
    if (noteGoneSources())
        return;
    encoderPageWillClose();
    const KRAProfileRef profile = activeProfile();
    const KRAConfigRef config = this->config();
    KRAPreConvertHost* host = preConvertHost();
    // Any of these missing leaves the setup as it is, without a message.
    if (!profile || !config || !host)
        return;
    // The conversion runs on the settings in hand: a store that cannot be written (start-up
    // has said why) only means they are not remembered for the next time.
    QString problem;
    if (!profile->saveProfile(&problem))
        std::fprintf(stderr,
                     "marvoni-video: the converter settings could not be saved: %s; the conversion runs with "
                     "them unsaved\n",
                     problem.isEmpty() ? "the settings file cannot be written" : qUtf8Printable(problem));
    if (m_locationPicker)
        m_locationPicker->saveToRecentList();
    // The profile can name an encoder that is not present, so this is checked before anything
    // encoder-specific.
    const QKEncoderDescRef encoder = config->activeEncoder();
    if (!encoder) {
        showAlert(QStringLiteral("The encoder '%1' is not available.").arg(profile->encoderName));
        return;
    }
    // An effect that cannot work as it stands (a watermark whose picture is gone) is named
    // here, rather than by every file's failure.
    if (const QString problem = effectProblem(*profile, encoder->isMultiEncoder()); !problem.isEmpty()) {
        showAlert(problem);
        return;
    }
    // A setting the encoder cannot carry out at all (a filter on a copied stream) is said here,
    // in the setup's words, rather than by every file's failure.
    if (!encoder->isMultiEncoder()) {
        auto spec = std::make_shared<QKConversionSpec>();
        spec->EncoderArgsV2 = profile->encoderArgsV2;
        spec->dspEffects = profile->dspEffects;
        // The sizes the table's files are known to have: Scale Absolute of a copy they all
        // have changes nothing.
        std::vector<std::wstring> sizes;
        for (const KRAPreConvertEntryRef& entry : host->conversionEntries()) {
            const QKMediaFileInfoRef info = entry && entry->checked && entry->source2()
                                                ? QKMediaInfoStore::lookup(entry->source2()->pathForConversion())
                                                : nullptr;
            const std::optional<QString> width =
                info ? info->getAudioPropsValueOf(QStringLiteral("Width")) : std::nullopt;
            const std::optional<QString> height =
                info ? info->getAudioPropsValueOf(QStringLiteral("Height")) : std::nullopt;
            if (entry && entry->checked)
                sizes.push_back(width && height ? (*width + QLatin1Char('x') + *height).toStdWString()
                                                : std::wstring());
        }
        const KRASettingsFit fit = KRACheckSettings(
            XStrFromQString(KRABatch(spec).commandLine()),
            XStrFromQString(QStringLiteral("output") + encoder->formatExtension()),
            XStrFromQString(KRABatch::chosenStreamArgs(spec->dspEffects, encoder->name(), spec->EncoderArgsV2.strArgs)),
            sizes);
        if (!fit.refused.IsEmpty()) {
            showAlert(XStrToQString(fit.refused));
            return;
        }
    }
    const KRAFileNamingRef naming = profile->fileNaming;
    // Only encoders that write files have a destination to check, and only when the files go to a
    // chosen folder rather than next to their sources.
    if (encoder->outputsFiles && naming && naming->fileNamingType() != FileNamingSourceFolder &&
        !naming->isSameFolder()) {
        const KRALocationDescriptorRef destination = naming->destination();
        // A destination without a folder (a relative or empty path read from the store) is as
        // unreachable as a missing share.
        if (!destination || !destination->resolveAndMount() || destination->path().IsEmpty()) {
            // The friendly name may be empty, which leaves an empty line in the message.
            const QString name = destination ? destination->friendlyName() : QString();
            showAlert(QStringLiteral("Could not access destination folder:\n%1\nIf it is a network share, please make "
                                     "sure it is accessible.")
                          .arg(name));
            return;
        }
    }
    KRAPreConvertSetup setup;
    setup.profile = profile;
    setup.encoder = encoder;
    // Gone sources were unticked by noteGoneSources, so only ticked, present entries go on.
    for (const KRAPreConvertEntryRef& entry : host->conversionEntries())
        if (entry->checked)
            setup.entries.append(entry);
    host->preConvertDone(setup);
}

// Checks the profile's own chain and, for the multi-encoder, every encoder's chain in its set.
// Effects without a settings page are skipped; the first problem found is returned as one sentence
// naming the effect, and an empty string means none.
QString KRAPreConvertDialog::effectProblem(const KRAProfile& profile, bool multiEncoder)
{
    QList<const QKDSPChain*> chains{&profile.dspEffects};
    if (multiEncoder)
        if (const KRAMultiEncConfigRef multi = KRAMultiEncConfig::fromArgs(profile.encoderArgsV2))
            for (const KRAMultiEncEntryRef& entry : multi->entries)
                chains << &entry->dspEffects;
    for (const QKDSPChain* chain : chains)
        for (const QKDSPSpec& effect : *chain) {
            const std::unique_ptr<KRADSPPage> page = KRADSPPageIndex::createFor(effect.name);
            if (!page)
                continue;
            // The page is given the effect's stored arguments so it can judge them as they are.
            page->setDspArgs(effect.args);
            if (const QString problem = page->dspProblem(); !problem.isEmpty())
                return QStringLiteral("The %1 effect cannot be carried out: %2 Change it in the effect's settings, or "
                                      "take the effect out.")
                    .arg(effect.name, problem);
        }
    return QString();
}

void KRAPreConvertDialog::onButtonCancel()
{
    const std::shared_ptr<KRAPanelHostInterface> host = m_host.lock();
    if (!host)
        return;
    // Back goes to the panel that opened this one, or to no panel when it is gone.
    if (const std::shared_ptr<KRAPanel> invoker = m_invoker.lock())
        host->setCurrentPanel(invoker);
    else
        host->setCurrentPanel(nullptr);
}

void KRAPreConvertDialog::cancelOperation(QObject* sender)
{
    (void)sender;
    onButtonCancel();
}

void KRAPreConvertDialog::onListRenameFiles()
{
    const std::shared_ptr<KRAPanelHostInterface> host = m_host.lock();
    if (!host || !preConvertHost())
        return;
    // The file list reads the entries through this dialog; the host shows it with this panel as
    // the one to go back to.
    m_fileList = std::make_shared<KRAFileListDialog>(this);
    m_fileList->refreshDialog();
    host->showSubPanel(m_fileList, shared_from_this());
}

QList<KRAFileListItem> KRAPreConvertDialog::fileListItems() const
{
    // One item per entry in entry order, so the row numbers fileListApply receives are indices
    // into the same list.
    QList<KRAFileListItem> items;
    if (KRAPreConvertHost* host = preConvertHost())
        for (const KRAPreConvertEntryRef& entry : host->conversionEntries()) {
            KRAFileListItem item;
            item.checked = entry->checked;
            item.destinationUser = entry->destinationUser;
            item.url = entry->namingURL();
            if (entry->source2())
                item.specialActionDesc = entry->source2()->specialActionDesc();
            items.append(item);
        }
    return items;
}

KRAFileNamingRef KRAPreConvertDialog::fileListNaming() const
{
    const KRAProfileRef profile = activeProfile();
    return profile ? profile->fileNaming : nullptr;
}

QKEncoderDescRef KRAPreConvertDialog::fileListEncoder() const
{
    const KRAConfigRef config = this->config();
    return config ? config->activeEncoder() : nullptr;
}

QKFileInfoCacheRef KRAPreConvertDialog::fileListInfoCache() const
{
    KRAPreConvertHost* host = preConvertHost();
    return host ? host->infoCache() : nullptr;
}

void KRAPreConvertDialog::fileListApply(const QMap<int, KRAFileListEdit>& edits)
{
    KRAPreConvertHost* host = preConvertHost();
    if (!host)
        return;
    const QList<KRAPreConvertEntryRef> entries = host->conversionEntries();
    const QKEncoderDescRef encoder = fileListEncoder();
    for (auto it = edits.constBegin(); it != edits.constEnd(); ++it) {
        // Rows outside the entry list are ignored.
        if (it.key() < 0 || it.key() >= entries.size())
            continue;
        entries[it.key()]->checked = it->checked;
        // The tick is always taken; a chosen destination only when the encoder writes files.
        if (encoder && encoder->outputsFiles)
            entries[it.key()]->destinationUser = it->destinationUser;
    }
    fileListDialogApply();
}

void KRAPreConvertDialog::panelWillClose()
{
    // Leaving saves the page's edits, the profile and the recent locations, in the same order as a
    // profile switch.
    encoderPageWillClose();
    if (const KRAProfileRef profile = activeProfile())
        profile->saveProfile();
    if (m_locationPicker)
        m_locationPicker->saveToRecentList();
}

KRACreateProfile* KRAPreConvertDialog::createProfileSheet() const
{
    return m_createSheet;
}

QMessageBox* KRAPreConvertDialog::openAlert() const
{
    return m_alert;
}
