/*
 * Tests how a batch turns a conversion spec into ffmpeg argument text. Effect arguments go before
 * the encoder's. After-conversion actions are left out of that text and gathered by name.
 * Multi-CPU Force gives a forced thread count, and an effect's pixel format or stream map of a
 * kind takes the place of the encoder's. Most tests only read the batch's accessors. The last
 * fixture converts a real file through engine-tool and ffprobe, and other tests cover the pause
 * and quit flags, the global option lists and the genre file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/MediaTestFiles.h"
#include "common/NamedRows.h"
#include "common/RealFFmpegRunTest.h"
#include "common/TestEnv.h"
#include "common/ToolRun.h"
#include "engine/batch/KRABatch.h"
#include "engine/batch/KRAMultiEncConfig.h"
#include "engine/batch/QKGlobalOptions.h"
#include "job/KREEffectTraits.h"
#include "xclass/XEnvironment.h"

namespace {

// Every case uses the same AVI encoder and no entries, so only the encoder's argument text and the
// effect chain vary.
std::shared_ptr<QKConversionSpec> Spec(const QString& encoderArgs, const QKDSPChain& chain)
{
    auto spec = std::make_shared<QKConversionSpec>();
    spec->Encoder = QKEncoderDesc::makeVideoCodec(QStringLiteral("AVI"), QStringLiteral(".avi"));
    spec->EncoderArgsV2.strArgs = encoderArgs;
    spec->dspEffects = chain;
    return spec;
}

// Names and arguments are plain UTF-8 char text, so literals and table rows can be passed as they
// stand.
QKDSPSpec Effect(const char* name, const char* args)
{
    return QKDSPSpec(QString::fromUtf8(name), QString::fromUtf8(args));
}

TEST(KRABatch, EffectArgumentsComeFirstThenTheEncoderAndActionsStayOut)
{
    // The chain mixes effects that reach ffmpeg (Crop, Mute), one that reaches it only in part
    // (Multi-CPU Force), and after-conversion actions whose text must not appear in the command.
    const KRABatch batch(
        Spec(QStringLiteral("-c:v mpeg4 -q:v 3"),
             {Effect("Crop", "-vf crop=10:20"), Effect("Delete Source File", "-DELSOURCERECYCLE -DELSOURCEREMOVEEMPTY"),
              Effect("Multi-CPU Force", "-marvoni_thread_count=\"3\" -threads=\"2\""),
              Effect("Play Sound After Conversion", "-playsound=\"/s.wav\""), Effect("Preserve Source Attributes", ""),
              Effect("Mute", "-an")}));
    // Trace: the crop comes first. Next comes "-threads 2", which is Multi-CPU Force's quoted
    // =form rewritten with a blank and its thread-count element dropped. Then come -an and the
    // encoder's text. Delete Source File and Play Sound add nothing, and the empty Preserve Source
    // Attributes adds nothing either.
    EXPECT_EQ(batch.commandLine(), QStringLiteral("-vf crop=10:20 -threads 2 -an -c:v mpeg4 -q:v 3"));
    // The 3 comes from the very element the command dropped, so one effect feeds both accessors.
    EXPECT_EQ(batch.userThreadCount(), 3u);
}

TEST(KRABatch, PngOptimizeMarkerIsRemovedAndNothingElseChanges)
{
    // The marker alone leaves an empty text, not a blank.
    EXPECT_EQ(KRABatch(Spec(QStringLiteral("-PNGOPTIMIZE"), {})).commandLine(), QString());
    // Every copy of the marker goes, wherever it stands, and no leading or trailing blank is left
    // behind.
    EXPECT_EQ(KRABatch(Spec(QStringLiteral("-PNGOPTIMIZE -f image2 -PNGOPTIMIZE"), {})).commandLine(),
              QStringLiteral("-f image2"));
    // Without the marker the encoder's text is passed exactly, blanks included.
    EXPECT_EQ(KRABatch(Spec(QStringLiteral("-metadata title=\"a  b\""), {})).commandLine(),
              QStringLiteral("-metadata title=\"a  b\""));
    // An empty encoder text and a null spec both give an empty command, so the constructor and
    // commandLine accept a missing spec.
    EXPECT_EQ(KRABatch(Spec(QString(), {})).commandLine(), QString());
    EXPECT_EQ(KRABatch(nullptr).commandLine(), QString());
}

TEST(KRABatch, AnEffectsPixelFormatReplacesTheEncoders)
{
    const QString h264 = QStringLiteral("-c:v libx264 -crf 24 -pix_fmt yuv420p -preset slow -acodec aac");
    // Without an effect's choice the encoder's text goes as it is.
    EXPECT_EQ(KRABatch(Spec(h264, {Effect("Crop", "-vf crop=10:20")})).commandLine(), "-vf crop=10:20 " + h264);
    // One -pix_fmt in the command, the effect's: ffmpeg would take the last one given.
    const QKDSPChain chain = {Effect("Pixel Format", "-pix_fmt yuv444p")};
    // The effect's choice goes first, like any effect argument. The encoder's "-pix_fmt yuv420p",
    // value included, is cut out and the rest keeps its order.
    EXPECT_EQ(KRABatch(Spec(h264, chain)).commandLine(),
              "-pix_fmt yuv444p -c:v libx264 -crf 24 -preset slow -acodec aac");
    // The stream-qualified -pix_fmt:v counts as the same option and is removed as well.
    EXPECT_EQ(KRABatch(Spec("-c:v libx264 -pix_fmt:v yuv420p -crf 24", chain)).commandLine(),
              "-pix_fmt yuv444p -c:v libx264 -crf 24");
    // An encoder text without one stays exactly as it was, blanks included.
    EXPECT_EQ(KRABatch(Spec("-metadata title=\"a  b\"", chain)).commandLine(),
              "-pix_fmt yuv444p -metadata title=\"a  b\"");

    // The same for each encoder of a multi-encoder batch, by the batch's effects or the entry's.
    KRAMultiEncEntry entry;
    // Only the entry's argument text is set, so each result shows which effects multiCommandLine
    // applied to it.
    entry.encoderArgsV2.strArgs = h264;
    EXPECT_EQ(KRABatch(Spec(QString(), {})).multiCommandLine(&entry), h264);
    // The batch's own chain reaches each entry's text.
    EXPECT_EQ(KRABatch(Spec(QString(), chain)).multiCommandLine(&entry),
              "-pix_fmt yuv444p -c:v libx264 -crf 24 -preset slow -acodec aac");
    // An entry's own Pixel Format effect applies even when the batch has no effects.
    entry.dspEffects = {Effect("Pixel Format", "-pix_fmt gray")};
    EXPECT_EQ(KRABatch(Spec(QString(), {})).multiCommandLine(&entry),
              "-pix_fmt gray -c:v libx264 -crf 24 -preset slow -acodec aac");
}

TEST(KRABatch, ForcedThreadCountThatIsNoCountMeansNone)
{
    // Builds a batch whose only effect is Multi-CPU Force with the given arguments; 0 means no
    // forced count.
    const auto count = [](const char* args) {
        return KRABatch(Spec(QString(), {Effect("Multi-CPU Force", args)})).userThreadCount();
    };
    EXPECT_EQ(count("-marvoni_thread_count=\"4\""), 4u);
    // The blank-separated form is read too, not only the quoted =form.
    EXPECT_EQ(count("-marvoni_thread_count 12"), 12u);
    // Blanks inside the quotes are trimmed before the number is read.
    EXPECT_EQ(count("-marvoni_thread_count=\" 2 \""), 2u);
    // A count that would give a batch without a slot, or no number at all: not forced.
    EXPECT_EQ(count("-marvoni_thread_count=\"0\""), 0u);
    EXPECT_EQ(count("-marvoni_thread_count=\"-3\""), 0u);
    EXPECT_EQ(count("-marvoni_thread_count=\"two\""), 0u);
    // Trailing text rejects the whole value rather than keeping its leading digits.
    EXPECT_EQ(count("-marvoni_thread_count=\"3x\""), 0u);
    EXPECT_EQ(count("-marvoni_thread_count"), 0u);
    // A value too large for the count's type is treated as no count, not wrapped.
    EXPECT_EQ(count("-marvoni_thread_count=\"99999999999999999999999\""), 0u);
    // -threads goes to ffmpeg but never sets the batch's own count.
    EXPECT_EQ(count("-threads=\"2\""), 0u);

    // The first effect that carries the element decides.
    const KRABatch two(Spec(QString(), {Effect("Multi-CPU Force", "-x=\"1\""),
                                        Effect("Multi-CPU Force", "-marvoni_thread_count=\"5\""),
                                        Effect("Multi-CPU Force", "-marvoni_thread_count=\"7\"")}));
    // The first effect lacks the element and is passed over; 5 is taken and the later 7 ignored.
    EXPECT_EQ(two.userThreadCount(), 5u);
    EXPECT_EQ(KRABatch(Spec(QString(), {})).userThreadCount(), 0u);
}

TEST(KRABatch, MultiCpuForceKeepsItsOtherElementsInTheBlankForm)
{
    // argsOfDSP gives the ffmpeg text of one effect alone. Here the quoted -threads="4" comes out
    // as "-threads 4".
    EXPECT_EQ(KRABatch::argsOfDSP(Effect("Multi-CPU Force", "-marvoni_thread_count=\"3\" -threads=\"4\"")),
              QStringLiteral("-threads 4"));
    // When the count is the effect's only element, nothing is left.
    EXPECT_EQ(KRABatch::argsOfDSP(Effect("Multi-CPU Force", "-marvoni_thread_count=\"3\"")), QString());
    // Action effects give empty text whatever their arguments hold.
    EXPECT_EQ(KRABatch::argsOfDSP(Effect("Delete Source File", "-anything")), QString());
    EXPECT_EQ(KRABatch::argsOfDSP(Effect("Play Sound After Conversion", "-playsound=\"x\"")), QString());
    // Preserve Source Attributes is not dropped: its text passes unchanged.
    EXPECT_EQ(KRABatch::argsOfDSP(Effect("Preserve Source Attributes", "-keep")), QStringLiteral("-keep"));
}

TEST(KRABatch, SpecialActionsByNameTheLaterOneWins)
{
    const KRABatch batch(
        Spec(QString(), {Effect("Play Sound After Conversion", "-playsound=\"/a.wav\""), Effect("Crop", "-vf crop=1:1"),
                         Effect("Delete Source File", "-DELSOURCERECYCLE"),
                         Effect("Play Sound After Conversion", "-playsound=\"/b.wav\"")}));
    // Actions are keyed by effect name, so the result is a map rather than a list.
    const KRASpecialActions actions = batch.prepareSpecialActions(nullptr);
    // Four effects give two entries: Crop is no action, and the repeated name keeps only the later
    // one's arguments.
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions.value(QStringLiteral("Play Sound After Conversion")).args,
              QStringLiteral("-playsound=\"/b.wav\""));
    EXPECT_EQ(actions.value(QStringLiteral("Delete Source File")).args, QStringLiteral("-DELSOURCERECYCLE"));
    EXPECT_FALSE(actions.contains(QStringLiteral("Crop")));
}

// A map adds a stream rather than replacing one: the page's map of a kind (Audio Extract's
// first sound track) goes where an effect maps that kind itself, and stays where none does.
TEST(KRABatch, AnEffectsMapOfAKindReplacesThePages)
{
    // Text like an Audio Extract page's: no video, and the first sound track mapped.
    const QString wave = QStringLiteral("-vn -map 0:a:0");
    const auto second = Effect("Stream Selection", "-map 0:v? -map 0:a:1 -map 0:s?");
    // The effect maps sound itself (0:a:1), so the page's "-map 0:a:0" goes. The page's -vn stays,
    // after the effect's text.
    EXPECT_EQ(KRABatch(Spec(wave, {second})).commandLine(), "-map 0:v? -map 0:a:1 -map 0:s? -vn");
    // A [Custom] effect counts as well: its "0:a?" maps sound, so the page's map is dropped.
    EXPECT_EQ(KRABatch(Spec("-vn -acodec copy -map 0:a:0", {Effect("[Custom]", "-map 0:a?")})).commandLine(),
              "-map 0:a? -vn -acodec copy");
    // Sound left out, or only another kind mapped: the page's own track stays.
    EXPECT_EQ(KRABatch(Spec(wave, {Effect("Stream Selection", "-map 0:v? -an -map 0:s:0")})).commandLine(),
              "-map 0:v? -an -map 0:s:0 " + wave);
    KRAMultiEncEntry entry;
    entry.encoderArgsV2.strArgs = wave;
    // multiCommandLine applies the same rule to an entry's text with the batch's effects.
    EXPECT_EQ(KRABatch(Spec(QString(), {second})).multiCommandLine(&entry), "-map 0:v? -map 0:a:1 -map 0:s? -vn");
}

// Only the user's own words choose which streams an output leaves out: a page's defaults
// (Audio Extract's map) do not; a text the user writes whole does.
TEST(KRABatch, TheUsersOwnWordsChooseTheStreams)
{
    // The stream maps, Audio Mute's "-frames:a 0" and [Custom]'s "-sn" all choose streams; Crop
    // does not.
    const QKDSPChain chain{Effect("Stream Selection", "-map 0:v? -map 0:a:1"), Effect("Crop", "-vf crop=8:8"),
                           Effect("Audio Mute", "-frames:a 0"), Effect("[Custom]", "-sn")};
    // The stream-choosing effect texts are kept in chain order. The Audio Extract page's own map
    // is a default and is left out.
    EXPECT_EQ(
        KRABatch::chosenStreamArgs(chain, QStringLiteral("Audio Extract (WAVE)"), QStringLiteral("-vn -map 0:a:0")),
        QStringLiteral("-map 0:v? -map 0:a:1 -frames:a 0 -sn"));
    // For the custom-settings page the user wrote the text whole, so its "-map 0" counts.
    EXPECT_EQ(KRABatch::chosenStreamArgs({}, QStringLiteral("[Custom FFmpeg settings]"), QStringLiteral("-map 0")),
              QStringLiteral("-map 0"));
    // A page name the batch does not know keeps its text as well.
    EXPECT_EQ(KRABatch::chosenStreamArgs({}, QStringLiteral("A page of an older program"), QStringLiteral("-vn")),
              QStringLiteral("-vn"));

    auto spec = Spec(QStringLiteral("-vcodec mpeg4"), {Effect("Audio Mute", "-frames:a 0")});
    auto member = std::make_shared<KRAMultiEncEntry>();
    // The member's page is an Audio Extract one, so its map is a page default.
    member->encoder = QKEncoderDesc::makeVideoCodec(QStringLiteral("Audio Extract (MP3)"), QStringLiteral(".mp3"));
    member->encoderArgsV2.strArgs = QStringLiteral("-vn -acodec copy -map 0:a:0");
    const KRABatch batch(spec);
    // With no member only the spec's effects count. The spec's "-vcodec mpeg4" chooses no stream.
    EXPECT_EQ(batch.chosenStreamArgs(nullptr), QStringLiteral("-frames:a 0"));
    EXPECT_EQ(batch.encoderPage(member.get()), QStringLiteral("Audio Extract (MP3)"));
    // The member's page map is left out, so the member's result equals the batch's.
    EXPECT_EQ(batch.chosenStreamArgs(member.get()), QStringLiteral("-frames:a 0"));
}

TEST(KRAProcessEvents, NewBatchRunsAndPauseIsTheNegationOfTheMayRunFlag)
{
    KRAProcessEvents events;
    EXPECT_FALSE(events.bEvtQuit());
    EXPECT_FALSE(events.bPause()); // a new batch runs
    // setBPause stores the opposite into the may-run flag that bEvtPause reads: true here reads
    // back false.
    events.setBPause(true);
    EXPECT_FALSE(events.bEvtPause());
    events.setBPause(false);
    EXPECT_TRUE(events.bEvtPause());
    events.setBEvtQuit(true);
    EXPECT_TRUE(events.bEvtQuit());
    events.waitWhilePaused(); // returns at once

    // Written on one thread while others read: the flags are atomic.
    std::atomic<bool> stop{false};
    // The reader spins on the quit flag while this thread toggles it, giving a race detector
    // overlapping accesses to see. The loop itself checks nothing.
    std::thread reader([&] {
        while (!stop.load())
            (void)events.bEvtQuit();
    });
    for (int i = 0; i < 10000; ++i)
        events.setBEvtQuit(i % 2 == 0);
    // Set only after all writes, so the reader stops and join returns.
    stop = true;
    reader.join();
}

// One scale case. The name labels the instance through RowName, and effect and args build the
// single effect.
struct ScaleRow {
    const char* name;
    const char* effect;
    const char* args;
    const char* encoder;
    const char* command; // the batch's command line
};

PRINT_ROWS_BY_NAME(ScaleRow)
using ScaleEffects = RowsOf<::testing::Test, ScaleRow>;

// A scale to a share of the picture is cut to even sides by the effect itself, whatever the
// encoder: a copied picture is not scaled, and other effects say their own size.
TEST_P(ScaleEffects, CutTheirPictureToEvenSides)
{
    const ScaleRow& row = GetParam();
    // Compared as std::string so that a failure prints both texts.
    EXPECT_EQ(
        KRABatch(Spec(QString::fromUtf8(row.encoder), {Effect(row.effect, row.args)})).commandLine().toStdString(),
        row.command);
}

// Worked example of the cut: a width of 321 becomes trunc(160.5)*2 = 320. A copied picture gets no
// cut, an empty scale adds nothing, and a crop with odd sides (301:201) is left as given.
INSTANTIATE_TEST_SUITE_P(
    KRABatch, ScaleEffects,
    ::testing::Values(ScaleRow{"ScalePercentage", "Scale Percentage", "-vf scale=iw*0.5:ih*0.5", "-c:v libx264",
                               "-vf scale=iw*0.5:ih*0.5 -vf crop=trunc(iw/2)*2:trunc(ih/2)*2 -c:v libx264"},
                      ScaleRow{"ScaleMaximum", "Scale Maximum", "-vf \"scale='min(85,iw):min(85,ih)'\"", "-c:v ffv1",
                               "-vf \"scale='min(85,iw):min(85,ih)'\" -vf crop=trunc(iw/2)*2:trunc(ih/2)*2 -c:v ffv1"},
                      ScaleRow{"ACopiedPicture", "Scale Percentage", "-vf scale=iw*0.5:ih*0.5", "-vcodec copy",
                               "-vf scale=iw*0.5:ih*0.5 -vcodec copy"},
                      ScaleRow{"NoScaleNoCut", "Scale Maximum", "", "-c:v libx264", "-c:v libx264"},
                      ScaleRow{"ACropSaysItsOwnSize", "Crop", "-vf crop=301:201:10:10", "-c:v libx264",
                               "-vf crop=301:201:10:10 -c:v libx264"}),
    RowName<ScaleRow>);

TEST(QKGlobalOptions, EveryBatchHasASlotAndNoRuleIsMade)
{
    // Even a machine reporting 0 CPUs gets one slot, because of the max with 1.
    EXPECT_GE(QKGlobalOptions::numThreads(), 1u);
    EXPECT_EQ(QKGlobalOptions::numThreads(), std::max<uint64_t>(1, QKGlobalOptions::numCPUs()));
    // A chain holding only Crop makes no rule.
    EXPECT_EQ(QKConditionalEncoding::createWithDSPs({Effect("Crop", "-x")}), nullptr);
    QKConditionalEncoding rule;
    QKConversionEntry entry;
    // A default rule accepts any entry and needs no metadata from the files.
    EXPECT_TRUE(rule.processEntry(entry, nullptr));
    EXPECT_FALSE(rule.needMetaFromFiles());
}

TEST(QKGlobalOptions, GenreAndFieldListsAreSorted)
{
    const QStringList genres = QKGlobalOptions::hardcodedGenres();
    EXPECT_EQ(genres.size(), 122);
    // Each adjacent pair must be in case-insensitive order; a failure prints the name out of
    // place.
    for (qsizetype i = 1; i < genres.size(); ++i)
        EXPECT_LE(QString::compare(genres[i - 1], genres[i], Qt::CaseInsensitive), 0) << genres[i].toStdString();
    const QStringList fields = QKGlobalOptions::standardMetaFields();
    EXPECT_EQ(fields.size(), 38);
    EXPECT_TRUE(fields.contains(QStringLiteral("Album Artist")));
    // Exactly three effect entries are marked as running after conversion.
    EXPECT_EQ(std::count_if(KREEffectEntries().begin(), KREEffectEntries().end(),
                            [](const KREEffectEntry& entry) { return entry.traits.afterConversion; }),
              3);
}

TEST(QKGlobalOptions, GenreFileIsWrittenOnceAndThenRead)
{
    TestTempDir dir;
    // App data is pointed at the temp folder for this scope only.
    TestEnvScope appData("_APPDATA_OVERRIDE", dir.path());
    const std::string file = XGetAppDataPath(L"genres.txt").ToUTF8String();
    // Before any write, checks that the genre file really lies under the temp folder, so a user's
    // own file is never touched.
    ASSERT_EQ(file.rfind(dir.path(), 0), 0u) << file;
    // With no file yet, the first read returns the hardcoded list and writes it out.
    const QStringList first = QKGlobalOptions::standardGenres();
    EXPECT_EQ(first, QKGlobalOptions::hardcodedGenres());
    EXPECT_TRUE(PathExists(file));
    // The user's own list is read as it is, and never written over.
    WriteTextFile(file, "Zydeco\r\nAmbient\n\n");
    // Blank lines are dropped, and the user's order is kept unsorted.
    EXPECT_EQ(QKGlobalOptions::standardGenres(), (QStringList{QStringLiteral("Zydeco"), QStringLiteral("Ambient")}));
}

} // namespace

namespace {

class PixelFormatRun : public RealFFmpegRunTest {
protected:
    // The pixel format and profile of the output of a batch of one 10-bit 4:2:2 source.
    std::pair<std::string, std::string> convert(const std::string& name, const std::vector<std::string>& effects)
    {
        // A short 64x48 10-bit 4:2:2 source, neither 8-bit nor 4:2:0, so the output shows whose
        // format won.
        const std::string source = dir.file(name + ".mkv");
        EXPECT_EQ(RunProcess({ProgramOnPath("ffmpeg"), "-v", "error", "-f", "lavfi", "-i",
                              "testsrc2=d=0.4:s=64x48:r=25", "-pix_fmt", "yuv422p10le", "-c:v", "ffv1", source})
                      .status,
                  0);
        // The H.264 text asks for yuv420p itself; effects are added after it as "Name=args".
        std::vector<std::string> args = {
            "batch",        "--src",         source,
            "--dst-folder", dir.file("out"), "--ext",
            ".mp4",         "--args",        "-c:v libx264 -crf 24 -pix_fmt yuv420p -preset veryfast -an"};
        for (const std::string& effect : effects)
            args.insert(args.end(), {"--effect", effect});
        // The output folder must exist before engine-tool writes into it.
        mkdir(dir.file("out").c_str(), 0700);
        const ToolRunResult run = RunTestTool(TestToolPath("engine-tool"), args, std::string(), 120000);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const ToolRunResult probe =
            RunProcess({ProgramOnPath("ffprobe"), "-v", "error", "-select_streams", "v", "-show_entries",
                        "stream=pix_fmt,profile", "-of", "default=nw=1", dir.file("out/" + name + ".mp4")});
        // Takes the text after "key=" up to the line's end in ffprobe's one-value-per-line output;
        // empty if the key is absent.
        const auto value = [&](const std::string& key) {
            const size_t at = probe.out.find(key + "=");
            return at == std::string::npos
                       ? std::string()
                       : probe.out.substr(at + key.size() + 1, probe.out.find('\n', at) - at - key.size() - 1);
        };
        return {value("pix_fmt"), value("profile")};
    }
};

} // namespace

// The H.264 pages ask for 8-bit 4:2:0; the user's Pixel Format effect still decides.
TEST_F(PixelFormatRun, TheEncodersFormatUnlessAnEffectChoosesOne)
{
    // With no effect the encoder's 8-bit 4:2:0 gives libx264's High profile.
    const auto [plainFormat, plainProfile] = convert("plain", {});
    EXPECT_EQ(plainFormat, "yuv420p");
    EXPECT_EQ(plainProfile, "High");
    // The effect's 4:4:4 replaces the encoder's, and the profile follows.
    const auto [chosenFormat, chosenProfile] = convert("chosen", {"Pixel Format=-pix_fmt yuv444p"});
    EXPECT_EQ(chosenFormat, "yuv444p");
    EXPECT_EQ(chosenProfile, "High 4:4:4 Predictive");
}
