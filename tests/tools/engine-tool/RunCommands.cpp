// The ffmpeg run: one conversion on a background thread, as the progress dialog starts it,
// with every status call printed as one line and the outcome at the end.
#include "tools/common/ToolCommand.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>

#include "engine/base/KRAProcessArg.h"
#include "engine/base/QKConvertSource.h"
#include "engine/batch/KRABatch.h"
#include "engine/batch/KRAStatusLog.h"
#include "engine/conversion/KRAConversion.h"
#include "job/QKEncoderDesc.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "xclass/XPlatform.h"

namespace {

class PrintingCallback : public KRAStatusCallback {
public:
    void onLengthMS(uint64_t lengthMS) override { print("length: " + std::to_string(lengthMS)); }
    void onPercentDone(int percent) override { print("percent: " + std::to_string(percent)); }
    void onFPS(double fps) override { print("fps: " + XStr::FromDouble(fps, 2, false).ToUTF8String()); }
    void onInfoLine(const QString& line) override { print("info: " + XStrFromQString(line).ToUTF8String()); }
    void onErrorLine(const QString& line) override
    {
        // What the actions after a placed output could not do is theirs, not the conversion's.
        if (outcome.load() < 0)
            errors.fetch_add(1);
        print("error: " + XStrFromQString(line).ToUTF8String());
    }
    void onAction(const QString& action) override { print("action: " + XStrFromQString(action).ToUTF8String()); }
    void onWarningLine(const QString& line) override
    {
        warnings.fetch_add(1);
        print("warning: " + XStrFromQString(line).ToUTF8String());
    }
    void onOutcome(KRAConversionOutcome outcome, const QString& line) override
    {
        this->outcome.store(static_cast<int>(outcome));
        print("outcome: " + KRAOutcomeWords(outcome).toStdString());
        if (!line.isEmpty())
            print("outcome line: " + XStrFromQString(line).ToUTF8String());
        if (!onOutcomeProgram.empty())
            RunAndWait(onOutcomeProgram);
    }

    std::atomic<int> errors{0};
    std::atomic<int> warnings{0};
    std::atomic<int> outcome{-1};

    // Where the lines go instead of standard output, when set before the run (several runs
    // at once print each run's lines together at its end).
    std::string* into = nullptr;
    // A program run (and waited for) when the outcome is known: after the output was placed and
    // before the actions after the conversion look at it.
    std::string onOutcomeProgram;

private:
    static void RunAndWait(const std::string& program)
    {
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0)
            waitpid(pid, nullptr, 0);
    }

    void print(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (into)
            into->append(line + "\n");
        else
            ToolWrite(line + "\n");
    }
    std::mutex m_lock;
};

// A path given on the command line, made absolute, its bytes kept as they are.
XStr AbsolutePath(const char* text)
{
    std::string path = text;
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            path = std::string(cwd) + "/" + path;
    }
    return XStr::FromUTF8(path);
}

// Hands each "--name value" pair to take, which says whether it knows the name; false, after
// saying why, for a name it does not know or one without its value.
template <typename Take>
bool ReadOptions(int argc, char** argv, Take take)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            ToolFail(argv[0], "missing value after " + option);
            return false;
        }
        if (!take(option, argv[++i])) {
            ToolFail(argv[0], "unknown option " + option);
            return false;
        }
    }
    return true;
}

// One conversion of the sources to dest, set up as the progress dialog sets it up.
std::shared_ptr<KRAProcessArg> MakeArg(const std::vector<XStr>& sources, const XStr& dest, const QString& encoderName,
                                       const std::optional<QString>& pre, const QString& args,
                                       const KRASpecialActions& givenActions,
                                       const std::shared_ptr<PrintingCallback>& callback,
                                       const QKDSPChain& effects = {})
{
    auto arg = std::make_shared<KRAProcessArg>();
    if (sources.size() == 1) {
        arg->srcFrom = QKConvertSource::withURL(XFileURL(sources[0]));
    } else {
        auto concat = std::make_shared<QKConvertSourceConcat>();
        QList<QUrl> urls;
        for (const XStr& source : sources)
            urls.append(XFileURL(source));
        concat->setConcatURLs(urls);
        arg->srcFrom = concat;
    }
    arg->urlTo = XFileURL(dest);
    arg->specialActions2 = givenActions;
    arg->inputArgs = pre;
    arg->args = args;
    arg->callback = callback;
    arg->events = std::make_shared<KRAProcessEvents>();
    arg->events->setBPause(false); // the batch may run
    // A page named: its arguments are the page's own, and only the effects that choose
    // streams (given in the arguments' text) are the user's choice, as in a batch.
    if (!encoderName.isEmpty()) {
        arg->encoderPage = encoderName;
        arg->chosenArgs = KRABatch::chosenStreamArgs(effects, encoderName, arg->args);
        QStringList parts;
        KRABatch::mergeDSP(effects, parts);
        parts.append(arg->args);
        arg->args = parts.join(QLatin1Char(' '));
    }
    arg->encoder = encoderName.isEmpty() ? nullptr : QKEncoderDesc::findEncoder(encoderName);
    if (!arg->encoder)
        arg->encoder =
            QKEncoderDesc::makeVideoCodec(encoderName.isEmpty() ? QStringLiteral("[Custom]") : encoderName, QString());
    return arg;
}

// A run that returned success and said no error.
bool Succeeded(bool success, const PrintingCallback& callback)
{
    return success && callback.errors.load() == 0;
}

// The last line a run gives: what a test reads as the run's verdict.
const char* ResultLine(bool success, const PrintingCallback& callback)
{
    const bool ok = Succeeded(success, callback);
    const bool withWarnings = callback.outcome.load() == static_cast<int>(KRAConversionOutcome::ConvertedWithWarnings);
    return !ok ? "result: failure\n" : withWarnings ? "result: converted with warnings\n" : "result: success\n";
}

int Run(int argc, char** argv)
{
    std::vector<XStr> sources;
    std::optional<XStr> dest;
    KRASpecialActions actions;
    QString encoderName;
    QKDSPChain effects;
    std::optional<QString> pre;
    std::optional<QString> args;
    long quitAfter = -1, pauseAfter = -1, resumeAfter = -1;
    std::string onOutcome;
    const bool read = ReadOptions(argc, argv, [&](const std::string& option, const char* value) {
        if (option == "--src")
            sources.push_back(AbsolutePath(value));
        else if (option == "--dst")
            dest = *value ? AbsolutePath(value) : XStr(); // empty: the run is given no destination
        else if (option == "--action") {
            // NAME=ARGS: an action after the conversion, as the chain of effects gives it.
            const QString text = XStrToQString(XStr::FromUTF8(value));
            const QString name = text.section(QLatin1Char('='), 0, 0);
            actions.insert(name, QKDSPSpec(name, text.section(QLatin1Char('='), 1)));
        } else if (option == "--encoder")
            encoderName = XStrToQString(XStr::FromUTF8(value));
        else if (option == "--effect") {
            // NAME=ARGS: an effect of the chain before the page named by --encoder.
            const QString text = XStrToQString(XStr::FromUTF8(value));
            effects.append(QKDSPSpec(text.section(QLatin1Char('='), 0, 0), text.section(QLatin1Char('='), 1)));
        } else if (option == "--pre")
            pre = XStrToQString(XStr::FromUTF8(value));
        else if (option == "--args")
            args = XStrToQString(XStr::FromUTF8(value));
        else if (option == "--quit-after")
            quitAfter = std::atol(value);
        else if (option == "--pause-after")
            pauseAfter = std::atol(value);
        else if (option == "--resume-after")
            resumeAfter = std::atol(value);
        else if (option == "--on-outcome")
            onOutcome = value;
        else
            return false;
        return true;
    });
    if (!read)
        return 1;
    if (sources.empty() || !dest || !args)
        return ToolFail(argv[0], "needs --src, --dst and --args");

    // A contact sheet draws its header text, which takes the GUI side of Qt; the tool has no
    // screen and draws offscreen. Other runs go without it (it costs start-up time and leaves a
    // runtime folder behind).
    std::unique_ptr<QGuiApplication> gui;
    if (!QCoreApplication::instance() && args->contains(QStringLiteral("contact_col"))) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int qtArgc = 1;
        static char toolName[] = "engine-tool";
        static char* qtArgv[] = {toolName, nullptr};
        gui = std::make_unique<QGuiApplication>(qtArgc, qtArgv);
    }

    auto callback = std::make_shared<PrintingCallback>();
    callback->onOutcomeProgram = onOutcome;
    const std::shared_ptr<KRAProcessArg> arg =
        MakeArg(sources, *dest, encoderName, pre, *args, actions, callback, effects);

    // The main thread sleeps until the conversion ends or the next scheduled quit, pause or
    // resume is due: it must not add CPU time of its own to what the run costs.
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    bool success = false;
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);
    std::thread worker([&] {
        const bool result = KRAConversion::convertWithArg(arg);
        std::lock_guard<std::mutex> lock(doneMutex);
        success = result;
        done = true;
        doneSignal.notify_all();
    });
    const uint32_t start = GetTickCount();
    bool quitSent = false, pauseSent = false, resumeSent = false;
    std::unique_lock<std::mutex> lock(doneMutex);
    while (!done) {
        const long elapsed = static_cast<long>(GetTickCount() - start);
        if (quitAfter >= 0 && !quitSent && elapsed >= quitAfter) {
            arg->events->setBEvtQuit(true);
            quitSent = true;
        }
        if (pauseAfter >= 0 && !pauseSent && elapsed >= pauseAfter) {
            arg->events->setBPause(true);
            pauseSent = true;
        }
        if (resumeAfter >= 0 && pauseSent && !resumeSent && elapsed >= resumeAfter) {
            arg->events->setBPause(false);
            resumeSent = true;
        }
        long next = 60000;
        if (quitAfter >= 0 && !quitSent)
            next = std::min(next, quitAfter - elapsed);
        if (pauseAfter >= 0 && !pauseSent)
            next = std::min(next, pauseAfter - elapsed);
        if (resumeAfter >= 0 && !resumeSent)
            next = std::min(next, std::max(resumeAfter, pauseAfter) - elapsed);
        doneSignal.wait_for(lock, std::chrono::milliseconds(std::max(next, 1L)), [&] { return done; });
    }
    lock.unlock();
    worker.join();
    const bool ok = Succeeded(success, *callback);
    ToolWrite(ResultLine(success, *callback));

    // Our own CPU time, without the children's, for the benchmark: the whole process, and the
    // part spent from the start of the conversion on.
    struct rusage self;
    if (getrusage(RUSAGE_SELF, &self) == 0) {
        const long long us = (static_cast<long long>(self.ru_utime.tv_sec) + self.ru_stime.tv_sec) * 1000000LL +
                             self.ru_utime.tv_usec + self.ru_stime.tv_usec;
        const long long beforeUs =
            (static_cast<long long>(before.ru_utime.tv_sec) + before.ru_stime.tv_sec) * 1000000LL +
            before.ru_utime.tv_usec + before.ru_stime.tv_usec;
        fprintf(stderr, "self-cpu-us: %lld\nrun-cpu-us: %lld\n", us, us - beforeUs);
    }
    return ok ? 0 : 1;
}

// Several conversions of one source, each line of standard input one "DEST<tab>ENCODER<tab>ARGS",
// SLOTS of them at a time in this one process, as a batch runs its files: the source is read
// once for all of them. Each run's lines follow "run: DEST" in the order given, each ending in
// its "result:" line.
int Runs(int argc, char** argv)
{
    std::vector<XStr> sources;
    int atOnce = 4;
    const bool read = ReadOptions(argc, argv, [&](const std::string& option, const char* value) {
        if (option == "--src")
            sources.push_back(AbsolutePath(value));
        else if (option == "--slots")
            atOnce = std::max(1, std::atoi(value));
        else
            return false;
        return true;
    });
    if (!read)
        return 1;
    if (sources.empty())
        return ToolFail(argv[0], "needs --src");
    struct Job {
        std::string dest;
        std::shared_ptr<PrintingCallback> callback = std::make_shared<PrintingCallback>();
        std::shared_ptr<KRAProcessArg> arg;
        std::string lines;
        bool success = false;
    };
    std::vector<Job> jobs;
    std::istringstream input(ToolReadStdin());
    for (std::string line; std::getline(input, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t tab1 = line.find('\t');
        const size_t tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos)
            return ToolFail(argv[0], "a line is not DEST<tab>ENCODER<tab>ARGS: " + line);
        Job job;
        job.dest = line.substr(0, tab1);
        job.arg = MakeArg(sources, AbsolutePath(job.dest.c_str()),
                          XStrToQString(XStr::FromUTF8(line.substr(tab1 + 1, tab2 - tab1 - 1))), std::nullopt,
                          XStrToQString(XStr::FromUTF8(line.substr(tab2 + 1))), {}, job.callback);
        jobs.push_back(std::move(job));
    }
    for (Job& job : jobs)
        job.callback->into = &job.lines; // the jobs moved into place
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int n = 0; n < std::min<int>(atOnce, static_cast<int>(jobs.size())); ++n)
        workers.emplace_back([&] {
            for (size_t i = next++; i < jobs.size(); i = next++)
                jobs[i].success = KRAConversion::convertWithArg(jobs[i].arg);
        });
    for (std::thread& worker : workers)
        worker.join();
    bool all = true;
    for (const Job& job : jobs) {
        ToolWrite("run: " + job.dest + "\n" + job.lines + ResultLine(job.success, *job.callback));
        all = all && Succeeded(job.success, *job.callback);
    }
    return all ? 0 : 1;
}

const ToolCommand kRuns("runs", "--src S [--slots N] < lines of DEST<tab>ENCODER<tab>ARGS", Runs);

constexpr char kRunUsage[] = "--src S [--src S2 ...] --dst D [--encoder NAME [--effect NAME=ARGS ...]] [--pre TEXT] "
                             "--args TEXT [--action NAME=ARGS ...] [--quit-after MS] "
                             "[--pause-after MS --resume-after MS]   (times from the start of the run) "
                             "[--on-outcome PROGRAM]   (run when the outcome is known, before the actions after it)";
const ToolCommand kRun("run", kRunUsage, Run);

} // namespace
