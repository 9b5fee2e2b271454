// Where a file chooser starts: in the folder where a file of its kind was chosen last, else at
// home; never in the program's working folder, which is the top of the disk when a desktop
// menu starts the program.
#pragma once

#include <QString>

class QFileDialog;

// Sets where the chooser starts; the folder of the file it is accepted with is kept for the
// next chooser of that kind. kind names the chooser in the settings ("Effect chain").
void KitStartChooser(QFileDialog* dialog, const QString& kind);

// Where a chooser of that kind starts now.
QString KitChooserFolder(const QString& kind);
