// The question asked before a window that is converting goes away: conversions are stopped
// only when the user says so, and the safe answer (go on converting) is the default one, for
// Return and Escape alike.
#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

// The texts of the question, for the windows and their tests.
QString KitStopQuestionTitle();
QString KitStopQuestionText();
QString KitStopQuestionStopLabel();
QString KitStopQuestionGoOnLabel();

// Opens the question as a sheet of the window (window-modal, not blocking the caller) and runs
// onStop once when the user chooses to stop; going on does nothing. While the window already
// shows the question, that one is raised and returned instead of a second.
QMessageBox* KitAskStopConversions(QWidget* window, std::function<void()> onStop);

// The question the window shows now, or null.
QMessageBox* KitStopQuestionOf(QWidget* window);
