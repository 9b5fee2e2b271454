// The effect pages: what each writes for a new effect and for given settings, what it reads
// back from stored texts (hand-written ones included), and that its controls and its settings
// stay in step.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "common/MediaTestFiles.h"
#include "job/KREDSPs.h"
#include "setup/KRADSPPage.h"
#include "setup/KRADSPPageIndex.h"
#include "setup/KREDSPPagesAction.h"
#include "setup/KREDSPPagesPicture.h"
#include "setup/KREDSPPagesTime.h"

namespace {

// Builds a page of the given type and has it read the text before handing it over, so each check
// sees what the page made of that stored text; the caller owns the page.
template <class Page>
std::unique_ptr<Page> Read(const QString& args)
{
    auto page = std::make_unique<Page>();
    page->setDspArgs(args);
    return page;
}

// What a fresh page writes back for the text.
QString Roundtrip(const QString& name, const QString& args)
{
    // The index can return no page for a name; the marker text then makes the comparison below
    // fail with a readable value instead of dereferencing null.
    std::unique_ptr<KRADSPPage> page = KRADSPPageIndex::createFor(name);
    if (!page)
        return QStringLiteral("<no page>");
    // A fresh page reads the text and writes it back, so a result equal to the input shows that
    // reading and writing agree for that text.
    page->setDspArgs(args);
    return page->dspArgs();
}

} // namespace

// Every listed effect must get a page that names itself, and the text a page writes for an empty
// input must come back unchanged through a second, fresh page.
TEST(DSPPages, EveryEffectHasAPageWhoseDefaultsReadBackUnchanged)
{
    const QList<QKDSPDescRef> all = KREDSPs::list();
    // The effect list is pinned at 35 entries, so adding or removing an effect means changing this
    // count along with its page.
    ASSERT_EQ(all.size(), 35);
    for (const QKDSPDescRef& desc : all) {
        std::unique_ptr<KRADSPPage> page = KRADSPPageIndex::createFor(desc->name);
        ASSERT_NE(page, nullptr) << desc->name.toStdString();
        EXPECT_EQ(page->effectName(), desc->name);
        // An empty text puts the page on its defaults, as the later tests show page by page, and
        // what it then writes is the reference for the round trip.
        page->setDspArgs(QString());
        const QString defaults = page->dspArgs();
        EXPECT_EQ(Roundtrip(desc->name, defaults), defaults) << desc->name.toStdString();
    }
    // These pin the index's mapping: the gaps effect has no page at all, Trim has no common page,
    // and Crop does.
    EXPECT_EQ(KRADSPPageIndex::createFor(QStringLiteral("Audio CD - Remove Gaps")), nullptr);
    EXPECT_EQ(KRADSPPageIndex::createCommonPageFor(QStringLiteral("Trim")), nullptr);
    EXPECT_NE(KRADSPPageIndex::createCommonPageFor(QStringLiteral("Crop")), nullptr);
}

TEST(DSPPages, ChangedSettingsReadBackUnchanged)
{
    // Each pair is an effect name and a text that must come back character for character. The page
    // therefore has to keep quoting, spacing and number forms such as three-decimal milliseconds,
    // six-decimal speed factors and two-decimal brightness.
    const std::pair<const char*, const char*> texts[] = {
        {"Scale Absolute", "-vf scale=640:360"},
        {"Scale Absolute", "-vf scale=1000:500"},
        {"Scale Maximum", "-vf \"scale='min(1280,iw):min(720,ih)':force_original_aspect_ratio=decrease\""},
        {"Scale Maximum", "-vf \"scale='min(999,iw):min(555,ih)'\""},
        {"Crop", "-vf crop=640:480:10:20"},
        {"Canvas Size", "-vf \"scale=iw:ih,pad=2000:1200:ow-iw:0\""},
        {"Flip", "-vf hflip"},
        {"Rotate", "-vf rotate='-90*PI/180'"},
        {"Aspect Ratio", "-aspect 16:9"},
        {"Frame Rate", "-r 30000/1001"},
        {"Pixel Format", "-pix_fmt yuv444p10le"},
        {"Deinterlace (yadif)", "-vf yadif='mode=1:parity=0:deint=1'"},
        {"Watermark", "-i \"/tmp/my logo.png\" -filter_complex overlay=0:0"},
        {"Denoiser (Spatial Denoiser)", "-vf removegrain='m0=7:m1=7:m2=5:m3=5'"},
        {"Denoiser (High Precision 3D)", "-vf hqdn3d='luma_spatial=0.2:chroma_spatial=100:luma_tmp=12'"},
        {"Denoiser (Wavelet)", "-vf vaguedenoiser='threshold=3.5:method=soft:nsteps=3:planes=7:percent=40'"},
        {"Sharpen & Blur", "-vf \"unsharp=luma_amount=-1.5:chroma_amount=-1.5\""},
        {"Brightness & Contrast", "-vf eq=\"brightness=-0.25:contrast=1.50\""},
        {"Hue & Saturation", "-vf hue='h=-90:s=2.5'"},
        {"Scale Percentage", "-filter:v \"scale=iw*(25/100):ih*(150/100)\""},
        {"Trim", "-trimstart 1.5 -trimend 10"},
        {"Trim", "-trimend 0.001"},
        {"Cut", "-ss 00:01:05.250 -t 00:00:30"},
        {"Cut", "-t 100:00:00"},
        {"Fade", "-fadein=\"2\" -fadeout=\"0\" -afadein=\"1.5\" -afadeout=\"0.25\""},
        {"Loop", "-loopvideo=7"},
        {"Speed Adjust", "-vf setpts='2.500000*PTS'"},
        {"Stream Selection", "-map 0:v:0 -map 0:a:1 -sn"},
        {"Audio Bitrate", "-b:a 320k"},
        {"Audio Channel Count", "-ac 1"},
        {"Audio Resample", "-ar 48000"},
        {"Audio Normalize", "-af dynaudnorm"},
        {"[Custom]", "-vf \"eq=gamma=1.2\"  -metadata title=x"},
        {"Multi-CPU Force", "-threads 2 -marvoni_thread_count 4"},
        {"Delete Source File", "-DELSOURCERECYCLE -DELSOURCEREMOVEEMPTY"},
        {"Play Sound After Conversion", "-playsound \"/home/me/done sound.oga\" -playsounderr /tmp/err.oga"},
    };
    // The effect name goes into the failure message so a failing entry can be told apart from the
    // others.
    for (const auto& [name, text] : texts)
        EXPECT_EQ(Roundtrip(QString::fromUtf8(name), QString::fromUtf8(text)), QString::fromUtf8(text)) << name;
}

TEST(DSPPages, PictureTextsReadBackByTheirRules)
{
    // Three numbers are no crop: all four values stay.
    auto crop = Read<KREDSPPageCrop>(QStringLiteral("-vf crop=10:20:30"));
    // A crop with only three numbers is not taken at all, so the page keeps and writes its
    // defaults of 1024:768 at 0:0.
    EXPECT_EQ(crop->dspArgs(), "-vf crop=1024:768:0:0");

    // Strengths are matched to a table of steps by index: 0.4 lands on index 1, 11 on index 14,
    // and 1000, past the table's end, on its last index, 28.
    auto hq = Read<KREDSPPageHQDN3D>(QStringLiteral("-vf hqdn3d='luma_spatial=0.4:chroma_spatial=11:luma_tmp=1000'"));
    EXPECT_EQ(hq->lumaSpatial(), 1);
    EXPECT_EQ(hq->chromaSpatial(), 14);
    EXPECT_EQ(hq->lumaTemporal(), 28); // beyond the table: its strongest
    // A negative strength lands on the first step, index 0.
    EXPECT_EQ(KREDSPPageHQDN3D::indexOfStrength(-3), 0);
    // With no text, the page writes its default strengths of 4, 3 and 6.
    EXPECT_EQ(Read<KREDSPPageHQDN3D>(QString())->dspArgs(), "-vf hqdn3d='luma_spatial=4:chroma_spatial=3:luma_tmp=6'");

    // A parity of -1 is held as choice index 2 and written back as -1, so the mapping between
    // index and value runs both ways.
    auto yadif = Read<KREDSPPageDeinterlace>(QStringLiteral("-vf yadif='mode=1:parity=-1:deint=0'"));
    EXPECT_EQ(yadif->parityIndex(), 2);
    EXPECT_EQ(yadif->dspArgs(), "-vf yadif='mode=1:parity=-1:deint=0'");

    // A page built without a text shows its default of 50 % in the first box and holds it as the
    // factor 0.5.
    KREDSPPageScalePercentage percent;
    // Shown in percent, as the page's note says and the text holds it.
    const QList<QSpinBox*> boxes = percent.pageView()->findChildren<QSpinBox*>();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0]->text(), QStringLiteral("50 %"));
    EXPECT_DOUBLE_EQ(percent.horizontal(), 0.5);
    // A factor of 0.333 is written as 33 after rounding to whole percent, while 2.0 shows as 200 %
    // in the second box and as 200/100 in the text.
    percent.setFactors(0.333, 2.0);
    EXPECT_EQ(boxes[1]->text(), QStringLiteral("200 %"));
    EXPECT_EQ(percent.dspArgs(), "-filter:v \"scale=iw*(33/100):ih*(200/100)\"");
    // A factor of 0 is no factor: the old one stays.
    EXPECT_DOUBLE_EQ(Read<KREDSPPageScalePercentage>(QStringLiteral("scale=iw*(0/100):ih*(80/100)"))->horizontal(),
                     0.5);

    // A custom size writes the plain min() form, without the force_original_aspect_ratio part.
    KREDSPPageScaleMax maximum;
    maximum.setCustomSize(800, 600);
    EXPECT_EQ(maximum.dspArgs(), "-vf \"scale='min(800,iw):min(600,ih)'\"");
    // 1280 by 720 matches an entry of the page's data, so it is not custom; 800 by 600 matches
    // none, so it is.
    auto fromData = Read<KREDSPPageScaleMax>(QStringLiteral("-vf \"scale='min(1280,iw):min(720,ih)'\""));
    EXPECT_FALSE(fromData->isCustom());
    EXPECT_TRUE(Read<KREDSPPageScaleMax>(QStringLiteral("-vf \"scale='min(800,iw):min(600,ih)'\""))->isCustom());

    // The empty text gives 1920:1080, which is itself a data entry and so not custom.
    auto scale = Read<KREDSPPageScale>(QString());
    EXPECT_FALSE(scale->isCustom());
    EXPECT_EQ(scale->dspArgs(), "-vf scale=1920:1080");
    auto odd = Read<KREDSPPageScale>(QStringLiteral("-vf scale=1000:500"));
    EXPECT_TRUE(odd->isCustom());
    // Choosing entry 0 both clears the custom state and copies that entry's size, 3840 wide, into
    // the fields.
    odd->selectIndex(0); // a data entry brings its size into the custom fields
    EXPECT_FALSE(odd->isCustom());
    EXPECT_EQ(odd->width(), 3840);

    // A frame rate that matches no entry, such as 17, falls back to 25.
    EXPECT_EQ(Read<KREDSPPageFrameRate>(QStringLiteral("-r 17"))->dspArgs(), "-r 25");
    // 2.35 selects some entry; reading 5:4, which matches none, must leave that selection where it
    // was.
    auto aspect = Read<KREDSPPageAR>(QStringLiteral("-aspect 2.35"));
    const int chosen = aspect->index();
    aspect->setDspArgs(QStringLiteral("-aspect 5:4")); // no match: the selection stays
    EXPECT_EQ(aspect->index(), chosen);

    // A pad placed at x 0 and y oh-ih reads as position 6, and the canvas width is taken from the
    // pad's first number.
    auto canvas = Read<KREDSPPageCanvasSize>(QStringLiteral("-vf \"scale=iw:ih,pad=1280:720:0:oh-ih\""));
    EXPECT_EQ(canvas->position(), 6); // "Left Bottom"
    EXPECT_EQ(canvas->width(), 1280);

    // Only the exact text is recognised: the trailing space makes the page fall back to its
    // default, vflip.
    EXPECT_EQ(Read<KREDSPPageFlip>(QStringLiteral("-vf hflip "))->dspArgs(), "-vf vflip"); // exact text only
    // A text with no -pix_fmt in it leaves the default format, yuv420p.
    EXPECT_EQ(Read<KREDSPPagePixelFormat>(QStringLiteral("-crf 3"))->pixelFormat(), "yuv420p");
    // The wavelet settings are brought into range: the method word is matched regardless of case,
    // a step count of 0 is raised to 1, planes 99 is cut to 15, and percent -4 is raised to 0.
    auto wavelet = Read<KREDSPPageDenoiserWavelet>(QStringLiteral("method=hard:nsteps=0:planes=99:percent=-4"));
    EXPECT_EQ(wavelet->method(), "Hard");
    EXPECT_EQ(wavelet->steps(), 1);
    EXPECT_EQ(wavelet->planes(), 15);
    EXPECT_EQ(wavelet->percent(), 0);
}

TEST(DSPPages, NewPictureEffectsLeaveThePictureAsItIs)
{
    // ffmpeg's saturation 0 takes every colour away: a new effect must keep them.
    auto hue = Read<KREDSPPageHSB>(QString());
    // The new effect writes saturation 1.0, and the two reads below show that an explicit 0.0 is
    // kept while a missing s gives 1.0.
    EXPECT_EQ(hue->dspArgs(), "-vf hue='h=0:s=1.0'");
    EXPECT_EQ(Read<KREDSPPageHSB>(QStringLiteral("-vf hue='h=20:s=0.0'"))->saturation(), 0.0);
    EXPECT_EQ(Read<KREDSPPageHSB>(QStringLiteral("-vf hue='h=20'"))->saturation(), 1.0);
    // Brightness alone leaves contrast at 1.0, and an empty text writes brightness 0.00 with
    // contrast 1.00.
    EXPECT_EQ(Read<KREDSPPageBrightnessContrast>(QStringLiteral("brightness=0.5"))->contrast(), 1.0);
    EXPECT_EQ(Read<KREDSPPageBrightnessContrast>(QString())->dspArgs(), "-vf eq=\"brightness=0.00:contrast=1.00\"");
}

TEST(DSPPages, WatermarkNeedsItsPicture)
{
    // Without a picture the page sits at position 8, writes only the overlay graph with no -i
    // input, and fails validation.
    auto mark = Read<KREDSPPageWatermark>(QString());
    EXPECT_EQ(mark->position(), 8); // "Right Bottom"
    EXPECT_EQ(mark->dspArgs(), "-filter_complex overlay=main_w-overlay_w:main_h-overlay_h");
    EXPECT_FALSE(mark->dspValidate());
    // Setting a picture and position 1 adds the quoted path as an input and moves the overlay to
    // the top centre.
    mark->setWatermark(QStringLiteral("/pictures/a b.png"), 1);
    EXPECT_EQ(mark->dspArgs(), "-i \"/pictures/a b.png\" -filter_complex overlay=(main_w-overlay_w)/2:0");
    // A graph of another form keeps the default place.
    EXPECT_EQ(Read<KREDSPPageWatermark>(QStringLiteral("-filter_complex blend"))->position(), 8);
}

// The picture is checked when the settings are taken, and again at Go: only a readable file,
// named with its folder, passes.
struct WatermarkPicture {
    // Also the generated test name, through PrintTo and the name lambda below.
    const char* name;
    const char* path; // "@" stands for the test's folder
    // Text that dspProblem must contain; an empty text means the picture must raise no problem.
    const char* problem;
};

// Lets gtest print a case by its name alone instead of dumping the struct's three pointers.
void PrintTo(const WatermarkPicture& picture, std::ostream* os)
{
    *os << picture.name;
}

class WatermarkPictures : public ::testing::TestWithParam<WatermarkPicture> {};

TEST_P(WatermarkPictures, OnlyAReadableFileWithItsFolderPasses)
{
    // A fresh folder holds one readable picture and one whose permissions are all removed by mode
    // 0.
    TestTempDir dir;
    WriteTextFile(dir.file("logo.png"), "png");
    WriteTextFile(dir.file("locked.png"), "png");
    ::chmod(dir.file("locked.png").c_str(), 0);
    // root can read a mode-0 file, so the locked case is skipped for root; the skip comes after
    // the page has been asked so that every other case still runs.
    const bool root = ::geteuid() == 0;
    QString path = QString::fromUtf8(GetParam().path);
    // Each "@" in the case's path becomes the temporary folder, so a path of only "@" names the
    // folder itself.
    path.replace(QLatin1Char('@'), QString::fromStdString(dir.path()));
    auto mark = Read<KREDSPPageWatermark>(QString());
    mark->setWatermark(path, 8);
    const QString problem = mark->dspProblem();
    if (root && path.endsWith(QLatin1String("locked.png")))
        GTEST_SKIP() << "root reads every file";
    // For the readable case the expected text is empty, so this check requires that no problem is
    // reported at all.
    EXPECT_EQ(problem.isEmpty(), *GetParam().problem == 0) << problem.toStdString();
    EXPECT_TRUE(problem.contains(QString::fromUtf8(GetParam().problem))) << problem.toStdString();
    // Validation must agree with dspProblem: it passes exactly when no problem text is given.
    EXPECT_EQ(mark->dspValidate(), problem.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Pictures, WatermarkPictures,
                         ::testing::Values(WatermarkPicture{"Readable", "@/logo.png", ""},
                                           WatermarkPicture{"None", "", "Choose the picture"},
                                           WatermarkPicture{"NoFolder", "1", "is no whole path"},
                                           WatermarkPicture{"Missing", "@/gone.png", "does not exist"},
                                           WatermarkPicture{"AFolder", "@", "is not a file"},
                                           WatermarkPicture{"Unreadable", "@/locked.png", "cannot be read"}),
                         [](const ::testing::TestParamInfo<WatermarkPicture>& info) {
                             // Uses the case's name field as the test's suffix, for example
                             // Pictures/WatermarkPictures.Unreadable.
                             return std::string(info.param.name);
                         });

TEST(DSPPages, TimeTextsKeepTheirMilliseconds)
{
    // An empty text makes Trim write nothing.
    EXPECT_EQ(Read<KREDSPPageTrim>(QString())->dspArgs(), "");
    // Start and end are read in either form, as a bare number or as "=" with a quoted number:
    // 1.001 s gives 1001 ms and "0.5" gives 500 ms.
    auto trim = Read<KREDSPPageTrim>(QStringLiteral("-trimstart 1.001 -trimend=\"0.5\""));
    EXPECT_EQ(trim->startMs(), 1001);
    EXPECT_EQ(trim->endMs(), 500);

    auto fade = Read<KREDSPPageFade>(QString());
    EXPECT_EQ(fade->dspArgs(), "-fadein=\"0\" -fadeout=\"0\" -afadein=\"0\" -afadeout=\"0\"");
    // Fades are given in milliseconds and written in seconds with trailing zeros dropped: 2000
    // becomes "2", 1500 "1.5" and 1 "0.001".
    fade->setFades(2000, 0, 1500, 1);
    EXPECT_EQ(fade->dspArgs(), "-fadein=\"2\" -fadeout=\"0\" -afadein=\"1.5\" -afadeout=\"0.001\"");

    // 3725500 ms is 1 h 2 min 5.5 s, written as 01:02:05.500. 59999.6 rounds to a whole 60000 and
    // drops its fraction, and 100 hours is written as 100 rather than wrapped.
    EXPECT_EQ(KREDSPPageCut::cutTimeText(3725500), "01:02:05.500");
    EXPECT_EQ(KREDSPPageCut::cutTimeText(59999.6), "00:01:00");
    EXPECT_EQ(KREDSPPageCut::cutTimeText(100.0 * 3600 * 1000), "100:00:00");
    // Fields without padding are accepted, and the result is in milliseconds.
    EXPECT_EQ(KREDSPPageCut::parseCutTime(QStringLiteral("0:0:1.25")), 1250.0);
    EXPECT_EQ(KREDSPPageCut::parseCutTime(QStringLiteral("00:00:01.250")), 1250.0);
    EXPECT_EQ(KREDSPPageCut::parseCutTime(QStringLiteral("00:00:01.001")), 1001.0);
    // Refused: an empty text, two fields, letters, four fields, a negative hour, a comma as the
    // decimal mark and trailing junk.
    for (const char* bad : {"", "1:30", "a:b:c", "1:2:3:4", "-1:00:00", "00:00:01,5", "00:00:01.5x"})
        EXPECT_FALSE(KREDSPPageCut::parseCutTime(QString::fromUtf8(bad))) << bad;
}

TEST(DSPPages, ACutTimeThatDoesNotReadIsRefusedNotChanged)
{
    // An unreadable start is kept as typed and fails validation; once a readable start is set, it
    // is written in padded form with milliseconds.
    auto cut = Read<KREDSPPageCut>(QStringLiteral("-ss 1:2 -t 00:00:10"));
    EXPECT_TRUE(cut->hasStart());
    EXPECT_EQ(cut->startText(), "1:2"); // shown as stored, so the user sees what is wrong
    EXPECT_FALSE(cut->dspValidate());
    cut->setStart(true, QStringLiteral("0:1:5.25"));
    EXPECT_TRUE(cut->dspValidate());
    EXPECT_EQ(cut->dspArgs(), "-ss 00:01:05.250 -t 00:00:10");
    // An unticked field is not asked.
    cut->setLength(false, QStringLiteral("never"));
    EXPECT_TRUE(cut->dspValidate());
    EXPECT_EQ(cut->dspArgs(), "-ss 00:01:05.250");
    // An empty text ticks neither field, so nothing is written.
    EXPECT_EQ(Read<KREDSPPageCut>(QString())->dspArgs(), "");
}

TEST(DSPPages, StreamAndSoundTextsReadBackByTheirRules)
{
    // By default each stream kind is mapped optionally with "?"; a stored text keeps its own video
    // map and -an, and the subtitles get the default.
    EXPECT_EQ(Read<KREDSPPageStreamSelection>(QString())->dspArgs(), "-map 0:v? -map 0:a? -map 0:s?");
    auto streams = Read<KREDSPPageStreamSelection>(QStringLiteral("-map 0:v:3 -an"));
    EXPECT_EQ(streams->dspArgs(), "-map 0:v:3 -an -map 0:s?");
    // Choice 2 set to none writes -sn for the subtitles.
    streams->setChoice(2, KREDSPPageStreamSelection::kNone);
    EXPECT_TRUE(streams->dspArgs().endsWith(" -sn"));

    // 1m lands on slider position 19. A plain 100000 is written as 112k and 1k as 8k, so values
    // between or below the steps end up on one of them.
    EXPECT_EQ(Read<KREDSPPageAudioBitrate>(QStringLiteral("-b:a 1m"))->position(), 19);
    EXPECT_EQ(Read<KREDSPPageAudioBitrate>(QString())->dspArgs(), "-b:a 128k");
    EXPECT_EQ(Read<KREDSPPageAudioBitrate>(QStringLiteral("-b:a 100000"))->dspArgs(), "-b:a 112k");
    EXPECT_EQ(Read<KREDSPPageAudioBitrate>(QStringLiteral("-b:a 1k"))->dspArgs(), "-b:a 8k");

    EXPECT_EQ(Read<KREDSPPageLoopVideo>(QString())->dspArgs(), "-loopvideo=2");
    // A channel count of 9 falls back to 2. Mute writes its fixed text whatever it reads, and
    // Reverse always writes both filters.
    EXPECT_EQ(Read<KREDSPPageACC>(QStringLiteral("-ac 9"))->dspArgs(), "-ac 2");
    EXPECT_EQ(Read<KREDSPPageResample>(QString())->dspArgs(), "-ar 44100");
    EXPECT_EQ(Read<KREDSPPageMute>(QStringLiteral("anything"))->dspArgs(), "-frames:a 0");
    EXPECT_EQ(Read<KREDSPPageReverse>(QString())->dspArgs(), "-vf reverse -af areverse");
}

TEST(DSPPages, ActionTextsAreTheOnesTheBatchReads)
{
    KREDSPPageDeleteSourceFile del;
    // The default is permanent deletion; setFlags(false, true) keeps that and adds removal of
    // empty folders.
    EXPECT_EQ(del.dspArgs(), "-DELSOURCEPERM");
    del.setFlags(false, true);
    EXPECT_EQ(del.dspArgs(), "-DELSOURCEPERM -DELSOURCEREMOVEEMPTY");
    // Tokens must match in full: RECYCLEX does not turn recycling on.
    EXPECT_FALSE(Read<KREDSPPageDeleteSourceFile>(QStringLiteral("-DELSOURCERECYCLEX"))->recycle());

    auto sound = Read<KREDSPPagePlaySound>(QString());
    // With no text, neither sound is set and nothing is written.
    EXPECT_EQ(sound->dspArgs(), "");
    EXPECT_TRUE(sound->successSound().isEmpty() && sound->failureSound().isEmpty());

    // No count below one: a batch on no slot would never end.
    auto force = Read<KREDSPPageMultiCPUForce>(QStringLiteral("-threads 0 -marvoni_thread_count 0"));
    EXPECT_EQ(force->encoders(), 1);
    EXPECT_EQ(force->threads(), 1);
    // With the thread flag off, -threads is left out and only the encoder count 3 is written.
    force->setForce(3, false, 8);
    EXPECT_EQ(force->dspArgs(), "-marvoni_thread_count 3");
    // A negative encoder count is raised to 1, and with the flag on the thread count 2 is written.
    force->setForce(-2, true, 2);
    EXPECT_EQ(force->dspArgs(), "-threads 2 -marvoni_thread_count 1");
    EXPECT_EQ(Read<KREDSPPageMultiCPUForce>(QString())->dspArgs(), "-marvoni_thread_count 1");
}

TEST(DSPPages, ControlsAndSettingsStayInStep)
{
    KREDSPPageCrop crop;
    crop.setDspArgs(QStringLiteral("-vf crop=640:480:0:0"));
    // pageView builds the controls, which must then show the values read before they existed.
    crop.pageView();
    ASSERT_NE(crop.widthBox(), nullptr);
    EXPECT_EQ(crop.widthBox()->value(), 640);
    int changes = 0;
    QObject::connect(&crop, &KRADSPPage::changed, [&] { ++changes; });
    // A user edit updates the text and emits changed exactly once.
    crop.widthBox()->setValue(320);
    EXPECT_EQ(crop.dspArgs(), "-vf crop=320:480:0:0");
    EXPECT_EQ(changes, 1);
    // Reading a text moves the controls and is no change of the user's.
    crop.setDspArgs(QStringLiteral("-vf crop=100:100:4:4"));
    EXPECT_EQ(crop.widthBox()->value(), 100);
    EXPECT_EQ(changes, 1);

    KREDSPPageAudioBitrate bitrate;
    bitrate.pageView();
    // Slider position 17 is the 320k step.
    bitrate.slider()->setValue(17);
    EXPECT_EQ(bitrate.dspArgs(), "-b:a 320k");

    KREDSPPageCut cut;
    cut.pageView();
    // The start field is disabled until setStart ticks it, and text typed into it is written in
    // padded form with milliseconds.
    EXPECT_FALSE(cut.startField()->isEnabled());
    cut.setStart(true, QStringLiteral("00:00:02"));
    EXPECT_TRUE(cut.startField()->isEnabled());
    cut.startField()->setText(QStringLiteral("00:00:03.5"));
    EXPECT_EQ(cut.dspArgs(), "-ss 00:00:03.500");

    KREDSPPageDeleteSourceFile del;
    del.pageView();
    // Ticking recycle replaces the permanent flag instead of adding to it.
    del.recycleBox()->setChecked(true);
    EXPECT_EQ(del.dspArgs(), "-DELSOURCERECYCLE");

    KREDSPPageStreamSelection streams;
    streams.pageView();
    // Setting choice 1 to none turns the audio map into -an and leaves video and subtitles at
    // their defaults.
    streams.choiceBox(1)->setCurrentIndex(KREDSPPageStreamSelection::kNone);
    EXPECT_EQ(streams.dspArgs(), "-map 0:v? -an -map 0:s?");
}

TEST(DSPPages, DataFilesGivePairsOfLines)
{
    // Lines are read as label and value pairs, and \r\n ends a line like \n; the unpaired last
    // line "c" is dropped, so a single line gives no choices.
    const KRADSPChoices five = dspChoicesFromText(QStringLiteral("a\n-r 1\nb\r\n-r 2\nc"));
    EXPECT_EQ(five.labels, QStringList({"a", "b"}));
    EXPECT_EQ(five.values, QStringList({"-r 1", "-r 2"}));
    EXPECT_TRUE(dspChoicesFromText(QStringLiteral("only")).labels.isEmpty());
    // A name with no data file and a name that reaches outside through ".." both give nothing.
    EXPECT_TRUE(loadDSPChoices(QStringLiteral("No Such Data")).values.isEmpty());
    EXPECT_TRUE(loadDSPChoices(QStringLiteral("../Scale Data")).values.isEmpty());
    // Every shipped file has its fallback label.
    EXPECT_TRUE(loadDSPChoices(QStringLiteral("Frame Rate Data")).labels.contains("25 (PAL)"));
    EXPECT_TRUE(loadDSPChoices(QStringLiteral("Audio Resample Data")).labels.contains("44.1 KHz"));
    EXPECT_TRUE(loadDSPChoices(QStringLiteral("Channel Count Data")).labels.contains("2 (stereo)"));
    EXPECT_TRUE(loadDSPChoices(QStringLiteral("Scale Data")).values.contains("-vf scale=1920:1080"));
    EXPECT_TRUE(loadDSPLines(QStringLiteral("Pixel Formats")).contains("yuv420p"));
}
