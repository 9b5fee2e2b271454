/*
 * Finds Alt+letter mnemonics claimed by more than one control of a window. Each visible button,
 * buddied label, checkable group box and visible tab adds its text under the letter
 * KitMnemonicLetter picks from it. Every letter with two or more texts becomes one line of the
 * form "Alt+letter: text, text".
 */
#include "tools/ui-shot/KeyCheck.h"

#include "kit/KitKeyClaims.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QTabBar>
#include <QWidget>

QStringList DuplicateMnemonics(QWidget* window)
{
    QMap<QChar, QStringList> claims;
    const auto claim = [&](const QWidget* widget, const QString& text) {
        // A hidden control cannot be triggered, so it claims no letter.
        if (!widget->isVisibleTo(window))
            return;
        const QChar letter = KitMnemonicLetter(text);
        // A null letter means the text has no mnemonic, and it is skipped.
        if (!letter.isNull())
            claims[letter].append(text);
    };
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->window() != window)
            continue; // a dialog of its own has its own letters
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            claim(button, button->text());
        else if (const auto* label = qobject_cast<const QLabel*>(widget); label && label->buddy())
            claim(label, label->text());
        else if (const auto* box = qobject_cast<const QGroupBox*>(widget); box && box->isCheckable())
            claim(box, box->title());
        else if (const auto* tabs = qobject_cast<const QTabBar*>(widget))
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->isTabVisible(i))
                    claim(tabs, tabs->tabText(i));
    }
    QStringList duplicates;
    // QMap iterates in key order, so the lines come out sorted by letter.
    for (auto it = claims.constBegin(); it != claims.constEnd(); ++it)
        if (it->size() > 1)
            duplicates.append(QStringLiteral("Alt+%1: %2").arg(it.key()).arg(it->join(QStringLiteral(", "))));
    return duplicates;
}
