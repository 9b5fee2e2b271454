/*
 * Checks the debug log's switch and files: names count up from the process id, an off switch opens
 * no file and drops lines, an on switch writes each line with a newline, and flipping the switch
 * never touches the process environment. Each test points XDG_CONFIG_HOME at its own temporary
 * folder, whose user-dirs.dirs names that folder, and TearDown turns the switch off again.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/TestEnv.h"
#include "engine/run/QKDebugLog.h"
#include "xclass/XEnvironment.h"

namespace {

// Points the documents folder into a fresh temporary folder for one test.
class DebugLog : public ::testing::Test {
protected:
    TestTempDir dir;
    std::optional<TestEnvScope> config;

    void SetUp() override
    {
        WriteTextFile(dir.file("user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"" + dir.path() + "\"\n");
        config.emplace("XDG_CONFIG_HOME", dir.path());
    }
    void TearDown() override
    {
        // The switch lives on in the process after a test, so it is turned off before the next
        // test starts.
        setDebugEnv(false);
        config.reset();
    }
};

TEST_F(DebugLog, NamesCountUpFromTheProcessId)
{
    const std::string first = makeDebugLogName().ToUTF8String();
    const std::string second = makeDebugLogName().ToUTF8String();
    const std::string pid = std::to_string(getpid());
    // The temporary path's regex characters are escaped so it matches literally; group 2 holds the
    // optional number after "+".
    const std::regex pattern(std::regex_replace(dir.path(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                             "/QKDebug-" + pid + R"((\+([0-9]+))?\.txt)");
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(first, a, pattern)) << first;
    ASSERT_TRUE(std::regex_match(second, b, pattern)) << second;
    // The first name of the process has no number; every later one the next number.
    const int n = a[2].matched ? std::stoi(a[2]) : 0;
    ASSERT_TRUE(b[2].matched);
    // For example, a first name "QKDebug-<pid>.txt" gives n = 0, so the second must end "+1.txt".
    EXPECT_EQ(std::stoi(b[2]), n + 1);
}

TEST_F(DebugLog, OffMeansNoFileAndOnWritesLines)
{
    setDebugEnv(false);
    XFile closed;
    EXPECT_FALSE(openDebugLog(closed));
    EXPECT_FALSE(closed.IsOpen());
    appendDebugLogLine(closed, XStr(L"nowhere")); // harmless
    EXPECT_FALSE(PathExists(makeDebugLogName().ToUTF8String()));

    setDebugEnv(true);
    EXPECT_TRUE(isDebugEnv());
    std::string name;
    {
        XFile log;
        ASSERT_TRUE(openDebugLog(log));
        name = log.Name.ToUTF8String();
        appendDebugLogLine(log, XStr::FromUTF8("frame=  10 fps=25 \xC3\xA9"));
        appendDebugLogLine(log, XStr(L""));
    }
    // The block above ends log's life before its file is read back.
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // An empty line still ends in "\n", and the two bytes of "é" come back unchanged.
    EXPECT_EQ(text.str(), "frame=  10 fps=25 \xC3\xA9\n\n");
}

TEST_F(DebugLog, SwitchingWhileConversionsRunLeavesTheEnvironmentAlone)
{
    bool wasSet = false;
    // Both whether the variable was set and its value are kept, so an unset variable is told apart
    // from an empty one.
    const std::string before = XGetEnv("MARVONI_DEBUG", &wasSet);
    // Readers of the environment (as any library may be) and conversions that look at the
    // switch, while another thread flips it: the environment itself never changes.
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            while (!stop.load()) {
                (void)getenv("PATH");
                (void)getenv("MARVONI_DEBUG");
                (void)isDebugEnv();
            }
        });
    // 20000 flips end with i = 19999, which is odd, so the switch is left off.
    for (int i = 0; i < 20000; ++i)
        setDebugEnv(i % 2 == 0);
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    bool isSet = false;
    const std::string after = XGetEnv("MARVONI_DEBUG", &isSet);
    EXPECT_EQ(isSet, wasSet);
    EXPECT_EQ(after, before);
}

} // namespace
