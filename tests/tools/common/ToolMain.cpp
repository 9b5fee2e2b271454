/*
 * Keeps a registry of named commands and setup functions, filled by static ToolCommand and
 * ToolSetup objects before main runs. main picks the command named by the first argument, runs
 * every setup in registration order, then calls the command. Helpers write all of a string to
 * standard output, read all of standard input, report a failure and make a path absolute.
 */
#include "tools/common/ToolCommand.h"

#include "common/RestedFiles.h"
#include "xclass/XExitCleanup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
struct Entry {
    std::string usage;
    ToolFunction fn;
};
// A function-local static is built on first use, so registrations made during static
// initialisation in other files find the map ready.
std::map<std::string, Entry>& Commands()
{
    static std::map<std::string, Entry> commands;
    return commands;
}
std::vector<void (*)()>& Setups()
{
    static std::vector<void (*)()> setups;
    return setups;
}
std::string g_toolName = "tool";

int Usage()
{
    fprintf(stderr, "usage: %s COMMAND [ARGS...]\n", ToolName());
    for (const auto& [name, entry] : Commands())
        fprintf(stderr, "  %s %s\n", name.c_str(), entry.usage.c_str());
    return 2;
}
} // namespace

ToolCommand::ToolCommand(const char* name, const char* usage, ToolFunction fn)
{
    // A second command with the same name replaces the first.
    Commands()[name] = Entry{usage, fn};
}

ToolSetup::ToolSetup(void (*fn)())
{
    Setups().push_back(fn);
}

const char* ToolName()
{
    return g_toolName.c_str();
}

void ToolWrite(const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the loop resumes at done; an interrupted call
        // is retried, and any other failure ends the process with code 3.
        const ssize_t n = write(1, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fprintf(stderr, "%s: write error: %s\n", ToolName(), strerror(errno));
            exit(3);
        }
        done += static_cast<size_t>(n);
    }
}

std::string ToolReadStdin()
{
    std::string data;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error other than an interruption ends input like end of file, keeping what was
        // read.
        if (n <= 0)
            break;
        data.append(chunk, static_cast<size_t>(n));
    }
    return data;
}

int ToolFail(const char* name, const std::string& message)
{
    fprintf(stderr, "%s %s: %s\n", ToolName(), name, message.c_str());
    return 1;
}

int main(int argc, char** argv)
{
    // A tool stopped by a signal still takes its ffmpeg and ffprobe children and their
    // temporary files with it.
    XExitCleanup::InstallSignalHandlers();
    InstallRestedFilesHook();
    if (argc > 0 && argv[0]) {
        const char* slash = strrchr(argv[0], '/');
        // "/usr/bin/engine-tool" gives "engine-tool".
        g_toolName = slash ? slash + 1 : argv[0];
    }
    if (argc < 2)
        return Usage();
    const auto it = Commands().find(argv[1]);
    if (it == Commands().end()) {
        fprintf(stderr, "%s: unknown command '%s'\n", ToolName(), argv[1]);
        return Usage();
    }
    // Setups run only once the command is known, so usage errors skip them.
    for (auto setup : Setups())
        setup();
    // The command sees its own name as argv[0].
    return it->second.fn(argc - 1, argv + 1);
}

std::string ToolAbsolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    // Without a working folder, "/" is used; "a.mkv" in "/tmp" gives "/tmp/a.mkv".
    char* cwd = getcwd(nullptr, 0);
    std::string folder = cwd ? cwd : "/";
    free(cwd);
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder + path;
}
