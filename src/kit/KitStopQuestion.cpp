#include "kit/KitStopQuestion.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {
const char* const kQuestionName = "KitStopQuestion";
}

QString KitStopQuestionTitle()
{
    return QStringLiteral("Stop the Conversions?");
}

QString KitStopQuestionText()
{
    return QStringLiteral("Stop the conversions and close?");
}

QString KitStopQuestionStopLabel()
{
    return QStringLiteral("&Stop and Close");
}

QString KitStopQuestionGoOnLabel()
{
    return QStringLiteral("&Go On Converting");
}

QMessageBox* KitStopQuestionOf(QWidget* window)
{
    if (!window)
        return nullptr;
    for (QMessageBox* box :
         window->findChildren<QMessageBox*>(QString::fromLatin1(kQuestionName), Qt::FindDirectChildrenOnly))
        if (box->isVisible())
            return box;
    return nullptr;
}

QMessageBox* KitAskStopConversions(QWidget* window, std::function<void()> onStop)
{
    if (QMessageBox* shown = KitStopQuestionOf(window)) {
        shown->raise();
        shown->activateWindow();
        return shown;
    }
    auto* box = new QMessageBox(QMessageBox::Question, KitStopQuestionTitle(), KitStopQuestionText(),
                                QMessageBox::NoButton, window);
    box->setObjectName(QString::fromLatin1(kQuestionName));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(QStringLiteral("The files being converted now are left unfinished and removed, and "
                                           "the rest are not converted. Files already converted are kept."));
    QPushButton* stop = box->addButton(KitStopQuestionStopLabel(), QMessageBox::DestructiveRole);
    QPushButton* goOn = box->addButton(KitStopQuestionGoOnLabel(), QMessageBox::RejectRole);
    box->setDefaultButton(goOn);
    box->setEscapeButton(goOn);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [stop, onStop = std::move(onStop)](QAbstractButton* b) {
        // Stopping may close the window the question belongs to: after the click is handled.
        if (b == stop && onStop)
            QMetaObject::invokeMethod(QCoreApplication::instance(), onStop, Qt::QueuedConnection);
    });
    box->open();
    return box;
}
