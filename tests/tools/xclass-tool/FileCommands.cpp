// Commands for files and folders: delete, copy and move trees, the safe whole-file write,
// existence and size look-ups and the file-name sanitiser.
#include "tools/common/ToolCommand.h"

#include "xclass/XFile.h"
#include "xclass/XFileInUse.h"
#include "xclass/XFileName.h"
#include "xclass/XFileRewrite.h"

#include <cstring>
#include <string>

namespace {

// Arguments are bytes: decoded losslessly so that any name reaches the same file.
XStr Arg(const char* text)
{
    // Takes exactly strlen(text) bytes, so the whole argument up to its terminating NUL is
    // decoded.
    return XStr::FromUTF8Bytes(text, strlen(text));
}

std::string Quoted(const XStr& path)
{
    return "'" + path.ToUTF8String() + "'";
}

int Failed(const char* name, const std::string& what)
{
    // Callers reach this straight after the failing call, with only message building in between,
    // so XErrnoText describes that failure and not a later one.
    return ToolFail(name, what + ": " + XErrnoText().ToUTF8String());
}

int DelTree(int argc, char** argv)
{
    if (argc != 2)
        return ToolFail(argv[0], "usage: deltree DIR");
    const XStr dir = Arg(argv[1]);
    // The flags and the "*.*" pattern are passed as they stand; per the help text, links inside
    // the tree are removed rather than followed.
    if (!XDeleteFolderTree(dir.p, true, L"*.*", true))
        return Failed(argv[0], "cannot delete " + Quoted(dir));
    return 0;
}

int Copy(int argc, char** argv)
{
    if (argc != 3)
        return ToolFail(argv[0], "usage: copy FROM TO");
    const XStr from = Arg(argv[1]), to = Arg(argv[2]);
    // Anything XIsFolder does not report as a folder goes to XCopyFile, so a missing FROM fails
    // there and Failed adds the reason.
    const bool ok = XIsFolder(from.p) ? XCopyFolderTree(from.p, to.p) : XCopyFile(from.p, to.p, false);
    if (!ok)
        return Failed(argv[0], "cannot copy " + Quoted(from) + " to " + Quoted(to));
    return 0;
}

int Move(int argc, char** argv)
{
    // The flag counts only as the first word of exactly three: "move --no-replace a b" has argc 4
    // and sets it, while "move a b c" has argc 4 without it and gets the usage message.
    const bool noReplace = argc == 4 && strcmp(argv[1], "--no-replace") == 0;
    if (argc != 3 && !noReplace)
        return ToolFail(argv[0], "usage: move [--no-replace] FROM TO");
    // FROM and TO are always the last two words, whether or not the flag came before them.
    const XStr from = Arg(argv[argc - 2]), to = Arg(argv[argc - 1]);
    // The third argument is true unless --no-replace was given.
    if (!XMoveFileEx(from.p, to.p, !noReplace))
        return Failed(argv[0], "cannot move " + Quoted(from) + " to " + Quoted(to));
    return 0;
}

int WriteAll(int argc, char** argv)
{
    if (argc != 2)
        return ToolFail(argv[0], "usage: writeall FILE  (standard input becomes the file)");
    const XStr file = Arg(argv[1]);
    // The whole of standard input is held in memory before anything is written; an empty input
    // passes size 0 on unchanged.
    const std::string data = ToolReadStdin();
    if (!XFileWriteAll(file.p, data.data(), data.size()))
        return Failed(argv[0], "cannot write " + Quoted(file));
    return 0;
}

int Exists(int argc, char** argv)
{
    if (argc != 2)
        return ToolFail(argv[0], "usage: exists PATH");
    const XStr path = Arg(argv[1]);
    // A missing path is an expected answer here, so no errno text is added, and the command still
    // ends through ToolFail.
    if (!XFileExists(path.p))
        return ToolFail(argv[0], Quoted(path) + " does not exist");
    return 0;
}

int Size(int argc, char** argv)
{
    if (argc != 2)
        return ToolFail(argv[0], "usage: size PATH");
    const XStr path = Arg(argv[1]);
    bool missing = false;
    const uint64_t size = XGetFileSize(path.p, &missing);
    // Failure is judged by the flag, not the size: an empty file prints 0 and succeeds.
    if (missing)
        return Failed(argv[0], "cannot examine " + Quoted(path));
    ToolWrite(std::to_string(size) + "\n");
    return 0;
}

// The size the volume answers past this machine's cache, and the one a plain look gives.
int FreshSize(int argc, char** argv)
{
    if (argc != 2)
        return ToolFail(argv[0], "usage: fresh-size PATH");
    // The plain look first: the fresh one leaves what it found in the cache.
    const XFileStamp cached = XFileStampOf(argv[1]);
    const XFileStamp fresh = XFreshStampOf(argv[1]);
    // Only the fresh look is checked; the cached size is printed whatever the plain look returned.
    if (!fresh.id.exists)
        return Failed(argv[0], "cannot open " + Quoted(Arg(argv[1])));
    // For a file cut from 8 to 3 bytes behind the cache, this prints "fresh 3" and then "cached
    // 8".
    ToolWrite("fresh " + std::to_string(fresh.size) + "\ncached " + std::to_string(cached.size) + "\n");
    return 0;
}

int MakeValid(int argc, char** argv)
{
    // The name is always the last word, so "makevalid --path a/b" sanitises "a/b" as a path.
    const bool path = argc == 3 && strcmp(argv[1], "--path") == 0;
    if (argc != 2 && !path)
        return ToolFail(argv[0], "usage: makevalid [--path] NAME");
    XFileName name(Arg(argv[argc - 1]));
    if (path)
        name.MakeValid(true, nullptr, true, true);
    else
        name.MakeValid();
    ToolWrite(name.ToUTF8String() + "\n");
    return 0;
}

// Each namespace-scope object ties a command word and its help text to its handler.
const ToolCommand delTreeCommand("deltree", "DIR  (links inside are removed, never followed)", DelTree);
const ToolCommand copyCommand("copy", "FROM TO  (a file, or a folder tree)", Copy);
const ToolCommand moveCommand("move", "[--no-replace] FROM TO", Move);
const ToolCommand writeAllCommand("writeall", "FILE  (standard input as the whole file, safely)", WriteAll);
const ToolCommand existsCommand("exists", "PATH  (exit 1 when missing)", Exists);
const ToolCommand sizeCommand("size", "PATH", Size);
const ToolCommand freshSizeCommand("fresh-size", "PATH  (past the attribute cache, then through it)", FreshSize);
const ToolCommand makeValidCommand("makevalid", "[--path] NAME", MakeValid);

} // namespace
