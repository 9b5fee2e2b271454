#include "engine/run/clFFMPEG.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <set>
#include <string>

#include "engine/run/KRAProcess.h"
#include "engine/run/KRARunState.h"
#include "engine/run/QKDebugLog.h"
#include "engine/words/KRAArgText.h"
#include "media/QKLocateFFmpeg.h"
#include "media/QKMediaFileInfo.h"
#include "media/QKMediaInfoStore.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "xclass/XBlockRunner.h"
#include "xclass/XCriticalSection.h"
#include "xclass/XExitCleanup.h"
#include "xclass/XFileName.h"
#include "xclass/XPlatform.h"
#include "xclass/XTempFile.h"
#include "xclass/XThread.h"

// Running one conversion: the stages in their order, ffmpeg started and its two pipes read,
// the encoding loop with pause and quit. The command is built before (engine/words/
// KRAFFmpegCommand.h) and the outcome judged after (engine/after/KRARunOutcome.h).

using namespace ffmpeg_run;

// ---- The running children -------------------------------------------------------------------

namespace {

struct ChildSet {
    XCriticalSection lock;
    std::set<int> pids;
};

ChildSet& Children()
{
    // Never destroyed: the exit handler may run after static destructors have begun.
    static ChildSet* set = [] {
        auto* made = new ChildSet;
        std::atexit(killChildProcessesAtExit);
        return made;
    }();
    return *set;
}

// Registers the exit handler at start-up rather than with the first child.
const bool g_childSetReady = (Children(), true);

} // namespace

void addFFmpegChild(int pid)
{
    ChildSet& set = Children();
    set.lock.Lock();
    set.pids.insert(pid);
    set.lock.Unlock();
}

void killChildProcessesAtExit()
{
    ChildSet& set = Children();
    set.lock.Lock();
    std::set<int> pids;
    pids.swap(set.pids);
    set.lock.Unlock();
    for (int pid : pids) {
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
}

// ---- The runner -------------------------------------------------------------------------------

namespace {

// How long a killed ffmpeg may take to end before the run stops waiting for it.
constexpr int kStopGraceMs = 3000;

} // namespace

namespace ffmpeg_run {

XStr TemporaryOutput::movedFolder(bool& removed) const
{
    removed = false;
    struct stat held, named;
    if (folder < 0 || ::fstat(folder, &held) != 0)
        return XStr();
    if (StatPath(XFileName(path).GetFolder(), named) && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        return XStr();
    // The kernel knows where the held folder is now.
    char where[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t length = ::readlink(link.c_str(), where, sizeof where - 1);
    const std::string now = length > 0 ? std::string(where, static_cast<size_t>(length)) : std::string();
    const std::string deleted = " (deleted)";
    removed = held.st_nlink == 0 || now.empty() || now[0] != '/' ||
              (now.size() > deleted.size() && now.compare(now.size() - deleted.size(), deleted.size(), deleted) == 0);
    return removed ? XStr(L"-") : XStr::FromUTF8(now);
}

} // namespace ffmpeg_run

namespace {

// Holds a reader's share of the sync object; when the reader thread has read its pipe to the
// end and drops its callback, this tells the run.
struct ReaderToken {
    std::shared_ptr<pipeReadSync_t> sync;
    explicit ReaderToken(std::shared_ptr<pipeReadSync_t> s) : sync(std::move(s)) {}
    ~ReaderToken()
    {
        std::lock_guard<std::mutex> lock(sync->mutex);
        --sync->openReaders;
        sync->readersDone.notify_all();
    }
};

// The longest file name the folder takes, in bytes.
size_t LongestNameIn(const XStr& folder)
{
    const long longest = ::pathconf(folder.IsEmpty() ? "." : folder.ToUTF8String().c_str(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<size_t>(longest) : 255;
}

// The temporary output's path beside dest for the owner id: "STEM.tmp-ID.EXT". A destination
// name near the longest the folder takes leaves no room for the id, so the stem is shortened
// (by whole characters) until the name fits; the id and the extension stay whole, since the
// tidy-up reads the one and ffmpeg picks the format by the other.
XStr TemporaryOutputName(const XStr& dest, const XStr& id, size_t longestName)
{
    const XStr ext = ExtensionOf(dest);
    const int slash = dest.ReverseFindChar(L'/');
    const XStr folder = dest.Mid(1, slash); // with its slash; 1-based, so empty without one
    XStr stem = dest.Mid(slash + 1, dest.Length() - ext.Length());
    const size_t tail = (XStr(L".tmp-") + id + ext).ToUTF8String().size();
    while (stem.Length() > 1 && stem.ToUTF8String().size() + tail > longestName)
        stem = stem.Mid(1, stem.Length() - 1);
    return folder + stem + L".tmp-" + id + ext;
}

// Makes an empty file beside dest, named after it with ".tmp-" and the id of this process
// before its extension, never over an existing file, with the permission bits of mode (less
// the umask). The id lets a later run remove what a killed one left in that folder, which it
// does here. None on failure, with why; also for a destination whose name is longer than the
// folder takes, which the output could never be moved to.
[[nodiscard]] std::optional<XStr> MakeTemporaryOutput(const XStr& dest, mode_t mode, XStr& why)
{
    const auto failed = [&](int error) {
        why = XStr(L"Could not create the output file ") + dest + L": " + ErrnoText(error);
        return std::nullopt;
    };
    const XStr folder = XFileName(dest).GetFolder();
    const size_t longest = LongestNameIn(folder);
    if (XFileName(dest).GetFileName().ToUTF8String().size() > longest)
        return failed(ENAMETOOLONG);
    XRemoveStaleTemporariesSoon(folder);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const XStr name = TemporaryOutputName(dest, XTempOwnedId(), longest);
        const std::string bytes = name.ToUTF8String();
        const int fd = ::open(bytes.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST)
            return failed(errno);
    }
    return failed(EEXIST);
}

} // namespace

clFFMPEG::clFFMPEG() = default;

clFFMPEG::~clFFMPEG()
{
    if (m_sync) {
        std::lock_guard<std::mutex> lock(m_sync->mutex);
        m_sync->active = false;
        m_sync->debugLog = nullptr;
    }
    if (m_pid != 0)
        killChildNow();
}

bool clFFMPEG::reapIfExited()
{
    if (m_pid == 0)
        return true;
    // The set's lock is held from the reaping to the removal, so the exit handler never
    // signals a process id that is already free for reuse.
    ChildSet& set = Children();
    set.lock.Lock();
    const bool exited = Process.HasExited();
    if (exited) {
        set.pids.erase(m_pid);
        ChildExitCode = Process.ExitCode();
        ChildSignal = Process.ExitSignal();
        ChildEndedNormally = !Process.ExitedBySignal() && Process.ExitCode() == 0;
        m_pid = 0;
        m_stopped = false;
    }
    set.lock.Unlock();
    return exited;
}

void clFFMPEG::killChildNow()
{
    if (m_pid == 0)
        return;
    ChildSet& set = Children();
    set.lock.Lock();
    if (!Process.HasExited()) {
        if (m_stopped)
            Process.Kill(SIGCONT);
        Process.Kill(SIGKILL);
        // A child killed while it reads from a volume that does not answer (a stalled network
        // share) cannot finish dying, nor close its pipes, until the volume answers: after a
        // grace it is reaped on a thread of its own, and the run goes on without it.
        if (!Process.Wait(kStopGraceMs)) {
            const int pid = Process.Pid;
            Process.Detach();
            XSplitThread([pid] {
                int status = 0;
                XWaitPid(pid, &status, 0);
            });
            ChildUnanswered = true;
        }
        Process.Close(0);
        ChildEndedNormally = false;
        ChildExitCode = -1;
        ChildSignal = SIGKILL;
    } else {
        ChildExitCode = Process.ExitCode();
        ChildSignal = Process.ExitSignal();
        ChildEndedNormally = !Process.ExitedBySignal() && Process.ExitCode() == 0;
    }
    set.pids.erase(m_pid);
    m_pid = 0;
    m_stopped = false;
    set.lock.Unlock();
}

void clFFMPEG::setStopped(bool stopped)
{
    if (m_pid == 0 || stopped == m_stopped)
        return;
    if (Process.Kill(stopped ? SIGSTOP : SIGCONT))
        m_stopped = stopped;
}

void clFFMPEG::readProgress()
{
    std::vector<XStr> lines;
    {
        std::lock_guard<std::mutex> lock(m_sync->mutex);
        lines.swap(m_sync->progress);
    }
    KRAProgressReport report;
    for (const XStr& line : lines) {
        KRAStatusCallback* cb = Arg && Arg->callback ? Arg->callback.get() : nullptr;
        if (!cb)
            continue;
        const KRAProgressReport::Field field = report.addLine(line.View());
        if (ExpectedFrames != 0) {
            if (field == KRAProgressReport::Field::Frame) {
                int64_t percent = report.frame() * 100 / ExpectedFrames;
                cb->onPercentDone(static_cast<int>(percent > 100 ? 100 : percent));
            }
        } else if (m_lengthKnown && field == KRAProgressReport::Field::Time) {
            const int64_t v = report.timeUs();
            if (v >= -999 && LengthMS >= 0) {
                const int64_t divisor = LengthMS == 0 ? 1 : LengthMS;
                int64_t percent = (v / 1000) * 100 / divisor;
                cb->onPercentDone(static_cast<int>(percent > 100 ? 100 : percent));
            }
        }
        if (field == KRAProgressReport::Field::Fps)
            cb->onFPS(report.fps() * FpsFactor);
    }
}

// ---- The run's stages -------------------------------------------------------------------------

bool clFFMPEG::planCommand(KRARunState& run, std::vector<XTempFile>& temporaryFiles)
{
    if (!collectSources(run, temporaryFiles))
        return false;
    pullNamedArguments(run);
    if (!planInputs(run) || !prepareSpecialOutputs(run))
        return false;
    addFadesTrimsAndFilters(run);
    if (!prepareDestination(run) || !createOutput(run, temporaryFiles))
        return false;
    if (run.form.contactSheet)
        run.out = XStr(run.contactFrames) + L"/%06d.png";
    if (!buildCommand(run, temporaryFiles))
        return false;
    settleForm(run);
    return true;
}

std::optional<KRARunResult> clFFMPEG::runFFmpeg(const KRACommand& run, KRARunHolds& holds)
{
    m_inputs =
        KRAInputsKnown{run.lengthKnown, HasStream(run.hasVideo), HasStream(run.hasAudio), run.sourcesMS, run.soundMS};
    m_probeTaken = false;
    if (!startFFmpeg(run))
        return std::nullopt;
    std::shared_future<KRACommand::SourceDescription> described = describeSourceBeside(run);
    startReaders(run, holds);
    encodingLoop(run, holds);
    KRARunResult result = takeResult(run, holds);
    result.sourceDescription = std::move(described);
    return result;
}

KRARunResult clFFMPEG::takeResult(const KRACommand& run, const KRARunHolds& holds)
{
    // Every line ffmpeg wrote is handled before the outcome is decided; a pipe held open by
    // something else does not hold the run for longer than a few seconds.
    KRARunResult result;
    waitForReaders();
    {
        std::lock_guard<std::mutex> lock(m_sync->mutex);
        result.log = std::move(m_sync->log);
        m_sync->active = false;
        m_sync->debugLog = nullptr;
    }
    // The slot may start its next ffmpeg while this one's output is checked.
    if (run.arg.callback)
        run.arg.callback->onEncoderFree();
    // ffmpeg may have ended before its report of the input's length was read.
    takeReportedDuration(run);
    noteEvenSidesCut(run, result.log.firstInputPicture());
    result.killed = Killed;
    result.endedNormally = ChildEndedNormally;
    result.exitCode = ChildExitCode;
    result.signal = ChildSignal;
    result.output = holds.output.path;
    result.sourceStamps = SourceStamps;
    result.inputs = m_inputs;
    result.lengthMS = LengthMS;
    result.frameRate = FrameRate;
    result.probeJSON = ProbeJSON;
    return result;
}

bool clFFMPEG::collectSources(KRARunState& run, std::vector<XTempFile>& temporaryFiles)
{
    const KRAProcessArg& arg = run.arg;
    if (auto concat = std::dynamic_pointer_cast<QKConvertSourceConcat>(arg.srcFrom)) {
        for (const QUrl& url : concat->concatURLs()) {
            const XStr path = XPathFromFileURL(url);
            if (!path.IsEmpty())
                run.sources.push_back(path);
        }
    } else if (arg.srcFrom) {
        const XStr path = arg.srcFrom->pathForConversion();
        if (!path.IsEmpty())
            run.sources.push_back(path);
    }
    run.dest = XPathFromFileURL(arg.urlTo);
    run.args = XStrFromQString(arg.args);

    // A source that is no regular file would hold the run (a pipe without a writer), and a
    // destination that is none would be replaced by the output.
    for (const XStr& source : run.sources) {
        if (ExistsAndIsNotRegular(source))
            return fail(XStr(L"The source is not a regular file: ") + source);
    }
    if (ExistsAndIsNotRegular(run.dest))
        return fail(XStr(L"The destination is not a regular file: ") + run.dest);
    // Taken before ffmpeg reads a byte: what is compared when the run ends.
    run.startedSeconds = static_cast<int64_t>(::time(nullptr));
    for (const XStr& path : KRASourcePaths(arg)) {
        const std::string bytes = path.ToUTF8String();
        const bool deleting = KRAActionThat(arg.specialActions2, &KREEffectTraits::deletesSource);
        // Before the stamp: the look refreshes the attributes a network volume had cached.
        run.looksAtStart.push_back(deleting && XVolumeSightOf(bytes) == XVolumeSight::Remote ? XLookAtFile(bytes)
                                                                                             : XFileLook());
        run.heldSources.push_back(std::make_unique<XHeldFile>(bytes));
        run.traitsAtStart.push_back(XFileTraitsOf(bytes));
        SourceStamps.push_back(XFileStampOf(bytes));
        struct stat links;
        run.sourceLinks.push_back(::stat(bytes.c_str(), &links) == 0 ? static_cast<uint64_t>(links.st_nlink) : 0);
        if (deleting && XFileOpenForWriting(bytes) == XFileUse::InUse)
            run.writtenAtStart = true;
    }

    // HEIC images go to ffmpeg as PNG when an image reader decodes them.
    for (XStr& source : run.sources) {
        if (ExtensionOf(source).ToUpper() == L".HEIC") {
            XTempFile png(nullptr, ".png");
            if (png.IsEmpty())
                continue;
            if (KRAProcess::convertImageToPNG(source, png)) {
                source = png;
                temporaryFiles.push_back(std::move(png));
            }
        }
    }
    if (!run.sources.empty())
        FirstSource = run.sources[0];
    return true;
}

void clFFMPEG::takeProbeWhenReady(const KRACommand& run, bool wait)
{
    const std::shared_future<ProbeResult>& probing = run.probing.future;
    if (m_probeTaken || !probing.valid())
        return;
    if (!wait && probing.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    m_probeTaken = true;
    m_inputs = takeProbe(probing.get(), run.lengthFactor, run.arg);
    LengthMS = std::max<int64_t>(0, run.timeline.outputMS(m_inputs.sourcesMS, m_inputs.picture, m_inputs.sound));
    if (run.explicitLengthMS >= 0)
        LengthMS = run.explicitLengthMS;
}

bool clFFMPEG::prepareDestination(KRARunState& run)
{
    XStr ffmpegNote;
    run.ffmpeg = QKLocateFFmpeg::locateFFmpeg(&ffmpegNote);
    if (!ffmpegNote.IsEmpty()) {
        if (run.ffmpeg.IsEmpty())
            return fail(ffmpegNote);
        warning(ffmpegNote);
    }
    if (run.dest.IsEmpty())
        return fail(XStr(L"No destination file given."));

    run.pre = run.arg.inputArgs ? XStrFromQString(*run.arg.inputArgs) : XStr();
    AppendText(run.pre, run.specialInputArgs);
    AppendText(run.pre, run.inputCutArgs);
    // Every line is tagged with its level, which alone decides what is an error; the
    // information lines name the components ffmpeg opened, which tells an error in reading the
    // input from one in writing the output. The verbose level adds ffmpeg's count of what it
    // wrote of each stream, which measures the output without another process.
    const wchar_t* level = DebugLog.IsOpen() ? L"-loglevel level+verbose" : L"-loglevel level+verbose -nostats";
    AppendText(run.args, XStr(level));

    if (run.sources.empty())
        return fail(XStr(L"No input file given."));

    // ffmpeg gets one output, ours: a loose word in the arguments would be written as another.
    // Checked before the destination's folders are made, so that a refused run leaves nothing.
    XStrList preTokens, outputTokens;
    preTokens.ParseArgs(run.pre);
    outputTokens.ParseArgs(run.args);
    for (const XStrList* tokens : {&preTokens, &outputTokens}) {
        if (const std::optional<XStr> word = findOutputWord(*tokens))
            return fail(XStr(L"The arguments hold a word ffmpeg would write as another output file: ") +
                        XQuoteArgument(*word));
    }

    {
        XFileName folder(run.dest);
        folder = folder.GetFolder();
        if (!folder.IsEmpty() && !XCreateFolderTree(folder))
            return fail(XStr(L"Could not create the folder ") + folder + L" for the output: " + ErrnoText(errno));
    }
    run.destExists = StatPath(run.dest, run.destStat);
    run.destAtStart = run.arg.replaceable ? *run.arg.replaceable : XFileStampOf(run.dest.ToUTF8String());
    // Another spelling of a source's name on a volume that ignores case is that source: the
    // output would take its place (or, where a driver aborts such a rename, lose it).
    for (const XStr& source : run.sourcesOnce)
        if (XNamesOneFileByCase(run.dest.ToUTF8String(), source.ToUTF8String()))
            return fail(XStr(L"Not converted: '") + run.dest + L"' is the source file '" + source +
                        L"' on a volume that ignores case");
    if (run.destExists) {
        for (const XStr& source : run.sourcesOnce) {
            struct stat sourceStat;
            if (StatPath(source, sourceStat) && sourceStat.st_dev == run.destStat.st_dev &&
                sourceStat.st_ino == run.destStat.st_ino)
                OutputIsSource = true;
        }
    }
    return true;
}

bool clFFMPEG::createOutput(KRARunState& run, std::vector<XTempFile>& temporaryFiles)
{
    // While written, the output is open to no one the destination it replaces is closed to.
    const mode_t mode = run.destExists ? (run.destStat.st_mode & 0666) : 0666;
    XStr why;
    run.output.path = XExitCleanup::MakeFile([&] { return MakeTemporaryOutput(run.dest, mode, why).value_or(XStr()); });
    if (run.output.path.IsEmpty())
        return fail(why);
    const XStr folder = XFileName(run.output.path).GetFolder();
    run.output.folder =
        ::open(folder.IsEmpty() ? "." : folder.ToUTF8String().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // ffmpeg's image writer reads a "%" in the name as a frame-number pattern and would write
    // other files: it gets a plain name that leads to the temporary output.
    run.out = run.output.path;
    if (run.output.path.FindChar(L'%') > 0) {
        XTempFile link;
        if (!MakePlainLink(run.output.path, ExtensionOf(run.dest), link))
            return fail(XStr(L"Could not create the output file ") + run.dest + L": no link to it could be made" +
                        InTemporaryFolder(errno));
        run.out = link;
        temporaryFiles.push_back(std::move(link));
    }
    return true;
}

std::shared_future<KRACommand::SourceDescription> clFFMPEG::describeSourceBeside(const KRACommand& run)
{
    // Only the read-back before a deletion or of a copy cut at its start compares with the
    // source's streams, and a picture, a preview or a contact sheet is judged by its kind alone.
    if ((!KRAActionThat(run.arg.specialActions2, &KREEffectTraits::deletesSource) && !run.form.copyCutAtStart) ||
        run.form.contactSheet || ExpectedFrames != 0 || run.sourcesOnce.empty())
        return {};
    return std::async(std::launch::async, [sources = run.sourcesOnce, events = run.arg.events] {
        return KRACommand::SourceDescription::of(sources, events);
    });
}

bool clFFMPEG::startFFmpeg(const KRACommand& run)
{
    // Started and waited for on this thread: ffmpeg ends with the program, however it ends.
    Process.EndsWithParent = true;
    if (run.ffmpeg.IsEmpty())
        return fail(XStr(L"Could not start FFmpeg: there is none in the application-data folder, the resources "
                         L"or on the PATH"));
    if (!Process.Create(run.argv, XWP_PIPE_STDOUT | XWP_PIPE_STDERR))
        return fail(XStr(L"Could not start FFmpeg (") + run.ffmpeg + L"): " + ErrnoText(errno));
    m_pid = Process.Pid;
    addFFmpegChild(m_pid);
    return true;
}

void clFFMPEG::startReaders(const KRACommand& run, const KRARunHolds& holds)
{
    m_sync = std::make_shared<pipeReadSync_t>();
    m_sync->callback = run.arg.callback;
    m_sync->debugLog = DebugLog.IsOpen() ? &DebugLog : nullptr;
    m_sync->wantDuration = run.lengthFromFFmpeg;
    std::vector<XStr> paths{run.dest, holds.output.path, FileArgument(run.out), run.listFile};
    for (const XStr& source : run.sourcesOnce)
        paths.push_back(FileArgument(source));
    m_sync->log = KRAFFmpegLog(std::move(paths));
    auto errToken = std::make_shared<ReaderToken>(m_sync);
    auto outToken = std::make_shared<ReaderToken>(m_sync);
    {
        std::lock_guard<std::mutex> lock(m_sync->mutex);
        m_sync->openReaders = 2;
    }
    readLinesThread(static_cast<int>(Process.StderrHandle), [errToken](XStr& line) {
        pipeReadSync_t& sync = *errToken->sync;
        std::lock_guard<std::mutex> lock(sync.mutex);
        if (!sync.active)
            return;
        // Judged and reported when the run is over, once ffmpeg has named what it opened. A
        // line below the information level is read for ffmpeg's counts only.
        if (!sync.log.addLine(line))
            return;
        if (sync.debugLog)
            appendDebugLogLine(*sync.debugLog, line);
        if (sync.wantDuration && sync.durationMS < 0)
            sync.durationMS = KRAReportedDurationMS(line);
    });
    // Standard output carries nothing but the progress ("-progress pipe:1"): a dozen lines
    // twice a second, for the encoding loop, not for the log.
    readLinesThread(static_cast<int>(Process.StdoutHandle), [outToken](XStr& line) {
        pipeReadSync_t& sync = *outToken->sync;
        std::lock_guard<std::mutex> lock(sync.mutex);
        if (!sync.active || line.IsEmpty())
            return;
        sync.log.addProgressLine(line.View());
        sync.progress.push_back(line);
    });
}

void clFFMPEG::takeReportedDuration(const KRACommand& run)
{
    if (!run.lengthFromFFmpeg || m_inputs.lengthKnown)
        return;
    int64_t reported;
    {
        std::lock_guard<std::mutex> lock(m_sync->mutex);
        reported = m_sync->durationMS;
    }
    if (reported < 0)
        return;
    m_inputs.lengthKnown = true;
    LengthMS = run.explicitLengthMS >= 0 ? run.explicitLengthMS : reported;
    if (LengthMS > 0 && run.arg.callback)
        run.arg.callback->onLengthMS(static_cast<uint64_t>(LengthMS));
    // The percent counts the output's time, which the filters may stretch.
    if (run.explicitLengthMS < 0)
        LengthMS = std::max<int64_t>(0, run.timeline.outputMS(reported, true, true));
}

void clFFMPEG::waitForOutputOrEnd()
{
    // ffmpeg closes its pipes as it exits: waking then, rather than at the next tick, starts
    // the next file of a batch at once.
    std::unique_lock<std::mutex> lock(m_sync->mutex);
    if (m_sync->openReaders > 0) {
        m_sync->readersDone.wait_for(lock, std::chrono::milliseconds(25), [&] { return m_sync->openReaders <= 0; });
        return;
    }
    lock.unlock();
    // The pipes are closed: the process is ending, and is reaped the moment it has, not at
    // the next tick, so that the slot's next file starts at once.
    Process.PauseUntilExited(25);
}

void clFFMPEG::waitForReaders()
{
    std::unique_lock<std::mutex> lock(m_sync->mutex);
    m_sync->readersDone.wait_for(lock, std::chrono::seconds(5), [&] { return m_sync->openReaders <= 0; });
}

void clFFMPEG::letGoOfSources(const KRACommand& run, KRARunHolds& holds)
{
    // The held sources never speak to their volume when let go (they are held by path), but
    // whether that volume still answers is asked of it, on a thread of its own, so that the
    // run, and the window that waits for it, end now: a question not answered within the grace
    // tells of a share that stopped answering, which ffmpeg, killed, need not show.
    auto held = std::make_shared<std::vector<std::unique_ptr<XHeldFile>>>(std::move(holds.heldSources));
    holds.heldSources.clear();
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    const bool split = XSplitThread([held, closed] {
        for (const auto& file : *held)
            file->volumeAnswers();
        held->clear();
        closed->set_value();
    });
    if (!split)
        held->clear();
    const bool answered = !split || done.wait_for(std::chrono::milliseconds(kStopGraceMs)) == std::future_status::ready;
    if (ChildUnanswered || !answered)
        error(XStr(L"The volume of the source '") + (run.sources.empty() ? XStr() : run.sources.front()) +
              L"' does not answer: the conversion was stopped, and what it leaves there is let go once it answers");
}

void clFFMPEG::encodingLoop(const KRACommand& run, KRARunHolds& holds)
{
    const KRAProcessArg& arg = run.arg;
    info(XStr(L"Encoding loop..."));
    if (arg.callback)
        arg.callback->onPercentDone(0);
    m_lengthKnown = m_inputs.lengthKnown || run.explicitLengthMS >= 0;
    for (;;) {
        takeProbeWhenReady(run, false);
        takeReportedDuration(run);
        m_lengthKnown = m_inputs.lengthKnown || run.explicitLengthMS >= 0;
        if (reapIfExited()) {
            // The last lines may still be in the pipes: the readers have them once they reach
            // their ends.
            waitForReaders();
            takeReportedDuration(run);
            m_lengthKnown = m_inputs.lengthKnown || run.explicitLengthMS >= 0;
            readProgress();
            if (arg.callback)
                arg.callback->onPercentDone(100);
            break;
        }
        readProgress();
        if (KRAQuitAsked(arg.events) && !Killed) {
            Killed = true;
            killChildNow();
            letGoOfSources(run, holds);
            break;
        }
        setStopped(arg.events && arg.events->bPause());
        waitForOutputOrEnd();
    }
    info(XStr(L"Encoding loop exit"));
    takeProbeWhenReady(run, true);
    killChildNow(); // reaped already; nothing left running
    if (arg.callback)
        arg.callback->onFPS(0);
    Process.Close(0);
}
