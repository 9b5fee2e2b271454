/*
 * Builds a table's column catalogue (the main media columns, the tag columns and, when asked, a
 * Folder column), arranges the view's header sections to match a remembered or default visible
 * list, and keeps a context menu for showing and hiding columns. setup fills the catalogue and its
 * identifier map first, then applyColumnWidths sets each column's width, then prepareTableView
 * lays out the sections, builds the menu and connects the header's signals. Header sections are
 * matched to catalogue columns through the model's KRAColumnIdentifierRole header data, not by
 * position. m_arranging is set while the manager itself moves, hides or resizes sections, so that
 * its own changes are not saved as the user's widths. Visible lists and widths live in QSettings
 * under keys made from the autosave name, and without a name nothing is read or written.
 */
#include "kit/KRATableColumns.h"

#include "kit/KRAColumnsModel.h"
#include "kit/KRAItemRoles.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QSettings>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <cmath>

namespace {

// Name is the column of the default sort. Folder is appended after the tag columns only when the
// manager is made with haveFolder.
const QString kName = QStringLiteral("Name");
const QString kFolder = QStringLiteral("Folder");

// Cells of a column that lose their text somewhere else than at the tail (the folder path
// keeps its end, which tells folders apart).
class KRAElideDelegate : public QStyledItemDelegate {
public:
    // The delegate's QObject parent owns it; layoutColumns passes the view, so the view's object
    // tree deletes it.
    KRAElideDelegate(Qt::TextElideMode mode, QObject* parent) : QStyledItemDelegate(parent), m_mode(mode) {}
    Qt::TextElideMode mode() const { return m_mode; }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // The mode is applied after the base has filled the option from the index, so it replaces
        // the view-wide elide mode for this column only.
        option->textElideMode = m_mode;
    }

private:
    Qt::TextElideMode m_mode;
};

// A remembered width is used only when it is a real, positive number of sensible size; damaged
// settings must not make a column vanish or fill a hundred screens.
bool SoundWidth(const QVariant& value, double* width)
{
    // A missing key gives an invalid QVariant, so the column keeps its default width.
    if (!value.isValid())
        return false;
    bool ok = false;
    const double number = value.toDouble(&ok);
    // For example, "abc" fails the conversion, NaN and infinity fail isfinite, 0 and -20 fail the
    // positive test, and anything above kMaxRememberedWidth is refused; 180 passes. On refusal
    // *width is left as it was.
    if (!ok || !std::isfinite(number) || number <= 0 || number > KRATableColumns::kMaxRememberedWidth)
        return false;
    *width = number;
    return true;
}

// The identifiers of a remembered visible list. The settings file gives a one-element list back
// as a plain text, so a text counts as a list of one; anything else is no list at all.
bool RememberedIdentifiers(const QVariant& value, QStringList* identifiers)
{
    switch (value.typeId()) {
    case QMetaType::QStringList:
        *identifiers = value.toStringList();
        return true;
    case QMetaType::QString:
        *identifiers = QStringList{value.toString()};
        return true;
    // A variant list keeps its length. Items that are not text become empty identifiers, which
    // match no catalogue column and are dropped by columnsToShow.
    case QMetaType::QVariantList:
        for (const QVariant& item : value.toList())
            identifiers->append(item.typeId() == QMetaType::QString ? item.toString() : QString());
        return true;
    default:
        return false;
    }
}

int SectionWidth(const KRATableColumnRef& column)
{
    // Widths below kMinWidth are raised to it, and the result is rounded to whole pixels; for
    // example, 87.6 becomes 88 when it is above the minimum.
    return static_cast<int>(std::lround(std::max(column->width(), KRATableColumn::kMinWidth)));
}

} // namespace

// Both constructors defer to setup. Without an autosave name, columns start at their default
// widths and layout, and nothing is saved.
KRATableColumns::KRATableColumns(QAbstractItemView* table, bool haveFolder, QObject* parent) : QObject(parent)
{
    setup(table, haveFolder, QString());
}

KRATableColumns::KRATableColumns(QAbstractItemView* table, bool haveFolder, const QString& autosaveName,
                                 QObject* parent)
    : QObject(parent)
{
    setup(table, haveFolder, autosaveName);
}

KRATableColumns::~KRATableColumns() = default;

void KRATableColumns::setup(QAbstractItemView* table, bool haveFolder, const QString& autosaveName)
{
    m_autosaveName = autosaveName;
    m_table = table;
    m_haveFolder = haveFolder;

    std::vector<KRATableColumnRef> columns;
    QStringList defNames;
    // The catalogue comes from setupForVideo, which also returns the identifiers of the default
    // visible columns; the map lookup below turns those into column references.
    setupForVideo(columns, defNames);
    if (haveFolder) {
        defNames.append(kFolder);
        columns.push_back(KRATableColumn::columnFolder());
    }
    // m_allColumns keeps catalogue order, which layoutColumns uses for hidden sections; the map
    // gives lookup by identifier.
    m_allColumns = columns;
    for (const KRATableColumnRef& column : m_allColumns)
        m_allColumnsMap.insert(column->identifier(), column);
    // A default name with no catalogue column is dropped, so m_defColumns holds only real columns,
    // in the order of defNames.
    for (const QString& name : defNames) {
        if (KRATableColumnRef column = m_allColumnsMap.value(name))
            m_defColumns.push_back(column);
    }

    // Widths must be set before prepareTableView, because layoutColumns resizes each section to
    // its column's width.
    applyColumnWidths();
    prepareTableView();
}

// The default sort is a single descriptor on the Name column.
QList<KRASortDescriptor> KRATableColumns::defaultSortDescriptors()
{
    return {makeSortDescriptor(kName)};
}

KRASortDescriptor KRATableColumns::makeSortDescriptor(const QString& identifier)
{
    return KRASortDescriptor::forColumn(identifier);
}

// This order is both the catalogue order (ahead of the tags) and the order of the menu's top-level
// column items.
const QStringList& KRATableColumns::columnsMain()
{
    static const QStringList names{
        QStringLiteral("Name"),          QStringLiteral("Size"),         QStringLiteral("Type"),
        QStringLiteral("Date Modified"), QStringLiteral("Date Created"), QStringLiteral("Date Accessed"),
        QStringLiteral("Length"),        QStringLiteral("Bit Rate"),     QStringLiteral("Streams"),
        QStringLiteral("Profile"),       QStringLiteral("Resolution"),   QStringLiteral("Aspect Ratio"),
        QStringLiteral("Frame Rate"),    QStringLiteral("Pixel Format"), QStringLiteral("Color Space"),
        QStringLiteral("Channels"),      QStringLiteral("Sample Rate"),  QStringLiteral("Sample Size"),
        QStringLiteral("Frame Count"),
    };
    return names;
}

// These columns follow the main ones in the catalogue and appear in the menu's Tags submenu.
const QStringList& KRATableColumns::columnsTags()
{
    static const QStringList names{
        QStringLiteral("Title"),     QStringLiteral("Year"),        QStringLiteral("Author"),
        QStringLiteral("Synopsis"),  QStringLiteral("Genre"),       QStringLiteral("Comment"),
        QStringLiteral("Copyright"), QStringLiteral("Description"), QStringLiteral("Encoder"),
        QStringLiteral("Artist"),    QStringLiteral("Composer"),    QStringLiteral("Date"),
        QStringLiteral("Show"),      QStringLiteral("Network"),
    };
    return names;
}

// Identifiers not listed here get a width of 150 in setupForVideo.
const QHash<QString, int>& KRATableColumns::defWidths()
{
    static const QHash<QString, int> widths{
        {QStringLiteral("Name"), 250},         {QStringLiteral("Size"), 120},
        {QStringLiteral("Length"), 110},       {QStringLiteral("Bit Rate"), 120},
        {QStringLiteral("Sample Rate"), 140},  {QStringLiteral("Sample Size"), 140},
        {QStringLiteral("Channels"), 120},     {QStringLiteral("Date Modified"), 180},
        {QStringLiteral("Date Created"), 180}, {QStringLiteral("Date Accessed"), 180},
    };
    return widths;
}

// Membership here decides the flag that setupForVideo passes to textColumnWithWidth.
const QSet<QString>& KRATableColumns::columnsRightAlign()
{
    static const QSet<QString> names{
        QStringLiteral("Size"),        QStringLiteral("Length"),      QStringLiteral("Bit Rate"),
        QStringLiteral("Channels"),    QStringLiteral("Sample Size"), QStringLiteral("Sample Rate"),
        QStringLiteral("Frame Rate"),  QStringLiteral("Resolution"),  QStringLiteral("Aspect Ratio"),
        QStringLiteral("Frame Count"),
    };
    return names;
}

void KRATableColumns::setupForVideo(std::vector<KRATableColumnRef>& columns, QStringList& defNames)
{
    // Every main and tag identifier becomes a text column. For example, Size gets width 120 with
    // the flag set, and Type gets 150 with the flag clear.
    for (const QStringList* list : {&columnsMain(), &columnsTags()}) {
        for (const QString& identifier : *list) {
            KRATableColumnRef column = KRATableColumn::textColumnWithWidth(defWidths().value(identifier, 150),
                                                                           columnsRightAlign().contains(identifier));
            column->identify(identifier);
            columns.push_back(column);
        }
    }
    // These are the eight columns shown on first use, in this left-to-right order.
    defNames << QStringLiteral("Name") << QStringLiteral("Size") << QStringLiteral("Type")
             << QStringLiteral("Date Modified") << QStringLiteral("Length") << QStringLiteral("Resolution")
             << QStringLiteral("Bit Rate") << QStringLiteral("Frame Rate");
}

// Builds a different catalogue from a fixed table, where each entry names the factory that makes
// its column.
void KRATableColumns::setupForKRA(std::vector<KRATableColumnRef>& columns, QStringList& defNames)
{
    enum Make { Text, Num, Date, Type, Text80 };
    struct Entry {
        const char* identifier;
        Make make;
    };
    // clang-format off
    static const Entry entries[] = {
        {"Name", Text}, {"Size", Num}, {"Type", Type}, {"Date Modified", Date}, {"Date Created", Date},
        {"Date Accessed", Date}, {"Bit Rate", Num}, {"Channels", Num}, {"Length", Num}, {"Sample Rate", Num},
        {"Sample Size", Num}, {"Compression", Text}, {"Artist", Text}, {"Title", Text}, {"Album", Text},
        {"Track", Num}, {"Year", Num}, {"Genre", Text80}, {"Album Artist", Text},
        {"Album Artist - Album - Disc - Track", Text}, {"Album - Disc - Track", Text}, {"Band", Text},
        {"Tempo", Num}, {"Comment", Text}, {"Compilation", Text}, {"Composer", Text}, {"Conductor", Text},
        {"Disc", Num}, {"Encoded by", Text}, {"Label", Text}, {"Last Played", Text}, {"Mood", Text},
        {"Playcount", Num}, {"Rating", Num}, {"Style", Text}, {"VantorelResult", Text},
        {"Replaygain_Track_Gain", Num}, {"Replaygain_Track_Peak", Num}, {"Replaygain_Album_Gain", Num},
        {"Replaygain_Album_Peak", Num}, {"Atoms", Text}, {"Audio Quality", Text}, {"Channel Coupling", Text},
        {"Channel Mapping", Text}, {"Contains", Text}, {"Encoder", Text}, {"Encoder Settings", Text},
        {"Gapless", Text}, {"ID Tag", Text}, {"MPEG Technical", Text}, {"MPEG Version", Num},
        {"Riff Chunks", Text}, {"Sample Count", Num}, {"Wave Header", Text},
    };
    // clang-format on
    for (const Entry& entry : entries) {
        // Most factories take the identifier directly. Type takes its column, identifier included,
        // from columnType. Text80 makes an 80-wide text column and then gives it the identifier.
        const QString identifier = QString::fromLatin1(entry.identifier);
        KRATableColumnRef column;
        switch (entry.make) {
        case Text:
            column = KRATableColumn::textColumnWithID(identifier);
            break;
        case Num:
            column = KRATableColumn::numColumnWithID(identifier);
            break;
        case Date:
            column = KRATableColumn::dateColumnWithID(identifier);
            break;
        case Type:
            column = KRATableColumn::columnType();
            break;
        case Text80:
            column = KRATableColumn::textColumnWithWidth(80, false);
            column->identify(identifier);
            break;
        }
        columns.push_back(column);
    }
    // This is the visible default list for this catalogue, in display order.
    defNames << QStringLiteral("Name") << QStringLiteral("Size") << QStringLiteral("Type")
             << QStringLiteral("Date Modified") << QStringLiteral("Artist") << QStringLiteral("Bit Rate")
             << QStringLiteral("Title") << QStringLiteral("Genre")
             << QStringLiteral("Album Artist - Album - Disc - Track") << QStringLiteral("Length")
             << QStringLiteral("ID Tag");
}

// Only the column's default width changes. applyColumnWidths copies the default into the current
// width when no sound remembered width exists. A null column is ignored.
void KRATableColumns::applyColumnWidth(const KRATableColumnRef& column, double width)
{
    if (column)
        column->setKRADefaultWidth(width);
}

// For example, the autosave name "Files" and the identifier "Size" give "Files : column Size". An
// empty name or identifier gives an empty key, which callers treat as nothing to read or write.
QString KRATableColumns::columnAutosaveKey(const KRATableColumnRef& column) const
{
    if (m_autosaveName.isEmpty() || !column || column->identifier().isEmpty())
        return QString();
    return QStringLiteral("%1 : column %2").arg(m_autosaveName, column->identifier());
}

// For example, the autosave name "Files" gives "Files : visible columns".
QString KRATableColumns::visibleColumnsKey() const
{
    if (m_autosaveName.isEmpty())
        return QString();
    return QStringLiteral("%1 : visible columns").arg(m_autosaveName);
}

// Only table and tree views have a header to manage. Any other view gives null, and the methods
// that need a header then do nothing.
QHeaderView* KRATableColumns::header() const
{
    if (auto* table = qobject_cast<QTableView*>(m_table))
        return table->horizontalHeader();
    if (auto* tree = qobject_cast<QTreeView*>(m_table))
        return tree->header();
    return nullptr;
}

// Finds the logical section by asking the model for each section's identifier, and the first match
// wins. The result is -1 with no model, an empty identifier or no match.
int KRATableColumns::sectionFor(const QString& identifier) const
{
    QHeaderView* head = header();
    QAbstractItemModel* model = head ? head->model() : nullptr;
    if (!model || identifier.isEmpty())
        return -1;
    for (int section = 0; section < head->count(); ++section) {
        if (model->headerData(section, Qt::Horizontal, KRAColumnIdentifierRole).toString() == identifier)
            return section;
    }
    return -1;
}

// These are the shown columns in visual order. Every identifier from visibleColumnIdentifiers is
// in the map, so no entry is null.
std::vector<KRATableColumnRef> KRATableColumns::currentColumns() const
{
    std::vector<KRATableColumnRef> columns;
    for (const QString& identifier : visibleColumnIdentifiers())
        columns.push_back(m_allColumnsMap.value(identifier));
    return columns;
}

QStringList KRATableColumns::visibleColumnIdentifiers() const
{
    QStringList identifiers;
    QHeaderView* head = header();
    QAbstractItemModel* model = head ? head->model() : nullptr;
    if (!model)
        return identifiers;
    // Walks visual positions rather than logical sections, so the list follows what the user sees.
    // Hidden sections, repeated identifiers and identifiers the catalogue lacks are skipped.
    for (int visual = 0; visual < head->count(); ++visual) {
        const int section = head->logicalIndex(visual);
        if (head->isSectionHidden(section))
            continue;
        const QString identifier = model->headerData(section, Qt::Horizontal, KRAColumnIdentifierRole).toString();
        if (m_allColumnsMap.contains(identifier) && !identifiers.contains(identifier))
            identifiers.append(identifier);
    }
    return identifiers;
}

void KRATableColumns::applyColumnWidths()
{
    // Only read the settings when there is a name to read them under.
    std::unique_ptr<QSettings> settings;
    if (!m_autosaveName.isEmpty())
        settings = std::make_unique<QSettings>();
    for (const KRATableColumnRef& column : m_allColumns) {
        // The column starts from its default width, which only a sound remembered width replaces;
        // a saved 0 or a text falls back to the default.
        double width = column->KRADefaultWidth();
        const QString key = columnAutosaveKey(column);
        double saved = 0;
        if (settings && !key.isEmpty() && SoundWidth(settings->value(key), &saved))
            width = saved;
        column->setWidth(width);
    }
}

std::vector<KRATableColumnRef> KRATableColumns::columnsToShow() const
{
    const QString key = visibleColumnsKey();
    QStringList identifiers;
    // Remembered identifiers become catalogue columns in their saved order, with unknown ones and
    // repeats dropped. For example, a saved list of Size, Bogus, Size, Name gives Size, Name.
    if (!key.isEmpty() && RememberedIdentifiers(QSettings().value(key), &identifiers)) {
        std::vector<KRATableColumnRef> visible;
        for (const QString& identifier : identifiers) {
            KRATableColumnRef column = m_allColumnsMap.value(identifier);
            if (column && std::find(visible.begin(), visible.end(), column) == visible.end())
                visible.push_back(column);
        }
        // A list with nothing the catalogue knows would leave a table without a header, and
        // without the menu that could bring the columns back.
        if (!visible.empty())
            return visible;
    }
    // With no name, no saved value, a value of another type or a list that matches nothing, the
    // defaults apply.
    return m_defColumns;
}

void KRATableColumns::prepareTableView()
{
    QHeaderView* head = header();
    if (!head)
        return;
    // The header will not shrink a section below the column minimum, the same floor that
    // SectionWidth applies.
    head->setMinimumSectionSize(static_cast<int>(KRATableColumn::kMinWidth));
    // Layout and menu are redone on every call. The signal connections below are made once per
    // header, so a repeat call with the same header adds no duplicate slots.
    layoutColumns(columnsToShow());
    buildMenu();

    if (m_connectedHeader == head)
        return;
    m_connectedHeader = head;
    head->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(head, &QHeaderView::customContextMenuRequested, this, &KRATableColumns::showMenu);
    // The lambda passes the header that sent the signal, so tableViewColumnDidResize can ignore
    // reports from a header that is no longer current.
    connect(head, &QHeaderView::sectionResized, this,
            [this, head](int section, int, int) { tableViewColumnDidResize(head, section); });
    // A model set (or replaced) after the manager was made brings its sections in unarranged.
    connect(head, &QHeaderView::sectionCountChanged, this, [this](int, int count) {
        if (count <= 0)
            return;
        layoutColumns(columnsToShow());
        updateMenuCheckmarks(currentColumns());
    });
    // The viewport filter drives the tooltip rule in eventFilter.
    if (m_table && m_table->viewport())
        m_table->viewport()->installEventFilter(this);
}

void KRATableColumns::layoutColumns(const std::vector<KRATableColumnRef>& visible)
{
    QHeaderView* head = header();
    QAbstractItemModel* model = head ? head->model() : nullptr;
    if (!model)
        return;
    // The target visual order has three groups. Sections the catalogue does not know keep their
    // relative order at the front. The visible columns follow in the given order. The remaining
    // catalogue columns come last in catalogue order and end up hidden.
    QHash<QString, int> sections;
    QSet<int> catalogued;
    // Only the first section for each identifier is managed; a later section with the same
    // identifier is treated like an unknown one and stays shown in the front group.
    for (int section = 0; section < head->count(); ++section) {
        const QString identifier = model->headerData(section, Qt::Horizontal, KRAColumnIdentifierRole).toString();
        if (m_allColumnsMap.contains(identifier) && !sections.contains(identifier)) {
            sections.insert(identifier, section);
            catalogued.insert(section);
        }
    }

    QList<int> order;
    for (int visual = 0; visual < head->count(); ++visual) {
        const int section = head->logicalIndex(visual);
        if (!catalogued.contains(section))
            order.append(section);
    }
    QSet<int> shown;
    for (const KRATableColumnRef& column : visible) {
        const int section = sections.value(column->identifier(), -1);
        if (section >= 0 && !shown.contains(section)) {
            order.append(section);
            shown.insert(section);
        }
    }
    for (const KRATableColumnRef& column : m_allColumns) {
        const int section = sections.value(column->identifier(), -1);
        if (section >= 0 && !shown.contains(section))
            order.append(section);
    }

    // m_arranging silences tableViewColumnDidResize while sections are moved, hidden and resized,
    // so none of these changes is saved as the user's width.
    m_arranging = true;
    // Places sections left to right. Positions before visual already hold placed sections, so each
    // move comes from visual or further right and leaves them alone. For example, with target
    // order [2,0,1] from [0,1,2], section 2 moves from 2 to 0, and then sections 0 and 1 are
    // already in place.
    for (int visual = 0; visual < order.size(); ++visual) {
        const int from = head->visualIndex(order[visual]);
        if (from != visual)
            head->moveSection(from, visual);
    }
    for (const KRATableColumnRef& column : m_allColumns) {
        const int section = sections.value(column->identifier(), -1);
        if (section < 0)
            continue;
        // Every catalogued section is shown or hidden and sized to its column's width, whether or
        // not it is shown.
        head->setSectionHidden(section, !shown.contains(section));
        head->resizeSection(section, SectionWidth(column));
        // A delegate is installed only for columns that elide somewhere other than the right, and
        // only when the current one is missing or differs, so repeated layouts do not stack
        // delegates.
        if (column->elideMode() != Qt::ElideRight && m_table) {
            auto* current = dynamic_cast<KRAElideDelegate*>(m_table->itemDelegateForColumn(section));
            if (!current || current->mode() != column->elideMode())
                m_table->setItemDelegateForColumn(section, new KRAElideDelegate(column->elideMode(), m_table));
        }
    }
    m_arranging = false;
}

void KRATableColumns::buildMenu()
{
    // Replacing m_menu deletes the previous menu, together with the actions and the Tags submenu
    // that are parented to it.
    m_menu = std::make_unique<QMenu>(QStringLiteral("Columns"));
    // The two separators before "Default Columns" are both meant to show.
    m_menu->setSeparatorsCollapsible(false);
    addMenuItems(columnsMain(), m_menu.get());
    // The Folder item sits with the main columns, after them, when the catalogue has that column.
    if (m_haveFolder) {
        if (QAction* folder = makeMenuItemForID(kFolder))
            m_menu->addAction(folder);
    }
    m_menu->addSeparator();
    QMenu* tags = m_menu->addMenu(QStringLiteral("Tags"));
    addMenuItems(columnsTags(), tags);
    m_menu->addSeparator();
    m_menu->addSeparator();
    // Default Columns restores the default layout and marks; onResetToDefault does not write the
    // visible list to the settings.
    QAction* reset = m_menu->addAction(QStringLiteral("Default Columns"));
    connect(reset, &QAction::triggered, this, &KRATableColumns::onResetToDefault);

    // The marks start from the header's current state, so a remembered layout is reflected at
    // once.
    updateMenuCheckmarks(currentColumns());
}

QAction* KRATableColumns::makeMenuItemFor(const KRATableColumnRef& column)
{
    if (!column)
        return nullptr;
    // Each item is parented to the current menu and carries its column identifier as data, which
    // updateMenuCheckmarksRecur and onMenuToggle read back.
    auto* item = new QAction(column->title(), m_menu.get());
    item->setCheckable(true);
    item->setData(column->identifier());
    connect(item, &QAction::triggered, this, [this, item] { onMenuToggle(item); });
    return item;
}

QAction* KRATableColumns::makeMenuItemForID(const QString& identifier)
{
    return makeMenuItemFor(m_allColumnsMap.value(identifier));
}

void KRATableColumns::addMenuItems(const QStringList& identifiers, QMenu* menu)
{
    if (!menu)
        return;
    for (const QString& identifier : identifiers) {
        if (QAction* item = makeMenuItemForID(identifier))
            menu->addAction(item);
    }
}

void KRATableColumns::updateMenuCheckmarks(const std::vector<KRATableColumnRef>& columns)
{
    QSet<QString> identifiers;
    for (const KRATableColumnRef& column : columns) {
        if (column)
            identifiers.insert(column->identifier());
    }
    // Builds a set of identifiers so each menu item's check is a single lookup.
    updateMenuCheckmarksRecur(m_menu.get(), identifiers);
}

void KRATableColumns::updateMenuCheckmarksRecur(QMenu* menu, const QSet<QString>& identifiers)
{
    if (!menu)
        return;
    for (QAction* item : menu->actions()) {
        // Submenus such as Tags are searched recursively, so tag items are marked too.
        if (item->menu()) {
            updateMenuCheckmarksRecur(item->menu(), identifiers);
            continue;
        }
        const QString identifier = item->data().toString();
        // Items with no catalogue identifier, such as Default Columns, are left as they are.
        if (!m_allColumnsMap.contains(identifier))
            continue;
        const bool checked = identifiers.contains(identifier);
        item->setChecked(checked);
        // The only column shown cannot be taken away (see onMenuToggle).
        item->setEnabled(!(checked && identifiers.size() == 1));
    }
}

void KRATableColumns::onMenuToggle(QAction* item)
{
    QHeaderView* head = header();
    if (!item || !head)
        return;
    const QString identifier = item->data().toString();
    const int section = sectionFor(identifier);
    // Nothing happens for an identifier outside the catalogue or one with no header section.
    if (!m_allColumnsMap.contains(identifier) || section < 0)
        return;
    // The table, not the item, says whether the column is shown: a checkable item has already
    // flipped its own mark when it reports the choice.
    const bool shown = !head->isSectionHidden(section);
    const QStringList visible = visibleColumnIdentifiers();
    // Hiding the last shown column is refused and the item is checked again, so the header never
    // empties.
    if (shown && visible.size() <= 1) {
        item->setChecked(true);
        return;
    }
    m_arranging = true;
    if (shown) {
        head->hideSection(section);
    } else {
        head->showSection(section);
        // A column brought back moves to the last visual position. For example, showing Size while
        // Name and Type are shown puts it after Type.
        head->moveSection(head->visualIndex(section), head->count() - 1);
    }
    m_arranging = false;
    // The marks are recomputed from the header, and the new visible list is saved at once.
    updateMenuCheckmarks(currentColumns());
    saveVisibleColumns();
}

void KRATableColumns::onResetToDefault()
{
    // Lays out and marks the default columns; the remembered visible list stays as it was until
    // the next menu toggle saves over it.
    layoutColumns(m_defColumns);
    updateMenuCheckmarks(m_defColumns);
}

void KRATableColumns::saveVisibleColumns()
{
    const QString key = visibleColumnsKey();
    if (key.isEmpty())
        return;
    // The list is stored in visual order, the same order that columnsToShow restores.
    QSettings().setValue(key, visibleColumnIdentifiers());
}

void KRATableColumns::columnResized(const KRATableColumnRef& column)
{
    if (!column)
        return;
    QHeaderView* head = header();
    const int section = sectionFor(column->identifier());
    // The column takes the header's size only while its section is shown, so a hidden section does
    // not replace the width.
    if (head && section >= 0 && !head->isSectionHidden(section))
        column->setWidth(head->sectionSize(section));
    const QString key = columnAutosaveKey(column);
    if (key.isEmpty())
        return;
    // The width is written under its own key even when unchanged; without an autosave name it
    // lives only in the column for this run.
    QSettings().setValue(key, column->width());
}

void KRATableColumns::tableViewColumnDidResize(QHeaderView* resized, int logicalIndex)
{
    QHeaderView* head = header();
    // Reports are ignored during the manager's own arranging, from a header other than the current
    // one, and when there is no model.
    if (m_arranging || !resized || resized != head || !head->model())
        return;
    // Hiding a section reports it as resized to nothing; that is no width to remember.
    if (head->isSectionHidden(logicalIndex) || head->sectionSize(logicalIndex) <= 0)
        return;
    // The logical section is mapped to its column through the model's identifier, and sections
    // outside the catalogue are ignored.
    const QString identifier =
        head->model()->headerData(logicalIndex, Qt::Horizontal, KRAColumnIdentifierRole).toString();
    if (KRATableColumnRef column = m_allColumnsMap.value(identifier))
        columnResized(column);
}

void KRATableColumns::showMenu(const QPoint& at)
{
    QHeaderView* head = header();
    if (!head || !m_menu)
        return;
    // The marks are refreshed before each popup, so they follow the header's state at that moment;
    // the click point is mapped from header to screen coordinates.
    updateMenuCheckmarks(currentColumns());
    m_menu->popup(head->mapToGlobal(at));
}

bool KRATableColumns::eventFilter(QObject* watched, QEvent* event)
{
    // The full text of a cell shows as a tooltip only where the cell cuts it short.
    if (event->type() != QEvent::ToolTip || !m_table || watched != m_table->viewport())
        return QObject::eventFilter(watched, event);
    const QPoint at = static_cast<QHelpEvent*>(event)->pos();
    const QModelIndex index = m_table->indexAt(at);
    // With no cell under the pointer, the event goes on unhandled.
    if (!index.isValid())
        return false;
    const QString text = index.data(Qt::DisplayRole).toString();
    // The room is the cell's width less the style's focus-frame margin plus one pixel on each
    // side. For example, a 100-pixel cell with a 2-pixel margin leaves 100 - 2*3 = 94 pixels.
    const int margin = m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 1;
    const int room = m_table->visualRect(index).width() - 2 * margin;
    // When the text fits, any tooltip showing is hidden and the event is consumed. When it does
    // not, false lets the view go on and show the cell's tooltip.
    if (QFontMetrics(m_table->font()).horizontalAdvance(text) <= room) {
        QToolTip::hideText();
        return true;
    }
    return false;
}

// Here and not in KRAColumnsModel.cpp, which builds without Qt Widgets.
KRAColumnsModel::KRAColumnsModel(const KRATableColumns& manager, QObject* parent)
    : KRAColumnsModel(manager.columns(), parent)
{
}
