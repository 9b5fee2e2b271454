/*
 * Builds and tracks the window-modal question asked before a converting window closes, and tells
 * whether a window is the program's last. The box is a direct child of the window and carries a
 * fixed object name, which KitStopQuestionOf looks up, so a second request raises the shown
 * question instead of opening another. The stop callback is queued to run after the click is
 * handled, and the box deletes itself when it closes.
 */
#include "kit/KitStopQuestion.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {
// The same name is set on creation and searched for on lookup.
const char* const kQuestionName = "KitStopQuestion";
}

QString KitStopQuestionTitle()
{
    return QStringLiteral("Stop the Conversions?");
}

QString KitStopQuestionText(const QString& what)
{
    if (what.isEmpty())
        return QStringLiteral("Stop the conversions and close?");
    return QStringLiteral("Stop the conversions and close %1?").arg(what);
}

QString KitStopQuestionStopLabel()
{
    return QStringLiteral("&Stop and Close");
}

QString KitStopQuestionGoOnLabel()
{
    return QStringLiteral("&Go On Converting");
}

QString KitLastWindowNote()
{
    return QStringLiteral("This is the program's last window: the program ends.");
}

QMessageBox* KitStopQuestionOf(QWidget* window)
{
    if (!window)
        return nullptr;
    // Only direct, visible children count, so a box already closing is not returned.
    for (QMessageBox* box :
         window->findChildren<QMessageBox*>(QString::fromLatin1(kQuestionName), Qt::FindDirectChildrenOnly))
        if (box->isVisible())
            return box;
    return nullptr;
}

QMessageBox* KitAskStopConversions(QWidget* window, std::function<void()> onStop, const KitClosing& closing)
{
    if (QMessageBox* shown = KitStopQuestionOf(window)) {
        shown->raise();
        shown->activateWindow();
        return shown;
    }
    auto* box = new QMessageBox(QMessageBox::Question, KitStopQuestionTitle(), KitStopQuestionText(closing.what),
                                QMessageBox::NoButton, window);
    box->setObjectName(QString::fromLatin1(kQuestionName));
    // The box deletes itself on close, so the returned pointer is valid only while the question is
    // open.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QString info = QStringLiteral("The files being converted now are left unfinished and removed, and the rest are "
                                  "not converted. Files already converted are kept.");
    if (!closing.note.isEmpty())
        info += QStringLiteral("\n\n") + closing.note;
    box->setInformativeText(info);
    QPushButton* stop = box->addButton(KitStopQuestionStopLabel(), QMessageBox::DestructiveRole);
    QPushButton* goOn = box->addButton(KitStopQuestionGoOnLabel(), QMessageBox::RejectRole);
    // Return and Escape both choose going on, so stopping needs a deliberate click or its
    // mnemonic.
    box->setDefaultButton(goOn);
    box->setEscapeButton(goOn);
    // Without a window the question blocks the whole application instead.
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [stop, onStop = std::move(onStop)](QAbstractButton* b) {
        // Stopping may close the window the question belongs to: after the click is handled.
        if (b == stop && onStop)
            QMetaObject::invokeMethod(QCoreApplication::instance(), onStop, Qt::QueuedConnection);
    });
    // open() returns at once, unlike exec(), so the caller goes on while the question is shown.
    box->open();
    return box;
}

bool KitIsLastWindow(QWidget* window)
{
    const auto ownedBy = [window](QWidget* widget) {
        // Walks up the parent chain: a top-level widget whose chain reaches the window is the
        // window itself or one of its own dialogs.
        for (QWidget* at = widget; at; at = at->parentWidget())
            if (at == window)
                return true;
        return false;
    };
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || ownedBy(top))
            continue;
        // Menus and tips are no windows the program lives on.
        const Qt::WindowType type = top->windowType();
        // Pop-ups, tooltips and splash screens are ignored.
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen)
            continue;
        return false;
    }
    return true;
}
