// The information record of real files made by ffmpeg, and what happens with files that
// ffprobe cannot read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/MediaTestFiles.h"
#include "media/FFprobeInfo.h"
#include "media/QKMediaFileInfo.h"
#include "xclass/XTime.h"

namespace {

// Converts a UTF-8 std::string path into the XStr that the readers take. This keeps byte sequences
// such as the lone 0xff in the hostile file name exactly as they are on disk.
XStr Path(const std::string& utf8)
{
    return XStr::FromUTF8(utf8);
}

QString Prop(const QKMediaFileInfoRef& info, const char* name)
{
    return info->getAudioPropsValueOf(QString::fromUtf8(name)).value_or(QStringLiteral("<none>"));
}

// The record that a failed read gives: no path, zero length, and no ID or media tags. The
// ASSERT_TRUE only leaves this helper, not the calling test.
void ExpectEmptyRecord(const QKMediaFileInfoRef& info)
{
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->path().IsEmpty());
    EXPECT_EQ(info->lengthMS(), 0u);
    EXPECT_EQ(info->IDTags()->tagCount(), 0);
    EXPECT_EQ(info->MediaProps()->tagCount(), 0);
}

TEST(QKMediaFileInfo, ReadsAVideoWithAHostileName)
{
    TestTempDir dir;
    // Quotes, $( ), backquotes, a backslash, a newline and a byte that is not UTF-8.
    const std::string name = "a \"b\" $(touch pwned) `touch pw2` c\\d\n\xff.mp4";
    const std::string file = dir.file(name);
    // The title carries non-ASCII letters and inner double quotes, so it checks that the JSON text
    // from ffprobe is decoded back to the same string.
    ASSERT_TRUE(MakeTestVideo(file, "1920x1080", "30000/1001", "2", {"-metadata", "title=Ünïcode \"title\""}));

    // Test clips are made ten minutes old; this one is written now.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), nullptr, 0), 0);
    // Taken after the touch above, so the file's time and this one differ by less than the
    // five-second margin below.
    const uint64_t before = XGetFileTimeNow();
    XStr reason;
    const QKMediaFileInfoRef info = QKMediaFileInfo::readFromFile(Path(file), &reason);
    ASSERT_TRUE(info) << reason.ToUTF8String();
    EXPECT_TRUE(reason.IsEmpty());
    // If any piece of the name had been run by a shell, these files would now exist, either in the
    // temp dir or in the current directory.
    EXPECT_FALSE(PathExists(dir.file("pwned")));
    EXPECT_FALSE(PathExists(dir.file("pw2")));
    EXPECT_FALSE(PathExists("pwned"));

    // The stored path must match byte for byte, the 0xff byte and the newline included.
    EXPECT_EQ(info->path().ToUTF8String(), file);
    // The clip is asked for as 2 seconds. The 1900 to 2200 ms window allows for container and
    // encoder padding.
    EXPECT_GE(info->lengthMS(), 1900u);
    EXPECT_LE(info->lengthMS(), 2200u);
    // Length is shown as minutes:seconds, so 2000 ms gives "0:02".
    EXPECT_EQ(Prop(info, "Length"), QStringLiteral("0:02"));
    EXPECT_EQ(Prop(info, "Width"), QStringLiteral("1920"));
    EXPECT_EQ(Prop(info, "Resolution"), QStringLiteral("1920 x 1080"));
    EXPECT_EQ(Prop(info, "Frame Rate"), QStringLiteral("29.97"));
    // 1920x1080 reduced by their common factor 120 gives 16:9.
    EXPECT_EQ(Prop(info, "Aspect Ratio"), QStringLiteral("16:9"));
    EXPECT_EQ(Prop(info, "Channels"), QStringLiteral("1"));
    EXPECT_EQ(Prop(info, "Sample Rate"), QStringLiteral("44100"));
    EXPECT_TRUE(Prop(info, "Bit Rate").endsWith(QStringLiteral(" kbps")));
    EXPECT_TRUE(Prop(info, "Streams").startsWith(QStringLiteral("0 Video : ")));
    EXPECT_EQ(info->getIDTagValueOf(QStringLiteral("title")).value_or(QString()),
              QString::fromUtf8("Ünïcode \"title\""));
    // The file was just written: its time is now, in 1601-based units of whole seconds.
    EXPECT_NEAR(static_cast<double>(info->lastModified()), static_cast<double>(before),
                5.0 * QKMediaFileInfo::fileTime1Second());
    // A whole-second value leaves no remainder when divided by one second of file-time units.
    EXPECT_EQ(info->lastModified() % QKMediaFileInfo::fileTime1Second(), 0u);
}

TEST(QKMediaFileInfo, RelativeNamesThatLookLikeOptionsOrProtocols)
{
    TestTempDir dir;
    // Each name is one that a command-line tool could take as something other than a plain file:
    // an option for the leading dash, and a protocol for the "http:" prefix.
    ASSERT_TRUE(MakeTestAudio(dir.file("-version.wav"), "1", {"-c:a", "pcm_s16le"}));
    ASSERT_TRUE(MakeTestAudio(dir.file("http:x.wav"), "1", {"-c:a", "pcm_s16le"}));
    char saved[4096];
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    // The names are passed below without a directory, so they must resolve against the temp dir.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const QKMediaFileInfoRef option = QKMediaFileInfo::readFromFile(XStr(L"-version.wav"));
    const QKMediaFileInfoRef protocol = QKMediaFileInfo::readFromFile(XStr(L"http:x.wav"));
    // The working directory is put back before any ASSERT can return early, so a failure here
    // cannot leave later tests in the temp dir.
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_TRUE(option);
    ASSERT_TRUE(protocol);
    EXPECT_EQ(Prop(option, "Sample Size"), QStringLiteral("16"));
    // The second file has audio only, so it has no Resolution. Its length still shows it was read
    // as the local one-second WAV.
    EXPECT_EQ(Prop(protocol, "Resolution"), QStringLiteral("<none>"));
    EXPECT_GE(protocol->lengthMS(), 900u);
}

TEST(QKMediaFileInfo, UnreadableFilesGiveAnEmptyRecordAndAReason)
{
    TestTempDir dir;
    WriteTextFile(dir.file("notes.txt"), "just some text, no media here\n");
    WriteTextFile(dir.file("empty.mp4"), "");
    // Fills 4096 bytes with a fixed pattern, so the file is never empty yet holds no valid media
    // header.
    std::string damaged(4096, '\0');
    for (size_t i = 0; i < damaged.size(); ++i)
        damaged[i] = static_cast<char>((i * 7919) & 0xff);
    WriteTextFile(dir.file("damaged.mkv"), damaged);

    // missing.mp4 is never written, so it covers a path that does not exist next to three files
    // that exist but are unreadable.
    for (const char* name : {"notes.txt", "empty.mp4", "damaged.mkv", "missing.mp4"}) {
        SCOPED_TRACE(name);
        XStr reason;
        // readFromFile gives a null ref on failure. infoForFile below gives a non-null empty
        // record instead and keeps the same reason in errorText.
        EXPECT_FALSE(QKMediaFileInfo::readFromFile(Path(dir.file(name)), &reason));
        EXPECT_FALSE(reason.IsEmpty());
        const QKMediaFileInfoRef info = QKMediaFileInfo::infoForFile(Path(dir.file(name)), &reason);
        ExpectEmptyRecord(info);
        EXPECT_FALSE(reason.IsEmpty());
        EXPECT_EQ(info->errorText(), reason);
        // The lite reader takes no reason argument, but it must still give the empty record rather
        // than null.
        ExpectEmptyRecord(QKMediaFileInfo::readLiteInfoFromFile(Path(dir.file(name))));
    }
    XStr reason;
    QKMediaFileInfo::infoForFile(Path(dir.file("missing.mp4")), &reason);
    EXPECT_NE(reason.Find(L"No such file"), 0) << reason.ToUTF8String();
}

TEST(QKMediaFileInfo, AProbeThatNeverEndsIsStopped)
{
    // ffprobe blocks opening a pipe that nobody writes to: the time limit must end it.
    TestTempDir dir;
    const std::string fifo = dir.file("stalled.mp4");
    // A FIFO with no writer makes an open for reading wait, so ffprobe stalls before it reads any
    // byte.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The time limit is global, so it is saved here and put back before the checks. That way a
    // failed check cannot leave 1500 ms in place for the tests after it.
    const int saved = ffprobeTimeoutMs();
    setFFprobeTimeoutMs(1500);
    XStr reason;
    const QKMediaFileInfoRef info = QKMediaFileInfo::infoForFile(Path(fifo), &reason);
    setFFprobeTimeoutMs(saved);
    ExpectEmptyRecord(info);
    EXPECT_NE(reason.Find(L"did not finish"), 0) << reason.ToUTF8String();
}

TEST(QKMediaFileInfo, AStopRequestEndsARunningProbeAtOnce)
{
    // A quit while a stalled source is probed: the probe ends then, not at its time limit
    // (none here, so a probe that ignored the request would never end).
    if (ProgramOnPath("ffprobe").empty())
        GTEST_SKIP() << "ffprobe is needed";
    TestTempDir dir;
    const std::string fifo = dir.file("stalled.mp4");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int saved = ffprobeTimeoutMs();
    // -1 turns the limit off, so only the stop request can end this probe.
    setFFprobeTimeoutMs(-1);
    std::atomic<bool> quit{false};
    // The write end is never written to. While it stays open, ffprobe waits for data and sees no
    // end of file.
    int writeEnd = -1; // kept open: ffprobe keeps waiting for data
    std::thread writer([&] {
        // Opening for writing returns once ffprobe has opened the other end: it is running.
        writeEnd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        quit = true;
    });
    // The outputs are seeded with non-empty values, so the checks below prove that a stopped probe
    // clears them.
    XStr json(L"stale"), reason;
    uint64_t duration = 1;
    // The last argument is polled as a stop predicate. When it returns true, the running probe is
    // ended and the call returns false.
    const bool ok = readFFprobeTags(Path(fifo), nullptr, &json, duration, &reason, [&] { return quit.load(); });
    // Joined before writeEnd is read, so the value set by the writer thread is visible here.
    writer.join();
    if (writeEnd >= 0)
        close(writeEnd);
    setFFprobeTimeoutMs(saved);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(json.IsEmpty());
    EXPECT_EQ(duration, 0u);
    EXPECT_EQ(reason.ToUTF8String(), "ffprobe was stopped.");
}

TEST(QKMediaFileInfo, CopyIsIndependentAndLiteDropsInternalTags)
{
    TestTempDir dir;
    const std::string file = dir.file("tagged.mkv");
    ASSERT_TRUE(MakeTestAudio(
        file, "1", {"-metadata", "title=Hello", "-metadata", "artist=Someone", "-metadata", "_private=secret"}));
    const QKMediaFileInfoRef full = QKMediaFileInfo::infoForFile(Path(file));
    ASSERT_TRUE(full->getIDTagValueOf(QStringLiteral("_private")).has_value());

    // The checks below show that the copy has its own ID tag object, not a shared pointer: editing
    // it leaves the original unchanged.
    const QKMediaFileInfoRef copy = full->copy();
    EXPECT_EQ(copy->lengthMS(), full->lengthMS());
    EXPECT_EQ(copy->lastModified(), full->lastModified());
    EXPECT_EQ(copy->path(), full->path());
    EXPECT_NE(copy->IDTags(), full->IDTags());
    copy->IDTags()->tag()->SetValue(L"title", L"Changed");
    copy->IDTags()->tag()->AddTag(L"extra", L"1");
    EXPECT_EQ(full->getIDTagValueOf(QStringLiteral("title")).value_or(QString()), QStringLiteral("Hello"));
    EXPECT_FALSE(full->getIDTagValueOf(QStringLiteral("extra")).has_value());

    // The lite record keeps title and artist and the same length, but the "_private" tag is
    // absent. The full read above does have it.
    const QKMediaFileInfoRef lite = QKMediaFileInfo::readLiteInfoFromFile(Path(file));
    EXPECT_EQ(lite->getIDTagValueOf(QStringLiteral("title")).value_or(QString()), QStringLiteral("Hello"));
    EXPECT_TRUE(lite->getIDTagValueOf(QStringLiteral("artist")).has_value());
    EXPECT_FALSE(lite->getIDTagValueOf(QStringLiteral("_private")).has_value());
    EXPECT_EQ(lite->lengthMS(), full->lengthMS());
}

TEST(QKMediaFileInfo, FailedRefreshEmptiesTheTags)
{
    TestTempDir dir;
    const std::string file = dir.file("clip.mp4");
    ASSERT_TRUE(MakeTestVideo(file, "160x120", "25", "1"));
    const QKMediaFileInfoRef info = QKMediaFileInfo::readFromFile(Path(file));
    ASSERT_TRUE(info);
    ASSERT_GT(info->MediaProps()->tagCount(), 0);
    // A second reference to the current props object, taken before the refresh.
    const QKTagRef heldProps = info->MediaProps();
    const int64_t heldCount = heldProps->tagCount();

    // Deleting the file makes the refresh below fail.
    ASSERT_EQ(unlink(file.c_str()), 0);
    XStr reason;
    // On failure the record's props come back with no tags and the length drops to zero. Yet the
    // held object keeps its count, so the refresh puts in a new, empty object rather than clearing
    // the old one in place.
    EXPECT_FALSE(info->readFFmpegInfo(&reason));
    EXPECT_FALSE(reason.IsEmpty());
    EXPECT_EQ(info->MediaProps()->tagCount(), 0);
    EXPECT_EQ(info->lengthMS(), 0u);
    // A reader that took the old object keeps a complete one.
    EXPECT_EQ(heldProps->tagCount(), heldCount);
}

TEST(FFprobeRun, TagsAndJsonForTheRunner)
{
    TestTempDir dir;
    const std::string file = dir.file("runner.mp4");
    ASSERT_TRUE(MakeTestVideo(file, "320x240", "24000/1001", "1", {"-metadata", "comment=for the runner"}));
    NTag tags;
    // A tag set beforehand must not survive, because readFFprobeTags replaces the list's whole
    // contents.
    tags.AddTag(L"stale", L"x");
    XStr json;
    uint64_t duration = 1;
    ASSERT_TRUE(readFFprobeTags(Path(file), &tags, &json, duration));
    EXPECT_GE(duration, 900u);
    EXPECT_EQ(tags.FindTag(L"stale"), nullptr);
    EXPECT_EQ(tags.GetValue(L"comment"), XStr(L"for the runner"));
    EXPECT_NEAR(parseStreams(json).frameRate, 23.97, 0.005);

    XStr reason;
    // A failed read clears the tags and the duration as well, not only returning false.
    EXPECT_FALSE(readFFprobeTags(Path(dir.file("nothing.mp4")), &tags, &json, duration, &reason));
    EXPECT_EQ(duration, 0u);
    EXPECT_EQ(tags.Count(), 0);
    EXPECT_FALSE(reason.IsEmpty());
}

QString Tag(const QKMediaFileInfoRef& info, const char* name)
{
    return info->getIDTagValueOf(QString::fromUtf8(name)).value_or(QStringLiteral("<none>"));
}

// Vorbis and Opus keep their comments on the stream, not in the container.
TEST(QKMediaFileInfo, OggTagsAreTheFileTags)
{
    TestTempDir dir;
    // The ":s:a:0" form writes each tag on the first audio stream rather than on the file, which
    // is where Vorbis and Opus keep them.
    const std::vector<std::string> tags{"-metadata:s:a:0", "title=Caf\u00e9 Song", "-metadata:s:a:0",
                                        "artist=Ann",      "-metadata:s:a:0",      "album=First"};
    for (const char* codec : {"libvorbis", "libopus"}) {
        const std::string file = dir.file(std::string(codec) + ".ogg");
        std::vector<std::string> extra{"-c:a", codec};
        extra.insert(extra.end(), tags.begin(), tags.end());
        ASSERT_TRUE(MakeTestAudio(file, "1", extra)) << codec;
        const QKMediaFileInfoRef info = QKMediaFileInfo::readFromFile(Path(file));
        ASSERT_TRUE(info) << codec;
        EXPECT_EQ(Tag(info, "title"), QString::fromUtf8("Caf\u00e9 Song")) << codec;
        EXPECT_EQ(Tag(info, "ARTIST"), QStringLiteral("Ann")) << codec;
        EXPECT_EQ(Tag(info, "album"), QStringLiteral("First")) << codec;
    }
}

// ID3v1 and RIFF INFO texts are bytes of the writer's code page: Latin-1 in practice.
TEST(QKMediaFileInfo, Latin1TagsAreReadAsWindows1252)
{
    TestTempDir dir;
    const std::string mp3 = dir.file("v1.mp3");
    // Both ID3 writers are turned off, so the only tags come from the ID3v1 block appended next,
    // with raw single-byte text.
    ASSERT_TRUE(MakeTestAudio(mp3, "1", {"-c:a", "libmp3lame", "-id3v2_version", "0", "-write_id3v1", "0"}));
    ASSERT_TRUE(AppendID3v1(mp3, "Caf\xE9 M\xFCller", "J\xFCrgen \x80",
                            "Gr\xF6\xDF"
                            "e"));
    const QKMediaFileInfoRef info = QKMediaFileInfo::readFromFile(Path(mp3));
    ASSERT_TRUE(info);
    EXPECT_EQ(Tag(info, "title"), QString::fromUtf8("Caf\u00e9 M\u00fcller"));
    // Byte 0x80 is the euro sign in Windows-1252 but a control code in Latin-1, so this value
    // tells the two code pages apart.
    EXPECT_EQ(Tag(info, "artist"), QString::fromUtf8("J\u00fcrgen \u20ac"));
    EXPECT_EQ(Tag(info, "album"), QString::fromUtf8("Gr\u00f6\u00dfe"));
    EXPECT_EQ(Tag(info, "track"), QStringLiteral("5"));

    const std::string wav = dir.file("info.wav");
    // The title is written as an ASCII placeholder, so ffmpeg stores it unchanged.
    ASSERT_TRUE(MakeTestAudio(wav, "1",
                              {"-c:a", "pcm_s16le", "-metadata", "title=CafQ MQller", "-metadata",
                               "artist=Zo\xC3\xAB"})); // UTF-8 stays UTF-8
    // The placeholder and the Latin-1 text are both 11 bytes, so patching in place keeps every
    // RIFF chunk size valid.
    ASSERT_TRUE(PatchFileBytes(wav, "CafQ MQller", "Caf\xE9 M\xFCller"));
    const QKMediaFileInfoRef riff = QKMediaFileInfo::readFromFile(Path(wav));
    ASSERT_TRUE(riff);
    EXPECT_EQ(Tag(riff, "title"), QString::fromUtf8("Caf\u00e9 M\u00fcller"));
    EXPECT_EQ(Tag(riff, "artist"), QString::fromUtf8("Zo\u00eb"));
}

TEST(QKMediaFileInfo, CoverArtIsNoVideoAndTurnedVideoShowsItsDisplayedSize)
{
    TestTempDir dir;
    const std::string mp3 = dir.file("cover.mp3");
    ASSERT_TRUE(MakeMP3WithCoverArt(mp3, {"-metadata", "title=Covered"}));
    const QKMediaFileInfoRef cover = QKMediaFileInfo::readFromFile(Path(mp3));
    ASSERT_TRUE(cover);
    // An attached cover picture must not yield any of the picture properties that a real video
    // stream would give.
    for (const char* name : {"Width", "Height", "Resolution", "Frame Rate", "Aspect Ratio", "Pixel Format"})
        EXPECT_EQ(Prop(cover, name), QStringLiteral("<none>")) << name;
    EXPECT_EQ(Prop(cover, "Sample Rate"), QStringLiteral("44100"));
    EXPECT_TRUE(Prop(cover, "Streams").contains(QStringLiteral("(cover art)"))) << Prop(cover, "Streams").toStdString();
    EXPECT_EQ(Tag(cover, "title"), QStringLiteral("Covered"));
    XStr json;
    uint64_t duration = 0;
    // The parsed stream summary also classes the cover as non-video, so it agrees with the
    // properties shown.
    ASSERT_TRUE(readFFprobeTags(Path(mp3), nullptr, &json, duration));
    EXPECT_FALSE(parseStreams(json).hasVideo);
    EXPECT_TRUE(parseStreams(json).hasAudio);

    // A portrait phone clip: stored 320x240, shown turned a quarter.
    const std::string plain = dir.file("plain.mp4");
    ASSERT_TRUE(MakeTestVideo(plain, "320x240", "25", "1"));
    const std::string turned = dir.file("turned.mp4");
    // A 90-degree rotation tag turns the 320x240 picture to portrait.
    ASSERT_TRUE(MakeTurnedCopy(plain, turned, "90"));
    const QKMediaFileInfoRef portrait = QKMediaFileInfo::readFromFile(Path(turned));
    ASSERT_TRUE(portrait);
    // The sides are swapped from the stored 320x240, and the ratio becomes 3:4.
    EXPECT_EQ(Prop(portrait, "Resolution"), QStringLiteral("240 x 320"));
    EXPECT_EQ(Prop(portrait, "Width"), QStringLiteral("240"));
    EXPECT_EQ(Prop(portrait, "Height"), QStringLiteral("320"));
    EXPECT_EQ(Prop(portrait, "Aspect Ratio"), QStringLiteral("3:4"));
    // The untouched source still reads 320 x 240, so the swap comes from the rotation alone.
    EXPECT_EQ(Prop(QKMediaFileInfo::readFromFile(Path(plain)), "Resolution"), QStringLiteral("320 x 240"));
}

// A turned picture is shown at the size ffmpeg turns it to, by every reader of the answer: the
// properties shown and the stream record the engine reads. Only a quarter turn swaps the sides;
// at any other angle ffmpeg turns the picture inside its frame.
struct TurnCase {
    // Used as the test's suffix by the name generator in the instantiation.
    const char* name;
    // The angle passed to MakeTurnedCopy as text.
    const char* degrees;
    const char* aspect; // "Aspect Ratio" shown
};

// A value-parameterised fixture. Each TurnCase gives one instance of the test below.
class FFprobeShownSize : public ::testing::TestWithParam<TurnCase> {};

TEST_P(FFprobeShownSize, IsTheSizeFFmpegDecodesTo)
{
    const TurnCase& c = GetParam();
    TestTempDir dir;
    const std::string plain = dir.file("plain.mp4"), turned = dir.file("turned.mp4");
    ASSERT_TRUE(MakeTestVideo(plain, "320x240", "25", "1"));
    ASSERT_TRUE(MakeTurnedCopy(plain, turned, c.degrees));
    // The "WxH" size that ffmpeg really decodes the turned file to, compared text for text with
    // the stream record and the properties.
    const std::string decoded = DecodedPictureSize(turned, dir.path());
    ASSERT_FALSE(decoded.empty());

    NTag tags;
    uint64_t duration = 0;
    FFprobeStreamList list;
    // Only the tag list, the duration and the stream list are asked for. The null JSON, null
    // reason and empty stop predicate leave those outputs unused.
    ASSERT_TRUE(readFFprobeTags(Path(turned), &tags, nullptr, duration, nullptr, {}, &list));
    ASSERT_FALSE(list.streams.empty());
    // The clip holds a single video stream, so the first entry is the picture.
    const FFprobeStream& picture = list.streams[0];
    EXPECT_EQ(picture.kind, FFprobeStream::Picture);
    EXPECT_EQ(std::to_string(picture.shownWidth) + "x" + std::to_string(picture.shownHeight), decoded);

    const QKMediaFileInfoRef info = QKMediaFileInfo::readFromFile(Path(turned));
    ASSERT_TRUE(info);
    EXPECT_EQ((Prop(info, "Width") + "x" + Prop(info, "Height")).toStdString(), decoded);
    EXPECT_EQ(Prop(info, "Aspect Ratio").toStdString(), c.aspect);
}

INSTANTIATE_TEST_SUITE_P(Turns, FFprobeShownSize,
                         ::testing::Values(TurnCase{"Upright", "0", "4:3"}, TurnCase{"Quarter", "90", "3:4"},
                                           TurnCase{"ThreeQuarters", "270", "3:4"}, TurnCase{"Half", "180", "4:3"},
                                           TurnCase{"Eighth", "45", "4:3"}),
                         [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

// Uncompressed pictures run past 2^31 bits a second: the rate shown is the file's size over its
// length, not a number cut to 32 bits.
TEST(QKMediaFileInfo, BitRatePastTwoGigabitsIsShownWhole)
{
    TestTempDir dir;
    const std::string raw = dir.file("raw.nut");
    // 20 raw rgb24 frames of 320x240 at 2000 frames a second: about 4.6 MB of picture data over
    // about 0.01 s.
    ASSERT_TRUE(MakeClipOnce({"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=2000",
                              "-frames:v", "20", "-c:v", "rawvideo", "-pix_fmt", "rgb24"},
                             raw));
    struct stat st {};
    ASSERT_EQ(stat(raw.c_str(), &st), 0);
    const double seconds = ProbedDuration(raw);
    ASSERT_GT(seconds, 0);
    // Worked through: 4,608,000 bytes × 8 / 0.01 s is about 3.69e9 bits/s, or about 3,686,400
    // kbps. That is above 2^31 bits/s, about 2,147,484 kbps.
    const double kbps = static_cast<double>(st.st_size) * 8 / seconds / 1000;
    ASSERT_GT(kbps, 2.2e6) << "the clip must pass 2^31 bits a second";
    QString shown = Prop(QKMediaFileInfo::readFromFile(Path(raw)), "Bit Rate");
    ASSERT_TRUE(shown.endsWith(QStringLiteral(" kbps"))) << shown.toStdString();
    // Removes the 5-character " kbps" suffix. The grouping commas are removed next, before the
    // number is parsed.
    shown.chop(5);
    // A 1% margin allows for container overhead beyond the raw frames.
    EXPECT_NEAR(shown.remove(QLatin1Char(',')).toDouble(), kbps, kbps / 100) << shown.toStdString();
}

} // namespace
