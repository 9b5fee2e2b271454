#include "kit/KitViews.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QHeaderView>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTableView>
#include <QTextEdit>
#include <QVariant>

#include <algorithm>

#include <vector>

namespace {

constexpr char kTakenOut[] = "kitTakenOutOfStack";

QList<QWidget*> ChildViews(const QWidget* parent)
{
    QList<QWidget*> views;
    if (!parent)
        return views;
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isWindow())
            views.append(widget);
    }
    return views;
}

// A view taken out is deleted on a later turn of the event loop, unless by then it has found
// a place again (a stack, a window host) or is shown as a window of its own. Deleting it at
// once would pull it from under a signal it may be sending (a button that rebuilds the stack
// it stands in), and a plain deleteLater could not be taken back by putting it in again.
void DeleteIfUnused(QWidget* view)
{
    QMetaObject::invokeMethod(
        view,
        [view] {
            if (!view->parent() && view->isHidden())
                view->deleteLater();
        },
        Qt::QueuedConnection);
}

// Adds the view to the layout; a view this file took out and hid is shown again.
void PutIn(QLayout* layout, QWidget* view)
{
    layout->addWidget(view);
    if (view->property(kTakenOut).toBool()) {
        view->setProperty(kTakenOut, QVariant());
        view->show();
    }
}

void ClearKeeping(QWidget* container, const QSet<QWidget*>& keep)
{
    // Removing children changes the child list: work on a copy.
    const QList<QWidget*> views = ChildViews(container);
    delete container->layout();
    for (QWidget* view : views) {
        if (keep.contains(view))
            continue;
        // Hidden on purpose: a show the container's layout still has pending would otherwise
        // make it a window of its own.
        view->hide();
        view->setParent(nullptr);
        view->setProperty(kTakenOut, true);
        DeleteIfUnused(view);
    }
}

void MakeStack(QWidget* container, const QList<QWidget*>& views, int spacing, QBoxLayout::Direction direction)
{
    if (!container)
        return;
    QList<QWidget*> stacked;
    QSet<QWidget*> seen;
    for (QWidget* view : views) {
        if (!view || view == container || seen.contains(view))
            continue;
        seen.insert(view);
        stacked.append(view);
    }
    ClearKeeping(container, seen);
    if (stacked.isEmpty())
        return;
    auto* layout = new QBoxLayout(direction, container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(qMax(0, spacing));
    for (QWidget* view : stacked)
        PutIn(layout, view);
}

bool Passes(QWidget* view, const QString& identifier, const kit_views_detail::ViewTest& test)
{
    return (identifier.isEmpty() || view->objectName() == identifier) && (!test || test(view));
}

} // namespace

void clearStack(QWidget* container)
{
    if (container)
        ClearKeeping(container, {});
}

void makeVerticalStack(QWidget* container, const QList<QWidget*>& views, int spacing)
{
    MakeStack(container, views, spacing, QBoxLayout::TopToBottom);
}

void makeHorizontalStack(QWidget* container, const QList<QWidget*>& views, int spacing)
{
    MakeStack(container, views, spacing, QBoxLayout::LeftToRight);
}

void embedInView(QWidget* view, QWidget* parent)
{
    if (!view || view == parent)
        return;
    if (!parent) {
        view->setGeometry(QRect());
        return;
    }
    delete parent->layout();
    view->setGeometry(parent->rect());
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    PutIn(layout, view);
}

QWidget* kit_views_detail::findChildView(const QWidget* parent, const QString& identifier, const ViewTest& test)
{
    for (QWidget* view : ChildViews(parent)) {
        if (Passes(view, identifier, test))
            return view;
    }
    return nullptr;
}

QWidget* kit_views_detail::findDescendantView(const QWidget* parent, const QString& identifier, const ViewTest& test)
{
    // Breadth-first. Entries already examined are dropped from the front in batches, so a
    // wide tree does not keep every examined view in the queue.
    constexpr size_t kKeepExamined = 200;
    const QList<QWidget*> first = ChildViews(parent);
    std::vector<QWidget*> queue(first.begin(), first.end());
    for (size_t at = 0; at < queue.size(); ++at) {
        QWidget* view = queue[at];
        if (Passes(view, identifier, test))
            return view;
        const QList<QWidget*> children = ChildViews(view);
        queue.insert(queue.end(), children.begin(), children.end());
        if (at >= kKeepExamined) {
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(at));
            at = 0;
        }
    }
    return nullptr;
}

QAbstractButton* findButton(const QWidget* parent)
{
    return findSubViewOfClass<QAbstractButton>(parent);
}

QWidget* findTextView(const QWidget* parent)
{
    return kit_views_detail::findChildView(parent, QString(), [](QWidget* view) {
        return qobject_cast<QTextEdit*>(view) != nullptr || qobject_cast<QPlainTextEdit*>(view) != nullptr;
    });
}

QSize KitTableContentSize(const QTableView* table, int maxRows)
{
    if (!table)
        return QSize(0, 0);
    const QHeaderView* header = table->horizontalHeader();
    const QAbstractItemModel* model = table->model();
    const QAbstractItemView* cells = table; // where the size hints of cells are public
    // Stretched columns share the room equally: each gets as much as the widest of them needs.
    int width = 0;
    int stretched = 0;
    int stretchedNeed = 0;
    const int columns = model ? model->columnCount() : 0;
    for (int column = 0; column < columns; ++column) {
        if (table->isColumnHidden(column))
            continue;
        const int need = std::max(header->sectionSizeHint(column), cells->sizeHintForColumn(column));
        if (header->sectionResizeMode(column) == QHeaderView::Stretch) {
            ++stretched;
            stretchedNeed = std::max(stretchedNeed, need);
        } else {
            width += std::max(need, header->sectionSize(column));
        }
    }
    width += stretched * stretchedNeed;
    const int rows = model ? std::clamp(model->rowCount(), 1, std::max(1, maxRows)) : 1;
    const int rowHeight = std::max(table->verticalHeader()->defaultSectionSize(), cells->sizeHintForRow(0));
    int height = rows * rowHeight;
    if (!header->isHidden())
        height += header->sizeHint().height();
    if (!table->verticalHeader()->isHidden())
        width += table->verticalHeader()->sizeHint().width();
    const int scrollBar = table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table);
    const int frame = 2 * table->frameWidth();
    return QSize(width + scrollBar + frame, height + scrollBar + frame);
}

QSize KitSizeHintWithTable(const QWidget* view, const QTableView* table, int maxRows)
{
    if (!view)
        return QSize(0, 0);
    QSize size = view->sizeHint();
    if (table) {
        const QSize grow = (KitTableContentSize(table, maxRows) - table->sizeHint()).expandedTo(QSize(0, 0));
        size += grow;
    }
    return size;
}
