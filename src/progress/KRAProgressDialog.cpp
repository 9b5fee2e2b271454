#include "progress/KRAProgressDialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPropertyAnimation>
#include <QSet>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/base/QKConvertSource.h"
#include "engine/batch/KRAStatusLog.h"
#include "job/QKConversionSpec.h"
#include "kit/KitMenus.h"
#include "kit/KitScreenFit.h"
#include "kit/KitStopQuestion.h"
#include "progress/KRAConversionHost.h"
#include "progress/KRAStatusLogDialog.h"
#include "xclass/XRegistry.h"

// The dialog's runner: its hooks are the dialog's, so that a dialog's tests and pictures can
// replace them as before.
class KRAProgressDialog::Runner : public KRABatchRunner {
public:
    Runner(std::shared_ptr<QKConversionSpec> spec, KRAProgressDialog* dialog)
        : KRABatchRunner(std::move(spec), dialog), m_dialog(dialog)
    {
    }
    KRAPowerAction::Result runnerRequestPowerAction(int action) { return KRABatchRunner::requestPowerAction(action); }
    void runnerPreventSleep() { KRABatchRunner::preventSleep(); }
    void runnerStartThread(uint64_t index, std::function<void()> work)
    {
        KRABatchRunner::startThread(index, std::move(work));
    }

protected:
    KRAPowerAction::Result requestPowerAction(int action) override { return m_dialog->requestPowerAction(action); }
    void preventSleep() override { m_dialog->preventSleep(); }
    void startThread(uint64_t index, std::function<void()> work) override
    {
        m_dialog->startThread(index, std::move(work));
    }

private:
    KRAProgressDialog* m_dialog;
};

KRAProgressDialog::KRAProgressDialog(std::shared_ptr<QKConversionSpec> spec, std::weak_ptr<KRAPanelHostInterface> host)
    : m_host(std::move(host)), m_runner(std::make_unique<Runner>(std::move(spec), this))
{
    m_optShowInfoLog = XRegistry::GetDWORD(L"dKRAShowInfoLog") != 0;
    setTitle(m_runner->titleText());
}

KRAProgressDialog::~KRAProgressDialog()
{
    // The runner stops and waits for its threads; nothing it reports reaches this dialog then.
    m_runner->setListener(nullptr);
    m_runner.reset();
}

std::shared_ptr<KRAProgressDialog> KRAProgressDialog::createWithSpec(std::shared_ptr<QKConversionSpec> spec,
                                                                     const std::shared_ptr<KRAPanelHostInterface>& host)
{
    auto dialog = std::make_shared<KRAProgressDialog>(std::move(spec), host);
    if (host)
        host->setCurrentPanel(dialog);
    return dialog;
}

KRAPowerAction::Result KRAProgressDialog::requestPowerAction(int action)
{
    return static_cast<Runner&>(*m_runner).runnerRequestPowerAction(action);
}

void KRAProgressDialog::preventSleep()
{
    static_cast<Runner&>(*m_runner).runnerPreventSleep();
}

void KRAProgressDialog::startThread(uint64_t index, std::function<void()> work)
{
    static_cast<Runner&>(*m_runner).runnerStartThread(index, std::move(work));
}

void KRAProgressDialog::panelWillClose()
{
    // The window shows another panel now: a menu of this one open over it would serve nothing.
    for (QMenu* menu : {m_menuEncoding.data(), m_menuAfterConversion.data(), m_menuOptions.data()})
        if (menu)
            menu->close();
    m_runner->events()->setBEvtQuit(true);
    m_runner->events()->setBPause(false);
}

int KRAProgressDialog::heightForNumCPUs(uint64_t count)
{
    return static_cast<int>(std::min<uint64_t>(count, 8) * 51 + 197);
}

QWidget* KRAProgressDialog::panelInitialFocus()
{
    return m_buttonPause && m_buttonPause->isEnabled() ? m_buttonPause.data() : m_buttonCancel.data();
}

namespace {
constexpr int kViewWidth = 600;

// How many files the batch joins into its one output; 0 when it is not one join.
qsizetype JoinedFiles(const QKConversionSpec& spec)
{
    if (spec.entries.size() != 1 || !spec.entries.first())
        return 0;
    const auto join = std::dynamic_pointer_cast<QKConvertSourceConcat>(spec.entries.first()->convertFrom);
    return join ? join->concatURLs().size() : 0;
}

// How many source files the outputs come from, when that is fewer than the outputs (a
// [Multi Encoder] set makes several of each file); 0 otherwise.
qsizetype SourcesOfOutputs(const QKConversionSpec& spec)
{
    QSet<QUrl> sources;
    for (const QKConversionEntryRef& entry : spec.entries)
        if (entry && entry->convertFrom)
            sources.insert(entry->convertFrom->urlPerceived());
    return sources.size() < spec.entries.size() ? sources.size() : 0;
}

QString FilesText(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

QString OutputsText(uint64_t count)
{
    return count == 1 ? QStringLiteral("1 output") : QStringLiteral("%1 outputs").arg(count);
}
} // namespace

QString KRAProgressDialog::mainLabelText() const
{
    const qsizetype joined = JoinedFiles(*m_runner->spec());
    if (m_runner->finalizing())
        return m_runner->mainLabelText();
    if (m_stopping)
        return m_runner->stopSettled() ? m_runner->mainLabelText() : QStringLiteral("Stopping...");
    if (joined < 2)
        return outputsLabelText();
    // "Converted 1 file" would hide that several went into it.
    const QKEncoderDescRef& encoder = m_runner->spec()->Encoder;
    const QString to = encoder ? encoder->name() : QString();
    if (!allDone())
        return (paused() ? QStringLiteral("Paused joining %1 files into one, to %2")
                         : QStringLiteral("Joining %1 files into one, to %2"))
            .arg(joined)
            .arg(to);
    if (m_runner->counts().converted == 0)
        return QStringLiteral("Could not join %1 files into one, to %2").arg(joined).arg(to);
    return QStringLiteral("Joined %1 files into one, to %2").arg(joined).arg(to) +
           KRAStatusLogTotals(m_runner->logErrors(), numFiles()) + m_runner->sourcesGoneText();
}

QString KRAProgressDialog::outputsLabelText() const
{
    const qsizetype sources = SourcesOfOutputs(*m_runner->spec());
    if (sources == 0)
        return m_runner->mainLabelText();
    // The files are the user's; the counts after them are of the outputs made from them.
    const QKEncoderDescRef& encoder = m_runner->spec()->Encoder;
    const QString with = encoder ? encoder->name() : QString();
    const KRABatchRunner::Counts now = m_runner->counts();
    if (allDone())
        return QStringLiteral("Converted %1 to %2 with %3").arg(FilesText(sources), OutputsText(now.converted), with) +
               KRAStatusLogTotals(m_runner->logErrors(), numFiles()) + m_runner->sourcesGoneText();
    QString text = (paused() ? QStringLiteral("Paused converting %1 to %2 with %3")
                             : QStringLiteral("Converting %1 to %2 with %3"))
                       .arg(FilesText(sources), OutputsText(numFiles()), with);
    QStringList parts{QStringLiteral("%1 done").arg(now.converted)};
    if (now.failed > 0)
        parts << QStringLiteral("%1 failed").arg(now.failed);
    if (now.running > 0)
        parts << (paused() ? QStringLiteral("%1 paused") : QStringLiteral("%1 running")).arg(now.running);
    return text + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

void KRAProgressDialog::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    auto* heading = new QHBoxLayout;
    // The encoder's logo, 12 points square, before the main label (where the menus have one).
    const QKEncoderDescRef& encoder = m_runner->spec()->Encoder;
    const QIcon logo = encoder ? QKEncoderDesc::comboBoxLogoOf(encoder->name()) : QIcon();
    if (!logo.isNull()) {
        auto* logoLabel = new QLabel(view);
        logoLabel->setPixmap(logo.pixmap(12, 12));
        heading->addWidget(logoLabel);
    }
    m_labelMain = new QLabel(view);
    // The finished summary says what became of every file and source: it wraps rather than
    // be cut at the window's edge.
    m_labelMain->setWordWrap(true);
    heading->addWidget(m_labelMain, 1);
    QFont bold = m_labelMain->font();
    bold.setBold(true);
    m_labelMain->setFont(bold);
    // Once done, where the outputs went, when they went to one folder; the path can be copied.
    m_labelFolder = new QLabel(view);
    m_labelFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_labelFolder->setWordWrap(true);
    m_labelFolder->hide();
    m_progressBar = new QProgressBar(view);
    m_progressBar->setRange(0, 100);
    auto* times = new QHBoxLayout;
    m_labelElapsed = new QLabel(view);
    m_labelLeft = new QLabel(view);
    times->addWidget(m_labelElapsed);
    times->addStretch(1);
    times->addWidget(m_labelLeft);
    m_labelSpeed = new QLabel(view);
    m_table = new QTreeWidget(view);
    m_table->setColumnCount(4);
    m_table->setHeaderLabels(
        {QStringLiteral("Encoder"), QStringLiteral("File"), QStringLiteral("Done"), QStringLiteral("Speed")});
    m_table->setRootIsDecorated(false);
    m_table->setUniformRowHeights(true);
    m_table->header()->setStretchLastSection(false);
    m_table->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->setFocusPolicy(Qt::NoFocus);

    auto* buttons = new QHBoxLayout;
    m_buttonOptions = new QPushButton(QStringLiteral("&Options \u25BE"), view);
    m_menuOptions = new QMenu(view);
    m_menuEncoding = m_menuOptions->addMenu(QStringLiteral("Encoders"));
    m_menuAfterConversion = m_menuOptions->addMenu(QStringLiteral("After Conversion"));
    const char* afterTitles[] = {"Do Nothing", "Shut Down", "Sleep", "Log Out", "Restart"};
    for (int tag = 0; tag < 5; ++tag) {
        QAction* item = m_menuAfterConversion->addAction(QString::fromLatin1(afterTitles[tag]));
        item->setCheckable(true);
        item->setData(tag);
        connect(item, &QAction::triggered, this, [this, tag] { setOptAfterConversion(tag); });
    }
    m_menuOptions->addSeparator();
    QAction* showInfo = m_menuOptions->addAction(QStringLiteral("Show Info Log"));
    showInfo->setCheckable(true);
    connect(showInfo, &QAction::toggled, this, &KRAProgressDialog::setOptShowInfoLog);
    QAction* skip = m_menuOptions->addAction(QStringLiteral("Skip Finished Screen"));
    skip->setCheckable(true);
    connect(skip, &QAction::toggled, this, &KRAProgressDialog::setSkipFinished);
    m_menuOptions->addSeparator();
    // The way back to the lines the options kept from the finished screen.
    QAction* showLog = m_menuOptions->addAction(QStringLiteral("Show Conversion Log"));
    connect(showLog, &QAction::triggered, this, &KRAProgressDialog::onShowConversionLog);
    // Check marks follow the options each time the menu opens.
    connect(m_menuOptions, &QMenu::aboutToShow, this, [this, showInfo, skip, showLog] {
        showLog->setEnabled(m_canShowConversionLog);
        for (QAction* item : m_menuAfterConversion->actions())
            item->setChecked(item->data().toInt() == optAfterConversion());
        const QSignalBlocker a(showInfo), b(skip);
        showInfo->setChecked(m_optShowInfoLog);
        skip->setChecked(m_skipFinished);
        fillEncodingMenu();
    });
    KitOpenMenuOnPress(m_buttonOptions, m_menuOptions);
    m_buttonPause = new QPushButton(QStringLiteral("&Pause"), view);
    m_buttonCancel = new QPushButton(QStringLiteral("Cancel"), view);
    buttons->addWidget(m_buttonOptions);
    buttons->addStretch(1);
    buttons->addWidget(m_buttonPause);
    buttons->addWidget(m_buttonCancel);
    connect(m_buttonPause, &QPushButton::clicked, this, &KRAProgressDialog::onPause);
    connect(m_buttonCancel, &QPushButton::clicked, this, &KRAProgressDialog::onCancel);

    layout->addLayout(heading);
    layout->addWidget(m_labelFolder);
    layout->addWidget(m_progressBar);
    layout->addLayout(times);
    layout->addWidget(m_labelSpeed);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    // The window takes its width from the view: wide enough for a file name per encoder.
    view->resize(std::max(kViewWidth, view->sizeHint().width()), view->sizeHint().height());
    setView(view);
}

void KRAProgressDialog::viewDidLoad()
{
    if (m_oneTimeInit)
        return;
    m_oneTimeInit = true;
    m_skipFinished = XRegistry::GetDWORD(L"kRASkipedFinish") != 0;
    fillEncodingMenu();
    m_runner->start();
}

void KRAProgressDialog::setOptShowInfoLog(bool on)
{
    m_optShowInfoLog = on;
    XRegistry::SetDWORD(on ? 1 : 0, L"dKRAShowInfoLog");
}

void KRAProgressDialog::setSkipFinished(bool on)
{
    m_skipFinished = on;
    XRegistry::SetDWORD(on ? 1 : 0, L"kRASkipedFinish");
}

void KRAProgressDialog::fillEncodingMenu()
{
    if (!m_menuEncoding)
        return;
    m_menuEncoding->clear();
    for (uint64_t i = 1; i <= cpus().size(); ++i) {
        QAction* item = m_menuEncoding->addAction(i == 1 ? QStringLiteral("Using 1 Encoder")
                                                         : QStringLiteral("Using %1 Encoders").arg(i));
        item->setCheckable(true);
        item->setChecked(i == optNumCPUs());
        item->setData(QVariant::fromValue(i));
        connect(item, &QAction::triggered, this, [this, i] { onCoreCount(i); });
    }
}

void KRAProgressDialog::onCoreCount(uint64_t count)
{
    const bool grew = count > optNumCPUs();
    if (!m_runner->setNumCPUs(count))
        return;
    fillEncodingMenu();
    if (!grew)
        return; // running slots go on; fewer start from now on
    QWidget* window = view() ? view()->window() : nullptr;
    const int wanted = heightForNumCPUs(count);
    if (!window || view()->height() >= wanted)
        return;
    // The window grows downwards in a short animation, its top-left corner where it was.
    // Never past the screen's bottom edge: it moves up first, and the list scrolls when
    // even the whole screen is too short.
    const QSize largest = KitLargestClientSize(window);
    const int height = std::min(window->height() + wanted - view()->height(), largest.height());
    const QRect area = KitAvailableArea(window);
    const int bottom = window->frameGeometry().top() + height + KitDecorationSize(window).height() - 1;
    if (!area.isEmpty() && bottom > area.bottom())
        window->move(window->x(), std::max(area.top(), window->y() - (bottom - area.bottom())));
    auto* grow = new QPropertyAnimation(window, "size", window);
    grow->setDuration(200);
    grow->setEndValue(QSize(window->width(), height));
    grow->start(QAbstractAnimation::DeleteWhenStopped);
}

void KRAProgressDialog::onAllDone()
{
    if (m_progressBar)
        m_progressBar->setValue(100);
    if (m_buttonCancel)
        m_buttonCancel->setText(QStringLiteral("&Finish"));
    if (m_buttonPause)
        m_buttonPause->setEnabled(false);
    setTitle(m_runner->titleText());
    if (auto host = m_host.lock())
        host->panelNameChanged();
    const QMap<uint64_t, KRAStatusLogEntryRef>& logErrors = m_runner->logErrors();
    const QMap<uint64_t, KRAStatusLogEntryRef>& logInfos = m_runner->logInfos();
    m_canShowConversionLog = !logErrors.isEmpty() || !logInfos.isEmpty();

    // The computer is being shut down, logged out or restarted: nobody is left to read a log.
    if (m_runner->afterConversionEndsSession())
        return;
    const QMap<uint64_t, KRAStatusLogEntryRef> errors =
        m_optShowErrorLog ? logErrors : QMap<uint64_t, KRAStatusLogEntryRef>();
    // A source moved to the trash or deleted is named wherever the batch ends: the finished
    // summary counts them, a log shown instead names each one, whatever the options hide.
    const QMap<uint64_t, KRAStatusLogEntryRef> gone = KRAStatusLogSourcesGone(logInfos, errors);
    const QMap<uint64_t, KRAStatusLogEntryRef> infos = m_optShowInfoLog ? logInfos : gone;
    if (!errors.isEmpty() || (m_optShowInfoLog && !infos.isEmpty()) || (m_skipFinished && !gone.isEmpty()))
        showLogForInfos(infos, errors);
    else if (m_skipFinished)
        conversionAllDone();
}

std::shared_ptr<KRAPanel> KRAProgressDialog::makeStatusLog(const KRAStatusLogContext& context)
{
    return KRAStatusLogDialog::create(context);
}

void KRAProgressDialog::showLogForInfos(const QMap<uint64_t, KRAStatusLogEntryRef>& infos,
                                        const QMap<uint64_t, KRAStatusLogEntryRef>& errors)
{
    KRAStatusLogContext context;
    context.host = m_host;
    context.infos = infos.values(); // ordered by file index
    context.errors = errors.values();
    std::shared_ptr<KRAPanel> log = makeStatusLog(context);
    if (auto host = m_host.lock(); host && log)
        host->setCurrentPanel(log);
}

void KRAProgressDialog::onShowConversionLog()
{
    showLogForInfos(m_runner->logInfos(), m_runner->logErrors());
}

void KRAProgressDialog::conversionAllDone()
{
    if (auto host = std::dynamic_pointer_cast<KRAConversionHost>(m_host.lock()))
        host->conversionAllDone();
}

void KRAProgressDialog::onCancel()
{
    // The second click of a double click on Cancel lands on the same place: it neither cuts the
    // stop short nor dismisses the summary that has just taken the button's place.
    if (m_stopping && m_sinceStopShown.isValid() &&
        m_sinceStopShown.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval())
        return;
    // Pressed again while the files stop, or once the stop is told: the way back, now.
    if (m_stopping || allDone() || !view()) {
        m_runner->cancel();
        m_stopTold = true; // gone: the files that end later tell nobody
        conversionAllDone();
        return;
    }
    // Outputs placed, or being measured (a stop places them whole, not checked): the user is
    // told which before the window goes back. With neither, back at once.
    const bool placed = m_runner->counts().converted > 0 || m_runner->numChecking() > 0;
    m_percentAtStop = getPercentDone();
    m_speedAtStop = speedText();
    m_runner->cancel();
    if (!placed) {
        conversionAllDone();
        return;
    }
    m_stopping = true;
    m_sinceStopShown.start();
    if (m_buttonPause)
        m_buttonPause->setEnabled(false);
    settleStop(false);
}

void KRAProgressDialog::settleStop(bool fromRunner)
{
    if (!m_stopping || m_stopTold)
        return;
    refreshLabels();
    // The running files end promptly once stopped; until then nothing is known of them.
    if (!m_runner->stopSettled())
        return;
    // Outputs were placed (some perhaps not checked): the user sees which before the window
    // goes back. With none, back at once.
    if (m_runner->counts().converted == 0) {
        m_stopTold = true;
        // Not from inside the runner's own call: the way back may end the runner.
        if (fromRunner)
            QTimer::singleShot(0, this, [this] { conversionAllDone(); });
        else
            conversionAllDone();
        return;
    }
    m_stopTold = true;
    setTitle(QStringLiteral("[Stopped] Converting"));
    if (auto host = m_host.lock())
        host->panelNameChanged();
    if (m_buttonCancel) {
        m_buttonCancel->setText(QStringLiteral("&Finish"));
        m_buttonCancel->setFocus();
    }
    m_sinceStopShown.start();
}

void KRAProgressDialog::cancelOperation(QObject*)
{
    // Escape is easily pressed by mistake: while files convert it asks first.
    if (!panelIsWorking() || !view()) {
        onCancel();
        return;
    }
    // Stopping leaves this panel for the one the batch came from: the question says which.
    KitClosing back;
    if (const auto host = m_host.lock()) {
        const auto conversionHost = std::dynamic_pointer_cast<KRAConversionHost>(host);
        const std::shared_ptr<KRAPanel> to =
            conversionHost ? conversionHost->conversionReturnPanel() : host->rootPanel();
        if (to && to.get() != this) {
            if (to->panelIsLauncher())
                back.note = QStringLiteral("The window goes back to the launcher.");
            else if (!to->panelName().isEmpty())
                back.note = QStringLiteral("The window goes back to the %1 as it was.").arg(to->panelName().toLower());
        } else if (KitIsLastWindow(view()->window())) {
            back.note = KitLastWindowNote();
        }
    }
    QPointer<KRAProgressDialog> guard(this);
    KitAskStopConversions(
        view()->window(),
        [guard] {
            if (guard)
                guard->onCancel();
        },
        back);
}

void KRAProgressDialog::onPause()
{
    if (allDone())
        return;
    m_runner->togglePause(); // the runner has the labels redrawn
    if (m_buttonPause)
        m_buttonPause->setText(paused() ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
}

void KRAProgressDialog::refreshLabels()
{
    if (!m_labelMain)
        return;
    m_labelMain->setText(mainLabelText());
    const QString folder = outputFolderText();
    m_labelFolder->setText(folder);
    m_labelFolder->setVisible(!folder.isEmpty());
    // After a stop the runs that end are no progress, even once every slot has ended.
    m_progressBar->setValue(m_stopping ? m_percentAtStop : allDone() ? 100 : getPercentDone());
    m_labelElapsed->setText(elapsedText());
    m_labelLeft->setText(m_stopping ? QString() : leftText());
    m_labelSpeed->setText(m_stopping ? m_speedAtStop : speedText());
    m_table->clear();
    for (const KRACPU& cpu : cpus()) {
        auto* row = new QTreeWidgetItem(m_table);
        row->setText(0, cpu.indexOfThisCPUString());
        row->setText(1, cpu.isBusy() ? cpu.status : (cpu.status.isEmpty() ? QStringLiteral("Idle.") : cpu.status));
        row->setText(2, cpu.isBusy() ? QStringLiteral("%1%").arg(cpu.percentDone) : QString());
        row->setText(3, cpu.isBusy() && cpu.fps > 0 ? QStringLiteral("%1 fps").arg(cpu.fps, 0, 'f', 1) : QString());
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        row->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    }
}
