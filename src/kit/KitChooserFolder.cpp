/*
 * Remembers, for each chooser kind, the folder of the last accepted file, and opens choosers
 * there, falling back to the home folder.
 */
#include "kit/KitChooserFolder.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

namespace {

QString Key(const QString& kind)
{
    return QStringLiteral("Chooser folders/") + kind;
}

} // namespace

QString KitChooserFolder(const QString& kind)
{
    const QVariant folder = QSettings().value(Key(kind));
    // A stored value that is not text, or a path that is no longer a folder, gives the home
    // folder.
    if (folder.typeId() == QMetaType::QString && QFileInfo(folder.toString()).isDir())
        return folder.toString();
    return QDir::homePath();
}

void KitStartChooser(QFileDialog* dialog, const QString& kind)
{
    if (!dialog)
        return;
    dialog->setDirectory(KitChooserFolder(kind));
    // Only the first selected file counts; its folder is written and synced at once.
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, kind] {
        const QString chosen = dialog->selectedFiles().value(0);
        if (chosen.isEmpty())
            return;
        QSettings settings;
        settings.setValue(Key(kind), QFileInfo(chosen).absolutePath());
        settings.sync();
    });
}
