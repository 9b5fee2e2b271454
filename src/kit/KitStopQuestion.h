// The question asked before a window that is converting goes away: conversions are stopped
// only when the user says so, and the safe answer (go on converting) is the default one, for
// Return and Escape alike. The question names what goes with the window: a batch converter
// with its ticks and filters, the whole program when it is the last window.
#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

// What closing takes with it: the thing that closes ("the batch converter"; empty: only what
// the window shows) and a sentence or two on what is lost or comes in its place.
struct KitClosing {
    QString what;
    QString note;
};

// The texts of the question, for the windows and their tests.
QString KitStopQuestionTitle();
QString KitStopQuestionText(const QString& what = QString());
QString KitStopQuestionStopLabel();
QString KitStopQuestionGoOnLabel();
// The note of a question whose answer ends the program: "This is the program's last window…".
QString KitLastWindowNote();

// Opens the question as a sheet of the window (window-modal, not blocking the caller) and runs
// onStop once when the user chooses to stop; going on does nothing. While the window already
// shows the question, that one is raised and returned instead of a second.
QMessageBox* KitAskStopConversions(QWidget* window, std::function<void()> onStop, const KitClosing& closing = {});

// The question the window shows now, or null.
QMessageBox* KitStopQuestionOf(QWidget* window);

// Whether closing the window leaves the program without a window of its own, so that the
// program ends: no other window is shown but the window's own dialogs.
bool KitIsLastWindow(QWidget* window);
