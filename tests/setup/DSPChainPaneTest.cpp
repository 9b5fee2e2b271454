// The effect chain editor: the add menu and the chain rules, the settings dialog of an added
// effect, removing, clearing and reordering, and chain files.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>

#include "common/QtTestPrint.h"
#include "common/TestFiles.h"
#include "job/QKConversionSpec.h"
#include "job/QKDSPDesc.h"
#include "job/QKEncoderDesc.h"
#include "kit/KitKeyEvents.h"
#include "media/QKExternalFFmpeg.h"
#include "setup/KRADSPListPane.h"
#include "setup/KRADSPPage.h"
#include "setup/KRADSPPageIndex.h"
#include "setup/KREDSPPagesPicture.h"
#include "setup/KREDSPPagesTime.h"

namespace {

// Runs five event-loop passes, so that events posted while earlier ones are handled, such as
// deferred dialog showing or deletion, also get processed before the test checks state.
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Builds a chain of named effects with empty argument text, enough for tests that look only at
// names and order.
QKDSPChain Chain(std::initializer_list<const char*> names)
{
    QKDSPChain chain;
    for (const char* name : names)
        chain.append(QKDSPSpec(QString::fromUtf8(name), QString()));
    return chain;
}

// The text an effect's page writes for the settings it reads from stored.
QString PageArgs(const QString& name, const QString& stored = QString())
{
    // A name without a page gives an empty string, not a failure.
    std::unique_ptr<KRADSPPage> page = KRADSPPageIndex::createFor(name);
    if (!page)
        return QString();
    // With stored left empty, the result is what the page writes from an empty setting text, which
    // EffectPageKeys compares against.
    page->setDspArgs(stored);
    return page->dspArgs();
}

QStringList Names(const QKDSPChain& chain)
{
    QStringList names;
    for (const QKDSPSpec& spec : chain)
        names.append(spec.name);
    return names;
}

class DSPChainPane : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The probe lambda reads the fixture's external flag on every call, so a test can switch
        // external effects on or off between menu builds; TearDown clears it because the lambda
        // captures this.
        QKExternalFFmpeg::setProbe([this] { return external; });
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(pane.view());
        window->resize(480, 360);
        window->show();
        // The pane is given the fixture's shared chain, so the tests read the pane's edits
        // directly through effects.
        pane.setDspEffects(effects);
        QObject::connect(&pane, &KRADSPListPane::chainChanged, [this] { ++changes; });
    }
    void TearDown() override
    {
        QKExternalFFmpeg::setProbe(nullptr);
        // Lets deferred deletions of dialogs and message boxes run before the fixture's window is
        // destroyed.
        Settle();
    }

    // The open question box of the window, if any.
    QMessageBox* Alert() const { return window->findChild<QMessageBox*>(); }
    // Actions of the add menu by the text the user reads.
    std::map<QString, bool> MenuItems()
    {
        // A fresh menu is built on each call, so its enabled states follow the chain and the probe
        // as they are at that moment.
        std::unique_ptr<QMenu> menu(pane.makeAddMenu());
        std::map<QString, bool> items;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                items[action->iconText()] = action->isEnabled();
        }
        // Records the last entry only when a separator comes just before it; for a menu ending in
        // a separator and then "Install missing effects", that text is kept, otherwise the string
        // is empty.
        lastMenuEnd = menu->actions().size() >= 2 && menu->actions().at(menu->actions().size() - 2)->isSeparator()
                          ? menu->actions().last()->iconText()
                          : QString();
        return items;
    }

    bool external = false;
    KRADSPListPane pane;
    std::shared_ptr<QKDSPChain> effects = std::make_shared<QKDSPChain>();
    std::unique_ptr<QWidget> window;
    // Counts chainChanged signals, so tests can check that refused actions leave the chain
    // unchanged without signalling.
    int changes = 0;
    QString lastMenuEnd;
};

} // namespace

TEST_F(DSPChainPane, TheAddMenuOffersWhatTheRulesAllow)
{
    std::map<QString, bool> items = MenuItems();
    EXPECT_EQ(items.size(), 32u + 1u); // the effects and "Install missing effects"
    EXPECT_EQ(items.count("Denoiser (Wavelet)"), 0u);
    EXPECT_EQ(items.count("Brightness & Contrast"), 0u);
    EXPECT_EQ(lastMenuEnd, "Install missing effects");

    *effects = Chain({"Cut", "Loop", "Fade"});
    items = MenuItems();
    EXPECT_FALSE(items["Trim"]);
    EXPECT_FALSE(items["Cut"]);
    EXPECT_FALSE(items["Loop"]);
    EXPECT_TRUE(items["Fade"]);
    EXPECT_TRUE(items["Reverse"]);

    // With the probe reporting the external tool, the external-only effects appear, the menu has
    // 35 entries and it no longer ends with a separated entry.
    external = true;
    items = MenuItems();
    EXPECT_EQ(items.size(), 35u);
    EXPECT_TRUE(items["Denoiser (High Precision 3D)"]);
    EXPECT_TRUE(items["Brightness & Contrast"]);
    EXPECT_TRUE(lastMenuEnd.isEmpty());
}

TEST_F(DSPChainPane, AnAddedEffectStaysOnlyWhenItsSettingsAreConfirmed)
{
    // Adding puts the effect into the chain at once and opens its settings dialog; cancelling that
    // dialog takes the effect out again and leaves an empty table.
    pane.onAddThisDSP(QStringLiteral("Trim"));
    Settle();
    ASSERT_NE(pane.settingsDialog(), nullptr);
    EXPECT_TRUE(pane.settingsDialog()->isVisible());
    EXPECT_EQ(Names(*effects), QStringList({"Trim"}));
    pane.settingsDialog()->reject();
    Settle();
    EXPECT_TRUE(effects->isEmpty());
    EXPECT_EQ(pane.table()->count(), 0);

    pane.onAddThisDSP(QStringLiteral("Fade"));
    Settle();
    auto* fade = dynamic_cast<KREDSPPageFade*>(pane.settingsDialog()->page());
    ASSERT_NE(fade, nullptr);
    // Fades are given in milliseconds and written in seconds: 1500 becomes -fadein="1.5".
    fade->setFades(1500, 0, 0, 0);
    pane.settingsDialog()->onOK();
    Settle();
    ASSERT_EQ(effects->size(), 1);
    EXPECT_EQ(effects->at(0).args, "-fadein=\"1.5\" -fadeout=\"0\" -afadein=\"0\" -afadeout=\"0\"");
    EXPECT_EQ(pane.table()->count(), 1);

    // Editing again and cancelling keeps the stored arguments.
    pane.onDSPSettingsRow(0);
    Settle();
    dynamic_cast<KREDSPPageFade*>(pane.settingsDialog()->page())->setFades(0, 0, 0, 0);
    pane.settingsDialog()->reject();
    Settle();
    EXPECT_EQ(effects->at(0).args, "-fadein=\"1.5\" -fadeout=\"0\" -afadein=\"0\" -afadeout=\"0\"");
    // At least three chainChanged signals: adding Trim, taking it out on cancel, and adding Fade.
    EXPECT_GE(changes, 3);
}

TEST_F(DSPChainPane, APageThatRefusesKeepsItsDialogOpen)
{
    *effects = {QKDSPSpec(QStringLiteral("Cut"), QStringLiteral("-ss 1:2"))};
    pane.setDspEffects(effects);
    pane.onDSPSettingsRow(0);
    Settle();
    KRADSPSettingsDialog* dialog = pane.settingsDialog();
    ASSERT_NE(dialog, nullptr);
    // The Cut page refuses "-ss 1:2", so OK shows a message box inside the dialog, keeps it open
    // and leaves the stored arguments as they were.
    dialog->onOK();
    Settle();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->findChild<QMessageBox*>(), nullptr);
    EXPECT_EQ(effects->at(0).args, "-ss 1:2");
    dialog->reject();
    Settle();

    // A name without a page opens a dialog that keeps the text as stored.
    *effects = {QKDSPSpec(QStringLiteral("Audio CD - Remove Gaps"), QStringLiteral("-x 1"))};
    pane.setDspEffects(effects);
    pane.onDSPSettingsRow(0);
    Settle();
    ASSERT_NE(pane.settingsDialog(), nullptr);
    // Without a page the dialog has nothing to rewrite the text, so OK keeps the stored "-x 1".
    EXPECT_EQ(pane.settingsDialog()->page(), nullptr);
    pane.settingsDialog()->onOK();
    Settle();
    EXPECT_EQ(effects->at(0).args, "-x 1");
}

TEST_F(DSPChainPane, RemovingAndClearing)
{
    // An empty chain is left as is, with no question box.
    pane.onDSPClear(); // empty: nothing to ask
    Settle();
    EXPECT_EQ(Alert(), nullptr);

    *effects = Chain({"Crop", "Flip", "Rotate"});
    pane.setDspEffects(effects);
    EXPECT_TRUE(pane.clearButton()->isEnabled());
    // An out-of-range row is ignored; removing row 1 then takes out Flip alone.
    pane.onDSPRemoveRow(7);
    pane.onDSPRemoveRow(1);
    EXPECT_EQ(Names(*effects), QStringList({"Crop", "Rotate"}));

    pane.onDSPClear();
    Settle();
    QMessageBox* ask = Alert();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->text(), "Clear All Effects?");
    // No keeps both remaining effects; a second Clear answered Yes empties the chain and disables
    // both Clear and Save.
    ask->button(QMessageBox::No)->click();
    Settle();
    EXPECT_EQ(effects->size(), 2);
    pane.onDSPClear();
    Settle();
    Alert()->button(QMessageBox::Yes)->click();
    Settle();
    EXPECT_TRUE(effects->isEmpty());
    EXPECT_FALSE(pane.clearButton()->isEnabled());
    EXPECT_FALSE(pane.saveButton()->isEnabled());
}

TEST_F(DSPChainPane, DraggedRowsMoveTogetherWithinTheirOwnPane)
{
    QKDSPChain five = Chain({"a", "b", "c", "d", "e"});
    // Rows are taken out in chain order and inserted before the target; for a,b,c,d,e, moving rows
    // 0 and 2 to the end gives b,d,e,a,c, and the moved rows' new indexes 3 and 4 are returned.
    EXPECT_EQ(KRADSPListPane::moveRows(five, {0, 2}, 5), QList<int>({3, 4}));
    EXPECT_EQ(Names(five), QStringList({"b", "d", "e", "a", "c"}));
    QKDSPChain up = Chain({"a", "b", "c", "d"});
    // The order the rows are listed in does not matter: rows 3 and 2 moved to the top stay in
    // chain order as c,d.
    KRADSPListPane::moveRows(up, {3, 2}, 0);
    EXPECT_EQ(Names(up), QStringList({"c", "d", "a", "b"}));

    *effects = Chain({"Crop", "Flip", "Rotate", "Fade", "Trim"});
    pane.setDspEffects(effects);
    std::unique_ptr<QMimeData> data(pane.mimeDataForRows({0, 2}));
    EXPECT_FALSE(pane.validateDrop(data.get(), 2, false)); // onto a row
    // Index 6 lies past the end of a five-row chain.
    EXPECT_FALSE(pane.validateDrop(data.get(), 6, true));
    KRADSPListPane other;
    other.view();
    std::unique_ptr<QMimeData> foreign(other.mimeDataForRows({0}));
    // Rows dragged from another pane are refused, even between rows.
    EXPECT_FALSE(pane.validateDrop(foreign.get(), 0, true));
    // Crop and Rotate, rows 0 and 2, go to the end together and stay selected there.
    EXPECT_TRUE(pane.acceptDrop(data.get(), 5));
    EXPECT_EQ(Names(*effects), QStringList({"Flip", "Fade", "Trim", "Crop", "Rotate"}));
    EXPECT_EQ(pane.table()->selectedItems().size(), 2);

    std::unique_ptr<QMimeData> nothing(pane.mimeDataForRows({9}));
    // Data naming a row that does not exist carries no effect and the drop is refused.
    EXPECT_FALSE(pane.acceptDrop(nothing.get(), 0));

    // The multi-encoder keeps a chain per encoder: one message row, no drops.
    pane.onHostEncoder(QKEncoderDesc::makeVideoCodec(QKEncoderDesc::strMultiEncoder(), QString()));
    EXPECT_FALSE(pane.isEnabled());
    ASSERT_EQ(pane.table()->count(), 1);
    EXPECT_EQ(pane.table()->item(0)->text(), "set effects on each multi-encoder settings page");
    EXPECT_FALSE(pane.validateDrop(data.get(), 0, true));
    EXPECT_FALSE(pane.addButton()->isEnabled());
    pane.onHostEncoder(QKEncoderDesc::makeVideoCodec(QStringLiteral("H.264"), QString()));
    EXPECT_TRUE(pane.isEnabled());
    EXPECT_EQ(pane.table()->count(), 5);
}

TEST_F(DSPChainPane, ChainFilesAreUtf16AndWrittenWhole)
{
    TestTempDir dir;
    const QString path = QString::fromStdString(dir.file("chain é.dspeffect"));
    *effects = {
        QKDSPSpec(QStringLiteral("Crop"), PageArgs(QStringLiteral("Crop"), QStringLiteral("-vf crop=10:10:0:0"))),
        QKDSPSpec(
            QStringLiteral("Watermark"),
            PageArgs(QStringLiteral("Watermark"), QStringLiteral("-i \"/ä b.png\" -filter_complex overlay=0:0")))};
    const QString chain = pane.dspEffectsString();
    QString error;
    ASSERT_TRUE(KRADSPListPane::writeChainFile(path, chain, &error)) << error.toStdString();
    const std::string bytes = ReadTestFile(path.toStdString());
    // Two bytes per UTF-16 unit and nothing else: no byte-order mark and no line end.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(chain.size()) * 2);
    // The first character "-" is written low byte first, so the file is little-endian.
    EXPECT_EQ(bytes.substr(0, 4), std::string("-\0d\0", 4)); // no byte-order mark

    KRADSPListPane reader;
    ASSERT_TRUE(reader.loadFrom(path, &error));
    // Reading the file back gives a chain equal to the one written, including the non-ASCII path
    // and the picture name.
    EXPECT_EQ(*reader.dspEffects(), *effects);

    // A save that fails midway leaves the old file whole.
    struct rlimit old {};
    // The file-size limit is cut to 64 bytes for the one write; SIGXFSZ is ignored so that passing
    // the limit makes the write fail instead of killing the test process.
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 64;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    // 200 characters need 400 bytes, well past the 64-byte limit.
    const bool written = KRADSPListPane::writeChainFile(path, QString(200, QLatin1Char('x')), &error);
    // The limit and the signal handler are restored at once, before any check, so no later write
    // in the process is affected.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_FALSE(error.isEmpty());
    // The old file is still byte for byte what was first written.
    EXPECT_EQ(ReadTestFile(path.toStdString()), bytes);
}

TEST_F(DSPChainPane, FilesThatAreNoChainAreRefusedAndTheChainStays)
{
    TestTempDir dir;
    *effects = Chain({"Flip"});
    pane.setDspEffects(effects);
    // An odd byte count, a lone high surrogate, NUL characters and a file just over 1 MiB must
    // each be refused with a reason.
    const std::pair<const char*, std::string> bad[] = {
        {"odd", std::string("-\0d", 3)},
        {"surrogate", std::string("\x00\xd8\x41\x00", 4)}, // a high surrogate without its pair
        {"nul", std::string("a\0\0\0", 4)},
        {"large", std::string(1024 * 1024 + 2, 'a')},
    };
    for (const auto& [name, bytes] : bad) {
        const std::string path = dir.file(name);
        WriteTestFile(path, bytes);
        QString error;
        EXPECT_FALSE(pane.loadFrom(QString::fromStdString(path), &error)) << name;
        EXPECT_FALSE(error.isEmpty()) << name;
    }
    QString error;
    EXPECT_FALSE(pane.loadFrom(QString::fromStdString(dir.file("missing")), &error));
    EXPECT_EQ(Names(*effects), QStringList({"Flip"}));
    // No refused or missing file emitted chainChanged, and the chain stays Flip alone.
    EXPECT_EQ(changes, 0);
}

// A saved chain cut at any byte is either refused (the chain stays) or, cut right after an
// entry, reads as the whole entries before the cut: never as a cut effect. The cut in the
// middle of "-DELSOURCERECYCLE" that read as "-DELSOURC" (a deletion for good) is refused.
TEST_F(DSPChainPane, ACutChainFileIsRefusedUnlessWholeEntriesAreLeft)
{
    TestTempDir dir;
    const QKDSPChain saved = {
        QKDSPSpec(QStringLiteral("Crop"), PageArgs(QStringLiteral("Crop"))),
        QKDSPSpec(QStringLiteral("[Custom]"), QStringLiteral("-vf \"hue=s=0\" -metadata a=\\x")),
        QKDSPSpec(QStringLiteral("Delete Source File"), QStringLiteral("-DELSOURCERECYCLE")),
    };
    const QString chain = QKConversionSpec::mergeDSPString(saved);
    const std::string whole = dir.file("whole.dspeffect");
    QString error;
    ASSERT_TRUE(KRADSPListPane::writeChainFile(QString::fromStdString(whole), chain, &error));
    const std::string bytes = ReadTestFile(whole);
    *effects = Chain({"Flip"});
    pane.setDspEffects(effects);
    const std::string path = dir.file("cut.dspeffect");
    int refused = 0;
    // Every prefix shorter than the whole file is tried, from the empty file up to one byte short.
    for (size_t length = 0; length < bytes.size(); ++length) {
        WriteTestFile(path, bytes.substr(0, length));
        error.clear();
        if (pane.loadFrom(QString::fromStdString(path), &error)) {
            // Only whole entries: exactly the first ones of the saved chain.
            ASSERT_LE(effects->size(), saved.size()) << length;
            ASSERT_FALSE(effects->isEmpty()) << length;
            EXPECT_EQ(*effects, saved.mid(0, effects->size())) << length;
            *effects = Chain({"Flip"});
            pane.setDspEffects(effects);
        } else {
            ++refused;
            EXPECT_FALSE(error.isEmpty()) << length;
            EXPECT_EQ(Names(*effects), QStringList({"Flip"})) << length;
        }
    }
    // Fewer than eight of the cut lengths may load; all the others must be refused.
    EXPECT_GT(refused, static_cast<int>(bytes.size()) - 8);
    // The nine characters "-DELSOURC" end inside the word; the count is doubled below because each
    // character takes two bytes in the file.
    const qsizetype inWord = chain.indexOf(QStringLiteral("-DELSOURCERECYCLE")) + 9;
    WriteTestFile(path, bytes.substr(0, static_cast<size_t>(inWord) * 2));
    EXPECT_FALSE(pane.loadFrom(QString::fromStdString(path), &error));
    // Even with its quote closed, "-DELSOURC" is no setting of Delete Source File.
    EXPECT_FALSE(KRADSPListPane::chainFromText(QStringLiteral("-dspeffect1=\"Delete Source File=-DELSOURC\""), &error));
    EXPECT_NE(error.indexOf(QStringLiteral("-DELSOURC")), -1) << error.toStdString();
    // The uncut file still reads, so the refusals above come from the cuts alone.
    EXPECT_TRUE(KRADSPListPane::readChain(QString::fromStdString(whole), &error)) << error.toStdString();
}

// The same chain written in another encoding reads as the same chain, or is refused with a
// reason: never as an empty chain without a word. Foreign texts are refused.
TEST_F(DSPChainPane, ForeignChainFilesReadRightOrAreRefused)
{
    TestTempDir dir;
    const QKDSPChain saved = {QKDSPSpec(QStringLiteral("Crop"), PageArgs(QStringLiteral("Crop"))),
                              QKDSPSpec(QStringLiteral("Delete Source File"), QStringLiteral("-DELSOURCEPERM"))};
    const QString chain = QKConversionSpec::mergeDSPString(saved);
    const QByteArray utf8 = chain.toUtf8();
    QByteArray utf16be;
    // The big-endian bytes are written high byte first for each UTF-16 unit; the little-endian
    // loop below swaps them.
    for (const QChar c : chain) {
        utf16be.append(static_cast<char>(c.unicode() >> 8));
        utf16be.append(static_cast<char>(c.unicode() & 0xff));
    }
    QByteArray utf16le;
    for (const QChar c : chain) {
        utf16le.append(static_cast<char>(c.unicode() & 0xff));
        utf16le.append(static_cast<char>(c.unicode() >> 8));
    }
    // UTF-8 with or without a mark and a trailing CRLF, and UTF-16 with a mark in either byte
    // order, must all read as the saved chain.
    const std::pair<const char*, QByteArray> same[] = {
        {"utf-8", utf8},
        {"utf-8 with a mark and a line end", QByteArray("\xef\xbb\xbf") + utf8 + "\r\n"},
        {"utf-16 with a mark", QByteArray("\xff\xfe") + utf16le},
        {"utf-16 big-endian with a mark", QByteArray("\xfe\xff") + utf16be},
    };
    for (const auto& [name, bytes] : same) {
        QString error;
        const std::optional<QString> text = KRADSPListPane::decodeChainFile(bytes, &error);
        ASSERT_TRUE(text) << name << ": " << error.toStdString();
        const std::optional<QKDSPChain> read = KRADSPListPane::chainFromText(*text, &error);
        ASSERT_TRUE(read) << name << ": " << error.toStdString();
        EXPECT_EQ(*read, saved) << name;
    }

    *effects = Chain({"Flip"});
    pane.setDspEffects(effects);
    // Refused: an empty file, a Latin-1 byte that is not UTF-8, big-endian UTF-16 without a mark,
    // an unknown effect, no "=" part, a numbering gap, text after the last entry or glued on, an
    // unrelated text format, and arguments the effect's page would not write.
    const std::pair<const char*, std::string> refusedFiles[] = {
        {"empty", std::string()},
        {"latin-1", std::string("-dspeffect1=\"Crop=\xe9\"")},
        {"utf-16 big-endian without a mark", utf16be.toStdString()},
        {"unknown effect", "-dspeffect1=\"Blur Everything=\""},
        {"no settings part", "-dspeffect1=\"Flip\""},
        {"a gap", "-dspeffect1=\"Flip=\" -dspeffect3=\"Flip=\""},
        {"text after it", "-dspeffect1=\"Flip=\" and more"},
        {"glued on", "-dspeffect1=\"Flip=\"x"},
        {"another program's text", "[effects]\nflip=1\n"},
        {"settings its page does not write", "-dspeffect1=\"Delete Source File=-DELSOURCEPERM -x\""},
    };
    // Counted from here, since setDspEffects above may itself signal.
    const int before = changes;
    for (const auto& [name, bytes] : refusedFiles) {
        const std::string path = dir.file("refused.dspeffect");
        WriteTestFile(path, bytes);
        QString error;
        EXPECT_FALSE(pane.loadFrom(QString::fromStdString(path), &error)) << name;
        EXPECT_FALSE(error.isEmpty()) << name;
    }
    EXPECT_EQ(Names(*effects), QStringList({"Flip"}));
    EXPECT_EQ(changes, before);
}

// A pipe (with no writer) or a device is refused at once, never waited on.
TEST_F(DSPChainPane, PipesAndDevicesAreRefusedWithoutWaiting)
{
    TestTempDir dir;
    const std::string fifo = dir.file("chain.dspeffect");
    // A FIFO with no writer: opening it for reading would block until a writer comes.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null"), dir.path()}) {
        // The read runs on its own thread so that a blocking open cannot hang the test; the lambda
        // returns true for a load or for a refusal without a reason, and both count as failures.
        std::future<bool> loaded = std::async(std::launch::async, [path] {
            QString error;
            return KRADSPListPane::readChain(QString::fromStdString(path), &error).has_value() || error.isEmpty();
        });
        if (loaded.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
            // Opening the write end without blocking gives a reader stuck in open a writer, so the
            // thread can end and the future be waited on.
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); // lets a blocked open go
            ADD_FAILURE() << path << " was waited on";
            loaded.wait();
            if (writer >= 0)
                close(writer);
            continue;
        }
        EXPECT_FALSE(loaded.get()) << path;
    }
}

TEST_F(DSPChainPane, TheKeyboardReachesEveryRowAction)
{
    *effects = Chain({"Crop", "Flip", "Rotate"});
    pane.setDspEffects(effects);
    QListWidget* table = pane.table();
    table->setFocus();
    table->setCurrentRow(0);
    // Alt+Down moves the current row down and the current row follows it; Alt+Up moves it back.
    QTest::keyClick(table, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(Names(*effects), QStringList({"Flip", "Crop", "Rotate"}));
    EXPECT_EQ(table->currentRow(), 1);
    QTest::keyClick(table, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(Names(*effects), QStringList({"Crop", "Flip", "Rotate"}));
    table->setCurrentRow(2);
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_EQ(Names(*effects), QStringList({"Crop", "Flip"}));
    // After Delete removes Rotate, Return opens the settings of the current row, which here is
    // Flip.
    QTest::keyClick(table, Qt::Key_Return);
    Settle();
    ASSERT_NE(pane.settingsDialog(), nullptr);
    EXPECT_EQ(pane.settingsDialog()->spec().name, "Flip");
    pane.settingsDialog()->reject();
    Settle();

    // Tab goes from the table past Add Effect to Remove, which says its key and removes the
    // selected effect.
    window->activateWindow();
    // Tab moves focus through QApplication::focusWidget only in an active window, so the test
    // waits for activation first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    table->setFocus();
    table->setCurrentRow(0);
    QTest::keyClick(table, Qt::Key_Tab);
    // The first Tab lands on Add Effect and the second on Remove.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), pane.removeButton());
    EXPECT_TRUE(pane.removeButton()->toolTip().contains(QStringLiteral("Delete")));
    QTest::keyClick(pane.removeButton(), Qt::Key_Space);
    EXPECT_EQ(Names(*effects), QStringList({"Flip"}));
}

// Typed as a newcomer types: the keyboard starts on the page's first field, Tab goes to the
// next one, and Return is OK.
TEST_F(DSPChainPane, AnEffectPageTakesTheKeyboard)
{
    pane.onAddThisDSP(QStringLiteral("Trim"));
    Settle();
    KRADSPSettingsDialog* dialog = pane.settingsDialog();
    ASSERT_NE(dialog, nullptr);
    // A new effect's buttons say what they do with it.
    EXPECT_EQ(dialog->okButton()->text(), "Add");
    EXPECT_EQ(dialog->cancelButton()->text(), "Don't Add");
    QWidget* first = dialog->focusWidget();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(dialog->page()->pageView()->isAncestorOf(first));
    // The Trim fields are in seconds: typing 3 and 2 stores a start of 3000 ms and an end of 2000
    // ms, which a fresh page reads back below.
    QTest::keyClicks(first, QStringLiteral("3"));
    QTest::keyClick(first, Qt::Key_Tab);
    QWidget* second = dialog->focusWidget();
    ASSERT_NE(second, first);
    ASSERT_TRUE(dialog->page()->pageView()->isAncestorOf(second));
    QTest::keyClicks(second, QStringLiteral("2"));
    QTest::keyClick(second, Qt::Key_Return);
    Settle();
    ASSERT_EQ(effects->size(), 1);
    auto trim = std::unique_ptr<KRADSPPage>(KRADSPPageIndex::createFor(QStringLiteral("Trim")));
    trim->setDspArgs(effects->at(0).args);
    EXPECT_EQ(dynamic_cast<KREDSPPageTrim*>(trim.get())->startMs(), 3000);
    EXPECT_EQ(dynamic_cast<KREDSPPageTrim*>(trim.get())->endMs(), 2000);

    // Tab goes through the fields before the buttons; an edited effect keeps OK and Cancel.
    pane.onDSPSettingsRow(0);
    Settle();
    dialog = pane.settingsDialog();
    // The text is compared with a default Qt OK button's text rather than a fixed string, so it
    // holds in any language Qt shows.
    EXPECT_EQ(dialog->okButton()->text(), QDialogButtonBox(QDialogButtonBox::Ok).button(QDialogButtonBox::Ok)->text());
    // Trim has two fields, so two Tabs from the first reach OK.
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(dialog->focusWidget(), dialog->okButton());
    dialog->reject();
    Settle();
}

// Every effect's page opens on its first field, and Return there adds the effect with what
// the page shows; Escape adds nothing.
class EffectPageKeys : public DSPChainPane, public ::testing::WithParamInterface<QString> {};

// Runs once for every effect that has a page, with external effects switched on so that
// external-only pages are included.
TEST_P(EffectPageKeys, OpensOnItsFirstFieldAndReturnAdds)
{
    external = true;
    pane.onAddThisDSP(GetParam());
    Settle();
    KRADSPSettingsDialog* dialog = pane.settingsDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->page(), nullptr);
    QWidget* view = dialog->page()->pageView();
    QWidget* focus = dialog->focusWidget();
    // Pages without any tab stop skip the first-field check.
    const bool fields = KitFirstTabStop(view) != nullptr;
    if (fields) {
        EXPECT_EQ(focus, KitFirstTabStop(view));
    }
    // A push-type button with focus would be pressed by Return, so such pages stop after the
    // Escape check.
    const bool button = qobject_cast<QAbstractButton*>(focus) && !qobject_cast<QCheckBox*>(focus);
    QTest::keyClick(focus ? focus : dialog, Qt::Key_Escape);
    Settle();
    EXPECT_TRUE(effects->isEmpty());
    if (button)
        return; // Return on a page's own button presses it
    pane.onAddThisDSP(GetParam());
    Settle();
    // A QPointer, because accepting may delete the dialog; a null pointer then counts as closed.
    const QPointer<KRADSPSettingsDialog> again = pane.settingsDialog();
    focus = again->focusWidget();
    QTest::keyClick(focus ? focus : again.data(), Qt::Key_Return);
    Settle();
    if (again && again->isVisible()) {
        // Refused as it stands (a watermark without its picture): the page said why.
        EXPECT_NE(again->findChild<QMessageBox*>(), nullptr);
        again->reject();
        return;
    }
    ASSERT_EQ(effects->size(), 1);
    // The added effect holds exactly what its page writes from an empty setting text.
    EXPECT_EQ(effects->at(0).args, PageArgs(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(EveryPage, EffectPageKeys, ::testing::ValuesIn([] {
                             // Only effects that have a page are listed; a null entry or a name
                             // without a page is skipped.
                             std::vector<QString> names;
                             for (const QKDSPDescRef& desc : QKDSPDesc::listDSPs())
                                 if (desc && KRADSPPageIndex::createFor(desc->name))
                                     names.push_back(desc->name);
                             return names;
                         }()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                             QString name = info.param;
                             // Test names may hold only letters, digits and underscores, so
                             // "Brightness & Contrast" becomes "BrightnessContrast".
                             name.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")));
                             return name.toStdString();
                         });

// The dialog belongs to the window: a pane that goes while it is open is not called back.
TEST(DSPChainPaneLifetime, APaneGoneBeforeItsDialogEndsIsLeftAlone)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto pane = std::make_unique<KRADSPListPane>();
    layout->addWidget(pane->view());
    window.show();
    pane->onAddThisDSP(QStringLiteral("Fade"));
    Settle();
    QPointer<KRADSPSettingsDialog> dialog = pane->settingsDialog();
    ASSERT_NE(dialog, nullptr);
    // The pane is destroyed while its dialog is still open; the reject below must not call back
    // into it.
    pane.reset();
    dialog->reject();
    Settle();
    // The dialog may have been deleted or only hidden; either counts as ended.
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
}

// After Browse… has chosen the watermark's picture, the keyboard is on the picture: Return
// adds the effect rather than open the chooser again.
TEST_F(DSPChainPane, ReturnAfterBrowsingForTheWatermarkAddsIt)
{
    TestTempDir dir;
    const QString picture = QString::fromStdString(dir.file("logo.png"));
    // A real 8×8 PNG, so that the chooser accepts an existing picture file.
    QImage(8, 8, QImage::Format_ARGB32).save(picture);
    pane.onAddThisDSP(QStringLiteral("Watermark"));
    Settle();
    const QPointer<KRADSPSettingsDialog> dialog = pane.settingsDialog();
    ASSERT_TRUE(dialog);
    QPushButton* browse = nullptr;
    // Matched by prefix because the button text carries an "&" mnemonic marker and may end in an
    // ellipsis.
    for (QPushButton* button : dialog->page()->pageView()->findChildren<QPushButton*>())
        if (button->text().startsWith(QStringLiteral("&Browse")))
            browse = button;
    ASSERT_TRUE(browse);
    browse->setFocus();
    QTest::keyClick(browse, Qt::Key_Space);
    Settle();
    QFileDialog* chooser = nullptr;
    // The chooser is found as a visible top-level window after Settle, which shows Browse opened
    // it without a nested event loop blocking the test.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QFileDialog*>(top); found && found->isVisible())
            chooser = found;
    ASSERT_TRUE(chooser);
    // Typed as its full path, and Return.
    auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setText(picture);
    QTest::keyClick(name, Qt::Key_Return);
    Settle();
    ASSERT_TRUE(dialog->isVisible());
    QWidget* focus = dialog->focusWidget();
    ASSERT_TRUE(focus);
    // Focus has left Browse, so the next Return cannot open the chooser again.
    EXPECT_NE(focus, browse);
    QTest::keyClick(focus, Qt::Key_Return);
    Settle();
    EXPECT_TRUE(!dialog || !dialog->isVisible()) << "Return opened the chooser again";
    ASSERT_EQ(effects->size(), 1);
    EXPECT_TRUE(effects->at(0).args.contains(picture));
}
