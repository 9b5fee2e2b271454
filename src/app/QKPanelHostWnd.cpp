#include "app/QKPanelHostWnd.h"

#include "app/KRAPanelHostBase.h"
#include "kit/KitKeyEvents.h"
#include "kit/KitScreenFit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

QKPanelHostWnd::QKPanelHostWnd(KRAPanelHostBase* controller) : m_controller(controller)
{
    setDelegate(controller);
    // Key presses are delivered to the focus widget; the host must see them first, which
    // only an application-wide filter allows. It looks at this window's widgets only.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

QKPanelHostWnd::~QKPanelHostWnd() = default;

void QKPanelHostWnd::closeByHost()
{
    m_closingByHost = true;
    close();
    m_closingByHost = false;
}

void QKPanelHostWnd::detachController()
{
    m_controller = nullptr;
    setDelegate(nullptr);
}

bool QKPanelHostWnd::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::ShortcutOverride || type == QEvent::KeyPress) && m_controller) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only the first receiver: Qt passes an unused key on to the parents, and each of
        // those deliveries comes through this filter again.
        if (widget && widget->window() == this && watched == QGuiApplication::focusObject()) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (type == QEvent::ShortcutOverride) {
                m_swallowNextPress = false;
                // Ctrl+W is the user's close, as the title bar's button is (after the click on
                // the key is over: closing may ask first).
                const bool closeKey = key->matches(QKeySequence::Close);
                if (closeKey)
                    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
                if (closeKey || m_controller->panelHostPerformKeyEquivalent(key)) {
                    key->accept();
                    m_swallowNextPress = true;
                    m_swallowKey = key->key();
                    m_swallowModifiers = key->modifiers();
                    return true;
                }
            } else if (m_swallowNextPress) {
                m_swallowNextPress = false;
                if (key->key() == m_swallowKey && key->modifiers() == m_swallowModifiers)
                    return true;
            }
        }
    }
    return QKWindowCancellable::eventFilter(watched, event);
}

void QKPanelHostWnd::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+W that no widget used (the window itself had the keyboard).
    if (event->matches(QKeySequence::Close)) {
        event->accept();
        close();
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // The focused button or tile first: Return on Back must never press Convert.
        if (KitPressFocusedButton(this)) {
            event->accept();
            return;
        }
        for (QPushButton* button : findChildren<QPushButton*>()) {
            if (button->isDefault() && button->isVisible() && button->isEnabled()) {
                button->animateClick();
                event->accept();
                return;
            }
        }
    }
    QKWindowCancellable::keyPressEvent(event);
}

void QKPanelHostWnd::closeEvent(QCloseEvent* event)
{
    // The user's close button over a panel opened from another one leads back to that one,
    // as its Cancel does; the host's own closing always closes.
    if (!m_closingByHost && m_controller && m_controller->closeGoesBack()) {
        event->ignore();
        return;
    }
    // Work under way goes only when the user says so; the answer closes the window, or not.
    if (!m_closingByHost && m_controller && m_controller->isCurrentPanelWorking()) {
        event->ignore();
        m_controller->askBeforeClosing();
        return;
    }
    // Nor does the program end with what the user set up, unasked.
    if (!m_closingByHost && m_controller && m_controller->closeEndsProgramWithSetup()) {
        event->ignore();
        m_controller->askBeforeEndingProgram();
        return;
    }
    QKWindowCancellable::closeEvent(event);
    if (event->isAccepted() && m_controller)
        m_controller->windowWillClose();
}

void QKPanelHostWnd::changeEvent(QEvent* event)
{
    QKWindowCancellable::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && m_controller)
        m_controller->windowDidResignKey();
}

void QKPanelHostWnd::moveEvent(QMoveEvent* event)
{
    QKWindowCancellable::moveEvent(event);
    frameMayHaveChanged();
}

void QKPanelHostWnd::resizeEvent(QResizeEvent* event)
{
    QKWindowCancellable::resizeEvent(event);
    frameMayHaveChanged();
}

void QKPanelHostWnd::showEvent(QShowEvent* event)
{
    QKWindowCancellable::showEvent(event);
    // What is known at the show was allowed for when the window was placed.
    m_knownDecoration = KitKnownDecorationSize(this);
}

void QKPanelHostWnd::frameMayHaveChanged()
{
    const QSize decoration = KitKnownDecorationSize(this);
    if (!isVisible() || decoration.isNull() || decoration == m_knownDecoration)
        return;
    // Once per new frame: the room kept for it may have been too little.
    m_knownDecoration = decoration;
    KitKeepOnScreen(this);
}
