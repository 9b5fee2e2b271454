/*
 * Checks how the program finds its per-user data, cache and special folders, its own executable,
 * resources and arguments. Most tests set variables in this process and read the answers at once;
 * a few run a copy of the xclass-tool helper under a chosen environment or from a chosen folder
 * and compare what it prints. EnvGuard ties each changed variable to a TestEnvScope for the length
 * of a test. The last test has folder lookups running on several threads while another thread
 * keeps changing the environment.
 */
#include "xclass/XEnvironment.h"
#include "common/TestEnv.h"
#include "common/TestFiles.h"
#include "common/ToolRun.h"

#include "xclass/XList.h"
#include "xclass/XListElementValue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef MARVONI_TEST_TOOLS_DIR
// Without a tools folder from the build, kTool becomes "./xclass-tool", which is resolved against
// the working directory of the test run.
#define MARVONI_TEST_TOOLS_DIR "."
#endif

namespace {

// Gives UTF-8 std::string values, so expectations can be written as narrow literals such as
// "/tmp/x/".
std::string U(const XStr& s)
{
    return s.ToUTF8String();
}

// Saves the variables a test changes and puts them back; the data folder name is cleared.
class EnvGuard {
public:
    explicit EnvGuard(const std::vector<std::string>& names)
    {
        // One TestEnvScope per name, each held by a unique_ptr so the scope object itself is never
        // moved as the vector grows.
        for (const std::string& name : names)
            m_scopes.push_back(std::make_unique<TestEnvScope>(name.c_str()));
    }
    // The name given to XSetAppDataFolder persists across calls, so it is cleared here; the first
    // test relies on starting with no name.
    ~EnvGuard() { XSetAppDataFolder(L""); }

private:
    std::vector<std::unique_ptr<TestEnvScope>> m_scopes;
};

struct TempDir : TestTempDir {
    void Write(const std::string& name, const std::string& text) const
    {
        // The name is relative to the temporary folder and may include subfolders, but fopen
        // creates no folders, so they must already exist; "w" replaces any earlier content.
        FILE* f = fopen((path() + "/" + name).c_str(), "w");
        // ASSERT_NE returns from Write only, not from the calling test.
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
};

// What the program prints, without the line ends at the end.
std::string Output(const std::vector<std::string>& args)
{
    ToolRunOptions options;
    // The first argument may be a bare name such as env, which has to be looked up on the PATH.
    options.searchPath = true;
    std::string out = RunProcess(args, options).out;
    // Strips every trailing newline, so "a\n\n" becomes "a"; other trailing blanks stay.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

const std::string kTool = std::string(MARVONI_TEST_TOOLS_DIR) + "/xclass-tool";

} // namespace

TEST(XEnvironment, AppDataFolderFromOverrideOrXdgDataHome)
{
    EnvGuard guard({"_APPDATA_OVERRIDE", "HOME", "XDG_DATA_HOME"});
    // With XDG_DATA_HOME unset, only the override and HOME remain as inputs.
    XUnsetEnv("XDG_DATA_HOME");
    XSetEnv("_APPDATA_OVERRIDE", "/tmp/x");
    EXPECT_EQ(U(XGetAppDataBase()), "/tmp/x/");
    EXPECT_EQ(U(XGetAppDataFolder()), "/tmp/x/"); // no name yet
    XSetAppDataFolder(L"MarvoniVideo");
    EXPECT_EQ(U(XGetAppDataFolder()), "/tmp/x/MarvoniVideo/");
    EXPECT_EQ(U(XGetAppDataPath(L"XRegistry")), "/tmp/x/MarvoniVideo/XRegistry");
    // A trailing slash in the override is not doubled: "/tmp/y/" gives "/tmp/y/MarvoniVideo/".
    XSetEnv("_APPDATA_OVERRIDE", "/tmp/y/");
    EXPECT_EQ(U(XGetAppDataFolder()), "/tmp/y/MarvoniVideo/");

    XUnsetEnv("_APPDATA_OVERRIDE");
    XSetEnv("HOME", "/home/someone");
    EXPECT_EQ(U(XGetAppDataFolder()), "/home/someone/.local/share/MarvoniVideo/");
    // The old folder ignores XDG_DATA_HOME and is built from HOME plus Library.
    EXPECT_EQ(U(XGetOldAppDataFolder()), "/home/someone/Library/MarvoniVideo/");
    XSetEnv("XDG_DATA_HOME", "/data/me");
    EXPECT_EQ(U(XGetAppDataFolder()), "/data/me/MarvoniVideo/");
    XSetEnv("XDG_DATA_HOME", "not/absolute"); // ignored, as the base-directory rules say
    EXPECT_EQ(U(XGetAppDataFolder()), "/home/someone/.local/share/MarvoniVideo/");
    XSetEnv("_APPDATA_OVERRIDE", "/tmp/x");
    EXPECT_EQ(U(XGetAppDataFolder()), "/tmp/x/MarvoniVideo/"); // the override comes first
    XUnsetEnv("_APPDATA_OVERRIDE");
    XUnsetEnv("XDG_DATA_HOME");

    // Without HOME the password database still knows a home.
    XUnsetEnv("HOME");
    // With no HOME the exact home is not known here, so only the name at the end is checked.
    const std::string folder = U(XGetAppDataFolder());
    EXPECT_FALSE(folder.empty());
    EXPECT_EQ(folder.substr(folder.size() - std::string("/MarvoniVideo/").size()), "/MarvoniVideo/");
}

// The cache folder follows XDG_CACHE_HOME as the data folder follows XDG_DATA_HOME, and not the
// data folder's override: what it keeps can be made again.
TEST(XEnvironment, AppCacheFolderFromXdgCacheHome)
{
    EnvGuard guard({"_APPDATA_OVERRIDE", "HOME", "XDG_CACHE_HOME"});
    XSetAppDataFolder(L"MarvoniVideo");
    // The override is set on purpose, to show that the cache folder does not follow it.
    XSetEnv("_APPDATA_OVERRIDE", "/tmp/x");
    XSetEnv("HOME", "/home/someone");
    XUnsetEnv("XDG_CACHE_HOME");
    EXPECT_EQ(U(XGetAppCacheFolder()), "/home/someone/.cache/MarvoniVideo/");
    XSetEnv("XDG_CACHE_HOME", "/cache/me");
    EXPECT_EQ(U(XGetAppCacheFolder()), "/cache/me/MarvoniVideo/");
    XSetEnv("XDG_CACHE_HOME", "not/absolute");
    // A relative XDG_CACHE_HOME falls back to HOME/.cache/; this base keeps its trailing slash.
    EXPECT_EQ(U(XGetXdgCacheHome()), "/home/someone/.cache/");
}

TEST(XEnvironment, AppDataFolderFromTheTool)
{
    // Each call starts a new process through env, so these variables change only the child; "-u"
    // removes any value the test run itself carries.
    EXPECT_EQ(Output({"env", "_APPDATA_OVERRIDE=/tmp/x", kTool, "appdata"}), "/tmp/x/MarvoniVideo/");
    EXPECT_EQ(Output({"env", "-u", "_APPDATA_OVERRIDE", "-u", "XDG_DATA_HOME", "HOME=/h", kTool, "appdata"}),
              "/h/.local/share/MarvoniVideo/");
    EXPECT_EQ(Output({"env", "-u", "_APPDATA_OVERRIDE", "XDG_DATA_HOME=/d", "HOME=/h", kTool, "appdata"}),
              "/d/MarvoniVideo/");
}

TEST(XEnvironment, SpecialFoldersFollowXdgUserDirs)
{
    // The temp folder reads both TMPDIR and XTempFolderScope_Location; the latter is unset below
    // so TMPDIR decides.
    EnvGuard guard({"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR", "XTempFolderScope_Location"});
    // This folder serves as XDG_CONFIG_HOME, so the user-dirs.dirs written into it is the one that
    // gets read.
    TempDir config;
    XUnsetEnv("XDG_DATA_HOME");
    XSetEnv("HOME", "/home/me");
    XSetEnv("XDG_CONFIG_HOME", config.path().c_str());
    XUnsetEnv("XTempFolderScope_Location");
    XSetEnv("TMPDIR", "/var/tmp");

    // No user-dirs.dirs: the usual names in the home folder.
    EXPECT_EQ(U(XGetSpecialFolder(XSPECIAL_MOVIES)), "/home/me/Videos");
    EXPECT_EQ(U(XGetSpecialFolder(XSPECIAL_MUSIC)), "/home/me/Music");
    EXPECT_EQ(U(XGetSpecialFolder(XSPECIAL_PICTURES)), "/home/me/Pictures");
    EXPECT_EQ(U(XGetXdgUserFolder("DOCUMENTS", L"Documents")), "/home/me/Documents");

    // The entries below cover $HOME expansion, an escaped quote, a trailing slash that is dropped,
    // leading blanks and a relative path; the relative one is rejected, so Pictures keeps its
    // default.
    config.Write("user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                   "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n"
                                   "XDG_MUSIC_DIR=\"/srv/m\\\"usic/\"\n"
                                   "  XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                   "XDG_PICTURES_DIR=\"relative/not/allowed\"\n");
    EXPECT_EQ(U(XGetSpecialFolder(XSPECIAL_MOVIES)), "/home/me/Filme");
    EXPECT_EQ(U(XGetSpecialFolder(XSPECIAL_MUSIC)), "/srv/m\"usic");
    EXPECT_EQ(U(XGetSpecialFolder(XSPECIAL_PICTURES)), "/home/me/Pictures");
    EXPECT_EQ(U(XGetXdgUserFolder("DOCUMENTS", L"Documents")), "/home/me/Dokumente");

    // The temp folder keeps a trailing slash; home and library come without one.
    EXPECT_EQ(U(XGetSpecialFolder(XSPECIAL_TEMP)), "/var/tmp/");
    EXPECT_EQ(U(XGetSpecialFolder(XSPECIAL_HOME)), "/home/me");
    EXPECT_EQ(U(XGetSpecialFolder(XSPECIAL_LIBRARY)), "/home/me/.local/share"); // this system's library
    // Number 6 has no folder of its own, so the result is empty unless a default is given; a "~"
    // in that default expands to HOME.
    EXPECT_EQ(U(XGetSpecialFolder(6)), "");
    EXPECT_EQ(U(XGetSpecialFolder(6, L"~/Elsewhere")), "/home/me/Elsewhere");
}

TEST(XEnvironment, ExecutablePathAndFolder)
{
    const std::string path = U(XGetExecutablePath());
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_EQ(access(path.c_str(), X_OK), 0);
    const std::string folder = U(XGetExecutableFolder());
    // The folder is the executable path up to and including its last slash.
    EXPECT_EQ(folder, path.substr(0, path.rfind('/') + 1));
    EXPECT_EQ(U(XGetResourcesFolder()).back(), '/');
}

TEST(XEnvironment, ProgramFilesNextToTheExecutableWinOverResources)
{
    // A copy of the tool in <root>/bin with its data in <root>/share/marvoni-video.
    TempDir root;
    const std::string bin = root.path() + "/bin";
    const std::string share = root.path() + "/share/marvoni-video";
    // The copy's executable folder is root/bin, and the data sits in the share folder beside it,
    // where the tool finds its resources.
    ASSERT_TRUE(RunProgramQuietly({"mkdir", "-p", bin, share}));
    ASSERT_TRUE(RunProgramQuietly({"cp", kTool, bin + "/"}));
    const std::string tool = bin + "/xclass-tool";
    root.Write("share/marvoni-video/decoders.bin", "r");

    EXPECT_EQ(Output({tool, "resources"}), share + "/");
    EXPECT_EQ(Output({tool, "find-program", "decoders.bin"}), share + "/decoders.bin");
    // A file found nowhere still yields a path in the resources folder.
    EXPECT_EQ(Output({tool, "find-program", "missing.bin"}), share + "/missing.bin");
    // Once a file of that name sits next to the executable, it is preferred over the resources
    // copy.
    root.Write("bin/decoders.bin", "e");
    EXPECT_EQ(Output({tool, "find-program", "decoders.bin"}), bin + "/decoders.bin");
}

TEST(XEnvironment, ArgumentsOfTheProcess)
{
    // Only "b c" is quoted, because it contains a blank.
    EXPECT_EQ(Output({kTool, "argument-text", "a", "b c"}), "argument-text a \"b c\"");

    // A program path with a blank is quoted in the command line and skipped as a whole.
    TempDir root;
    const std::string spaced = root.path() + "/my tools";
    ASSERT_TRUE(RunProgramQuietly({"mkdir", spaced}));
    ASSERT_TRUE(RunProgramQuietly({"cp", kTool, spaced + "/"}));
    // Only the arguments after the quoted program path remain.
    EXPECT_EQ(Output({spaced + "/xclass-tool", "argument-text", "x"}), "argument-text x");

    XStrList args;
    ASSERT_TRUE(XGetProcessArgumentList(args));
    ASSERT_GE(args.Count(), 1);
    const std::string self = U(XGetExecutablePath());
    const std::string first = U(args[0]);
    // Only the last path component is compared, because the first argument is given as invoked
    // while the executable path is absolute.
    EXPECT_EQ(first.substr(first.rfind('/') + 1), self.substr(self.rfind('/') + 1));
    EXPECT_NE(U(XGetProcessArguments()).find(self.substr(self.rfind('/') + 1)), std::string::npos);
}

TEST(XEnvironment, QuoteArgumentEscaped)
{
    // Each quote and backslash gets a backslash in front, and the whole value is enclosed in
    // quotes.
    EXPECT_EQ(U(XQuoteArgumentEscaped(L"a\"b\\c")), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(U(XQuoteArgumentEscaped(L"")), "\"\"");
    // A null pointer is quoted like an empty string.
    EXPECT_EQ(U(XQuoteArgumentEscaped(nullptr)), "\"\"");
}

TEST(XEnvironment, ReadersAreSafeWhileTheEnvironmentChanges)
{
    // Readers on several threads while another keeps setting and unsetting variables: the
    // sanitizer build catches a getenv reading a freed environment.
    EnvGuard guard({"_APPDATA_OVERRIDE", "XENV_TEST_CHURN"});
    XSetEnv("_APPDATA_OVERRIDE", "/tmp/x");
    XSetAppDataFolder(L"MarvoniVideo");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread writer([&] {
        // 3000 rounds over 50 distinct names, each set and then unset again, so the environment
        // keeps changing size.
        for (int i = 0; i < 3000; ++i) {
            const std::string name = "XENV_TEST_CHURN_" + std::to_string(i % 50);
            XSetEnv(name.c_str(), std::to_string(i).c_str());
            XUnsetEnv(name.c_str());
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            // The readers stop only once the writer has finished, so every reader overlaps the
            // whole churn.
            while (!stop)
                if (U(XGetAppDataFolder()) != "/tmp/x/MarvoniVideo/")
                    ++wrong;
        });
    writer.join();
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(wrong, 0);
}
