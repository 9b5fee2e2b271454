/*
 * A flat table model over shared row objects and column objects. A cell is looked up in its row by
 * the column's identifier; the identifiers are cached at construction, in column order. Null
 * columns and null rows are dropped on intake, so the rest of the code dereferences them
 * unchecked. Sorting first computes a permutation of row indexes, then applyOrder reorders the
 * rows and remaps persistent indexes inside the layout-change signals, so views keep their
 * selections.
 */
#include "kit/KRAColumnsModel.h"

#include "kit/KRAItemRoles.h"

#include <algorithm>
#include <numeric>

KRAColumnsRow::~KRAColumnsRow() = default;

void KRAColumnsValueRow::setValue(const QString& identifier, const QString& display, const QVariant& sort)
{
    // An invalid sort value falls back to the display text, so a text-only column sorts by what it
    // shows.
    m_values.insert(identifier, {display, sort.isValid() ? sort : QVariant(display)});
}

QString KRAColumnsValueRow::displayValue(const QString& identifier) const
{
    // An identifier never set gives an empty text here and an invalid QVariant from sortValue.
    return m_values.value(identifier).first;
}

QVariant KRAColumnsValueRow::sortValue(const QString& identifier) const
{
    return m_values.value(identifier).second;
}

KRAColumnsModel::KRAColumnsModel(std::vector<KRATableColumnRef> columns, QObject* parent)
    : QAbstractTableModel(parent), m_columns(std::move(columns))
{
    // Nulls are removed before the identifiers are cached, so column N and m_identifiers[N] always
    // match.
    m_columns.erase(std::remove(m_columns.begin(), m_columns.end(), nullptr), m_columns.end());
    for (const KRATableColumnRef& column : m_columns)
        m_identifiers.push_back(column->identifier());
}

KRAColumnsModel::~KRAColumnsModel() = default;

KRATableColumnRef KRAColumnsModel::columnAt(int section) const
{
    // Any section outside 0..count-1 gives null, which sort and headerData treat as nothing to do.
    if (section < 0 || static_cast<size_t>(section) >= m_columns.size())
        return nullptr;
    return m_columns[static_cast<size_t>(section)];
}

int KRAColumnsModel::columnFor(const QString& identifier) const
{
    const auto found = std::find(m_identifiers.begin(), m_identifiers.end(), identifier);
    // Gives -1 when the identifier is absent, or the first column when it occurs twice.
    return found == m_identifiers.end() ? -1 : static_cast<int>(found - m_identifiers.begin());
}

void KRAColumnsModel::setRows(std::vector<KRAColumnsRowRef> rows)
{
    // A full reset drops every persistent index. Selections do not survive a setRows.
    beginResetModel();
    m_rows = std::move(rows);
    m_rows.erase(std::remove(m_rows.begin(), m_rows.end(), nullptr), m_rows.end());
    endResetModel();
}

KRAColumnsRowRef KRAColumnsModel::rowAt(int row) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size())
        return nullptr;
    return m_rows[static_cast<size_t>(row)];
}

void KRAColumnsModel::sort(int column, Qt::SortOrder order)
{
    const KRATableColumnRef sortColumn = columnAt(column);
    if (!sortColumn)
        return;
    KRASortDescriptor descriptor = sortColumn->sortDescriptorPrototype();
    // Only the direction is taken from the view; the other fields of the descriptor keep the
    // column's prototype values.
    descriptor.ascending = order == Qt::AscendingOrder;
    sortWith(descriptor);
}

void KRAColumnsModel::sortWith(const KRASortDescriptor& descriptor)
{
    // With fewer than two rows, or no identifier, nothing is reordered and no layout signals are
    // sent.
    if (m_rows.size() < 2 || descriptor.identifier().isEmpty())
        return;
    applyOrder(sortedOrder(descriptor));
}

std::vector<int> KRAColumnsModel::sortedOrder(const KRASortDescriptor& descriptor) const
{
    const QString identifier = descriptor.identifier();
    const size_t count = m_rows.size();
    std::vector<int> order(count);
    // Starts as the identity permutation 0..n-1. The comparators index m_rows, which stays
    // unchanged until applyOrder.
    std::iota(order.begin(), order.end(), 0);
    const bool ascending = descriptor.ascending;

    if (descriptor.comparison == KRASortComparison::Natural) {
        // One key per row, made here once; the comparisons below are plain text comparisons.
        struct Keyed {
            QString key;
            QString text;
        };
        // Each row's key is built once, so the work is n key builds rather than two per
        // comparison.
        std::vector<Keyed> keyed(count);
        for (size_t i = 0; i < count; ++i) {
            keyed[i].text = m_rows[i]->sortValue(identifier).toString();
            keyed[i].key = KRANaturalSortKey(keyed[i].text);
        }
        // std::sort is not stable, so the index tie-break supplies the stability. Because the
        // tie-break ignores direction, rows 2 and 5 with the same name keep 2 before 5 in both
        // directions.
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            const Keyed& x = keyed[static_cast<size_t>(a)];
            const Keyed& y = keyed[static_cast<size_t>(b)];
            const int byName = KRACompareNatural(x.key, x.text, y.key, y.text);
            if (byName != 0)
                return ascending ? byName < 0 : byName > 0;
            return a < b; // the same name twice: the earlier row stays first
        });
        return order;
    }

    std::vector<QVariant> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = m_rows[i]->sortValue(identifier);
    // Stable sort with a direction-flipped comparison: rows with equal values keep their previous
    // order even when descending, rather than being reversed.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int byValue = KRAComparePlain(values[static_cast<size_t>(a)], values[static_cast<size_t>(b)]);
        return ascending ? byValue < 0 : byValue > 0;
    });
    return order;
}

void KRAColumnsModel::applyOrder(const std::vector<int>& order)
{
    // Must be sent before m_rows changes, so views can record their persistent indexes against the
    // old rows.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<KRAColumnsRowRef> sorted;
    sorted.reserve(order.size());
    std::vector<int> newPosition(order.size());
    for (size_t position = 0; position < order.size(); ++position) {
        sorted.push_back(m_rows[static_cast<size_t>(order[position])]);
        // newPosition is the inverse permutation. With order [2,0,1], old row 2 goes to 0, old row
        // 0 to 1, and old row 1 to 2.
        newPosition[static_cast<size_t>(order[position])] = static_cast<int>(position);
    }
    m_rows.swap(sorted);
    // Persistent indexes are rewritten after the swap and before layoutChanged, as the
    // layout-change protocol requires.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    // Each valid index moves to its old row's new position in the same column; an invalid one
    // stays invalid.
    for (const QModelIndex& index : from)
        to.append(index.isValid() ? createIndex(newPosition[static_cast<size_t>(index.row())], index.column())
                                  : QModelIndex());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int KRAColumnsModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int KRAColumnsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant KRAColumnsModel::data(const QModelIndex& index, int role) const
{
    // Out-of-range indexes are turned away here, before the unchecked row dereference below.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return QVariant();
    const KRAColumnsRow& row = *m_rows[static_cast<size_t>(index.row())];
    const QString& identifier = m_identifiers[static_cast<size_t>(index.column())];
    switch (role) {
    case Qt::DisplayRole:
        return row.displayValue(identifier);
    case Qt::ToolTipRole: {
        const QString text = row.displayValue(identifier);
        // An empty text gives no tooltip rather than an empty one.
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    case Qt::TextAlignmentRole:
        // The column's horizontal alignment is always combined with vertical centering.
        return static_cast<int>(m_columns[static_cast<size_t>(index.column())]->alignment() | Qt::AlignVCenter);
    // Hands out the raw sort value, which may differ from the displayed text.
    case KRASortValueRole:
        return row.sortValue(identifier);
    default:
        return QVariant();
    }
}

QVariant KRAColumnsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers, the row numbers, are left to the base class.
    if (orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    const KRATableColumnRef column = columnAt(section);
    if (!column)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return column->title();
    case KRAColumnIdentifierRole:
        return column->identifier();
    case Qt::TextAlignmentRole:
        return static_cast<int>(column->alignment() | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

Qt::ItemFlags KRAColumnsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every valid cell is enabled and selectable, but not editable.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
