// A file is deleted or replaced only on proof taken at that moment: the final move never
// replaces a file it was not told to replace, a source that changed while it converted is
// neither deleted nor stood in for, and two batches writing one name keep both outputs and
// both sources. The runs are real engine-tool children with the real ffmpeg; what happens
// "during" a conversion is done once the run's temporary output exists (the sources are
// stamped before it is made) while ffmpeg is held to the clip's own pace by the realtime
// filter.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/RealFFmpegRunTest.h"
#include "common/TestFiles.h"
#include "common/ToolRun.h"
#include "engine/after/KRAOutputPlacement.h"
#include "engine/after/KRAOutputReadBack.h"
#include "engine/after/KRAStreamInventory.h"

namespace {

std::string U(const XStr& text)
{
    return text.ToUTF8String();
}

XStr X(const std::string& text)
{
    return XStr::FromUTF8(text);
}

std::vector<std::string> EntriesStarting(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.rfind(prefix, 0) == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// The seconds a line starting with lead says an output holds of a source that grew ("...; the
// output holds its first 8 s."); -1 when no such line is there.
double HeldSeconds(const std::string& log, const std::string& lead)
{
    const std::string said = lead + "the source was still being written; the output holds its first ";
    const size_t at = log.find(said);
    return at == std::string::npos ? -1 : std::atof(log.c_str() + at + said.size());
}

// Writes a file under a temporary name and renames it over path: how an editor or a sync tool
// saves, giving path another file.
void ReplaceFile(const std::string& path, const std::string& text)
{
    WriteTestFile(path + ".saving", text);
    ASSERT_EQ(rename((path + ".saving").c_str(), path.c_str()), 0);
}

class ReplaceOnProof : public RealFFmpegRunTest {
protected:
    void TearDown() override
    {
        for (pid_t pid : m_children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts engine-tool with args; what it prints goes to outPath.
    pid_t Start(const std::vector<std::string>& args, const std::string& outPath)
    {
        std::vector<std::string> all{TestToolPath("engine-tool")};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = StartProcess(all, nullptr, outPath);
        if (pid < 0)
            return -1;
        m_children.push_back(pid);
        return pid;
    }

    // Its exit code; -1 when it did not exit by itself.
    int Wait(pid_t pid)
    {
        int status = 0;
        const pid_t got = waitpid(pid, &status, 0);
        std::erase(m_children, pid);
        return got == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits until a name starting with prefix is in folder: false when the child ended first
    // or minutes passed (a hang guard, not a timing).
    bool WaitForEntry(pid_t child, const std::string& folder, const std::string& prefix)
    {
        return WaitWhileRuns(child, [&] { return !EntriesStarting(folder, prefix).empty(); });
    }

    // Polls until found() holds; false when the child ended first or minutes passed.
    template <typename Found>
    bool WaitWhileRuns(pid_t child, Found found)
    {
        for (int i = 0; i < 24000; ++i) {
            if (found())
                return true;
            if (waitpid(child, nullptr, WNOHANG) == child) {
                std::erase(m_children, child);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // A conversion held to the clip's pace, with Delete Source File, started as a child.
    pid_t StartPacedRun(const std::string& source, const std::string& dest, const std::string& outPath)
    {
        return Start({"run", "--src", source, "--dst", dest, "--args",
                      "-vcodec libx264 -preset ultrafast -vf realtime -acodec aac", "--action", "Delete Source File="},
                     outPath);
    }

    // A 2 s clip made at source in a paced conversion into dest, once its temporary output is
    // in dest's folder; 0 when the run ended (or minutes passed) first.
    pid_t StartedWriting(const std::string& source, const std::string& dest, const std::string& outPath)
    {
        if (!MakeTestVideo(source, "160x120", "25", "2"))
            return 0;
        const pid_t run = StartPacedRun(source, dest, outPath);
        const size_t slash = dest.rfind('/'), dot = dest.rfind('.');
        const std::string temporary = dest.substr(slash + 1, dot - slash - 1) + ".tmp-";
        return run > 0 && WaitForEntry(run, dest.substr(0, slash), temporary) ? run : 0;
    }

    // The ffmpeg a runner child has started, once it is there (from any of the runner's
    // threads: each lists its own children); 0 when the child ended first or minutes passed.
    pid_t RunningFFmpegOf(pid_t child)
    {
        const std::string tasks = "/proc/" + std::to_string(child) + "/task";
        pid_t ffmpeg = 0;
        WaitWhileRuns(child, [&] {
            for (const std::string& task : EntriesStarting(tasks, "")) {
                std::istringstream pids(ReadTestFile(tasks + "/" + task + "/children"));
                for (pid_t pid = 0; pids >> pid;) {
                    const std::string cmdline = ReadTestFile("/proc/" + std::to_string(pid) + "/cmdline");
                    const std::string program = cmdline.substr(0, cmdline.find('\0'));
                    if (program.size() >= 6 && program.compare(program.size() - 6, 6, "ffmpeg") == 0) {
                        ffmpeg = pid;
                        return true;
                    }
                }
            }
            return false;
        });
        return ffmpeg;
    }

    std::vector<pid_t> m_children;
};

} // namespace

// ---- The final move, on plain files ----------------------------------------------------------

// The first look before a source goes: only real media of the kind the run promised passes;
// anything else says why. ffprobe's answer is handed on for the stream-by-stream comparison.
TEST_F(ReplaceOnProof, AnOutputIsReadBackAsWhatTheRunPromised)
{
    const std::string clip = dir.file("clip.mp4"), sound = dir.file("sound.m4a");
    ASSERT_TRUE(MakeTestVideo(clip, "160x120", "10", "4", {"-c:v", "mpeg4", "-c:a", "aac"}));
    ASSERT_TRUE(MakeTestAudio(sound, "4", {"-c:a", "aac"}));
    const std::string junk = dir.file("junk.mp4"), empty = dir.file("empty.mp4");
    WriteTestFile(junk, TestPattern(100000, 7));
    WriteTestFile(empty, "");
    const auto reason = [](const std::string& path, bool picture, bool sound) {
        KRAReadBackExpectation expected;
        expected.wantPicture = picture;
        expected.wantSound = sound;
        return KRAReadOutputBack(XStr::FromUTF8(path), expected).unusable.ToUTF8String();
    };
    EXPECT_EQ(reason(clip, true, false), "");
    EXPECT_EQ(reason(clip, false, true), "");
    EXPECT_EQ(reason(sound, false, true), "");
    EXPECT_EQ(reason(sound, true, false), "holds no picture");
    EXPECT_EQ(reason(dir.file("gone.mp4"), true, false), "is missing");
    EXPECT_EQ(reason(dir.path(), true, false), "is not a regular file");
    EXPECT_EQ(reason(empty, true, false), "is empty");
    EXPECT_NE(reason(junk, false, false), "");
    const KRAReadBack back = KRAReadOutputBack(XStr::FromUTF8(clip), {});
    EXPECT_EQ(KRAProbedFileOf(back.json).streams.size(), 2u);
    EXPECT_NEAR(static_cast<double>(KRAProbedFileOf(back.json).streams[0].lengthMS), 4000, 100);

    // Without ffprobe nothing is judged: the output is neither taken nor refused.
    const TestEnvScope path("PATH", dir.path());
    const KRAReadBack unchecked = KRAReadOutputBack(XStr::FromUTF8(clip), {});
    EXPECT_EQ(unchecked.unusable.ToUTF8String(), "");
    EXPECT_EQ(unchecked.notChecked.ToUTF8String(), "ffprobe was not found");
}

// A short output's streams' ends come with its description in one read of its packets, and
// say what the separate read of its last packets says: a Matroska file cut to a third still
// claims its whole length in its header.
TEST_F(ReplaceOnProof, AShortOutputsEndsAreReadWithItsDescription)
{
    const std::string whole = dir.file("whole.mkv"), cut = dir.file("cut.mkv");
    ASSERT_TRUE(MakeTestVideo(whole, "160x120", "25", "6", {"-c:v", "mpeg4", "-c:a", "aac"}));
    const std::string bytes = ReadTestFile(whole);
    WriteTestFile(cut, bytes.substr(0, bytes.size() / 3));
    KRAReadBackExpectation expected;
    expected.readEnds = true;
    for (const std::string& path : {whole, cut}) {
        const KRAReadBack back = KRAReadOutputBack(XStr::FromUTF8(path), expected);
        ASSERT_TRUE(back.ends.has_value()) << path;
        KRAProbedFile folded = KRAProbedFileOf(back.json), apart = KRAProbedFileOf(back.json);
        ASSERT_EQ(folded.streams.size(), 2u);
        EXPECT_GT(folded.lengthMS, 5500) << "the header claims the whole length";
        KRATakeOutputEnds(*back.ends, 0, folded);
        EXPECT_EQ(KRAReadOutputEnds(XStr::FromUTF8(path), apart), XStr());
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(static_cast<double>(folded.streams[i].lengthMS), static_cast<double>(apart.streams[i].lengthMS),
                        50)
                << path;
            if (path == cut)
                EXPECT_LT(folded.streams[i].lengthMS, 4000);
            else
                EXPECT_GT(folded.streams[i].lengthMS, 5500);
        }
    }
    EXPECT_FALSE(KRAReadOutputBack(XStr::FromUTF8(whole), {}).ends.has_value());
}

TEST(KRAPlaceOutput, ReplacesOnlyWhatItWasToldToAndKeepsBothOtherwise)
{
    TestTempDir dir;
    const auto temporary = [&](const std::string& text) {
        const std::string path = dir.file("out.tmp-x.mp4");
        WriteTestFile(path, text);
        return X(path);
    };
    const std::string dest = dir.file("out.mp4");

    // Free at the start and still free: moved.
    KRAPlacement placed = KRAPlaceOutput(temporary("first"), X(dest), XFileStamp());
    EXPECT_TRUE(placed.moved);
    EXPECT_TRUE(placed.refused.IsEmpty());
    EXPECT_EQ(ReadTestFile(dest), "first");

    // Free at the start, taken meanwhile: both kept, the output beside it.
    placed = KRAPlaceOutput(temporary("second"), X(dest), XFileStamp());
    EXPECT_FALSE(placed.moved);
    EXPECT_NE(U(placed.refused).find("another program wrote '" + dest + "' meanwhile"), std::string::npos)
        << U(placed.refused);
    EXPECT_EQ(U(placed.keptAs), dir.file("out (2).mp4"));
    EXPECT_EQ(ReadTestFile(dest), "first");
    EXPECT_EQ(ReadTestFile(dir.file("out (2).mp4")), "second");
    EXPECT_FALSE(PathExists(dir.file("out.tmp-x.mp4")));

    // The file the user chose to replace, unchanged: replaced.
    XFileStamp chosen = XFileStampOf(dest);
    placed = KRAPlaceOutput(temporary("third"), X(dest), chosen);
    EXPECT_TRUE(placed.moved);
    EXPECT_EQ(ReadTestFile(dest), "third");

    // Replaced by another file under its name, or written to, meanwhile: kept, both.
    chosen = XFileStampOf(dest);
    ReplaceFile(dest, "saved by another program");
    placed = KRAPlaceOutput(temporary("fourth"), X(dest), chosen);
    EXPECT_FALSE(placed.moved);
    EXPECT_EQ(ReadTestFile(dest), "saved by another program");
    EXPECT_EQ(U(placed.keptAs), dir.file("out (3).mp4"));
    chosen = XFileStampOf(dest);
    WriteTestFile(dest, "saved by another program, longer");
    placed = KRAPlaceOutput(temporary("fifth"), X(dest), chosen);
    EXPECT_FALSE(placed.moved);
    EXPECT_EQ(ReadTestFile(dir.file("out (4).mp4")), "fifth");

    // Gone meanwhile: nothing is left to lose, and nothing is replaced.
    chosen = XFileStampOf(dest);
    ASSERT_EQ(unlink(dest.c_str()), 0);
    placed = KRAPlaceOutput(temporary("sixth"), X(dest), chosen);
    EXPECT_TRUE(placed.moved);
    EXPECT_EQ(ReadTestFile(dest), "sixth");
}

TEST(KRAPlaceOutput, FreeNamesKeepTheExtensionAndNeverAFolderDot)
{
    TestTempDir dir;
    const std::string folder = dir.file("clips.2024");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(U(KRAFreeNameBeside(X(folder + "/take.one.mkv")).value_or(XStr())), folder + "/take.one (2).mkv");
    EXPECT_EQ(U(KRAFreeNameBeside(X(folder + "/noext")).value_or(XStr())), folder + "/noext (2)");
    EXPECT_EQ(U(KRAFreeNameBeside(X(folder + "/.hidden")).value_or(XStr())), folder + "/.hidden (2)");
    WriteTestFile(folder + "/take (2).mkv", "x");
    ASSERT_EQ(symlink("nowhere", (folder + "/take (3).mkv").c_str()), 0); // a dangling link is a name too
    EXPECT_EQ(U(KRAFreeNameBeside(X(folder + "/take.mkv")).value_or(XStr())), folder + "/take (4).mkv");

    // A name as long as the folder takes: the stem gives way, by whole characters (two bytes
    // each here), and the number and the extension stay whole.
    const std::string longest = folder + "/" + std::string(249, 'a') + "\xc3\xa9.mkv"; // 255 bytes
    WriteTestFile(longest, "taken");
    const std::string free = U(KRAFreeNameBeside(X(longest)).value_or(XStr()));
    const std::string name = free.substr(folder.size() + 1);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name, std::string(247, 'a') + " (2).mkv");
    // And an output that finds such a name taken is kept there, not thrown away.
    WriteTestFile(folder + "/out.tmp", "output");
    const KRAPlacement placed = KRAPlaceOutput(X(folder + "/out.tmp"), X(longest), XFileStamp());
    EXPECT_FALSE(placed.moved);
    EXPECT_EQ(U(placed.keptAs), free);
    EXPECT_EQ(ReadTestFile(free), "output");
}

// ---- Whole runs --------------------------------------------------------------------------------

// A source only touched, and a source replaced under its name, while they convert: the run
// fails with the reason, the output is not written and the source stays.
TEST_F(ReplaceOnProof, ASourceThatChangedDuringItsConversionStaysAndStandsForNothing)
{
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "touched");
        const std::string source = dir.file(replaced ? "replaced.mp4" : "touched.mp4");
        const std::string name = replaced ? "r" : "t";
        const pid_t run = StartedWriting(source, out + "/" + name + ".mp4", dir.file(name + ".log"));
        ASSERT_GT(run, 0);
        std::string expected = ReadTestFile(source);
        if (replaced) {
            expected = "a newer version, saved under the same name";
            ReplaceFile(source, expected);
        } else {
            BackdateTestFile(source, 3600);
        }
        EXPECT_EQ(Wait(run), 1);
        const std::string log = ReadTestFile(dir.file(name + ".log"));
        EXPECT_EQ(LastLine(log), "result: failure") << log;
        EXPECT_NE(log.find("The source changed during its conversion and was kept"), std::string::npos) << log;
        EXPECT_EQ(ReadTestFile(source), expected);
        EXPECT_EQ(EntriesStarting(out, name), std::vector<std::string>{}); // no output, no temporary
    }
}

// A destination that another program creates, or replaces, while the run converts is left as
// it is; the output is kept beside it, and the source stays. The file the user chose to
// replace, unchanged, is replaced, and the source then goes.
TEST_F(ReplaceOnProof, ADestinationTakenDuringTheRunIsNeverReplaced)
{
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "replaced meanwhile" : "created meanwhile");
        const std::string source = dir.file(existed ? "a.mp4" : "b.mp4");
        const std::string dest = out + (existed ? "/a.mp4" : "/b.mp4");
        if (existed)
            WriteTestFile(dest, "the file the user chose to replace");
        const pid_t run = StartedWriting(source, dest, dir.file("run.log"));
        ASSERT_GT(run, 0);
        // A child of its own: another program, not this test's process, writes the name.
        ASSERT_TRUE(RunProgramQuietly(
            {"sh", "-c", "printf 'written by another program' > \"$0.new\" && mv \"$0.new\" \"$0\"", dest}));
        EXPECT_EQ(Wait(run), 1);
        const std::string log = ReadTestFile(dir.file("run.log"));
        EXPECT_EQ(LastLine(log), "result: failure") << log;
        EXPECT_NE(log.find("another program wrote '" + dest + "' meanwhile"), std::string::npos) << log;
        EXPECT_EQ(ReadTestFile(dest), "written by another program");
        const std::string kept = dest.substr(0, dest.size() - 4) + " (2).mp4";
        EXPECT_NE(log.find("output was kept as '" + kept + "'"), std::string::npos) << log;
        EXPECT_NEAR(ProbedDuration(kept), 2.0, 0.2);
        EXPECT_TRUE(PathExists(source));
    }

    // Unchanged, the chosen file is replaced, read back, and the source goes.
    const std::string source = dir.file("c.mp4");
    ASSERT_TRUE(MakeTestVideo(source, "160x120", "25", "2"));
    const std::string dest = out + "/c.mp4";
    WriteTestFile(dest, "the file the user chose to replace");
    const ToolRunResult r = RunTestTool(TestToolPath("engine-tool"),
                                        {"run", "--src", source, "--dst", dest, "--args",
                                         "-vcodec libx264 -preset ultrafast", "--action", "Delete Source File="});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_NEAR(ProbedDuration(dest), 2.0, 0.2);
    EXPECT_FALSE(PathExists(source));
}

// A pipe made at the destination while the run converts (another program's, waiting for a
// writer) is no file to replace: the run fails and says so, the pipe stays, nothing is written
// beside it and the source stays.
TEST_F(ReplaceOnProof, ADestinationThatBecameAPipeDuringTheRunIsLeftAsItIs)
{
    const std::string source = dir.file("clip.mp4"), out = dir.file("out"), dest = out + "/film.mp4";
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    const pid_t run = StartedWriting(source, dest, dir.file("run.log"));
    ASSERT_GT(run, 0);
    const std::string original = ReadTestFile(source);
    ASSERT_TRUE(RunProgramQuietly({"mkfifo", dest}));
    EXPECT_EQ(Wait(run), 1);
    const std::string log = ReadTestFile(dir.file("run.log"));
    EXPECT_EQ(LastLine(log), "result: failure") << log;
    EXPECT_NE(log.find("The destination is not a regular file: " + dest), std::string::npos) << log;
    struct stat st;
    ASSERT_EQ(lstat(dest.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(EntriesStarting(out, "film"), std::vector<std::string>{"film.mp4"});
    EXPECT_TRUE(ReadTestFile(source) == original) << "the source changed";
}

// Another run into the same folder tidies what runs that ended left there, and nothing else:
// the temporary output of a conversion still going but at rest for a while (its ffmpeg held
// up, as a paused conversion holds it), and a file of another program named like one, stay;
// the conversion then places its output.
TEST_F(ReplaceOnProof, AnotherRunIntoTheFolderLeavesARunningConversionsTemporary)
{
    const std::string source = dir.file("clip.mp4"), quick = dir.file("quick.mp4");
    ASSERT_TRUE(MakeTestVideo(source, "160x120", "25", "2"));
    ASSERT_TRUE(MakeTestVideo(quick, "160x120", "25", "1"));
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    const std::string foreign = out + "/notes.tmp-1-2-3-4-elsewhere.mp4";
    WriteTestFile(foreign, "another program's");
    BackdateTestFile(foreign, 3600);
    const pid_t run = StartPacedRun(source, out + "/film.mp4", dir.file("run.log"));
    ASSERT_GT(run, 0);
    // Its ffmpeg (not the ffprobe that looks at the source first), once it writes the output.
    const pid_t ffmpeg = RunningFFmpegOf(run);
    ASSERT_GT(ffmpeg, 0);
    std::string temporary;
    ASSERT_TRUE(WaitWhileRuns(run, [&] {
        for (const std::string& name : EntriesStarting(out, "film.tmp-")) {
            struct stat st;
            if (stat((out + "/" + name).c_str(), &st) == 0 && st.st_size > 0)
                temporary = out + "/" + name;
        }
        return !temporary.empty();
    }));
    ASSERT_EQ(kill(ffmpeg, SIGSTOP), 0);
    BackdateTestFile(temporary, 3600);

    const ToolRunResult other =
        RunTestTool(TestToolPath("engine-tool"), {"run", "--src", quick, "--dst", out + "/other.mp4", "--args",
                                                  "-vcodec libx264 -preset ultrafast"});
    EXPECT_EQ(LastLine(other.out), "result: success") << other.out;
    EXPECT_NEAR(ProbedDuration(out + "/other.mp4"), 1.0, 0.2) << other.out;
    EXPECT_TRUE(PathExists(temporary));
    ASSERT_EQ(kill(ffmpeg, SIGCONT), 0);
    EXPECT_EQ(Wait(run), 0);
    const std::string log = ReadTestFile(dir.file("run.log"));
    EXPECT_EQ(LastLine(log), "result: success") << log;
    EXPECT_NEAR(ProbedDuration(out + "/film.mp4"), 2.0, 0.2) << log;
    EXPECT_FALSE(PathExists(source)) << "the output was placed, and the source went";
    EXPECT_EQ(ReadTestFile(foreign), "another program's");
}

// A download still arriving: a child appends the rest of the file in pieces while the batch
// converts what is there. The output holds what had arrived: the file converts with warnings
// that say so and how much it holds, and the source, whole once its writer is done, is never
// deleted.
TEST_F(ReplaceOnProof, AGrowingSourceIsNeverDeleted)
{
    const std::string whole = dir.file("whole.ts");
    ASSERT_TRUE(MakeTestVideo(whole, "160x120", "25", "3", {"-c:v", "libx264", "-preset", "ultrafast"}));
    const std::string bytes = ReadTestFile(whole);
    ASSERT_GT(bytes.size(), 188u * 20);
    const size_t arrived = bytes.size() / 3 / 188 * 188; // whole transport packets
    const std::string source = dir.file("download/film.ts");
    ASSERT_EQ(mkdir(dir.file("download").c_str(), 0700), 0);
    WriteTestFile(source, bytes.substr(0, arrived));
    const std::string out = dir.file("out");
    const pid_t batch = Start({"batch", "--src", source, "--dst-folder", out, "--ext", ".mkv", "--args",
                               "-vcodec libx264 -preset ultrafast -vf realtime", "--effect", "Delete Source File="},
                              dir.file("batch.log"));
    ASSERT_GT(batch, 0);
    ASSERT_TRUE(WaitForEntry(batch, out, "film.tmp-"));

    // The writer: the rest in four pieces, from a child process.
    const std::string rest = bytes.substr(arrived);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = open(source.c_str(), O_WRONLY | O_APPEND);
        const size_t piece = rest.size() / 4 + 1;
        for (size_t at = 0; fd >= 0 && at < rest.size(); at += piece)
            if (write(fd, rest.data() + at, std::min(piece, rest.size() - at)) < 0)
                _exit(1);
        _exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(Wait(batch), 0);
    const std::string log = ReadTestFile(dir.file("batch.log"));
    EXPECT_NE(log.find("done: 0 " + source + " -> " + out + "/film.mkv ok with warnings"), std::string::npos) << log;
    EXPECT_NEAR(HeldSeconds(log, "log: 0 Converted with warnings: "), ProbedDuration(out + "/film.mkv"), 1.0) << log;
    EXPECT_NE(log.find("The source file was kept: it grew during its conversion"), std::string::npos) << log;
    EXPECT_TRUE(ReadTestFile(source) == bytes) << "the download is not whole";
    EXPECT_EQ(EntriesStarting(out, "film"), std::vector<std::string>{"film.mkv"});
}

// The destination's folder renamed while ffmpeg writes into it: the whole output is kept under
// the destination's name in the folder's new place, the run says where, nothing is left under
// a temporary name, and the source stays.
TEST_F(ReplaceOnProof, AnOutputWhoseFolderWasRenamedIsKeptWhereTheFolderWent)
{
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(MakeTestVideo(clip, "160x120", "25", "2"));
    const std::string out = dir.file("out"), renamed = dir.file("renamed");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    const pid_t run = StartPacedRun(clip, out + "/clip.mkv", dir.file("run.log"));
    ASSERT_GT(run, 0);
    // Once ffmpeg writes into it: it has opened its output by then.
    ASSERT_TRUE(WaitWhileRuns(run, [&] {
        const std::vector<std::string> names = EntriesStarting(out, "clip.tmp-");
        struct stat st;
        return !names.empty() && stat((out + "/" + names[0]).c_str(), &st) == 0 && st.st_size > 0;
    }));
    ASSERT_EQ(rename(out.c_str(), renamed.c_str()), 0);
    EXPECT_EQ(Wait(run), 1);
    const std::string log = ReadTestFile(dir.file("run.log"));
    EXPECT_EQ(LastLine(log), "result: failure") << log;
    EXPECT_NE(log.find("outcome line: Failed: the output was kept as '" + renamed +
                       "/clip.mkv', where the destination folder was moved during the conversion."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("error: The destination folder '" + out + "/' was moved or renamed during the conversion"),
              std::string::npos)
        << log;
    EXPECT_NEAR(ProbedDuration(renamed + "/clip.mkv"), 2.0, 0.2);
    EXPECT_EQ(EntriesStarting(renamed, "clip"), std::vector<std::string>{"clip.mkv"});
    EXPECT_TRUE(PathExists(clip));
}

// A live recording without Delete Source File: the output holds what was recorded when the
// conversion read it, and says so; it is not called plainly converted.
TEST_F(ReplaceOnProof, AGrowingSourceWithoutDeletionGivesItsBeginningWithWarnings)
{
    const std::string whole = dir.file("whole.ts");
    ASSERT_TRUE(MakeTestVideo(whole, "160x120", "25", "4", {"-c:v", "libx264", "-preset", "ultrafast"}));
    const std::string bytes = ReadTestFile(whole);
    const size_t arrived = bytes.size() / 2 / 188 * 188;
    const std::string source = dir.file("live.ts"), dest = dir.file("live.mp4");
    WriteTestFile(source, bytes.substr(0, arrived));
    BackdateTestFile(source, 600);
    const pid_t run = Start(
        {"run", "--src", source, "--dst", dest, "--args", "-vcodec libx264 -preset ultrafast -vf realtime -acodec aac"},
        dir.file("run.log"));
    ASSERT_GT(run, 0);
    ASSERT_TRUE(WaitForEntry(run, dir.path(), "live.tmp-"));
    {
        std::ofstream recorder(source, std::ios::app | std::ios::binary);
        recorder << bytes.substr(arrived);
    }
    EXPECT_EQ(Wait(run), 0);
    const std::string log = ReadTestFile(dir.file("run.log"));
    EXPECT_EQ(LastLine(log), "result: converted with warnings") << log;
    EXPECT_NEAR(HeldSeconds(log, "outcome line: Converted with warnings: "), ProbedDuration(dest), 1.0) << log;
    EXPECT_TRUE(ReadTestFile(source) == bytes);
}

// Two batches (two runner processes) write the same name into one folder at once. The one
// that finishes first writes it; the other keeps its output beside it and fails, and its
// source, the only copy of what its output holds, stays.
TEST_F(ReplaceOnProof, TwoBatchesWritingOneNameKeepBothOutputsAndBothSources)
{
    ASSERT_EQ(mkdir(dir.file("first").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("second").c_str(), 0700), 0);
    const std::string slow = dir.file("first/clip.mp4"), quick = dir.file("second/clip.mp4");
    ASSERT_TRUE(MakeTestVideo(slow, "160x120", "25", "3"));
    ASSERT_TRUE(MakeTestVideo(quick, "160x120", "25", "1"));
    const std::string out = dir.file("out");
    const auto batch = [&](const std::string& source, const std::string& pace, const std::string& log) {
        return Start({"batch", "--src", source, "--dst-folder", out, "--ext", ".mkv", "--args",
                      "-vcodec libx264 -preset ultrafast" + pace, "--effect", "Delete Source File="},
                     log);
    };
    const pid_t first = batch(slow, " -vf realtime", dir.file("first.log"));
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForEntry(first, out, "clip.tmp-"));
    const pid_t second = batch(quick, "", dir.file("second.log"));
    ASSERT_GT(second, 0);
    const int firstExit = Wait(first), secondExit = Wait(second);
    const std::string logs = ReadTestFile(dir.file("first.log")) + ReadTestFile(dir.file("second.log"));

    // Exactly one wrote the name; which one depends on which finished first.
    ASSERT_EQ(firstExit + secondExit, 1) << logs;
    EXPECT_NE(logs.find("another program wrote '" + out + "/clip.mkv' meanwhile"), std::string::npos) << logs;
    const bool firstWrote = firstExit == 0;
    const std::string wroteSource = firstWrote ? slow : quick, keptSource = firstWrote ? quick : slow;
    EXPECT_FALSE(PathExists(wroteSource));
    ASSERT_TRUE(PathExists(keptSource));
    // Each output holds its own source's length: nothing was written over the other.
    EXPECT_NEAR(ProbedDuration(out + "/clip.mkv"), firstWrote ? 3.0 : 1.0, 0.2);
    EXPECT_NEAR(ProbedDuration(out + "/clip (2).mkv"), ProbedDuration(keptSource), 0.2);
}

// The source is looked at once more as it is deleted, not only when ffmpeg ends: here another
// program writes to it, or removes it, while the output is read back (an ffprobe that does so
// when it is asked about the temporary output), after every earlier look found it unchanged.
// The output is placed; a source written to, which now holds what was never converted, stays;
// one removed is said to be removed, not changed.
struct WhileReadBack {
    const char* name;
    const char* act; // shell words on "$SOURCE"
    const char* said;
    bool removed;
};

void PrintTo(const WhileReadBack& c, std::ostream* out)
{
    *out << c.name;
}

class SourceTouchedWhileReadBack : public ReplaceOnProof, public testing::WithParamInterface<WhileReadBack> {};

TEST_P(SourceTouchedWhileReadBack, TheOutputIsPlacedAndTheSourceNotDeleted)
{
    const WhileReadBack& c = GetParam();
    const std::string source = dir.file("clip.mp4");
    ASSERT_TRUE(MakeTestVideo(source, "160x120", "25", "1"));
    BackdateTestFile(source, 600);
    const std::string original = ReadTestFile(source);
    const std::string bin = dir.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    WriteTestFile(bin + "/ffprobe", std::string("#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in *.tmp-*) ") + c.act +
                                        ";; esac; done\nexec '" + ProgramOnPath("ffprobe") + "' \"$@\"\n");
    ASSERT_EQ(chmod((bin + "/ffprobe").c_str(), 0700), 0);
    const TestEnvScope path("PATH", bin + ":" + XGetEnv("PATH"));
    const TestEnvScope touch("SOURCE", source);

    const std::string dest = dir.file("out.mkv");
    const ToolRunResult r = RunTestTool(TestToolPath("engine-tool"), {"run", "--src", source, "--dst", dest, "--args",
                                                                      "-vcodec libx264 -preset ultrafast -acodec aac",
                                                                      "--action", "Delete Source File="});
    EXPECT_NE(r.out.find(std::string(c.said) + (c.removed ? "" : ": ") + source), std::string::npos) << r.out;
    if (c.removed) {
        EXPECT_NE(r.out.find(" was removed by another program during its conversion"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("changed"), std::string::npos) << r.out;
    } else {
        // Written to at each look at the output (its streams, then their ends).
        EXPECT_EQ(ReadTestFile(source).substr(0, original.size() + 4), original + "more") << r.out;
    }
    EXPECT_NEAR(ProbedDuration(dest), 1.0, 0.2) << r.out;
}

INSTANTIATE_TEST_SUITE_P(ReplaceOnProof, SourceTouchedWhileReadBack,
                         testing::Values(WhileReadBack{"WrittenTo", "printf more >> \"$SOURCE\"",
                                                       "The source changed during its conversion and was kept", false},
                                         WhileReadBack{"Removed", "rm -f \"$SOURCE\"", "The source file ", true}),
                         [](const testing::TestParamInfo<WhileReadBack>& info) {
                             return std::string(info.param.name);
                         });

// A source cut short (a copy that stopped half-way) is damage ffmpeg reports as it reads; what
// it then writes is half the film the header promised, which is no output to keep.
TEST_F(ReplaceOnProof, AnOutputOfASourceCutShortIsNotKept)
{
    const std::string source = dir.file("cut.mkv");
    ASSERT_TRUE(MakeTestVideo(source, "160x120", "25", "4", {"-c:v", "libx264", "-preset", "ultrafast"}));
    const std::string whole = ReadTestFile(source);
    WriteTestFile(source, whole.substr(0, whole.size() * 55 / 100));
    // Cut short long ago: one written moments ago could be a recording still arriving.
    BackdateTestFile(source, 600);
    const std::string dest = dir.file("out.mkv");
    const ToolRunResult r = RunTestTool(TestToolPath("engine-tool"), {"run", "--src", source, "--dst", dest, "--args",
                                                                      "-vcodec libx264 -preset ultrafast -acodec aac"});
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    EXPECT_NE(r.out.find("The source has damaged parts and the output is not whole: it is 00:00:0"), std::string::npos)
        << r.out;
    EXPECT_FALSE(PathExists(dest));
    EXPECT_TRUE(PathExists(source));
    EXPECT_EQ(EntriesStarting(dir.path(), "out"), std::vector<std::string>{});
}

// An edit in place that keeps the size and sets the time back (rsync -t --inplace, a tag
// editor's "keep file time") leaves size and modification time as they were; the change time
// still tells. The edited source is neither stood in for nor deleted.
TEST_F(ReplaceOnProof, AnEditInPlaceWithItsTimeSetBackIsAChange)
{
    const std::string source = dir.file("clip.mp4");
    ASSERT_TRUE(MakeTestVideo(source, "160x120", "25", "2"));
    struct stat before {};
    ASSERT_EQ(stat(source.c_str(), &before), 0);
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    const pid_t run = StartPacedRun(source, out + "/c.mp4", dir.file("c.log"));
    ASSERT_GT(run, 0);
    ASSERT_TRUE(WaitForEntry(run, out, "c.tmp-"));
    const int fd = open(source.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "X", 1, before.st_size - 1), 1);
    close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(stat(source.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    EXPECT_EQ(Wait(run), 1);
    const std::string log = ReadTestFile(dir.file("c.log"));
    EXPECT_NE(log.find("The source changed during its conversion and was kept"), std::string::npos) << log;
    EXPECT_TRUE(PathExists(source));
    EXPECT_EQ(EntriesStarting(out, "c"), std::vector<std::string>{});
}

// A source only moved to another folder while it converted was read whole through ffmpeg's
// descriptor: its output stands, nothing is deleted, and the log does not call a file "kept"
// that is no longer where it was.
TEST_F(ReplaceOnProof, ASourceMovedAwayDuringItsConversionLeavesItsOutput)
{
    const std::string source = dir.file("clip.mp4");
    ASSERT_TRUE(MakeTestVideo(source, "160x120", "25", "2"));
    const std::string original = ReadTestFile(source);
    const std::string out = dir.file("out"), elsewhere = dir.file("elsewhere");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    const pid_t run = StartPacedRun(source, out + "/m.mkv", dir.file("m.log"));
    ASSERT_GT(run, 0);
    // Once ffmpeg has the source open.
    const pid_t ffmpeg = RunningFFmpegOf(run);
    ASSERT_GT(ffmpeg, 0);
    const std::string fds = "/proc/" + std::to_string(ffmpeg) + "/fd";
    ASSERT_TRUE(WaitWhileRuns(run, [&] {
        for (const std::string& fd : EntriesStarting(fds, "")) {
            char target[4096];
            const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target);
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == source)
                return true;
        }
        return false;
    }));
    ASSERT_EQ(rename(source.c_str(), (elsewhere + "/clip.mp4").c_str()), 0);

    EXPECT_EQ(Wait(run), 0);
    const std::string log = ReadTestFile(dir.file("m.log"));
    EXPECT_NE(log.find("The source file was not deleted: it was moved or removed during its conversion"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("was kept"), std::string::npos) << log;
    EXPECT_NEAR(ProbedDuration(out + "/m.mkv"), 2.0, 0.2);
    EXPECT_TRUE(ReadTestFile(elsewhere + "/clip.mp4") == original);
}

// The outputs of one source are made one after the other: one that another program replaced
// after its run ended, while a sibling still converted, no longer stands for the source, which
// stays when the last sibling ends.
TEST_F(ReplaceOnProof, AnOutputReplacedWhileItsSiblingConvertsKeepsTheSource)
{
    const std::string source = dir.file("clip.mp4");
    ASSERT_TRUE(MakeTestVideo(source, "160x120", "25", "6"));
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    const pid_t batch =
        Start({"batch", "--src", source, "--dst-folder", out, "--ext", ".mkv", "--slots", "2", "--effect",
               "Delete Source File=", "--multi", ".mkv=-c:v libx264 -preset ultrafast -acodec aac", "--multi",
               ".mp4=-c:v libx264 -preset ultrafast -acodec aac -vf realtime"},
              dir.file("batch.log"));
    ASSERT_GT(batch, 0);
    ASSERT_TRUE(WaitForEntry(batch, out, "clip.mkv"));
    ReplaceFile(out + "/clip.mkv", "another program's");

    Wait(batch);
    const std::string log = ReadTestFile(dir.file("batch.log"));
    // Caught by the run itself when the file is replaced before its own last look, else when
    // the last sibling ends: either way by what the output is, not by its name.
    EXPECT_TRUE(log.find("clip.mkv is not the file this conversion wrote") != std::string::npos ||
                log.find("clip.mkv' made from it is no longer the file its conversion wrote") != std::string::npos)
        << log;
    EXPECT_TRUE(PathExists(source));
    EXPECT_NEAR(ProbedDuration(out + "/clip.mp4"), 6.0, 0.3);
}
