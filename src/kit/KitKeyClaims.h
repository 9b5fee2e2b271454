// Keys a window's parts must not take from it. A page placed into a window brings Alt+letters
// of its own, written without knowing the window's; and a pop-up that lists commands after
// its choices runs a command when the keys or the wheel walk onto it.
#pragma once

#include <functional>

#include <QChar>

class QComboBox;
class QString;
class QWidget;

// The letter a caption's mnemonic marker (a single "&"; "&&" is a plain ampersand) gives its
// Alt+letter, upper case; none without one.
QChar KitMnemonicLetter(const QString& caption);

// Gives the controls inside page Alt+letters the rest of the window does not use: a letter
// the window's own controls (those of window outside page) take, or an earlier control of the
// page, moves to another letter of the control's text that is free, or is dropped when none
// is. The window's own letters never change. Buttons, labels with a buddy and group boxes.
void KitYieldMnemonics(QWidget* page, QWidget* window);

// Keeps the keys and the wheel of a closed pop-up off its commands: where they would select
// an item isCommand names, the selection goes on past it in the same direction to the next
// choice, else (End, Home) to the nearest choice before the commands, or stays where it was.
// Choosing a command from the open list still runs it.
void KitKeepCommandsOffKeys(QComboBox* combo, std::function<bool(int index)> isCommand);
