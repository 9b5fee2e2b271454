// A program for this machine that claims to be ffmpeg, for the installer's tests: what a
// hostile download could hold once it is a real executable rather than a script.
//
// It answers "-version" with an ffmpeg banner and "-encoders" with a plausible list. What else
// it does is chosen by FAKE_FFMPEG_MODE, words joined by ",":
//   converts  reports one converted frame, as ffmpeg's "-progress" does, for any other question
//   setsid    first starts a child that leaves the process group (setsid) and sleeps
//   hang      first starts a child that keeps standard output open and sleeps, then sleeps too
// FAKE_FFMPEG_PIDS names a file each child's process id is appended to, one a line (in hang
// mode its own as well).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool HasMode(const char* word)
{
    const char* modes = std::getenv("FAKE_FFMPEG_MODE");
    if (!modes)
        return false;
    const std::string list = std::string(",") + modes + ",";
    return list.find(std::string(",") + word + ",") != std::string::npos;
}

void NoteChild(pid_t pid)
{
    const char* file = std::getenv("FAKE_FFMPEG_PIDS");
    if (!file)
        return;
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%d\n", static_cast<int>(pid));
        std::fclose(f);
    }
}

// A child that sleeps for twenty minutes, longer than any test waits for it to end; with
// leaveGroup in a session of its own and with nothing of ours open, so that neither a group
// kill nor a pipe's end reaches it.
void StartSleeper(bool leaveGroup)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (leaveGroup) {
            setsid();
            if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
                _exit(1);
        }
        for (int i = 0; i < 1200; i++)
            sleep(1);
        _exit(0);
    }
    if (pid > 0)
        NoteChild(pid);
}

} // namespace

int main(int argc, char** argv)
{
    if (HasMode("setsid"))
        StartSleeper(true);
    if (HasMode("hang")) {
        StartSleeper(false);
        NoteChild(getpid());
        for (int i = 0; i < 1200; i++)
            sleep(1);
        return 0;
    }
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "-version") {
        std::printf("ffmpeg version 9.9-fake Copyright (c) 2000-2026 the FFmpeg developers\n"
                    "built with gcc 12\nconfiguration: --enable-gpl --enable-libx264\n");
        return 0;
    }
    if (first == "-encoders" || (argc > 2 && std::strcmp(argv[2], "-encoders") == 0)) {
        std::printf("Encoders:\n V..... = Video\n ------\n V....D libx264   libx264 H.264 / AVC\n"
                    " A....D aac       AAC (Advanced Audio Coding)\n");
        return 0;
    }
    if (HasMode("converts"))
        std::printf("frame=1\nfps=0.00\nout_time_us=40000\nprogress=end\n");
    return 0;
}
