// Folder watching: changes directly in a watched folder reach the client once per burst,
// deeper ones do not, a replaced watch drops its late events, the watch follows the folder's
// path, and watches come and go without leaving descriptors behind.
#include "batch/BatchTestSupport.h"
#include "batch/KRAFileChangeNotify.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

struct Client : KRAFileChangeNotifyClient {
    int events = 0;
    QStringList changed; // every folder named so far
    void onFileChangeEventFrom(KRAFileChangeNotify* watcher) override
    {
        ++events;
        for (const QString& folder : watcher->changedFolders())
            if (!changed.contains(folder))
                changed << folder;
    }
};

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

void RunFor(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        XMainQueue::Shared().RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

TEST(FolderWatch, ChangesInTheFolderNotifyOncePerBurstDeeperOnesNot)
{
    TestTempDir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("sub/deeper").c_str(), 0700), 0);
    auto client = std::make_shared<Client>();
    auto watcher = KRAFileChangeNotify::create();
    // A window far longer than the five writes take.
    watcher->setLatency(1.0);
    watcher->setNotifyClient(client);
    watcher->setWatchedFolder(QPath(dir.path()));
    ASSERT_TRUE(watcher->isWatching());

    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        std::ofstream(dir.file("new" + std::to_string(i) + ".mkv")) << "x";
    const bool oneBurst = std::chrono::steady_clock::now() - began < std::chrono::milliseconds(500);
    ASSERT_TRUE(RunMainUntil([&] { return client->events > 0; }));
    RunFor(1500); // past the window
    // A machine that held the test up for half the window between two writes may rightly see
    // two bursts; otherwise the five writes are one.
    if (oneBurst)
        EXPECT_EQ(client->events, 1);
    else
        EXPECT_LE(client->events, 2);
    const int afterBurst = client->events;

    std::ofstream(dir.file("sub/deeper/far.mkv")) << "x";
    RunFor(1500); // past the window
    EXPECT_EQ(client->events, afterBurst);

    // A change noticed for the old folder after the watch moved is not delivered.
    std::ofstream(dir.file("late.mkv")) << "x";
    watcher->setWatchedFolder(QPath(dir.file("sub")));
    RunFor(1500); // past the window
    EXPECT_EQ(client->events, afterBurst);

    watcher->setWatchedFolder(std::nullopt);
    EXPECT_FALSE(watcher->isWatching());
    EXPECT_TRUE(watcher->testChangedFolders({}) == false);
}

TEST(FolderWatch, ManyStartsAndStopsLeaveNothingBehind)
{
    TestTempDir dir;
    auto client = std::make_shared<Client>();
    {
        auto first = KRAFileChangeNotify::create(); // the shared reader exists from here on
        first->setNotifyClient(client);
        first->setWatchedFolder(QPath(dir.path()));
    }
    const int descriptors = OpenDescriptors();
    const int watches = KRAFileChangeNotify::activeWatchCount();
    for (int i = 0; i < 500; ++i) {
        auto watcher = KRAFileChangeNotify::create();
        watcher->setNotifyClient(client);
        watcher->setWatchedFolder(QPath(dir.path()));
        auto other = KRAFileChangeNotify::create();
        other->setNotifyClient(client);
        other->setWatchedFolder(QPath(dir.path())); // the same folder: one kernel watch for it, one for its parent
        EXPECT_EQ(KRAFileChangeNotify::activeWatchCount(), watches + 2);
        if (i % 2)
            watcher->dispose();
    }
    EXPECT_EQ(KRAFileChangeNotify::activeWatchCount(), watches);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// The watch follows the folder's path, not the folder first found there: renamed, deleted and
// made again, each notifies, and what is made at the path is watched from then on; changes
// beside the folder, in its parent, do not count.
TEST(FolderWatch, FollowsTheFolderByItsPath)
{
    TestTempDir dir;
    const std::string shown = dir.file("shown");
    ASSERT_EQ(mkdir(shown.c_str(), 0700), 0);
    auto client = std::make_shared<Client>();
    auto watcher = KRAFileChangeNotify::create();
    watcher->setLatency(0.1);
    watcher->setNotifyClient(client);
    watcher->setWatchedFolder(QPath(shown));
    auto expectOneMore = [&](const char* what) {
        const int before = client->events;
        EXPECT_TRUE(RunMainUntil([&] { return client->events > before; })) << what;
        RunFor(300); // the rest of the burst
    };

    std::ofstream(dir.file("beside.mkv")) << "x";
    RunFor(400);
    EXPECT_EQ(client->events, 0);

    ASSERT_EQ(rename(shown.c_str(), dir.file("renamed").c_str()), 0);
    expectOneMore("renamed");
    std::ofstream(dir.file("renamed/in-the-old-one.mkv")) << "x";
    RunFor(400);
    const int afterRename = client->events;

    ASSERT_EQ(mkdir(shown.c_str(), 0700), 0);
    expectOneMore("made again");
    std::ofstream(shown + "/new.mkv") << "x";
    expectOneMore("a file in the new folder");

    std::filesystem::remove_all(shown);
    expectOneMore("deleted");
    ASSERT_EQ(mkdir(shown.c_str(), 0700), 0);
    expectOneMore("made once more");
    std::ofstream(shown + "/again.mkv") << "x";
    expectOneMore("a file in it");
    EXPECT_GE(client->events, afterRename + 4);
    watcher->dispose();
}

// Several folders watched at once: each notification names the folders whose listing changed,
// and a set changed while a change waits for its notification (a folder opened in the tree)
// still tells it, without a moment unwatched.
TEST(FolderWatch, NamesTheChangedFoldersAndKeepsAChangeAcrossANewSet)
{
    TestTempDir dir;
    for (const char* folder : {"x", "y", "z", "x/inner"})
        ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0700), 0);
    auto client = std::make_shared<Client>();
    auto watcher = KRAFileChangeNotify::create();
    watcher->setLatency(1.0); // far longer than the set change below takes
    watcher->setNotifyClient(client);
    watcher->setWatchedFolders(QStringList{QPath(dir.file("x")), QPath(dir.file("y"))});
    const int watches = KRAFileChangeNotify::activeWatchCount();

    ASSERT_EQ(mkdir(dir.file("x/inner/made").c_str(), 0700), 0); // deeper: not x's listing
    ASSERT_EQ(mkdir(dir.file("y/made").c_str(), 0700), 0);
    watcher->setWatchedFolders(QStringList{QPath(dir.file("y")), QPath(dir.file("z"))});
    EXPECT_EQ(KRAFileChangeNotify::activeWatchCount(), watches) << "x's watch went, z's came";
    ASSERT_TRUE(RunMainUntil([&] { return client->events > 0; }));
    EXPECT_EQ(client->changed, QStringList{QPath(dir.file("y"))});

    // A change seen only in a folder the new set leaves out is not told.
    RunFor(1500);
    const int before = client->events;
    std::ofstream(dir.file("x/late.mkv")) << "x";
    ASSERT_EQ(mkdir(dir.file("z/made").c_str(), 0700), 0);
    watcher->setWatchedFolders(QStringList{QPath(dir.file("y"))});
    RunFor(1500);
    EXPECT_EQ(client->events, before);

    // The folder itself deleted is named, as its parent's listing changes.
    std::filesystem::remove_all(dir.file("y"));
    ASSERT_TRUE(RunMainUntil([&] { return client->events > before; }));
    EXPECT_TRUE(client->changed.contains(QPath(dir.file("y"))));
    watcher->dispose();
}
