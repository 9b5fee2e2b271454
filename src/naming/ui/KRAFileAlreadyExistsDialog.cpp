/*
 * Lists the files a batch would write over or collide on, with a tick, an editable destination and
 * a note per row, and ends with go on (1) or cancel (0). Ticking, renaming and Append Date change
 * the entries; refreshAllRows then recomputes the clashes and rewrites every row and the buttons.
 * Each change also schedules checkOverwrite, which stats the ticked destinations on a detached
 * thread through a shared cache and, if its answer is still current, switches OK between Overwrite
 * and Continue. setState must come first; until then the table is empty.
 */
#include "naming/ui/KRAFileAlreadyExistsDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHash>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <syslog.h>

#include <mutex>
#include <thread>

#include "kit/KRAItemRoles.h"
#include "kit/SheetFallback.h"
#include "naming/KRAFileNaming.h"
#include "naming/KRALocationDescriptor.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "xclass/XFileName.h"

namespace {

// Model column numbers; the constructor makes the model with exactly these three.
enum Column { ColumnCheck = 0, ColumnDestination = 1, ColumnStatus = 2 };

// The one button keeps its Alt+O whichever it says (Alt+C may be Cancel's).
QString ButtonCaption(const QString& text)
{
    // Any text other than "Overwrite" gives the Continue caption.
    return text == QLatin1String("Overwrite") ? QStringLiteral("&Overwrite") : QStringLiteral("C&ontinue");
}

bool Exists(const QUrl& url)
{
    struct stat st = {};
    // Existence is decided by stat: any failure, a missing file or another one, counts as not
    // existing, and a URL with no local path counts as absent.
    const std::string path = XPathFromFileURL(url).ToUTF8String();
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

} // namespace

// Existence answers already known, shared with the workers.
struct KRAFileAlreadyExistsDialog::Cache {
    // Held while known is read or written, on the main thread and on the workers.
    std::mutex lock;
    // Maps a destination URL to whether it exists. It is seeded true from the state's
    // alreadyExists, updated by renames and filled by the workers' stat answers. The shared_ptr
    // keeps it alive for a worker that outlives the dialog.
    QHash<QUrl, bool> known;
};

KRAFileAlreadyExistsDialog::KRAFileAlreadyExistsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Files Already Exist"));
    resize(720, 420);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Some of the files to be written exist already. Untick the ones to "
                                            "skip, or double-click a name to rename it."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    // Three columns, matching Column.
    m_model = new QStandardItemModel(0, 3, this);
    m_model->setHorizontalHeaderLabels({QString(), QStringLiteral("Destination"), QStringLiteral("Note")});
    // The tag the table view matches against checkboxColumnIdentifier; both must say "checkboxes".
    m_model->setHeaderData(ColumnCheck, Qt::Horizontal, QStringLiteral("checkboxes"), KRAColumnIdentifierRole);
    m_table = new KRATableView(this);
    m_table->setModel(m_model);
    // The dialog answers the table's delegate questions; the destructor unhooks it.
    m_table->setTableDelegate(this);
    m_table->horizontalHeader()->setSectionResizeMode(ColumnCheck, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(ColumnDestination, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(ColumnStatus, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Only the destination cells can be edited, because reloadTable leaves the check and note
    // items without ItemIsEditable.
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    layout->addWidget(m_table, 1);
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #c01c28;"));
    // refreshButtons shows it only while some row has a problem.
    m_message->hide();
    layout->addWidget(m_message);

    auto* buttons = new QDialogButtonBox(this);
    // Starts as Overwrite; each accepted existence check sets Overwrite or Continue.
    m_ok = buttons->addButton(ButtonCaption(QStringLiteral("Overwrite")), QDialogButtonBox::AcceptRole);
    m_ok->setDefault(true);
    // Skip All unticks the listed rows and ends the dialog straight away (see onButtonNoToAll).
    QPushButton* skip = buttons->addButton(QStringLiteral("&Skip All"), QDialogButtonBox::DestructiveRole);
    skip->setToolTip(QStringLiteral("Untick every file listed here and convert the rest"));
    QPushButton* more = buttons->addButton(QStringLiteral("&More"), QDialogButtonBox::ActionRole);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    // Parented to the More button, so it is deleted with the button.
    auto* menu = new QMenu(more);
    menu->addAction(QStringLiteral("Check All"), this, [this] { toggleAll(true); });
    menu->addAction(QStringLiteral("Uncheck All"), this, [this] { toggleAll(false); });
    menu->addAction(QStringLiteral("Append Date to All"), this, &KRAFileAlreadyExistsDialog::onMenuAppendDate);
    more->setMenu(menu);
    layout->addWidget(buttons);
    connect(m_ok, &QPushButton::clicked, this, &KRAFileAlreadyExistsDialog::onButtonOverwrite);
    connect(skip, &QPushButton::clicked, this, &KRAFileAlreadyExistsDialog::onButtonNoToAll);
    connect(cancel, &QPushButton::clicked, this, &KRAFileAlreadyExistsDialog::onButtonCancel);
    // Only user edits count: m_filling is set while the dialog writes the model itself, and the
    // row must belong to m_items.
    connect(m_model, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        if (m_filling)
            return;
        // A tick updates the entry and coalesces the refreshes. An edited destination goes to
        // setDisplayPath, and when it is refused, the full refresh puts the entry's kept name back
        // in the cell.
        const int row = item->row();
        if (item->column() == ColumnCheck && row < m_items.size()) {
            // Space ticks every selected row in turn: one refresh of the notes serves them all.
            m_items[row]->checked = item->checkState() == Qt::Checked;
            refreshAllRowsLater();
            checkOverwrite();
        } else if (item->column() == ColumnDestination && !setDisplayPath(item->text(), row))
            refreshAllRows();
    });
}

KRAFileAlreadyExistsDialog::~KRAFileAlreadyExistsDialog()
{
    // Set first, so a checkOverwrite still to run schedules nothing. The table's delegate is
    // cleared while the dialog is still whole; the table, a child, is deleted only after this
    // body.
    m_shuttingDown = true;
    if (m_table)
        m_table->setTableDelegate(nullptr);
}

std::optional<QString> KRAFileAlreadyExistsDialog::checkboxColumnIdentifier(KRATableView*)
{
    // Must match the header data set on the check column in the constructor.
    return QStringLiteral("checkboxes");
}

std::optional<bool> KRAFileAlreadyExistsDialog::editEnterToNextRow(KRATableView*)
{
    // A refused name is still on screen in its alert: the user fixes that row first.
    return m_lastRefusal.isEmpty();
}

void KRAFileAlreadyExistsDialog::setState(const KRACheckFilenamesStateRef& state)
{
    m_state = state;
    m_items = state ? state->entriesToShow() : QList<KRACheckFileNamesEntryRef>();
    // Cleared, so displayPathAt rebuilds the names for the new entries.
    m_display.clear();
    // A new cache for each state: answers about earlier destinations are not reused, and a worker
    // still holding the old cache writes only there. Every URL the state already knows to exist
    // starts as true.
    m_cache = std::make_shared<Cache>();
    if (state)
        for (const QUrl& url : state->alreadyExists)
            m_cache->known.insert(url, true);
    // Fills the rows, then starts the existence check that decides the OK caption.
    reloadTable();
    checkOverwrite();
}

QString KRAFileAlreadyExistsDialog::okButtonText() const
{
    // m_overwrite comes from the latest accepted existence check.
    return m_overwrite ? QStringLiteral("Overwrite") : QStringLiteral("Continue");
}

bool KRAFileAlreadyExistsDialog::canGoOn() const
{
    // Without a state, nothing can go on.
    return m_state && !m_state->hasBlockingProblems();
}

QString KRAFileAlreadyExistsDialog::statusOf(const KRACheckFileNamesEntry& entry) const
{
    if (!m_state)
        return QString();
    // Problems come before the tick and before existence, so a row with a problem never reads
    // "Skipped" or "Exists".
    switch (KRACheckFilenamesState::problemOf(entry, m_clashes)) {
    case KRACheckFilenamesState::Problem::NoDestination:
        return QStringLiteral("No name could be made");
    case KRACheckFilenamesState::Problem::SameAsSource:
        return QStringLiteral("This is the source file itself");
    case KRACheckFilenamesState::Problem::OtherSource:
        return QStringLiteral("This is the source of another file of this batch");
    case KRACheckFilenamesState::Problem::Conflict:
        // Rows of one name look alike: each says which source it is the output of.
        if (const KRACheckFileNamesEntry* other = m_clashes.otherDestination(entry);
            other && !entry.namingURL.fileName().isEmpty() && !other->namingURL.fileName().isEmpty()) {
            // Sources of one name from two folders are told apart by their folders.
            const bool alike = entry.namingURL.fileName() == other->namingURL.fileName();
            // Trace: sources "One.wav" and "Two.wav" give "The output of One.wav; the output of
            // Two.wav gets this name too". When both sources are named "Song.flac",
            // friendlyNameExt names them instead of the bare file name.
            const auto shown = [alike](const QUrl& source) {
                return alike ? UrlProps::friendlyNameExt(source) : source.fileName();
            };
            return QStringLiteral("The output of %1; the output of %2 gets this name too")
                .arg(shown(entry.namingURL), shown(other->namingURL));
        }
        // Used when there is no other entry or either source has no file name.
        return QStringLiteral("Another file of this batch gets this name");
    case KRACheckFilenamesState::Problem::None:
        break;
    }
    // An unticked row without a problem reads "Skipped" and is never looked up in the cache.
    if (!entry.checked)
        return QStringLiteral("Skipped");
    // What is known of the name now: a row renamed to a free name is no longer "Exists".
    bool exists = entry.destinationId.exists;
    // When the cache holds the destination, its answer overrides the entry's own exists flag.
    if (m_cache) {
        std::lock_guard<std::mutex> guard(m_cache->lock);
        exists = m_cache->known.value(entry.destination, exists);
    }
    return exists ? QStringLiteral("Exists") : QStringLiteral("New name");
}

// Which other file the row's note is about, for its tool tip.
QString KRAFileAlreadyExistsDialog::statusDetailOf(const KRACheckFileNamesEntry& entry) const
{
    // A destination that is itself a source is reported first, then a clash with another output;
    // with neither, there is no tool tip.
    if (const KRACheckFileNamesEntry* hit = m_clashes.sourceHit(entry))
        return QStringLiteral("%1 is the same file as the source %2")
            .arg(entry.destination.toLocalFile(), hit->namingURL.toLocalFile());
    if (const KRACheckFileNamesEntry* other = m_clashes.otherDestination(entry))
        return QStringLiteral("%1 is the same file as %2, the output of %3")
            .arg(entry.destination.toLocalFile(), other->destination.toLocalFile(), other->namingURL.toLocalFile());
    return QString();
}

QString KRAFileAlreadyExistsDialog::displayPathAt(int index)
{
    // Built lazily, once, from every entry. setState clears it, and setDisplayPath overwrites
    // single names; value() gives an empty string past the end.
    if (m_display.isEmpty())
        for (const KRACheckFileNamesEntryRef& item : m_items)
            m_display.append(UrlProps::friendlyNameExt(item->destination));
    return m_display.value(index);
}

void KRAFileAlreadyExistsDialog::reloadTable()
{
    // m_filling keeps itemChanged from treating the model's own setup as user edits.
    m_filling = true;
    // Rows follow m_items one to one: row r shows m_items[r].
    m_model->setRowCount(static_cast<int>(m_items.size()));
    for (int row = 0; row < m_items.size(); ++row) {
        auto* check = new QStandardItem;
        // Check items lack ItemIsEditable, so a double-click opens no editor on them; destination
        // items keep the default flags and can be edited.
        check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        m_model->setItem(row, ColumnCheck, check);
        m_model->setItem(row, ColumnDestination, new QStandardItem);
        auto* status = new QStandardItem;
        status->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        m_model->setItem(row, ColumnStatus, status);
    }
    m_filling = false;
    // The items stay blank until refreshAllRows writes their text and ticks.
    refreshAllRows();
}

void KRAFileAlreadyExistsDialog::refreshAllRows()
{
    // Clashes are computed once per pass, and statusOf and statusDetailOf read them for every row.
    m_clashes = m_state ? m_state->clashes() : KRACheckClashes();
    for (int row = 0; row < m_items.size(); ++row)
        refreshRow(row);
    refreshButtons();
}

void KRAFileAlreadyExistsDialog::refreshAllRowsLater()
{
    // Only one refresh is queued at a time. The flag clears when the refresh runs, so a tick after
    // that queues another.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        m_refreshPending = false;
        refreshAllRows();
    });
}

void KRAFileAlreadyExistsDialog::refreshRow(int row)
{
    if (row < 0 || row >= m_items.size())
        return;
    // setCheckState and setText emit itemChanged; m_filling turns those into no-ops in the
    // handler.
    m_filling = true;
    const KRACheckFileNamesEntry& entry = *m_items[row];
    m_model->item(row, ColumnCheck)->setCheckState(entry.checked ? Qt::Checked : Qt::Unchecked);
    m_model->item(row, ColumnDestination)->setText(displayPathAt(row));
    m_model->item(row, ColumnDestination)->setToolTip(entry.destination.toLocalFile());
    m_model->item(row, ColumnStatus)->setText(statusOf(entry));
    m_model->item(row, ColumnStatus)->setToolTip(statusDetailOf(entry));
    m_filling = false;
}

void KRAFileAlreadyExistsDialog::refreshButtons()
{
    // No state means no problems, so OK is enabled then.
    const int problems = m_state ? m_state->countProblems() : 0;
    m_ok->setText(ButtonCaption(okButtonText()));
    // OK is disabled while any entry has a problem; with 3 problems the message reads "3 files
    // cannot be written as they are named: rename them or untick them."
    m_ok->setEnabled(problems == 0);
    if (problems > 0) {
        m_message->setText(
            problems == 1 ? QStringLiteral("1 file cannot be written as it is named: rename it or untick it.")
                          : QStringLiteral("%1 files cannot be written as they are named: rename them or untick them.")
                                .arg(problems));
        m_message->show();
    } else {
        m_message->hide();
    }
}

void KRAFileAlreadyExistsDialog::setChecked(int index, bool checked)
{
    if (index < 0 || index >= m_items.size())
        return;
    // Unlike a click in the table, this refreshes at once.
    m_items[index]->checked = checked;
    // A tick changes which names clash: every row's note may change.
    refreshAllRows();
    checkOverwrite();
}

void KRAFileAlreadyExistsDialog::toggleAll(bool checked)
{
    for (const KRACheckFileNamesEntryRef& item : m_items)
        item->checked = checked;
    refreshAllRows();
    checkOverwrite();
}

bool KRAFileAlreadyExistsDialog::setDisplayPath(const QString& typed, int index)
{
    if (index < 0 || index >= m_items.size())
        return false;
    // Surrounding blanks are dropped, and a refusal left from an earlier call is cleared.
    QString text = typed.trimmed();
    m_lastRefusal.clear();
    // A name alone would be taken below the home folder: a new name must say where it goes.
    if (text.isEmpty())
        m_lastRefusal = QStringLiteral("Please type a name for the file.");
    else if (!text.startsWith(QLatin1Char('/')) && !text.startsWith(QLatin1Char('~')))
        m_lastRefusal = QStringLiteral("Please type the whole path of the file, beginning with \"/\" or \"~/\".");
    const KRACheckFileNamesEntryRef& item = m_items[index];
    // The row shows the extension the encoder writes; typed again or not, the output keeps it.
    const QString extension = XStrToQString(XFileName(XPathFromFileURL(item->destination)).GetExtension());
    // Trace, for an extension of ".mp3": the typed "/out/New.MP3" matches case-insensitively and
    // becomes "/out/New". One-character extensions, and names no longer than the extension, are
    // left whole, so nothing is cut down to an empty name.
    if (extension.size() > 1 && text.size() > extension.size() && text.endsWith(extension, Qt::CaseInsensitive))
        text.chop(extension.size());
    // Only an accepted path is turned into a URL, which takes its extension from the old
    // destination; an empty URL means the text names no file.
    const QUrl destination =
        m_lastRefusal.isEmpty() ? UrlProps::fileURLFromFriendlyNameTakeExtensionFrom(text, item->destination) : QUrl();
    if (m_lastRefusal.isEmpty() && destination.isEmpty())
        m_lastRefusal = QStringLiteral("\"%1\" cannot name a file.").arg(text);
    if (!m_lastRefusal.isEmpty()) {
        // The alert is window-modal, opened without blocking and deleted when closed. Returning
        // false lets the caller put the old name back.
        auto* alert = new QMessageBox(QMessageBox::Warning, windowTitle(), m_lastRefusal, QMessageBox::Ok, this);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
        return false;
    }
    // Fills m_display before one of its elements is written below; on a still-empty list, that
    // index would be out of range.
    displayPathAt(index);
    item->destination = destination;
    // The row shows the name the file gets, as made valid.
    m_display[index] = UrlProps::friendlyNameExt(destination);
    // Works with m_keys; the exists flag stored next is read from destinationId after this call.
    KRACheckFilenames::updateSameAsSource(*item, &m_keys);
    {
        std::lock_guard<std::mutex> guard(m_cache->lock);
        // The new destination's answer goes into the cache, so statusOf and the next check use it
        // without a stat.
        m_cache->known.insert(destination, item->destinationId.exists);
    }
    // During a batch, only appendToAll refreshes, once at its end.
    if (!m_batching) {
        refreshAllRows();
        checkOverwrite();
    }
    return true;
}

void KRAFileAlreadyExistsDialog::appendToAll(const QString& suffix)
{
    // m_batching holds back the per-row refresh in setDisplayPath.
    m_batching = true;
    // Behind the name, before the extension. Rows that shared a name would share it again with
    // the same suffix: each later one is numbered, so that every row gets a name of its own.
    QHash<QString, int> taken;
    for (int row = 0; row < m_items.size(); ++row) {
        const QUrl& destination = m_items[row]->destination;
        const QString extension = XStrToQString(XFileName(XPathFromFileURL(destination)).GetExtension());
        const QString plain = UrlProps::friendlyName(destination);
        // Trace with the suffix " - x": the first row named "Song" gets " - x", the second gets "
        // - x (2)" and the third " - x (3)". Names are counted as exact, case-sensitive text.
        const int earlier = taken.value(plain, 0);
        taken.insert(plain, earlier + 1);
        const QString own = earlier == 0 ? suffix : QStringLiteral("%1 (%2)").arg(suffix).arg(earlier + 1);
        // Each row goes through the same checks as a typed name; a refused row keeps its name and
        // raises an alert.
        setDisplayPath(KRAFileNaming::appendToName(plain, own, extension), row);
    }
    m_batching = false;
    refreshAllRows();
    checkOverwrite();
}

void KRAFileAlreadyExistsDialog::onMenuAppendDate()
{
    // Slashes in the locale's short date would split the name into folders.
    QString date = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    date.replace(QLatin1Char('/'), QLatin1Char('-'));
    // The time's ":" and whatever else the user's replacements change in every other name.
    appendToAll(KRAFileNaming().validNameText(QStringLiteral(" - %1").arg(date)));
}

// ---- The existence check -----------------------------------------------------------------------

void KRAFileAlreadyExistsDialog::checkOverwrite()
{
    // No new check starts while one is waiting to start or while the dialog is closing.
    if (m_shuttingDown || m_checkPending)
        return;
    m_checkPending = true;
    // Several changes in a row make one check.
    QTimer::singleShot(0, this, &KRAFileAlreadyExistsDialog::checkOverwrite2);
}

void KRAFileAlreadyExistsDialog::checkOverwrite2()
{
    // A trace for whoever follows the checks in the journal, not a problem: debug priority.
    syslog(LOG_DEBUG, "%s", "checkOverwrite2");
    // Cleared first, so any change from here on queues a fresh check.
    m_checkPending = false;
    if (m_shuttingDown)
        return;
    // A new holder for each check. checkOverwriteDone accepts only an answer whose cookie the
    // current holder reports as current, so an older run's answer is dropped.
    m_killSwitch = std::make_unique<KillSwitchHolder>();
    const KillSwitchRef cookie = m_killSwitch->killSwitch();
    // Only ticked rows with a destination are checked; an unticked file is not written over.
    QList<QUrl> destinations;
    for (const KRACheckFileNamesEntryRef& item : m_items)
        if (item->checked && !item->destination.isEmpty())
            destinations.append(item->destination);
    m_checkRunning = true;
    // The worker holds the cache by shared_ptr, so the cache stays valid even if the dialog or
    // setState lets go of it.
    const std::shared_ptr<Cache> cache = m_cache;
    QPointer<KRAFileAlreadyExistsDialog> self(this);
    // Detached: the thread owns copies of everything it uses and reaches the dialog only through
    // the QPointer, on the main thread.
    std::thread([self, cookie, destinations, cache] {
        bool exists = false;
        for (const QUrl& url : destinations) {
            // Tested before each stat, so a replaced or closed check stops early.
            if (cookie->die())
                return;
            bool known = false, answer = false;
            {
                std::lock_guard<std::mutex> guard(cache->lock);
                const auto it = cache->known.constFind(url);
                known = it != cache->known.constEnd();
                answer = known && it.value();
            }
            if (!known) {
                answer = Exists(url);
                std::lock_guard<std::mutex> guard(cache->lock);
                cache->known.insert(url, answer);
            }
            // One existing destination is enough for Overwrite.
            if (answer) {
                exists = true;
                break;
            }
        }
        // A check killed during the loop posts nothing.
        if (cookie->die())
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, cookie, exists] {
                if (self)
                    self->checkOverwriteDone(cookie, exists);
            },
            Qt::QueuedConnection);
    }).detach();
}

void KRAFileAlreadyExistsDialog::checkOverwriteDone(const KillSwitchRef& cookie, bool exists)
{
    // Dropped when the dialog is closing, when closeEvent has reset the holder, or when a newer
    // check has replaced it.
    if (m_shuttingDown || !m_killSwitch || !m_killSwitch->isCurrent(cookie) || cookie->die())
        return;
    m_checkRunning = false;
    // true makes the button say Overwrite, and false makes it say Continue.
    m_overwrite = exists;
    refreshButtons();
    // checked is emitted only for an accepted answer.
    emit checked();
}

// ---- Ending ------------------------------------------------------------------------------------

void KRAFileAlreadyExistsDialog::endDelayed(int code)
{
    // Any open cell editor loses focus before the dialog ends, and the ending waits one event-loop
    // turn.
    if (QWidget* focus = focusWidget())
        focus->clearFocus();
    QPointer<KRAFileAlreadyExistsDialog> self(this);
    QTimer::singleShot(0, this, [self, code] {
        // When SheetFallback::endSheet returns false, done ends the dialog with the same code.
        if (self && !SheetFallback::endSheet(self, code))
            self->done(code);
    });
}

void KRAFileAlreadyExistsDialog::onButtonOverwrite()
{
    // OK ends the dialog only when nothing blocks; otherwise the click does nothing.
    if (canGoOn())
        endDelayed(1);
}

void KRAFileAlreadyExistsDialog::onButtonNoToAll()
{
    // Every listed row is unticked, and the table is rebuilt.
    for (const KRACheckFileNamesEntryRef& item : m_items)
        item->checked = false;
    reloadTable();
    // Ends with 1 only while the state still counts ticked items and nothing blocks; otherwise it
    // ends with 0.
    endDelayed(m_state && m_state->numItemsChecked() > 0 && canGoOn() ? 1 : 0);
}

void KRAFileAlreadyExistsDialog::onButtonCancel()
{
    endDelayed(0);
}

void KRAFileAlreadyExistsDialog::closeEvent(QCloseEvent* event)
{
    // m_shuttingDown stops new checks, and the reset holder makes checkOverwriteDone drop any
    // answer still on its way.
    m_shuttingDown = true;
    m_killSwitch.reset();
    QDialog::closeEvent(event);
}
