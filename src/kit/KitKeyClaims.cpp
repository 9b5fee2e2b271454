#include "kit/KitKeyClaims.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QSet>
#include <QSignalBlocker>

#include <optional>

namespace {

// Where the mnemonic marker of a caption stands ("&&" is a plain ampersand), or -1.
qsizetype MarkerAt(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return i;
    }
    return -1;
}

// The caption with its marker on the first free letter or digit, or with none.
QString MoveMarker(const QString& text, const QSet<QChar>& taken)
{
    QString plain = text;
    plain.remove(MarkerAt(text), 1);
    for (qsizetype i = 0; i < plain.size(); ++i) {
        if (plain[i] == QLatin1Char('&')) {
            ++i; // a plain ampersand, written "&&"
            continue;
        }
        if (plain[i].isLetterOrNumber() && !taken.contains(plain[i].toUpper()))
            return plain.left(i) + QLatin1Char('&') + plain.mid(i);
    }
    return plain;
}

// A control whose caption can hold a mnemonic, with the caption's getter and setter.
struct Caption {
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

std::optional<Caption> CaptionOf(QWidget* widget)
{
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return Caption{[button] { return button->text(); }, [button](const QString& t) { button->setText(t); }};
    if (auto* label = qobject_cast<QLabel*>(widget); label && label->buddy())
        return Caption{[label] { return label->text(); }, [label](const QString& t) { label->setText(t); }};
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        return Caption{[box] { return box->title(); }, [box](const QString& t) { box->setTitle(t); }};
    return std::nullopt;
}

bool Inside(const QWidget* widget, const QWidget* ancestor)
{
    for (const QWidget* at = widget; at; at = at->parentWidget())
        if (at == ancestor)
            return true;
    return false;
}

// Watches a closed pop-up's keys and wheel; see KitKeepCommandsOffKeys.
class CommandGuard : public QObject {
public:
    CommandGuard(QComboBox* combo, std::function<bool(int)> isCommand)
        : QObject(combo), m_combo(combo), m_isCommand(std::move(isCommand))
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (m_inside || watched != m_combo || (type != QEvent::KeyPress && type != QEvent::Wheel) ||
            m_combo->view()->isVisible())
            return false;
        const int before = m_combo->currentIndex();
        bool used = false;
        {
            // The pop-up moves as it always does, but tells no one until the move is known
            // to end on a choice.
            const QSignalBlocker quiet(m_combo);
            m_inside = true;
            used = static_cast<QObject*>(m_combo)->event(event) && event->isAccepted();
            m_inside = false;
        }
        int now = m_combo->currentIndex();
        if (now != before && now >= 0 && m_isCommand(now)) {
            const int step = now > before ? 1 : -1;
            int next = now + step;
            while (next >= 0 && next < m_combo->count() && !isChoice(next))
                next += step;
            // Nothing past the commands (End, Home): the nearest choice on this side of them.
            if (next < 0 || next >= m_combo->count())
                for (next = now - step; next >= 0 && next < m_combo->count() && !isChoice(next);)
                    next -= step;
            now = next >= 0 && next < m_combo->count() ? next : before;
            const QSignalBlocker quiet(m_combo);
            m_combo->setCurrentIndex(now);
        }
        if (now != before && now >= 0) {
            emit m_combo->currentIndexChanged(now);
            emit m_combo->currentTextChanged(m_combo->itemText(now));
            emit m_combo->activated(now);
            emit m_combo->textActivated(m_combo->itemText(now));
        }
        // A key the pop-up left alone (Return, Escape) goes on to the window as before.
        return used;
    }

private:
    // An item the keys may stop on: enabled, and neither a command nor a separator.
    bool isChoice(int index) const
    {
        const QModelIndex item = m_combo->model()->index(index, m_combo->modelColumn(), m_combo->rootModelIndex());
        return (m_combo->model()->flags(item) & Qt::ItemIsEnabled) && !m_isCommand(index) &&
               m_combo->itemData(index, Qt::AccessibleDescriptionRole).toString() != QLatin1String("separator");
    }

    QComboBox* m_combo;
    std::function<bool(int)> m_isCommand;
    bool m_inside = false;
};

} // namespace

QChar KitMnemonicLetter(const QString& caption)
{
    const qsizetype at = MarkerAt(caption);
    return at < 0 ? QChar() : caption[at + 1].toUpper();
}

void KitYieldMnemonics(QWidget* page, QWidget* window)
{
    if (!page || !window)
        return;
    QSet<QChar> taken;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (Inside(widget, page))
            continue;
        if (const std::optional<Caption> caption = CaptionOf(widget))
            if (const QChar letter = KitMnemonicLetter(caption->get()); !letter.isNull())
                taken.insert(letter);
    }
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        const std::optional<Caption> caption = CaptionOf(widget);
        if (!caption)
            continue;
        QString text = caption->get();
        QChar letter = KitMnemonicLetter(text);
        if (letter.isNull())
            continue;
        if (taken.contains(letter)) {
            text = MoveMarker(text, taken);
            caption->set(text);
            letter = KitMnemonicLetter(text);
        }
        if (!letter.isNull())
            taken.insert(letter);
    }
}

void KitKeepCommandsOffKeys(QComboBox* combo, std::function<bool(int index)> isCommand)
{
    if (!combo || !isCommand)
        return;
    combo->installEventFilter(new CommandGuard(combo, std::move(isCommand)));
}
