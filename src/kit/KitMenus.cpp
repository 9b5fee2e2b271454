/*
 * Builds menu items whose titles show each ampersand literally and claim no mnemonic, reads and
 * sets check marks of actions and buttons as booleans, and opens a menu below a push button from
 * its pressed signal. The adding functions return null for a null menu, so their results can be
 * passed on without checks.
 */
#include "kit/KitMenus.h"

#include <QCheckBox>
#include <QKeySequence>

QString mnemonicFree(const QString& text)
{
    QString escaped = text;
    // Replaces on the copy in place, so "Tom & Jerry" becomes "Tom && Jerry", which Qt shows with
    // one ampersand.
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QAction* addItemWithTitle(QMenu* menu, const QString& title)
{
    if (!menu)
        return nullptr;
    QAction* action = menu->addAction(mnemonicFree(title));
    // An empty sequence clears any shortcut, so the item claims no key.
    action->setShortcut(QKeySequence());
    return action;
}

QAction* addSeparator(QMenu* menu)
{
    return menu ? menu->addSeparator() : nullptr;
}

QAction* addSubMenu(QMenu* menu, QMenu* submenu, const QString& title)
{
    if (!menu)
        return nullptr;
    if (!submenu)
        return addItemWithTitle(menu, title);
    submenu->setTitle(mnemonicFree(title));
    // Only a submenu without a parent is reparented; one that already has an owner keeps it.
    if (!submenu->parent())
        submenu->setParent(menu, submenu->windowFlags()); // keeps it a pop-up
    return menu->addMenu(submenu);
}

bool checked(const QAction* action)
{
    return action && action->isChecked();
}

bool checked(const QAbstractButton* button)
{
    // Compares the check state, so a tri-state box in its middle state counts as off.
    if (const auto* box = qobject_cast<const QCheckBox*>(button))
        return box->checkState() == Qt::Checked;
    return button && button->isChecked();
}

void setChecked(QAction* action, bool on)
{
    if (!action)
        return;
    // Turning off leaves the checkable flag as it was.
    if (on)
        action->setCheckable(true);
    action->setChecked(on);
}

void setChecked(QAbstractButton* button, bool on)
{
    if (!button)
        return;
    if (on)
        button->setCheckable(true);
    button->setChecked(on);
}

void KitOpenMenuOnPress(QPushButton* button, QMenu* menu)
{
    if (!button || !menu)
        return;
    QObject::connect(button, &QAbstractButton::pressed, menu, [button, menu] {
        // A press while the menu is already open does not pop it up a second time; the menu's
        // top-left corner sits at the button's bottom-left, in global coordinates.
        if (!menu->isVisible())
            menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    });
    // The press that opened the menu ends in the menu: the button comes up when it closes.
    QObject::connect(menu, &QMenu::aboutToHide, button, [button] { button->setDown(false); });
}
