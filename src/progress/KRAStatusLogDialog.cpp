/*
 * Shows a finished batch's messages as a panel with an Errors (or Warnings) tab and an Information
 * tab. The constructor sorts the context's entries into problems and information; loadView then
 * builds one outline per list with makeOutline, adds a label naming the sources that went, and
 * adds the Copy, Re-convert and OK buttons. Each outline item keeps its entry's index and, for a
 * message line, the line's index, so that selectionText can map selected rows back to entries. The
 * viewport event filter lays rows out again when the width changes, so WrappingCells measures
 * wrapped heights anew. OK, Escape and close-and-eject all end through done().
 */
#include "progress/KRAStatusLogDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

#include "kit/KRAItemRoles.h"
#include "kit/KRATableCells.h"
#include "kit/KRATableHelpers.h"
#include "kit/KitKeyEvents.h"
#include "kit/QKNamedImages.h"
#include "progress/KRAConversionHost.h"

namespace {

// Items of an outline: an entry row points at its entry by index, a line row also at its line.
constexpr int kEntryRole = Qt::UserRole + 1;
// Only message-line rows carry this role; a file's header row returns an invalid QVariant here,
// which is how selectionText tells the two apart.
constexpr int kLineRole = Qt::UserRole + 2;
// The least height of a row; a reason longer than the window is wide takes more lines.
constexpr int kMinHeightRole = Qt::UserRole + 3;

// The outline's cells, each as high as its wrapped text needs and at least its row's height.
class WrappingCells : public KRACellDispatchDelegate {
public:
    using KRACellDispatchDelegate::KRACellDispatchDelegate;

    // Worked example: with the root decorated, a message line has depth 2 (1 plus its parent). A
    // 600 px column with an indentation of 20 leaves 560 px for the text to wrap in.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The outline asks without a width; the text wraps at what its column leaves it.
        QStyleOptionViewItem wrapped = option;
        // A view that is not a tree leaves the option's rect as it was given.
        if (const auto* tree = qobject_cast<const QTreeView*>(option.widget)) {
            int depth = tree->rootIsDecorated() ? 1 : 0;
            for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
                ++depth;
            const int width = tree->columnWidth(index.column()) - depth * tree->indentation();
            // A column narrower than its indentation leaves the rect unchanged rather than wrap at
            // zero or a negative width.
            if (width > 0)
                wrapped.rect = QRect(0, 0, width, std::max(1, option.rect.height()));
        }
        QSize size = KRACellDispatchDelegate::sizeHint(wrapped, index);
        size.setHeight(std::max(size.height(), index.data(kMinHeightRole).toInt()));
        return size;
    }
};

} // namespace

KRAStatusLogDialog::KRAStatusLogDialog(KRAStatusLogContext context, QObject* parent)
    : QKPanelViewController(parent), m_context(std::move(context))
{
    // Information holds every info entry first, then the error entries that converted with notes,
    // in their order. Null error entries are dropped.
    m_information = m_context.infos;
    for (const KRAStatusLogEntryRef& entry : m_context.errors)
        if (entry)
            (entry->convertedWithNotes() ? m_information : m_problems).append(entry);
}

// makeOutline sets this panel as each outline's delegate. QPointer skips any outline that has
// already been destroyed.
KRAStatusLogDialog::~KRAStatusLogDialog()
{
    // The outlines must not call a panel that is going.
    if (m_tableErrors)
        m_tableErrors->setOutlineDelegate(nullptr);
    if (m_tableInformation)
        m_tableInformation->setOutlineDelegate(nullptr);
}

std::shared_ptr<KRAStatusLogDialog> KRAStatusLogDialog::create(KRAStatusLogContext context)
{
    // Built through make_shared so that shared_from_this works in onReConvert.
    return std::make_shared<KRAStatusLogDialog>(std::move(context));
}

QString KRAStatusLogDialog::formatHeaderFor(const KRAStatusLogEntry& entry, bool errors)
{
    // Outside the errors tab, only an entry that converted with notes takes its kind from
    // KRAStatusLogKind; every other entry is headed "Information".
    const QString kind = errors || entry.convertedWithNotes() ? KRAStatusLogKind(entry) : QStringLiteral("Information");
    const QString name = entry.source2 ? entry.source2->strPerceivedFilename() : QString();
    // The test is case-insensitive: a destination of "x.IGNORE" also drops the "to" part. A
    // missing source2 shows as ''.
    if (!entry.fnTo.isEmpty() && !entry.fnTo.toLower().endsWith(QLatin1String(".ignore")))
        return QStringLiteral("%1 converting to %2, '%3' to '%4'").arg(kind, entry.encoderName, name, entry.fnTo);
    return QStringLiteral("%1 converting to %2, '%3'").arg(kind, entry.encoderName, name);
}

bool KRAStatusLogDialog::eventFilter(QObject* watched, QEvent* event)
{
    const auto* resize = event->type() == QEvent::Resize ? static_cast<QResizeEvent*>(event) : nullptr;
    // Only a width change matters, because wrapping depends on width alone. doItemsLayout asks
    // WrappingCells for every height again.
    if (resize && resize->size().width() != resize->oldSize().width())
        for (KRAOutlineView* outline : {m_tableErrors.data(), m_tableInformation.data()})
            if (outline && watched == outline->viewport())
                outline->doItemsLayout();
    return QKPanelViewController::eventFilter(watched, event);
}

QSize KRAStatusLogDialog::panelPreferredSize()
{
    // Wide enough for the window's title whole, beside a title bar's buttons.
    const auto host = m_context.host.lock();
    // Example: a title 300 px wide gives 500, which is then raised to the view's hint or the 500
    // px minimum if either is larger. A height of 0 leaves the height to the host.
    const QString title = host && host->mainWindow() ? host->mainWindow()->windowTitle() : panelName();
    QFont font = QApplication::font();
    font.setBold(true);
    const int titleWidth = QFontMetrics(font).horizontalAdvance(title) + kTitleBarRoom;
    // The view's hint counts only once loadView has run.
    const int viewWidth = isViewLoaded() ? view()->sizeHint().width() : 0;
    return QSize(std::max({titleWidth, viewWidth, panelMinSize().width()}), 0);
}

QString KRAStatusLogDialog::panelName()
{
    const QString action =
        m_context.titleActionOverride.isEmpty() ? QStringLiteral("Conversion") : m_context.titleActionOverride;
    // The title follows m_problems, so a context whose errors all converted with notes is titled
    // as information only.
    return m_problems.isEmpty() ? QStringLiteral("%1 Status Information").arg(action)
                                : QStringLiteral("%1 Errors & Status Information").arg(action);
}

KRAOutlineView* KRAStatusLogDialog::makeOutline(const QList<KRAStatusLogEntryRef>& entries, bool errors)
{
    auto* outline = new KRAOutlineView;
    auto* model = new QStandardItemModel(outline);
    for (int i = 0; i < entries.size(); ++i) {
        const KRAStatusLogEntry& entry = *entries.at(i);
        auto* row = new QStandardItem(formatHeaderFor(entry, errors));
        row->setEditable(false);
        // i indexes the list passed in (m_problems or m_information); selectionText picks that
        // same list by outline.
        row->setData(i, kEntryRole);
        row->setData(30, kMinHeightRole);
        // An empty name skips the lookup, and a null image gives a plain cell with no icon.
        const QImage image = entry.statusImgName.isEmpty() ? QImage() : QKNamedImages::imageNamed(entry.statusImgName);
        if (!image.isNull()) {
            row->setData(image.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation), Qt::DecorationRole);
            row->setData(QStringLiteral("QKTableCellImageText"), KRACellKindRole);
        } else {
            row->setData(QStringLiteral("QKTableCellPlain"), KRACellKindRole);
        }
        for (int l = 0; l < entry.entries.size(); ++l) {
            auto* line = new QStandardItem(entry.entries.at(l));
            line->setEditable(false);
            line->setData(i, kEntryRole);
            line->setData(l, kLineRole);
            line->setData(20, kMinHeightRole);
            line->setData(QStringLiteral("QKTableCellPlain"), KRACellKindRole);
            row->appendRow(line);
        }
        model->appendRow(row);
    }
    outline->setModel(model);
    outline->setHeaderHidden(true);
    outline->setSelectionMode(QAbstractItemView::ExtendedSelection);
    outline->setUniformRowHeights(false);
    // A reason is read whole: it wraps at the window's width rather than end in "…".
    outline->setWordWrap(true);
    outline->setTextElideMode(Qt::ElideNone);
    outline->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outline->header()->setStretchLastSection(true);
    outline->setItemDelegate(new WrappingCells(outline));
    // Rows are measured when laid out: a new width lays them out again.
    outline->viewport()->installEventFilter(this);
    // These kinds must match the KRACellKindRole values set on the items above.
    registerNibSimple(outline, QStringLiteral("QKTableCellPlain"));
    registerNibSimple(outline, QStringLiteral("QKTableCellImageText"));
    // Every file is expanded so its message lines show without a click.
    outline->expandAll();
    outline->setOutlineDelegate(this);
    return outline;
}

void KRAStatusLogDialog::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    // Whichever tab opens, the sources that went are named first.
    QStringList gone;
    // Errors come first, then infos; a line found in several entries is listed once, compared with
    // its added period.
    for (const QList<KRAStatusLogEntryRef>* entries : {&m_context.errors, &m_context.infos})
        for (const KRAStatusLogEntryRef& entry : *entries)
            for (const QString& line : entry ? entry->sourceGoneLines : QStringList())
                if (!gone.contains(line + QLatin1Char('.')))
                    gone << line + QLatin1Char('.');
    m_labelGone = new QLabel(gone.join(QLatin1Char('\n')), view);
    m_labelGone->setWordWrap(true);
    m_labelGone->setVisible(!gone.isEmpty());
    layout->addWidget(m_labelGone);
    m_tabs = new QTabWidget(view);
    m_tableErrors = makeOutline(m_problems, true);
    m_tableInformation = makeOutline(m_information, false);
    // A log with only one kind of message shows only that tab; the other outline stays, hidden.
    // Outputs that were all kept are warned of, not called errors.
    const bool showErrors = !m_problems.isEmpty();
    // With both lists empty, Information is still shown, so the tab widget is never empty.
    const bool showInfos = !m_information.isEmpty() || !showErrors;
    // When every problem entry converted, the tab is titled "Warnings".
    const bool anyFailed = std::any_of(m_problems.begin(), m_problems.end(),
                                       [](const KRAStatusLogEntryRef& entry) { return !entry->converted(); });
    for (auto [outline, shown, title] :
         {std::tuple{m_tableErrors.data(), showErrors,
                     anyFailed ? QStringLiteral("Errors") : QStringLiteral("Warnings")},
          std::tuple{m_tableInformation.data(), showInfos, QStringLiteral("Information")}}) {
        if (shown) {
            m_tabs->addTab(outline, title);
        } else {
            // The hidden outline is parented to the view so that it is still owned and destroyed
            // with it; its accessor still returns it.
            outline->setParent(view);
            outline->hide();
        }
    }
    layout->addWidget(m_tabs, 1);

    auto* buttons = new QHBoxLayout;
    m_buttonCopy = new QPushButton(view);
    m_buttonReConvert = new QPushButton(QStringLiteral("&Re-convert"), view);
    m_buttonReConvert->setToolTip(QStringLiteral("Open the converter setup with the files that failed"));
    // Only where Re-convert has files to send: a button that did nothing would say nothing.
    m_buttonReConvert->setVisible(m_context.canReconvert() && !m_context.reconvertSources().isEmpty());
    auto* ok = new QPushButton(QStringLiteral("OK"), view);
    ok->setDefault(true);
    ok->setAutoDefault(true);
    buttons->addWidget(m_buttonCopy);
    buttons->addWidget(m_buttonReConvert);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    connect(m_buttonCopy, &QPushButton::clicked, this, &KRAStatusLogDialog::onCopy);
    connect(m_buttonReConvert, &QPushButton::clicked, this, &KRAStatusLogDialog::onReConvert);
    connect(ok, &QPushButton::clicked, this, &KRAStatusLogDialog::onOK);
    // Switching tabs renames the Copy button and re-checks whether it is enabled.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { refreshCopyButton(); });
    setView(view);
    QWidget::setTabOrder(m_tabs, m_buttonCopy);
    QWidget::setTabOrder(m_buttonCopy, m_buttonReConvert);
    QWidget::setTabOrder(m_buttonReConvert, ok);
    // The first label is set only after the tabs exist, because errorsTabShown reads the current
    // tab.
    refreshCopyButton();
}

bool KRAStatusLogDialog::errorsTabShown() const
{
    // Before loadView the pointers are null, so this returns false.
    return m_tabs && m_tableErrors && m_tabs->currentWidget() == m_tableErrors.data();
}

void KRAStatusLogDialog::refreshCopyButton()
{
    if (!m_buttonCopy)
        return;
    const bool errors = errorsTabShown();
    // Example: on a tab titled "Warnings" the button reads "Copy Warnings to Clipboard".
    m_buttonCopy->setText(errors ? QStringLiteral("Copy %1 to Clipboard").arg(m_tabs->tabText(m_tabs->currentIndex()))
                                 : QStringLiteral("Copy Info to Clipboard"));
    m_buttonCopy->setEnabled(!(errors ? m_problems : m_information).isEmpty());
}

QString KRAStatusLogDialog::tabText(bool errors) const
{
    QStringList lines;
    // Each file's header comes first, then its message lines indented by three spaces.
    for (const KRAStatusLogEntryRef& entry : errors ? m_problems : m_information) {
        lines.append(formatHeaderFor(*entry, errors));
        for (const QString& line : entry->entries)
            lines.append(QStringLiteral("   %1").arg(line));
    }
    return lines.join(QLatin1Char('\n'));
}

QString KRAStatusLogDialog::selectionText(KRAOutlineView* outline) const
{
    // Any outline other than the errors outline is read as information.
    const bool errors = outline == m_tableErrors;
    const QList<QModelIndex> selected = outline->selectedItems();
    if (selected.isEmpty())
        return tabText(errors);
    const QList<KRAStatusLogEntryRef>& entries = errors ? m_problems : m_information;
    QStringList lines;
    for (const QModelIndex& index : selected) {
        const int entry = index.data(kEntryRole).toInt();
        if (entry < 0 || entry >= entries.size())
            continue;
        const QVariant line = index.data(kLineRole);
        if (line.isValid())
            lines.append(QStringLiteral("   %1").arg(entries.at(entry)->entries.value(line.toInt())));
        else
            lines.append(formatHeaderFor(*entries.at(entry), errors));
    }
    return lines.join(QLatin1Char('\n'));
}

void KRAStatusLogDialog::onCopy()
{
    // Unlike Ctrl+C, this ignores the selection and copies the whole shown tab.
    QGuiApplication::clipboard()->setText(tabText(errorsTabShown()));
}

bool KRAStatusLogDialog::performKeyEquivalent(QKeyEvent* event, QAbstractItemView* view)
{
    auto* outline = qobject_cast<KRAOutlineView*>(view);
    // Returning false lets every other key go on to the view.
    if (!outline || !isCmdKeyDown(event) || event->key() != Qt::Key_C)
        return false;
    QGuiApplication::clipboard()->setText(selectionText(outline));
    return true;
}

void KRAStatusLogDialog::done()
{
    // With no host left, or a host that is not a KRAConversionHost, closing does nothing.
    if (auto host = std::dynamic_pointer_cast<KRAConversionHost>(m_context.host.lock()))
        host->conversionAllDone();
}

void KRAStatusLogDialog::onOK()
{
    done();
}

void KRAStatusLogDialog::cancelOperation(QObject*)
{
    done();
}

void KRAStatusLogDialog::onCloseAndEject()
{
    // The context's ejectDisc is empty, so this ends like OK.
    m_context.ejectDisc();
    done();
}

void KRAStatusLogDialog::onReConvert()
{
    if (!m_context.canReconvert())
        return;
    std::shared_ptr<KRAStatusLogDialog> self;
    try {
        // shared_from_this throws bad_weak_ptr when the dialog is not held by a shared_ptr.
        self = shared_from_this();
    } catch (const std::bad_weak_ptr&) {
        return; // not owned by a host: there is nothing to come back to
    }
    // The shared pointer lets the host's Back return to this same panel.
    m_context.doReconvertFrom(self);
}
