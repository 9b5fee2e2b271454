/*
 * A combo box of output locations: fixed command rows and a separator, the recent namings, the
 * default single-folder naming if no row equals it, and the current naming inserted right after
 * the commands when it matches no row. Choosing a naming row writes its type, destination and
 * dynamic format into m_fileNaming, the naming given by setFileNaming, and runs the change
 * callback; command rows open the dynamic naming editor or a folder chooser, and a cancel
 * reselects the current row. updateCombo rebuilds m_rows and fillCombo copies them into the
 * widget, with m_filling ignoring activations meanwhile. An encoder with disableConvertToFolder
 * leaves one disabled text row; saveToRecentList moves the current naming to the front of the
 * stored recent list.
 */
#include "naming/ui/KRAOutputLocationPickerV2.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPalette>

#include "kit/KRARichComboBox.h"
#include "kit/SheetFallback.h"
#include "naming/KRADynamicNamingDialogV2_Context.h"
#include "naming/KRAFileNaming.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"

namespace {

const char kDisabledText[] = "not required for encoder";

// The red of the commands: the platform's "system red" is not a palette colour here.
QColor CommandRed()
{
    return QColor(0xc0, 0x1c, 0x28);
}

bool DestinationsEqual(const KRALocationDescriptorRef& a, const KRALocationDescriptorRef& b)
{
    // Two null destinations are equal; one null and one set are not.
    if (!a || !b)
        return !a && !b;
    return a->isEqualTo(b.get());
}

} // namespace

// ---- Entries ---------------------------------------------------------------------------------

KRAOutputLocationPickerEntry KRAOutputLocationPickerEntry::entryNamed(const QString& name,
                                                                      const KRAFileNamingRef& naming)
{
    // A naming entry keeps an empty display value, and a command entry has no naming, so
    // attributedDescription and selectRow can tell them apart.
    KRAOutputLocationPickerEntry entry;
    entry.displayValue = name;
    entry.naming = naming;
    return entry;
}

KRAOutputLocationPickerEntry KRAOutputLocationPickerEntry::entryNamed(const QString& name, Action action)
{
    KRAOutputLocationPickerEntry entry;
    entry.displayValue = name;
    entry.action = action;
    return entry;
}

KRAOutputLocationPickerEntry KRAOutputLocationPickerEntry::entryNamed(const QString& name)
{
    return entryNamed(name, Action::None);
}

KRAOutputLocationPickerEntry KRAOutputLocationPickerEntry::entryWithNaming(const KRAFileNamingRef& naming)
{
    return entryNamed(QString(), naming);
}

KRAOutputLocationPickerEntry KRAOutputLocationPickerEntry::separator()
{
    // A separator is a command entry named "---" with no action.
    return entryNamed(QStringLiteral("---"));
}

QKAttributedText KRAOutputLocationPickerEntry::attributedDescription() const
{
    QKAttributedText text;
    // Named entries are drawn in the command red; naming entries take the naming's own
    // description.
    if (!displayValue.isEmpty())
        text.append(displayValue, CommandRed());
    else if (naming)
        text = naming->attributedDescription();
    return text;
}

// ---- The picker ------------------------------------------------------------------------------

KRAOutputLocationPickerV2::KRAOutputLocationPickerV2(QObject* parent) : QKViewController(parent) {}

// An open naming dialog belongs to the window it is shown on; its end checks that the
// picker is still there.
KRAOutputLocationPickerV2::~KRAOutputLocationPickerV2() = default;

void KRAOutputLocationPickerV2::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_combo = new KRARichComboBox(view);
    m_combo->setObjectName(QStringLiteral("outputLocation"));
    m_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_combo->setMinimumContentsLength(30);
    m_combo->setAccessibleName(QStringLiteral("Output location"));
    layout->addWidget(m_combo, 1);
    connect(m_combo, &QComboBox::activated, this, &KRAOutputLocationPickerV2::onComboActivated);
    setView(view);

    m_didLoadView = true;
    // The recent list is read once, when the view loads, and the commands are built then from
    // m_context.
    m_recent = KRAFileNaming::loadRecentList();
    buildFixedValues();
    updateCombo();
}

void KRAOutputLocationPickerV2::buildFixedValues()
{
    using Entry = KRAOutputLocationPickerEntry;
    m_fixedValues.clear();
    m_fixedValues.append(Entry::entryNamed(QStringLiteral("Edit Dynamic Naming"), Entry::Action::EditDynamicNaming));
    // Without a context the same-folder choices are allowed; "Existing Source Folder(s)" carries a
    // naming, so it is chosen like a naming row and can match the current naming.
    const bool allowSameFolder = !m_context || m_context->allowSameFolder();
    if (allowSameFolder)
        m_fixedValues.append(
            Entry::entryNamed(QStringLiteral("Existing Source Folder(s)"), KRAFileNaming::namingSameFolder()));
    m_fixedValues.append(Entry::entryNamed(QStringLiteral("Single Folder"), Entry::Action::SingleFolder));
    if (allowSameFolder)
        m_fixedValues.append(Entry::entryNamed(QStringLiteral("Preserve Source Path"), Entry::Action::PreservePath));
    m_fixedValues.append(Entry::separator());
}

void KRAOutputLocationPickerV2::setEncoder(const QKEncoderDescRef& encoder)
{
    m_encoder = encoder;
    // Without an encoder the picker is enabled; the combo is rebuilt only when the state changes.
    const bool enabled = !(encoder && encoder->disableConvertToFolder);
    if (enabled != m_enabled) {
        m_enabled = enabled;
        updateCombo();
    }
}

void KRAOutputLocationPickerV2::setFileNaming(const KRAFileNamingRef& naming)
{
    // The naming is changed in place by convertToR16Dynamic before it is kept.
    if (naming)
        naming->convertToR16Dynamic();
    m_fileNaming = naming;
    // Before the view loads there is no combo; loadView builds it.
    if (m_didLoadView)
        updateCombo();
}

void KRAOutputLocationPickerV2::applyNaming(const KRAFileNaming& naming)
{
    // The fields are written into the object already held, not by swapping the pointer; without a
    // naming nothing happens.
    if (!m_fileNaming)
        return;
    m_fileNaming->setFileNamingType(naming.fileNamingType());
    m_fileNaming->setDestination(naming.destination() ? naming.destination()->copy() : nullptr);
    m_fileNaming->setDynamicFormat(naming.dynamicFormat());
    onChanged();
}

void KRAOutputLocationPickerV2::onChanged()
{
    if (m_onChange)
        m_onChange();
}

bool KRAOutputLocationPickerV2::namingEquals(const KRAFileNaming& a, const KRAFileNaming& b)
{
    return a.fileNamingType() == b.fileNamingType() && DestinationsEqual(a.destination(), b.destination()) &&
           a.dynamicFormat() == b.dynamicFormat();
}

void KRAOutputLocationPickerV2::updateCombo()
{
    if (!m_didLoadView)
        return;
    m_rows.clear();
    // -1 means no row is current until one matches.
    m_selected = -1;
    if (!m_enabled) {
        fillCombo();
        return;
    }
    m_rows = m_fixedValues;
    // commandCount is where the current naming goes if no row matches: with four fixed entries
    // plus the separator it is index 5, right after the separator; without the same-folder choices
    // it is 3.
    const int commandCount = static_cast<int>(m_rows.size());
    for (const KRAFileNamingRef& naming : m_recent)
        m_rows.append(KRAOutputLocationPickerEntry::entryWithNaming(naming));

    const KRAFileNamingRef defaultNaming =
        KRAFileNaming::namingSingleFolderLoc(KRALocationDescriptor::withDefaultFolder());
    bool haveDefault = false;
    for (const KRAOutputLocationPickerEntry& row : m_rows)
        if (row.naming && defaultNaming->isEqualTo(row.naming.get()))
            haveDefault = true;
    if (!haveDefault)
        m_rows.append(KRAOutputLocationPickerEntry::entryWithNaming(defaultNaming));

    // The first row equal to the current naming is selected.
    if (m_fileNaming) {
        for (int i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].naming && m_fileNaming->isEqualTo(m_rows[i].naming.get())) {
                m_selected = i;
                break;
            }
        if (m_selected < 0) {
            m_rows.insert(commandCount, KRAOutputLocationPickerEntry::entryWithNaming(m_fileNaming->copy()));
            m_selected = commandCount;
        }
    }
    fillCombo();
}

void KRAOutputLocationPickerV2::fillCombo()
{
    if (!m_combo)
        return;
    m_filling = true;
    m_combo->clear();
    // The cast holds because loadView creates the combo as a KRARichComboBox.
    auto* rich = static_cast<KRARichComboBox*>(m_combo.data());
    if (!m_enabled) {
        m_combo->addItem(QString::fromLatin1(kDisabledText));
        m_combo->setCurrentIndex(0);
        m_combo->setEnabled(false);
        m_filling = false;
        return;
    }
    m_combo->setEnabled(true);
    for (const KRAOutputLocationPickerEntry& row : m_rows) {
        // Separators are combo items too, so combo indexes line up with m_rows indexes as
        // selectRow expects.
        if (row.isSeparator())
            m_combo->insertSeparator(m_combo->count());
        else
            rich->addRichItem(row.attributedDescription());
    }
    // With m_selected at -1 the combo shows no current item.
    m_combo->setCurrentIndex(m_selected);
    m_filling = false;
}

void KRAOutputLocationPickerV2::reselectCurrent()
{
    // The rows are not rebuilt here; if no row matches, the previous m_selected stays.
    if (m_fileNaming)
        for (int i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].naming && m_fileNaming->isEqualTo(m_rows[i].naming.get())) {
                m_selected = i;
                break;
            }
    if (m_combo && m_enabled)
        m_combo->setCurrentIndex(m_selected);
}

void KRAOutputLocationPickerV2::onComboActivated(int index)
{
    // Activations while fillCombo runs are ignored.
    if (!m_filling)
        selectRow(index);
}

void KRAOutputLocationPickerV2::selectRow(int row)
{
    if (!m_enabled || row < 0 || row >= m_rows.size())
        return;
    // The entry is copied out of m_rows before anything runs that may rebuild it.
    const KRAOutputLocationPickerEntry entry = m_rows[row];
    if (entry.naming) {
        m_selected = row;
        if (m_combo)
            m_combo->setCurrentIndex(row);
        applyNaming(*entry.naming);
        return;
    }
    switch (entry.action) {
    case KRAOutputLocationPickerEntry::Action::EditDynamicNaming:
        editDynamicNaming();
        break;
    case KRAOutputLocationPickerEntry::Action::SingleFolder:
        onSingleFolder();
        break;
    case KRAOutputLocationPickerEntry::Action::PreservePath:
        onPreserveSourcePath();
        break;
    case KRAOutputLocationPickerEntry::Action::None:
        // A row with no action, such as the separator, just puts the current row back.
        reselectCurrent();
        break;
    }
}

// ---- The commands ----------------------------------------------------------------------------

QWidget* KRAOutputLocationPickerV2::sheetParent() const
{
    // Folder choosers attach to the combo's window, or to nothing before the view loads.
    return m_combo ? m_combo->window() : nullptr;
}

namespace {

// The folder a naming writes to, when it names one that is there.
QString ExistingDestination(const KRAFileNamingRef& naming)
{
    // Next to each source names no folder of its own (its destination is a placeholder).
    if (!naming || naming->isSameFolder() || !naming->destination())
        return QString();
    // The destination is resolved before its path is read.
    naming->destination()->resolve();
    const QString path = XStrToQString(naming->destination()->path());
    // A path that is not an existing folder counts as none.
    return !path.isEmpty() && QFileInfo(path).isDir() ? path : QString();
}

// Starts in the destination chosen now, else the one used last, else home: never at the top
// of the disk, where the program's working folder may be.
QFileDialog* MakeFolderChooser(const KRAFileNamingRef& naming, const QList<KRAFileNamingRef>& recent, QWidget* parent)
{
    auto* dialog = new QFileDialog(parent, QStringLiteral("Choose Destination Folder"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    QString start = ExistingDestination(naming);
    // Recent namings are tried in order and the first existing folder wins.
    for (qsizetype i = 0; start.isEmpty() && i < recent.size(); ++i)
        start = ExistingDestination(recent[i]);
    dialog->setDirectory(start.isEmpty() ? QDir::homePath() : start);
    return dialog;
}

} // namespace

void KRAOutputLocationPickerV2::onSingleFolder()
{
    // The QPointer drops a result that arrives after the picker is gone.
    QPointer<KRAOutputLocationPickerV2> self(this);
    SheetFallback::beginFileSheet(MakeFolderChooser(m_fileNaming, m_recent, sheetParent()), sheetParent(),
                                  [self](const QString& path) {
                                      if (self)
                                          self->singleFolderChosen(path);
                                  });
}

void KRAOutputLocationPickerV2::onPreserveSourcePath()
{
    QPointer<KRAOutputLocationPickerV2> self(this);
    SheetFallback::beginFileSheet(MakeFolderChooser(m_fileNaming, m_recent, sheetParent()), sheetParent(),
                                  [self](const QString& path) {
                                      if (self)
                                          self->preservePathChosen(path);
                                  });
}

void KRAOutputLocationPickerV2::singleFolderChosen(const QString& folder)
{
    // An empty path means the chooser was cancelled; the current row is selected again.
    if (folder.isEmpty()) {
        reselectCurrent();
        return;
    }
    // The dialog shows a name that is not UTF-8 with U+FFFD: the folder on the disk is meant.
    applyNaming(*KRAFileNaming::namingSingleFolder(XFileURL(XResolveDisplayPath(folder))));
    // The combo is rebuilt so the new naming shows, matched to a row or inserted after the
    // commands.
    updateCombo();
}

void KRAOutputLocationPickerV2::preservePathChosen(const QString& folder)
{
    if (folder.isEmpty()) {
        reselectCurrent();
        return;
    }
    applyNaming(*KRAFileNaming::namingPreservePath(XFileURL(XResolveDisplayPath(folder))));
    updateCombo();
}

// ---- Recent locations ------------------------------------------------------------------------

void KRAOutputLocationPickerV2::saveToRecentList()
{
    // A same-folder naming is never saved.
    if (!m_fileNaming || m_fileNaming->isSameFolder())
        return;
    QList<KRAFileNamingRef> recent = m_recent;
    // Equal entries are removed from the back so the indexes still to visit stay valid, then the
    // current naming goes first: with [A, B, C] and current B the list becomes [B, A, C].
    for (qsizetype i = recent.size() - 1; i >= 0; --i)
        if (recent[i] && namingEquals(*recent[i], *m_fileNaming))
            recent.removeAt(i);
    recent.insert(0, m_fileNaming->copy());
    m_recent = recent;
    KRAFileNaming::saveRecentList(m_recent);
}
