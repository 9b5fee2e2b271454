// The converter setup as a user drives it: the encoder and profile pop-up, making and
// deleting profiles, the file count, and Go refusing what cannot be converted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "common/MediaTestFiles.h"
#include "common/TestEnv.h"
#include "common/TestFiles.h"
#include "common/TestPreConvertHost.h"
#include "common/TestStore.h"
#include "naming/KRAFileNaming.h"
#include "naming/ui/KRAOutputLocationPickerV2.h"
#include "platform/XStrQString.h"
#include "setup/KRADSPListPane.h"
#include "setup/KRAProfileDialogs.h"
#include "setup/KREEncoderPage.h"
#include "setup/KREEncoderPageCustom.h"
#include "xclass/XRegistry.h"

namespace {

const wchar_t kProduct[] = L"Software\\Brantok\\MarvoniVideo";

QStringList Titles(QComboBox* box)
{
    QStringList titles;
    for (int i = 0; i < box->count(); ++i)
        titles.append(box->itemData(i, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator")
                          ? QStringLiteral("---")
                          : box->itemText(i));
    return titles;
}

class PreConvertDialog : public ::testing::Test {
protected:
    std::shared_ptr<KRAPreConvertDialog> open(int files = 2, bool allowProfiles = false)
    {
        XRegistry::SetDWORD(allowProfiles ? 1 : 0, L"kRAAllowProfiles", L"HKCU", kProduct);
        QStringList names;
        for (int i = 0; i < files; ++i) {
            const std::string name = dir.file("clip" + std::to_string(i) + ".mp4");
            WriteTestFile(name, "a source");
            names.append(QString::fromStdString(name));
        }
        host = std::make_shared<TestPreConvertHost>(names);
        auto dialog = host->openSetup(host);
        dialog->view();
        return dialog;
    }
    // Clicks a button of the message box the dialog has open.
    static void answer(KRAPreConvertDialog& dialog, const QString& text)
    {
        QMessageBox* box = dialog.openAlert();
        ASSERT_TRUE(box);
        for (QAbstractButton* button : box->buttons())
            if (button->text().remove('&') == text) {
                button->click();
                QApplication::processEvents();
                return;
            }
        FAIL() << "no button " << text.toStdString();
    }

    TestStoreScope store;
    TestTempDir dir;
    std::shared_ptr<TestPreConvertHost> host;
};

} // namespace

TEST_F(PreConvertDialog, PickerOffersEncodersThenTheWayToMoreCodecs)
{
    auto dialog = open();
    const QStringList titles = Titles(dialog->encoderPickButton());
    EXPECT_EQ(titles.first(), QStringLiteral("[Multi Encoder]"));
    ASSERT_GE(titles.size(), 3);
    EXPECT_EQ(titles[titles.size() - 2], QStringLiteral("---"));
    EXPECT_EQ(titles.last(), KRAPreConvertDialog::installCodecsTitle());
    EXPECT_FALSE(titles.contains(KRAPreConvertDialog::createProfileTitle()));
    EXPECT_EQ(dialog->encoderPickButton()->currentText(), QStringLiteral("MP4 (copy, no encoding)"));
    ASSERT_TRUE(dialog->encoderPage());

    // The codec installer opens in the host; the active profile stays.
    ASSERT_TRUE(dialog->chooseItem(KRAPreConvertDialog::installCodecsTitle()));
    EXPECT_EQ(host->configPanels, 1);
    EXPECT_EQ(host->config()->activeProfileName(), QStringLiteral("MP4 (copy, no encoding)"));
    EXPECT_EQ(dialog->encoderPickButton()->currentText(), QStringLiteral("MP4 (copy, no encoding)"));
}

TEST_F(PreConvertDialog, SwitchingEncodersKeepsEachProfilesSettings)
{
    auto dialog = open();
    ASSERT_TRUE(dialog->chooseItem(QStringLiteral("AVI")));
    EXPECT_EQ(host->config()->activeProfileName(), QStringLiteral("AVI"));
    const QString aviDefaults = dialog->encoderArgs();
    EXPECT_FALSE(aviDefaults.isEmpty()) << "the page wrote its defaults";
    dialog->setEncoderArgs(aviDefaults + QStringLiteral(" -metadata title=x"));
    ASSERT_TRUE(dialog->chooseItem(QStringLiteral("WebM (VP8)")));
    EXPECT_NE(dialog->encoderArgs(), aviDefaults);
    EXPECT_EQ(dialog->locationPicker()->fileNaming(), host->config()->activeProfile()->fileNaming);
    // The profile left was saved: a new configuration reads it.
    XRegistry::DropCache();
    EXPECT_EQ(KRAConfig().profileNamed(QStringLiteral("AVI"))->encoderArgsV2.strArgs,
              aviDefaults + QStringLiteral(" -metadata title=x"));
    EXPECT_EQ(KRAConfig().activeProfileName(), QStringLiteral("WebM (VP8)"));

    // Effects edited in the pane are the active profile's.
    dialog->dspList()->setDspEffectsString(QStringLiteral("-dspeffect1=\"Crop=-vf crop=10:10:0:0\""));
    dialog->dspList()->onDSPRemoveRow(5); // nothing: past the end
    dialog->onDSPChanged();
    EXPECT_EQ(host->config()->activeProfile()->dspEffects.size(), 1);
}

// Another encoder encodes differently; what is done to the files and where they go stay.
TEST_F(PreConvertDialog, AnotherEncoderKeepsTheEffectsAndTheLocation)
{
    auto dialog = open();
    dialog->dspList()->setDspEffectsString(QStringLiteral("-dspeffect1=\"Crop=-vf crop=10:10:0:0\""));
    dialog->onDSPChanged();
    const QString folder = QString::fromStdString(dir.file("out"));
    host->config()->activeProfile()->fileNaming->copyFrom(
        *KRAFileNaming::namingSingleFolder(QUrl::fromLocalFile(folder)));
    ASSERT_TRUE(dialog->chooseItem(QStringLiteral("AVI")));
    const KRAProfileRef avi = host->config()->activeProfile();
    ASSERT_EQ(avi->encoderName, QStringLiteral("AVI"));
    ASSERT_EQ(avi->dspEffects.size(), 1);
    EXPECT_EQ(dialog->dspList()->dspEffects()->size(), 1) << "the pane shows the chain kept";
    EXPECT_EQ(dialog->locationPicker()->fileNaming(), avi->fileNaming);
    EXPECT_EQ(XStrToQString(avi->fileNaming->destination()->path()), folder);
    EXPECT_EQ(avi->fileNaming->encoderName().value_or(QString()), QStringLiteral("AVI"));
    // The encoder's own page settings are still its own.
    EXPECT_NE(dialog->encoderArgs(), QString());
}

TEST_F(PreConvertDialog, MakingAndDeletingUserProfiles)
{
    auto dialog = open(2, true);
    ASSERT_TRUE(dialog->chooseItem(QStringLiteral("AVI")));
    EXPECT_TRUE(Titles(dialog->encoderPickButton()).contains(KRAPreConvertDialog::createProfileTitle()));

    // Cancelled: nothing changes.
    ASSERT_TRUE(dialog->chooseItem(KRAPreConvertDialog::createProfileTitle()));
    ASSERT_TRUE(dialog->createProfileSheet());
    EXPECT_EQ(dialog->createProfileSheet()->strProfile(), QStringLiteral("<type profile name>"));
    dialog->createProfileSheet()->reject();
    QApplication::processEvents();
    EXPECT_EQ(host->config()->activeProfileName(), QStringLiteral("AVI"));
    EXPECT_EQ(dialog->encoderPickButton()->currentText(), QStringLiteral("AVI"));

    // A name taken by an encoder, or one the store could not keep, keeps the sheet open.
    ASSERT_TRUE(dialog->chooseItem(KRAPreConvertDialog::createProfileTitle()));
    KRACreateProfile* sheet = dialog->createProfileSheet();
    for (const char* bad : {"WebM (VP8)", "a\\b"}) {
        sheet->setStrProfile(QString::fromUtf8(bad));
        sheet->onOK();
        EXPECT_FALSE(sheet->lastRefusal().isEmpty()) << bad;
        EXPECT_TRUE(sheet->isVisible()) << bad;
    }
    sheet->setStrProfile(QStringLiteral("Small"));
    sheet->onOK();
    QApplication::processEvents();
    EXPECT_EQ(host->config()->activeProfileName(), QStringLiteral("Small \"AVI\""));
    EXPECT_EQ(dialog->encoderPickButton()->currentText(), QStringLiteral("Small \"AVI\""));
    EXPECT_FALSE(dialog->encoderPickButton()->itemIcon(dialog->encoderPickButton()->currentIndex()).isNull());
    const QStringList titles = Titles(dialog->encoderPickButton());
    EXPECT_EQ(titles[titles.size() - 2], QStringLiteral("---"));

    // Deleting the last user profile: the separator goes, the default profile comes.
    ASSERT_TRUE(dialog->chooseItem(KRAPreConvertDialog::deleteProfileTitle()));
    ASSERT_TRUE(dialog->openAlert());
    EXPECT_EQ(dialog->openAlert()->text(), QStringLiteral("Delete profile 'Small \"AVI\"' ?"));
    EXPECT_EQ(dialog->encoderPickButton()->currentText(), QStringLiteral("Small \"AVI\""));
    answer(*dialog, QStringLiteral("No"));
    EXPECT_EQ(host->config()->activeProfileName(), QStringLiteral("Small \"AVI\""));
    ASSERT_TRUE(dialog->chooseItem(KRAPreConvertDialog::deleteProfileTitle()));
    answer(*dialog, QStringLiteral("Yes"));
    EXPECT_EQ(host->config()->activeProfileName(), QStringLiteral("MP4 (copy, no encoding)"));
    EXPECT_EQ(dialog->encoderPickButton()->currentText(), QStringLiteral("MP4 (copy, no encoding)"));
    EXPECT_EQ(Titles(dialog->encoderPickButton()).last(), KRAPreConvertDialog::deleteProfileTitle());
    XRegistry::DropCache();
    EXPECT_FALSE(KRAConfig().profileNamed(QStringLiteral("Small \"AVI\"")));
}

TEST_F(PreConvertDialog, TheCreateProfileSheetShowsTheConfigurationsAnswer)
{
    auto dialog = open(2, true);
    ASSERT_TRUE(dialog->chooseItem(QStringLiteral("AVI")));
    ASSERT_TRUE(dialog->chooseItem(KRAPreConvertDialog::createProfileTitle()));
    dialog->createProfileSheet()->setStrProfile(QStringLiteral("Small"));
    dialog->createProfileSheet()->onOK();
    QApplication::processEvents();
    ASSERT_EQ(host->config()->activeProfileName(), QStringLiteral("Small \"AVI\""));

    // Every refusal is the configuration's own message, also for names that differ from a
    // profile only in the case of A-Z, which the store keeps as one.
    ASSERT_TRUE(dialog->chooseItem(KRAPreConvertDialog::createProfileTitle()));
    KRACreateProfile* sheet = dialog->createProfileSheet();
    for (const QString& bad :
         {QStringLiteral("small"), QStringLiteral("Small"), QStringLiteral(" SMALL "), QStringLiteral("a\\b"),
          QStringLiteral("two\nlines"), KRAPreConvertDialog::createProfileTitle(), QStringLiteral("WebM (VP8)")}) {
        sheet->setStrProfile(bad);
        sheet->onOK();
        EXPECT_EQ(sheet->lastRefusal(), host->config()->userProfileProblem(bad, QStringLiteral("AVI")))
            << bad.toStdString();
        EXPECT_FALSE(sheet->lastRefusal().isEmpty()) << bad.toStdString();
        EXPECT_TRUE(sheet->isVisible()) << bad.toStdString();
    }
    EXPECT_TRUE(host->config()
                    ->userProfileProblem(QStringLiteral("small"), QStringLiteral("AVI"))
                    .contains(QStringLiteral("Small \"AVI\"")));
    sheet->reject();
    QApplication::processEvents();
    XRegistry::DropCache();
    ASSERT_EQ(KRAConfig().userProfiles().size(), 1);
}

TEST_F(PreConvertDialog, FileCountAndBack)
{
    auto none = open(0);
    EXPECT_FALSE(none->buttonConvert()->isEnabled());
    EXPECT_EQ(none->buttonListFiles()->text(), QStringLiteral("No files"));
    none->onButtonCancel();
    EXPECT_EQ(host->closed, 1);

    auto three = open(3);
    EXPECT_TRUE(three->buttonConvert()->isEnabled());
    EXPECT_EQ(three->buttonListFiles()->text(), QStringLiteral("3 files"));
    three->buttonListFiles()->click();
    ASSERT_TRUE(three->fileListDialog());
    EXPECT_EQ(host->currentPanel(), three->fileListDialog());
    three->fileListDialog()->onCancel();
    EXPECT_EQ(host->currentPanel(), three);
    // Back returns to the panel that opened the setup.
    auto invoker = std::make_shared<KRAPreConvertDialog>(host);
    three->setInvokerPanel(invoker);
    three->onButtonCancel();
    EXPECT_EQ(host->currentPanel(), invoker);

    // User destinations from list and rename go as soon as the location changes.
    host->entries.first()->destinationUser = QStringLiteral("/x/y");
    three->fileListDialogApply();
    three->resetDestinationFiles();
    EXPECT_FALSE(host->entries.first()->destinationUser.has_value());
}

TEST_F(PreConvertDialog, GoHandsOverOnlyAUsableSetup)
{
    auto dialog = open(3);
    host->entries[1]->checked = false;

    // The custom page refuses an empty extension: nothing is handed over, no message of ours.
    ASSERT_TRUE(dialog->chooseItem(QStringLiteral("[Custom FFmpeg settings]")));
    auto* custom = dynamic_cast<KREEncoderPageCustom*>(dialog->encoderPage());
    ASSERT_TRUE(custom);
    custom->extensionField()->clear();
    dialog->onButtonGo();
    EXPECT_TRUE(host->done.isEmpty());

    // A destination folder that is gone.
    ASSERT_TRUE(dialog->chooseItem(QStringLiteral("AVI")));
    const std::string gone = dir.file("gone");
    const KRAFileNamingRef naming = host->config()->activeProfile()->fileNaming;
    naming->setFileNamingType(FileNamingDynamic);
    naming->setDynamicFormat(QStringLiteral("[origfilename]"));
    naming->setDestination(
        KRALocationDescriptor::withBookmark(QByteArray::fromStdString(gone), QStringLiteral("gone"), QUrl()));
    dialog->onButtonGo();
    EXPECT_TRUE(host->done.isEmpty());
    ASSERT_TRUE(dialog->openAlert());
    EXPECT_EQ(dialog->openAlert()->text(),
              QStringLiteral("Could not access destination folder:\ngone\nIf it is a network share, please make sure "
                             "it is accessible."));
    dialog->openAlert()->close();

    // Next to the sources: no destination to check.
    naming->copyFrom(*KRAFileNaming::namingSameFolder());
    dialog->onButtonGo();
    ASSERT_EQ(host->done.size(), 1);
    EXPECT_EQ(host->done[0].encoder->name(), QStringLiteral("AVI"));
    EXPECT_EQ(host->done[0].entries.size(), 2) << "only the ticked files";

    // A folder that is there.
    naming->copyFrom(*KRAFileNaming::namingSingleFolder(QUrl::fromLocalFile(QString::fromStdString(dir.path()))));
    dialog->onButtonGo();
    ASSERT_EQ(host->done.size(), 2);
    XRegistry::DropCache();
    EXPECT_EQ(KRAConfig().activeProfile()->fileNaming->dynamicFormat(), QStringLiteral("[origfilename]"));
}

// A settings store that cannot be written (start-up has said why) costs only the memory of the
// settings: the conversion is still handed over, with no alert.
TEST_F(PreConvertDialog, AStoreThatCannotBeWrittenDoesNotStopTheConversion)
{
    auto dialog = open(1);
    ASSERT_TRUE(dialog->chooseItem(QStringLiteral("AVI")));
    host->config()->activeProfile()->fileNaming->copyFrom(*KRAFileNaming::namingSameFolder());
    const std::string plain = dir.file("plain");
    WriteTestFile(plain, "a file where the data folder should be");
    TestEnvScope unwritable("XCLASS_XREGISTRY_LOCATION", plain + "/XRegistry");
    XRegistry::DropCache();
    ASSERT_FALSE(host->config()->activeProfile()->saveProfile());
    dialog->onButtonGo();
    ASSERT_EQ(host->done.size(), 1);
    EXPECT_EQ(host->done[0].encoder->name(), QStringLiteral("AVI"));
    EXPECT_FALSE(dialog->openAlert());
}

// The keys walk the encoders and the profiles; the commands between them run only when chosen
// from the open list.
TEST_F(PreConvertDialog, ArrowingPastTheLastEncoderOpensNoCommand)
{
    auto dialog = open(2, true);
    QComboBox* picker = dialog->encoderPickButton();
    const QStringList titles = Titles(picker);
    const int create = titles.indexOf(KRAPreConvertDialog::createProfileTitle());
    ASSERT_GT(create, 1);
    int lastEncoder = create - 1;
    while (lastEncoder >= 0 && (titles[lastEncoder] == QStringLiteral("---") ||
                                titles[lastEncoder] == KRAPreConvertDialog::installCodecsTitle()))
        --lastEncoder;
    ASSERT_TRUE(dialog->chooseItem(titles[lastEncoder]));
    picker->setFocus();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(picker, &down);
    QApplication::processEvents();
    EXPECT_FALSE(dialog->createProfileSheet());
    EXPECT_FALSE(dialog->openAlert());
    EXPECT_EQ(host->configPanels, 0);
    EXPECT_EQ(picker->currentText(), titles[lastEncoder]); // no profile after the commands yet
    EXPECT_EQ(host->config()->activeProfileName(), titles[lastEncoder]);

    // With a profile after the commands, the arrow goes on to it and makes it the active one.
    ASSERT_TRUE(dialog->chooseItem(KRAPreConvertDialog::createProfileTitle()));
    ASSERT_TRUE(dialog->createProfileSheet());
    dialog->createProfileSheet()->setStrProfile(QStringLiteral("Mine"));
    dialog->createProfileSheet()->onOK();
    QApplication::processEvents();
    const QString mine = picker->currentText();
    ASSERT_TRUE(mine.startsWith(QStringLiteral("Mine \""))) << mine.toStdString();
    ASSERT_TRUE(dialog->chooseItem(titles[lastEncoder]));
    const QPointer<KRACreateProfile> made = dialog->createProfileSheet();
    QApplication::sendEvent(picker, &down);
    QApplication::processEvents();
    EXPECT_EQ(dialog->createProfileSheet(), made.data()); // no new sheet
    EXPECT_EQ(picker->currentText(), mine);
    EXPECT_EQ(host->config()->activeProfileName(), mine);
}

// A filter the encoder cannot apply (Scale with the picture copied) is said at Go in the
// setup's alert, and nothing is handed over; with an encoder that encodes, the same chain goes.
TEST_F(PreConvertDialog, GoSaysPlainlyWhatACopyCannotApply)
{
    auto dialog = open(1);
    ASSERT_TRUE(dialog->chooseItem(QStringLiteral("MP4 (copy, no encoding)")));
    const KRAProfileRef profile = host->config()->activeProfile();
    profile->fileNaming->copyFrom(*KRAFileNaming::namingSameFolder());
    profile->dspEffects = {QKDSPSpec(QStringLiteral("Scale Absolute"), QStringLiteral("-vf scale=320:240"))};
    dialog->onButtonGo();
    EXPECT_TRUE(host->done.isEmpty());
    ASSERT_TRUE(dialog->openAlert());
    EXPECT_TRUE(dialog->openAlert()->text().startsWith(
        QStringLiteral("Scale cannot be applied: the picture is copied unchanged")))
        << dialog->openAlert()->text().toStdString();
    dialog->openAlert()->close();
    // The user's own text is named as theirs, not as the effect its filter looks like.
    profile->dspEffects = {QKDSPSpec(QStringLiteral("[Custom]"), QStringLiteral("-vf hflip"))};
    dialog->onButtonGo();
    EXPECT_TRUE(host->done.isEmpty());
    ASSERT_TRUE(dialog->openAlert());
    EXPECT_TRUE(dialog->openAlert()->text().startsWith(
        QStringLiteral("Your own ffmpeg text's picture filter (-vf hflip) cannot be applied")))
        << dialog->openAlert()->text().toStdString();
    dialog->openAlert()->close();

    ASSERT_TRUE(dialog->chooseItem(QStringLiteral("AVI")));
    profile->dspEffects = {QKDSPSpec(QStringLiteral("Scale Absolute"), QStringLiteral("-vf scale=320:240"))};
    dialog->onButtonGo();
    EXPECT_EQ(host->done.size(), 1);
}

// A watermark whose picture is gone (a name without its folder, typed by hand) is named at Go,
// effect and file; the picture there, the same chain goes.
TEST_F(PreConvertDialog, GoNamesAnEffectThatCannotWork)
{
    auto dialog = open(1);
    ASSERT_TRUE(dialog->chooseItem(QStringLiteral("AVI")));
    const KRAProfileRef profile = host->config()->activeProfile();
    profile->fileNaming->copyFrom(*KRAFileNaming::namingSameFolder());
    profile->dspEffects = {
        QKDSPSpec(QStringLiteral("Watermark"), QStringLiteral("-i 1 -filter_complex overlay=main_w-overlay_w:0"))};
    dialog->onButtonGo();
    EXPECT_TRUE(host->done.isEmpty());
    ASSERT_TRUE(dialog->openAlert());
    EXPECT_TRUE(dialog->openAlert()->text().startsWith(QStringLiteral("The Watermark effect cannot be carried out")))
        << dialog->openAlert()->text().toStdString();
    EXPECT_TRUE(dialog->openAlert()->text().contains(QStringLiteral("\u201c1\u201d")));
    dialog->openAlert()->close();

    TestTempDir pictures;
    WriteTextFile(pictures.file("logo.png"), "png");
    profile->dspEffects = {
        QKDSPSpec(QStringLiteral("Watermark"), QStringLiteral("-i \"%1\" -filter_complex overlay=main_w-overlay_w:0")
                                                   .arg(QString::fromStdString(pictures.file("logo.png"))))};
    dialog->onButtonGo();
    EXPECT_EQ(host->done.size(), 1);
}

// Where the program knows where a gone source went, the setup says it: renamed in its folder (the
// same file under another name), or let go by a conversion of this program. The others are gone.
TEST_F(PreConvertDialog, WhereAGoneSourceWentIsSaidWhenKnown)
{
    auto dialog = open(3);
    ASSERT_EQ(std::rename(dir.file("clip0.mp4").c_str(), dir.file("renamed clip.mp4").c_str()), 0);
    // As a run that moved it to the trash leaves it.
    host->conversionEntries()[1]->source2()->setWentHow(QStringLiteral("moved to the trash"));
    ASSERT_EQ(std::remove(dir.file("clip1.mp4").c_str()), 0);
    ASSERT_EQ(std::remove(dir.file("clip2.mp4").c_str()), 0);
    dialog->panelWillBecomeVisible();
    EXPECT_EQ(dialog->goneLabel()->text().toStdString(),
              "'clip0.mp4' was renamed to 'renamed clip.mp4' since it was chosen, and is left out.\n"
              "'clip1.mp4' was moved to the trash since it was chosen, and is left out.\n"
              "Gone from the disk since it was chosen, and left out: 'clip2.mp4'");
    EXPECT_FALSE(dialog->buttonConvert()->isEnabled());
}

// A source gone from the disk (moved to the trash by the run the setup comes back from, or
// deleted while it is open) is shown gone and left out; it is said once: Go stops the first
// time it finds one gone, never again for the same file.
TEST_F(PreConvertDialog, ASourceGoneFromTheDiskIsShownGoneAndLeftOut)
{
    auto dialog = open(3);
    ASSERT_TRUE(dialog->chooseItem(QStringLiteral("AVI")));
    host->config()->activeProfile()->fileNaming->copyFrom(*KRAFileNaming::namingSameFolder());
    const auto handedOver = [&] {
        QStringList names;
        for (const KRAPreConvertEntryRef& entry : host->done.last().entries)
            names << entry->source2()->strPerceivedFilename();
        return names.join(' ');
    };
    EXPECT_TRUE(dialog->goneLabel()->isHidden());
    ASSERT_EQ(std::remove(dir.file("clip1.mp4").c_str()), 0);
    // Back from a run: the setup looks as it shows again.
    dialog->panelWillBecomeVisible();
    EXPECT_FALSE(dialog->goneLabel()->isHidden());
    EXPECT_EQ(dialog->goneLabel()->text(),
              QStringLiteral("Gone from the disk since it was chosen, and left out: 'clip1.mp4'"));
    EXPECT_EQ(dialog->buttonListFiles()->text(), QStringLiteral("2 files"));
    dialog->onButtonGo();
    ASSERT_EQ(host->done.size(), 1);
    EXPECT_EQ(handedOver(), "clip0.mp4 clip2.mp4");

    // Gone while the setup is open: Go leaves it out and stops, once, so that it is read.
    ASSERT_EQ(std::remove(dir.file("clip2.mp4").c_str()), 0);
    dialog->onButtonGo();
    EXPECT_EQ(host->done.size(), 1);
    EXPECT_TRUE(dialog->goneLabel()->text().endsWith("'clip1.mp4', 'clip2.mp4'"));
    EXPECT_EQ(dialog->buttonListFiles()->text(), QStringLiteral("1 file"));
    // Ticked again in the list, a gone file still stays out, without a second stop.
    dialog->fileListApply({{1, KRAFileListEdit{true, std::nullopt}}});
    dialog->onButtonGo();
    ASSERT_EQ(host->done.size(), 2);
    EXPECT_EQ(handedOver(), "clip0.mp4");

    // The last one gone: nothing to convert.
    ASSERT_EQ(std::remove(dir.file("clip0.mp4").c_str()), 0);
    dialog->panelWillBecomeVisible();
    EXPECT_FALSE(dialog->buttonConvert()->isEnabled());
    EXPECT_EQ(dialog->buttonListFiles()->text(), QStringLiteral("No files"));
}
