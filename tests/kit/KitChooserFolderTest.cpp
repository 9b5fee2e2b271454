// Where file choosers start: home at first, then the folder a file of that kind was chosen in,
// home again when that folder is gone; each kind by itself.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>

#include <filesystem>

#include "common/TestEnv.h"
#include "common/TestFiles.h"
#include "kit/KitChooserFolder.h"

namespace {

class ChooserFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static TestTempDir settingsDir;
        QStandardPaths::setTestModeEnabled(true);
        const QString path = QString::fromStdString(settingsDir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
    }
    void SetUp() override { QSettings().remove(QStringLiteral("Chooser folders")); }

    // A chooser of that kind, accepted with the file.
    static QString StartAndChoose(const QString& kind, const std::string& file)
    {
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        KitStartChooser(&dialog, kind);
        const QString start = dialog.directory().absolutePath();
        dialog.selectFile(QString::fromStdString(file));
        static_cast<QDialog&>(dialog).accept(); // public there
        return start;
    }

    TestTempDir home;
    TestEnvScope homeScope{"HOME", home.path()};
};

TEST_F(ChooserFolder, StartsAtHomeThenWhereTheLastFileOfItsKindWasChosen)
{
    const QString homePath = QDir(QString::fromStdString(home.path())).absolutePath();
    std::filesystem::create_directories(home.file("films/new"));
    EXPECT_EQ(StartAndChoose(QStringLiteral("Effect chain"), home.file("films/new/a.dspeffect")), homePath);
    EXPECT_EQ(KitChooserFolder(QStringLiteral("Effect chain")), QString::fromStdString(home.file("films/new")));
    EXPECT_EQ(KitChooserFolder(QStringLiteral("Watermark picture")), homePath) << "each kind by itself";

    // Gone: home again.
    std::filesystem::remove_all(home.file("films"));
    EXPECT_EQ(KitChooserFolder(QStringLiteral("Effect chain")), homePath);
}

} // namespace
