// Every window fits its screen on its first show, with room for the window manager's frame:
// the converter setup, the batch converter, the progress dialog, the status log and the
// configuration window. Real windows: these run under Xvfb (the X11 platform, where a window is
// placed before the window manager has framed it); elsewhere they are skipped.
#include "app/AppTestSupport.h"
#include "app/KRAPanelHost.h"
#include "app/KREAppDelegate.h"
#include "app/KREConfigPanel.h"
#include "batch/ui/KRABatchConvertDialog.h"
#include "common/MediaTestFiles.h"
#include "common/TestProgressDialog.h"
#include "kit/KRAOutlineView.h"
#include "kit/KRATableView.h"
#include "naming/ui/KRAFileListDialog.h"
#include "progress/KRAStatusLogDialog.h"
#include "setup/KRAPreConvertDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

namespace {

// A title bar and borders of a common window manager (a little smaller than the room kept).
constexpr int kTitleBar = 32;
constexpr int kBorder = 4;

class FirstShowFit : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs real X windows (the Xvfb run of these tests)";
        KRAPanelHost::setBatchConverterFactory(
            [](const std::shared_ptr<KRAPanelHost>& host, const std::optional<QList<QUrl>>& selection) {
                return std::static_pointer_cast<KRAPanel>(KRABatchConvertDialog::create(host, selection));
            });
    }
    void TearDown() override
    {
        KRAPanelHost::setBatchConverterFactory(nullptr);
        KRAPanelHostBase::releaseAllInstances();
        ProcessPendingEvents();
    }

    // The window, once shown, with a frame added where a window manager would put it: the
    // frame's top-left corner where the window was placed, the client below the title bar.
    static void ExpectFits(QWidget* window, const char* what)
    {
        ASSERT_TRUE(window) << what;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000)) << what;
        ProcessPendingEvents();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect client = window->geometry();
        const QRect frame(client.x(), client.y(), client.width() + 2 * kBorder, client.height() + kTitleBar + kBorder);
        EXPECT_TRUE(area.contains(frame))
            << what << ": " << frame.width() << "x" << frame.height() << " at " << frame.x() << "," << frame.y()
            << " on a screen of " << area.width() << "x" << area.height();
        // Not shrunk to nothing to get there.
        EXPECT_GE(client.width(), std::min(400, area.width() / 2)) << what;
        EXPECT_GE(client.height(), std::min(300, area.height() / 2)) << what;
    }

    TestTempDir dir;
    TestStoreScope store;
    TestEnvScope appData{"_APPDATA_OVERRIDE", dir.file("app")};
};

KRAStatusLogEntryRef LogEntry(const QString& name, const QStringList& lines)
{
    auto entry = std::make_shared<KRAStatusLogEntry>();
    entry->source2 = QKConvertSource::withURL(QUrl::fromLocalFile(QStringLiteral("/videos/%1.mov").arg(name)));
    entry->fnTo = name + QStringLiteral(".mp4");
    entry->encoderName = QStringLiteral("MP4 (H264)");
    entry->entries = lines;
    return entry;
}

// Runs nothing: the dialog shows its eight encoders as they start.
class StillProgress : public TestProgressDialog {
public:
    using TestProgressDialog::TestProgressDialog;

protected:
    void startThread(uint64_t, std::function<void()>) override {}
};

} // namespace

TEST_F(FirstShowFit, EveryWindowFitsTheScreenWithItsFrame)
{
    const std::string source = dir.file("clip.mkv");
    ASSERT_TRUE(MakeTestVideo(source));
    KREAppDelegate delegate;

    ExpectFits(delegate.convertFiles({XStr::FromUTF8(source.c_str())})->window(), "the converter setup");
    KRAPanelHostBase::releaseAllInstances();
    ProcessPendingEvents();

    ExpectFits(delegate.convertFolders({XStr::FromUTF8(dir.path().c_str())})->window(), "the batch converter");
    KRAPanelHostBase::releaseAllInstances();
    ProcessPendingEvents();

    {
        auto spec = std::make_shared<QKConversionSpec>();
        spec->Encoder = QKEncoderDesc::makeVideoCodec(QStringLiteral("MP4 (H264)"), QStringLiteral(".mp4"));
        spec->dspEffects = {
            QKDSPSpec(QStringLiteral("Multi-CPU Force"), QStringLiteral("-marvoni_thread_count=\"8\""))};
        for (int i = 0; i < 12; ++i) {
            auto entry = std::make_shared<QKConversionEntry>();
            entry->convertFrom =
                QKConvertSource::withURL(QUrl::fromLocalFile(QStringLiteral("/videos/Holiday %1.mov").arg(i)));
            entry->urlTo = QUrl::fromLocalFile(QStringLiteral("/videos/out/Holiday %1.mp4").arg(i));
            entry->sourceSizeBytes = 1000;
            spec->entries.append(entry);
        }
        auto host = KRAPanelHost::newWindow();
        auto progress = std::make_shared<StillProgress>(spec, host);
        host->setCurrentPanel(progress);
        ExpectFits(host->window(), "the progress dialog on eight encoders");
        KRAPanelHostBase::releaseAllInstances();
        ProcessPendingEvents();
    }

    {
        auto host = KRAPanelHost::newWindow();
        KRAStatusLogContext context;
        context.host = host;
        for (int i = 0; i < 30; ++i)
            context.errors.append(
                LogEntry(QStringLiteral("Holiday %1").arg(i),
                         {QStringLiteral("The source has damaged parts and the output is not "
                                         "whole: it is 00:00:12 long where the source is 00:01:00.")}));
        // One reason longer than any screen is wide.
        context.errors[0]->entries = {QStringLiteral("FFmpeg cannot read the source: ").repeated(8).trimmed()};
        auto log = KRAStatusLogDialog::create(context);
        host->setCurrentPanel(log);
        ExpectFits(host->window(), "the status log");
        // Its reasons wrap, in a real window as in a picture.
        KRAOutlineView* outline = log->tableErrors();
        const QModelIndex reason = outline->model()->index(0, 0, outline->model()->index(0, 0));
        const QString text = reason.data().toString();
        ASSERT_GT(outline->fontMetrics().horizontalAdvance(text), outline->viewport()->width());
        EXPECT_GE(outline->visualRect(reason).height(), 2 * outline->fontMetrics().height());
        EXPECT_LE(outline->visualRect(reason).width(), outline->viewport()->width());
        KRAPanelHostBase::releaseAllInstances();
        ProcessPendingEvents();
    }

    {
        // The join's order, with its long title whole in the title bar (a frame's buttons take
        // about 100 pixels of it).
        auto host = KRAPanelHost::newWindow();
        delegate.beginConcatenate({QUrl::fromLocalFile(QStringLiteral("/videos/Beach - Day 1.mov")),
                                   QUrl::fromLocalFile(QStringLiteral("/videos/Beach - Day 2.mov"))},
                                  host, nullptr);
        ExpectFits(host->window(), "the concatenation order");
        const QString title = host->window()->windowTitle();
        EXPECT_TRUE(title.contains(QStringLiteral("Concatenate Setup"))) << title.toStdString();
        EXPECT_GE(host->window()->width(), QFontMetrics(QApplication::font()).horizontalAdvance(title) + 100);
        KRAPanelHostBase::releaseAllInstances();
        ProcessPendingEvents();
    }

    {
        auto config = KREConfigPanel::showIn(nullptr, false);
        ASSERT_TRUE(config);
        ExpectFits(config->view() ? config->view()->window() : nullptr, "the configuration window");
    }
}

TEST_F(FirstShowFit, TheBatchConverterAndListAndRenameOpenShowingTheirContentAndKeepTheUsersSize)
{
    const std::string source = dir.file("Holiday 2024 - Harbour at Night (the long walk).mkv");
    ASSERT_TRUE(MakeTestVideo(source));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    KREAppDelegate delegate;

    // The batch converter: as large as it asks to be, where the screen has room.
    {
        QWidget* window = delegate.convertFolders({XStr::FromUTF8(dir.path().c_str())})->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
        EXPECT_GE(window->width(), std::min(960, area.width() - 2 * kBorder - 8));
        EXPECT_GE(window->height(), std::min(560, area.height() - kTitleBar - kBorder - 8));
        KRAPanelHostBase::releaseAllInstances();
        ProcessPendingEvents();
    }

    auto host = delegate.convertFiles({XStr::FromUTF8(source.c_str())});
    QWidget* window = host->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
    auto setup = std::dynamic_pointer_cast<KRAPreConvertDialog>(host->currentPanel());
    ASSERT_TRUE(setup);
    setup->buttonListFiles()->click();
    ProcessPendingEvents();
    auto list = std::dynamic_pointer_cast<KRAFileListDialog>(host->currentPanel());
    ASSERT_TRUE(list);
    ExpectFits(window, "List & Rename");
    // Every column whole, the destination's too; else as wide as the screen lets it be.
    const QAbstractItemView* cells = list->table();
    const bool screenWide = window->width() + 2 * kBorder + 8 >= area.width();
    for (int column = 0; column < list->table()->model()->columnCount() && !screenWide; ++column)
        EXPECT_GE(list->table()->columnWidth(column), cells->sizeHintForColumn(column))
            << "column " << column << " of a window " << window->width() << " wide";

    // The size the user gives it is the size it opens at the next time.
    const QSize given(640, 360);
    window->resize(given);
    ASSERT_TRUE(WaitFor([&] { return window->size() == given; }, 60000));
    list->onOK();
    ProcessPendingEvents();
    ASSERT_EQ(host->currentPanel(), setup);
    setup->buttonListFiles()->click();
    ProcessPendingEvents();
    ASSERT_TRUE(std::dynamic_pointer_cast<KRAFileListDialog>(host->currentPanel()));
    EXPECT_TRUE(WaitFor([&] { return window->size() == given; }, 60000)) << window->width() << "x" << window->height();
}
