// The multi-encoder page through its own sheet: adding, editing (and cancelling an edit),
// removing, what it writes for the host, and that it never drops what it cannot show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include "common/TestFiles.h"
#include "common/TestPageHost.h"
#include "common/TestPreConvertHost.h"
#include "common/TestStore.h"
#include "engine/batch/KRAMultiEncConfig.h"
#include "naming/KRAFileNaming.h"
#include "setup/KRADSPListPane.h"
#include "setup/KRAEncoderPageIndex.h"
#include "setup/KRAEncoderPageMultiEnc.h"

namespace {

// store, host and window are destroyed in reverse order after each test, so the window, which
// holds the page's view, goes before the host.
class MultiEncoderPage : public ::testing::Test {
protected:
    std::unique_ptr<KRAEncoderPageMultiEnc> open(const QString& args)
    {
        // The host's stored text is set before the page is created, so the page reads it on
        // creation.
        host.encoderArgsV2().strArgs = args;
        window.resize(700, 500);
        host.window = &window;
        // The index returns a base pointer; it is released and rewrapped as the multi-encoder type
        // so the test owns it with its own methods in reach.
        std::unique_ptr<KREEncoderPage> page = KRAEncoderPageIndex::createFor(QKEncoderDesc::strMultiEncoder(), &host);
        auto* multi = dynamic_cast<KRAEncoderPageMultiEnc*>(page.get());
        EXPECT_TRUE(multi);
        page.release();
        std::unique_ptr<KRAEncoderPageMultiEnc> owned(multi);
        // The view is put into a visible window so that button clicks and the sheets the page
        // opens work as they do in the program.
        owned->view()->setParent(&window);
        window.show();
        return owned;
    }
    // Ends the page's open sheet with OK (1) or Cancel (0).
    static void endSheet(KRAEncoderPageMultiEnc& page, bool ok)
    {
        KRAMultiEncConfigureEncoder* dialog = page.configureDialog();
        ASSERT_TRUE(dialog);
        if (ok)
            dialog->onOK();
        else
            dialog->onCancel();
        // Events are processed so that work queued by OK or Cancel has run before the checks that
        // follow.
        QApplication::processEvents();
    }

    TestStoreScope store;
    TestPageHost host;
    QWidget window;
};

} // namespace

TEST_F(MultiEncoderPage, AddEditCancelRemove)
{
    auto page = open(QString());
    EXPECT_TRUE(page->encoders().isEmpty());

    // Add opens the sheet with the first offered encoder chosen and that encoder's own page shown,
    // and the entry's naming already has a destination.
    page->addButton()->click();
    KRAMultiEncConfigureEncoder* dialog = page->configureDialog();
    ASSERT_TRUE(dialog);
    const QString first = QKEncoderDesc::listEncoders_dropSpecial().first()->name();
    EXPECT_EQ(dialog->encoderPicker()->currentText(), first);
    ASSERT_TRUE(dialog->encoderPage()) << "the encoder's own page";
    EXPECT_EQ(dialog->config()->fileNaming->destination() != nullptr, true);
    endSheet(*page, true);
    ASSERT_EQ(page->encoders().size(), 1);
    EXPECT_EQ(page->rowViews().size(), 1);
    const QString written = host.encoderArgs();
    // The written text starts with the first entry, -enc1, holding the encoder's name followed by
    // "=".
    EXPECT_TRUE(written.startsWith(QStringLiteral("-enc1=\"%1=").arg(first))) << written.toStdString();

    // An edit that is cancelled leaves the entry exactly as it was, effects and naming included.
    const KRAMultiEncEntryRef entry = page->encoders().first();
    const QString namingBefore = entry->fileNaming->dynamicFormat();
    page->rowViews().first()->settingsButton()->click();
    dialog = page->configureDialog();
    ASSERT_TRUE(dialog);
    // Effects, naming and encoder are all changed inside the sheet, and Cancel must discard every
    // one of those changes, including the host's text.
    dialog->dspList()->setDspEffectsString(QStringLiteral("-dspeffect1=\"Crop=-vf crop=10:10:0:0\""));
    dialog->config()->fileNaming->setDynamicFormat(QStringLiteral("[title]-changed"));
    const int webm = dialog->encoderPicker()->findText(QStringLiteral("WebM (VP8)"));
    ASSERT_GE(webm, 0);
    dialog->encoderPicker()->setCurrentIndex(webm);
    dialog->onEncoderSelected();
    endSheet(*page, false);
    EXPECT_EQ(entry->encoder->name(), first);
    EXPECT_TRUE(entry->dspEffects.isEmpty());
    EXPECT_EQ(entry->fileNaming->dynamicFormat(), namingBefore);
    EXPECT_EQ(host.encoderArgs(), written);

    // The same edit with OK: the encoder's settings start again from its page's defaults.
    page->onEncoderSettings(0);
    dialog = page->configureDialog();
    ASSERT_TRUE(dialog);
    // Switching the encoder drops the old argument text and puts the new page's defaults in its
    // place.
    dialog->config()->encoderArgsV2.strArgs = QStringLiteral("-stale 1");
    dialog->encoderPicker()->setCurrentIndex(webm);
    dialog->onEncoderSelected();
    EXPECT_FALSE(dialog->config()->encoderArgsV2.strArgs.contains(QStringLiteral("-stale")));
    EXPECT_FALSE(dialog->config()->encoderArgsV2.strArgs.isEmpty()) << "the new page's defaults";
    auto chain = dialog->dspList()->dspEffects();
    chain->append(QKDSPSpec(QStringLiteral("Crop"), QStringLiteral("-vf crop=10:10:0:0")));
    endSheet(*page, true);
    EXPECT_EQ(entry->encoder->name(), QStringLiteral("WebM (VP8)"));
    // The host's text is parsed back with fromString to show that OK stored the new encoder and
    // its one effect.
    const KRAMultiEncConfigRef read = KRAMultiEncConfig::fromString(host.encoderArgs());
    ASSERT_EQ(read->entries.size(), 1);
    EXPECT_EQ(read->entries[0]->encoder->name(), QStringLiteral("WebM (VP8)"));
    EXPECT_EQ(read->entries[0]->dspEffects.size(), 1);

    // An index past the end opens no sheet, and removing the only row leaves the host with an
    // empty text.
    page->onEncoderSettings(7); // past the end: nothing
    EXPECT_FALSE(page->configureDialog());
    page->rowViews().first()->removeButton()->click();
    EXPECT_TRUE(page->encoders().isEmpty());
    EXPECT_EQ(host.encoderArgs(), QString());
}

TEST_F(MultiEncoderPage, EncodersNotOfferedAndTheFlagSurviveEdits)
{
    // The stored set holds an offered AVI entry, an encoder the page does not offer along with its
    // options, and the -nomulti flag. {mqt} is kept as it stands.
    const QString stored = QStringLiteral("-enc1=\"AVI=-q 1\" -enc2=\"Encoder Of The Future=-magic {mqt}x{mqt}\" "
                                          "-encMopt2=\"-tofolder={mqt}/a{mqt}\" -nomulti");
    auto page = open(stored);
    ASSERT_EQ(page->encoders().size(), 1);
    // Only the AVI entry is shown; once it is removed, the entry that is not shown, its options
    // and the trailing flag must still be written.
    page->onEncoderRemove(0);
    const QString written = host.encoderArgs();
    EXPECT_TRUE(written.contains(QStringLiteral("Encoder Of The Future=-magic {mqt}x{mqt}"))) << written.toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral("-tofolder={mqt}/a{mqt}")));
    EXPECT_TRUE(written.endsWith(QStringLiteral("-nomulti")));

    // With only an encoder that is not offered there is nothing to convert with.
    EXPECT_FALSE(page->pageValidate());
    ASSERT_TRUE(page->openAlert());
    EXPECT_EQ(page->openAlert()->text(),
              QStringLiteral("Multi Encoder not configured: Add Encoder\u2026 puts an encoder in its set."));
}

TEST_F(MultiEncoderPage, GoRefusesAnEmptySet)
{
    TestTempDir dir;
    // The full setup dialog, built for one file, is used, so Go runs the same checks as in the
    // program.
    auto preHost = std::make_shared<TestPreConvertHost>(QStringList{QString::fromStdString(dir.file("a.mp4"))});
    auto dialog = preHost->openSetup(preHost);
    dialog->view();
    ASSERT_TRUE(dialog->chooseItem(QKEncoderDesc::strMultiEncoder()));
    ASSERT_TRUE(dynamic_cast<KRAEncoderPageMultiEnc*>(dialog->encoderPage()));
    // The shared effects list is disabled, since each encoder in the set has its own effects.
    EXPECT_FALSE(dialog->dspList()->isEnabled()) << "effects belong to each encoder";
    // Go with an empty set must start nothing: the host records no finished run.
    dialog->onButtonGo();
    EXPECT_TRUE(preHost->done.isEmpty());
}
