// A whole batch through the real batch runner, without a window or a display: one line per
// file, then the texts the progress dialog would show at the end.
#include "tools/common/ToolCommand.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "engine/after/KRARunVerdict.h"
#include "engine/batch/KRABatchRunner.h"
#include "engine/batch/KRAMultiEncConfig.h"
#include "platform/XQtMainThreadPoster.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "xclass/XFileName.h"

namespace {

// Arguments and the lines printed keep a name's bytes: a file named in Latin-1 is given and
// shown as the bytes it has on the disk.
QString FromArg(const char* text)
{
    return XStrToQString(XStr::FromUTF8(text));
}

std::string Bytes(const QString& text)
{
    return XStrFromQString(text).ToUTF8String();
}

int Usage()
{
    fprintf(stderr,
            "usage: engine-tool batch --src S... --dst-folder D --ext .mkv --args TEXT [--page NAME] [--slots N] "
            "[--pause-after MS --resume-after MS] [--cancel-after MS] [--busy-main MS] [--effect NAME=ARGS]... "
            "[--multi .EXT=ARGS [--member-effect NAME=ARGS]...]...\n");
    return 2;
}

// Stands for a window slow to draw: each time the runner's texts change, the main thread is
// busy for the time given (--busy-main), as under a heavy load.
class SlowWindow : public KRABatchRunnerListener {
public:
    explicit SlowWindow(long ms) : m_ms(ms) {}
    void batchRunnerChanged() override { std::this_thread::sleep_for(std::chrono::milliseconds(m_ms)); }

private:
    long m_ms;
};

bool Number(const char* text, long* out)
{
    char* end = nullptr;
    *out = strtol(text, &end, 10);
    return text[0] && !*end && *out >= 0 && *out <= 100000000;
}

int Batch(int argc, char** argv)
{
    QStringList sources;
    // The encoder page the arguments are of ("Audio Extract (WAVE)"): only the effects' words
    // are then the user's choice of streams. Without one, the arguments are a text of the user's.
    QString folder, ext, args, page = QStringLiteral("Batch");
    long slotCount = 0, pauseAfter = -1, resumeAfter = -1, cancelAfter = -1, busyMain = 0;
    QKDSPChain effects;
    // [Multi Encoder]: every source converted once by each of these (extension, arguments).
    QList<std::pair<QString, QString>> multi;
    std::map<qsizetype, QKDSPChain> memberEffects; // of the member given before them
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!strcmp(a, "--src") && hasValue) {
            while (i + 1 < argc && strncmp(argv[i + 1], "--", 2) != 0)
                sources.append(FromArg(ToolAbsolutePath(argv[++i]).c_str()));
        } else if (!strcmp(a, "--dst-folder") && hasValue) {
            folder = FromArg(ToolAbsolutePath(argv[++i]).c_str());
        } else if (!strcmp(a, "--ext") && hasValue) {
            ext = FromArg(argv[++i]);
        } else if (!strcmp(a, "--args") && hasValue) {
            args = FromArg(argv[++i]);
        } else if (!strcmp(a, "--page") && hasValue) {
            page = FromArg(argv[++i]);
        } else if (!strcmp(a, "--slots") && hasValue && Number(argv[i + 1], &slotCount)) {
            ++i;
        } else if (!strcmp(a, "--pause-after") && hasValue && Number(argv[i + 1], &pauseAfter)) {
            ++i;
        } else if (!strcmp(a, "--resume-after") && hasValue && Number(argv[i + 1], &resumeAfter)) {
            ++i;
        } else if (!strcmp(a, "--cancel-after") && hasValue && Number(argv[i + 1], &cancelAfter)) {
            ++i;
        } else if (!strcmp(a, "--busy-main") && hasValue && Number(argv[i + 1], &busyMain)) {
            ++i;
        } else if (!strcmp(a, "--multi") && hasValue) {
            const QString member = FromArg(argv[++i]);
            const qsizetype equals = member.indexOf(QLatin1Char('='));
            if (equals <= 0)
                return Usage();
            multi.append({member.left(equals), member.mid(equals + 1)});
        } else if (!strcmp(a, "--member-effect") && hasValue && !multi.isEmpty()) {
            const QString effect = FromArg(argv[++i]);
            const qsizetype equals = effect.indexOf(QLatin1Char('='));
            if (equals <= 0)
                return Usage();
            memberEffects[multi.size() - 1].append(QKDSPSpec(effect.left(equals), effect.mid(equals + 1)));
        } else if (!strcmp(a, "--effect") && hasValue) {
            const QString effect = FromArg(argv[++i]);
            const qsizetype equals = effect.indexOf(QLatin1Char('='));
            if (equals <= 0)
                return Usage();
            effects.append(QKDSPSpec(effect.left(equals), effect.mid(equals + 1)));
        } else {
            return Usage();
        }
    }
    if (sources.isEmpty() || folder.isEmpty() || ext.isEmpty())
        return Usage();

    // No platform plugin and no display: the runner needs an event loop, nothing more.
    int qtArgc = 1;
    char name[] = "engine-tool";
    char* qtArgv[] = {name, nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    XQtMainThreadPosterScope poster;

    auto spec = std::make_shared<QKConversionSpec>();
    spec->Encoder = QKEncoderDesc::makeVideoCodec(page, ext);
    spec->EncoderArgsV2.strArgs = args;
    spec->dspEffects = effects;
    if (slotCount > 0)
        spec->dspEffects.append(QKDSPSpec(QStringLiteral("Multi-CPU Force"),
                                          QStringLiteral("-marvoni_thread_count=\"%1\"").arg(slotCount)));
    QStringList shown; // the source of each entry, for its line
    for (const QString& source : sources) {
        const XStr path = XStrFromQString(source);
        const XStr base = XFileName(path).GetFileNameNoExt();
        const auto add = [&](const QString& extension, std::shared_ptr<KRAMultiEncEntry> member) {
            auto entry = std::make_shared<QKConversionEntry>();
            entry->convertFrom = QKConvertSource::withURL(XFileURL(path));
            entry->urlTo = XFileURL(XStrFromQString(folder + QLatin1Char('/')) + base + XStrFromQString(extension));
            struct stat st {};
            entry->sourceSizeBytes =
                stat(path.ToUTF8String().c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
            entry->multiEncData = std::move(member);
            spec->entries.append(entry);
            shown.append(source);
        };
        if (multi.isEmpty())
            add(ext, nullptr);
        for (qsizetype m = 0; m < multi.size(); ++m) {
            const auto& [extension, memberArgs] = multi.at(m);
            auto member = std::make_shared<KRAMultiEncEntry>();
            member->encoder = QKEncoderDesc::makeVideoCodec(QStringLiteral("Batch"), extension);
            member->encoderArgsV2.strArgs = memberArgs;
            member->dspEffects = memberEffects[m];
            add(extension, member);
        }
    }

    SlowWindow window(busyMain);
    auto runner = std::make_unique<KRABatchRunner>(spec, busyMain > 0 ? &window : nullptr);
    if (pauseAfter >= 0)
        QTimer::singleShot(static_cast<int>(pauseAfter), runner.get(), [r = runner.get()] { r->togglePause(); });
    if (resumeAfter >= 0)
        QTimer::singleShot(static_cast<int>(resumeAfter), runner.get(), [r = runner.get()] {
            if (r->paused())
                r->togglePause();
        });
    if (cancelAfter >= 0)
        QTimer::singleShot(static_cast<int>(cancelAfter), runner.get(), [r = runner.get()] { r->cancel(); });
    printf("slots: %zu\n", runner->cpus().size());
    runner->start();
    // Sleeps until something happens: the timed form returns at once when nothing is pending
    // and would spin, taking the processor from the ffmpeg runs it measures.
    // A cancelled batch is reported once the files that were running have ended.
    while (!runner->allDone() && !runner->stopSettled())
        app.processEvents(QEventLoop::WaitForMoreEvents);
    // The last label, drawn from the final counts.
    app.processEvents();

    bool allOk = runner->allDone();
    for (qsizetype i = 0; i < spec->entries.size(); ++i) {
        const QKConversionEntryRef& entry = spec->entries.at(i);
        const std::string dest = XPathFromFileURL(entry->urlTo).ToUTF8String();
        struct stat st {};
        const std::optional<KRAConversionOutcome> outcome = runner->outcomeOf(static_cast<uint64_t>(i));
        const bool converted = runner->allDone() || outcome == KRAConversionOutcome::Converted ||
                               outcome == KRAConversionOutcome::ConvertedWithWarnings;
        const bool ok = converted && !runner->fileFailed(static_cast<uint64_t>(i)) && stat(dest.c_str(), &st) == 0 &&
                        st.st_size > 0;
        allOk = allOk && ok;
        const auto logged = runner->logErrors().constFind(static_cast<uint64_t>(i));
        const bool warned = logged != runner->logErrors().constEnd() && (*logged)->convertedWithWarnings();
        const bool notChecked = warned && (*logged)->outcomeLine == XStrToQString(KRANotCheckedLine);
        printf("done: %lld %s -> %s %s\n", static_cast<long long>(i), Bytes(shown.at(i)).c_str(), dest.c_str(),
               !ok && outcome == KRAConversionOutcome::Stopped ? "stopped"
               : !ok                                           ? "failed"
               : notChecked                                    ? "ok, not checked"
               : warned                                        ? "ok with warnings"
                                                               : "ok");
        // What the status log shows for the file.
        if (logged != runner->logErrors().constEnd()) {
            printf("heading: %lld %s\n", static_cast<long long>(i), Bytes(KRAStatusLogKind(**logged)).c_str());
            for (const QString& line : (*logged)->entries)
                printf("log: %lld %s\n", static_cast<long long>(i), Bytes(line).c_str());
        }
    }
    for (const QString& label :
         {runner->mainLabelText(), runner->elapsedText(), runner->leftText(), runner->speedText()})
        printf("label: %s\n", Bytes(label).c_str());
    printf("title: %s\n", Bytes(runner->titleText()).c_str());
    fflush(stdout);
    runner.reset();
    return allOk ? 0 : 1;
}

const ToolCommand kBatch("batch",
                         "batch --src S... --dst-folder D --ext .mkv --args TEXT [--slots N] [--pause-after MS "
                         "--resume-after MS] [--cancel-after MS] [--busy-main MS] [--effect NAME=ARGS]...",
                         Batch);

} // namespace
