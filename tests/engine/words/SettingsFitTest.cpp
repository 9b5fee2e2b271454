// What the output can take of the settings, decided from the argument words: settings a copy
// passes over are taken out and named, a filter on a copied stream refuses the run in a plain
// sentence, subtitles get the codec their container takes or are left out, Opus gets a rate it
// takes, and an effect's setting under the encoder page's own is named.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/SplitWords.h"
#include "engine/words/KRAFilterChains.h"
#include "engine/words/KRASettingsFit.h"

namespace {

// The same splitting as the other word tests, so rows read alike across files.
constexpr auto Split = &SplitAtBlanks;

// Rebuilds the text with one blank between words and none at either end; an empty list gives an
// empty string. Rows can then compare the words ffmpeg gets as one string.
std::wstring Join(const std::vector<std::wstring>& words)
{
    std::wstring text;
    for (const std::wstring& word : words)
        text += (text.empty() ? L"" : L" ") + word;
    return text;
}

// What a fit gave: the words as rewritten, and the fit's sentences and refusals.
struct Fitted {
    std::wstring words;
    KRASettingsFit fit;
};

// KRAFitSettings rewrites the word list it is handed, so the join has to come after the call for
// the rows to see its edits.
Fitted Fit(const std::wstring& args, const std::wstring& dest)
{
    std::vector<std::wstring> words = Split(args);
    Fitted fitted;
    fitted.fit = KRAFitSettings(words, dest);
    fitted.words = Join(words);
    return fitted;
}

// The format filters that fit a source's sound to what its encoder or container takes.
const std::wstring kOpusLayouts = L"-af aformat=channel_layouts=mono|stereo|3.0|quad|5.0|5.1|6.1|7.1";
// The -af format filters a fit appends for these outputs, spelled once so each row expects the
// same text the fit writes.
const std::wstring kWmaFormat =
    L"-af aformat=sample_rates=8000|11025|16000|22050|32000|44100|48000:channel_layouts=mono|stereo";
const std::wstring kStereo = L"channel_layouts=mono|stereo";
// The FLV filter's channel clause is kStereo, joined to its rates by a colon as one aformat
// argument.
const std::wstring kFlvRates = L"-af aformat=sample_rates=11025|22050|44100|48000:" + kStereo;
const std::wstring kMp3Rates = L"sample_rates=8000|11025|12000|16000|22050|24000|32000|44100|48000";
// The MP3 filter is written without "-af " because some rows expect it joined into an existing
// filter chain rather than as its own option.
const std::wstring kMp3Format = L"aformat=" + kMp3Rates + L":" + kStereo;

// The rows' lists, as calls: a braced list would lay its row out a field a line.
template <typename... S>
std::vector<std::string> Said(S... sentences)
{
    // Each argument is converted to std::string, so literals and built strings mix, and Said() is
    // an empty list.
    return {std::string(sentences)...};
}

// The sentences of settings not applied, in the order the fit gave them, as UTF-8 for comparison.
std::vector<std::string> Sentences(const KRASettingsFit& fit)
{
    std::vector<std::string> sentences;
    for (const XStr& sentence : fit.notApplied)
        sentences.push_back(sentence.ToUTF8String());
    return sentences;
}

} // namespace

TEST(SettingsFit, AFilterOnACopiedStreamRefusesTheRunInPlainWords)
{
    // A scale filter with the picture copied refuses the whole run, and the sentence names the
    // effect Scale rather than ffmpeg's filter.
    const Fitted scale = Fit(L"-vf scale=320:240 -vcodec copy -acodec copy", L"/o/a.mp4");
    EXPECT_EQ(scale.fit.refused.ToUTF8String(),
              "Scale cannot be applied: the picture is copied unchanged, and only a picture that is encoded can be "
              "changed. Choose an encoder that encodes the picture, or take the effect out.");
    // Two sound filters in one -af chain are named together with "and", each by its effect.
    const Fitted normalize = Fit(L"-af loudnorm=I=-23,afade=type=in:duration=1 -vn -acodec copy", L"/o/a.m4a");
    EXPECT_EQ(normalize.fit.refused.ToUTF8String(),
              "Audio Normalize and Fade cannot be applied: the sound is copied unchanged, and only sound that is "
              "encoded can be changed. Choose a sound option that encodes, or take the effect out.");
    // Each filter by the effect that writes it, never by ffmpeg's name.
    EXPECT_EQ(Fit(L"-vf setpts='2.0*PTS',scale=iw:ih,pad=640:480,rotate='90*PI/180' -c:v copy", L"/o/a.mkv")
                  .fit.refused.ToUTF8String()
                  .substr(0, 44),
              "Speed Adjust, Canvas Size and Rotate cannot ");
    // A filter graph given with -filter_complex is read as the picture's filters, here the
    // Watermark effect.
    EXPECT_EQ(Fit(L"-vcodec copy -acodec copy -filter_complex overlay=10:10", L"/o/a.mp4")
                  .fit.refused.ToUTF8String()
                  .substr(0, 52),
              "Watermark cannot be applied: the picture is copied u");
    XStr why;
    // With the sound copied, the copy page's own codec is compared with the source's codec name. A
    // mismatch returns false and fills why with the page's name and one that encodes.
    EXPECT_FALSE(KRACopiedSoundFits(Split(L"-vn -acodec copy"), L"/o/a.m4a", L"MP3 (MPEG audio layer 3)", why));
    EXPECT_EQ(why.ToUTF8String(),
              "Audio Extract (AAC) copies AAC sound unchanged, and the source's sound is MP3 (MPEG audio layer 3): "
              "choose a page that encodes the sound, such as Audio Extract (WAVE).");
    XStr none;
    // A source whose codec matches the page returns true and leaves the sentence empty.
    EXPECT_TRUE(KRACopiedSoundFits(Split(L"-vn -acodec copy"), L"/o/a.m4a", L"AAC (Advanced Audio Coding)", none));
    EXPECT_TRUE(none.IsEmpty());
    // A picture filter with the picture dropped is no refusal.
    EXPECT_TRUE(Fit(L"-vf yadif -vn -acodec copy", L"/o/a.m4a").fit.refused.IsEmpty());

    // The setup asks with the batch's string, our fades still named in it.
    EXPECT_NE(KRACheckSettings(XStr(L"-fadein 1 -afadein 1 -vcodec copy -acodec aac"), XStr(L"x.mp4"))
                  .refused.ToUTF8String()
                  .find("Fade cannot be applied: the picture is copied"),
              std::string::npos);
    // The -vf value is wrapped in quotes inside one XStr, and the deinterlace filter is still
    // found and named.
    EXPECT_NE(KRACheckSettings(XStr(L"-vf \"yadif='mode=0:parity=-1:deint=0'\" -vcodec copy"), XStr(L"x.mkv"))
                  .refused.ToUTF8String()
                  .find("Deinterlace cannot be applied"),
              std::string::npos);
    // The program's own option words, "-loopvideo=2" included, are no filters, and with the
    // picture encoded nothing is refused.
    EXPECT_TRUE(KRACheckSettings(XStr(L"-fadein 1 -trimstart 2 -loopvideo=2 -vcodec libx264"), XStr(L"x.mp4"))
                    .refused.IsEmpty());
}

// Who asked for a filter on a copied stream: each effect by its name, and the user's own text
// ([Custom], the [Custom FFmpeg settings] page) as theirs, in its own words, never as an effect
// the user did not add. As the setup asks at Go: the batch's string and the user's own text.
struct RefusalRow {
    // A refusal row: the batch's words, the user's own text among them (empty for none), and the
    // whole sentence expected.
    const char* name;
    const wchar_t* args;
    const wchar_t* own;
    const char* refused;
};

void PrintTo(const RefusalRow& row, std::ostream* out)
{
    *out << row.name;
}

class CopyRefusal : public testing::TestWithParam<RefusalRow> {};

TEST_P(CopyRefusal, NamesWhoAskedForTheFilter)
{
    const RefusalRow& row = GetParam();
    // The third argument is the user's own text. A filter found in it is named as theirs rather
    // than as an effect.
    EXPECT_EQ(KRACheckSettings(XStr(row.args), XStr(L"/o/a.mkv"), XStr(row.own)).refused.ToUTF8String(), row.refused);
}

// Shared middles of the refusal sentences; adjacent string literals join them to each row's start
// and end at compile time.
#define SOUND_COPIED                                                                                                   \
    " cannot be applied: the sound is copied unchanged, and only sound that is encoded can be changed. "
#define PICTURE_COPIED                                                                                                 \
    " cannot be applied: the picture is copied unchanged, and only a picture that is encoded can be changed. "

// In these rows the closing advice follows who asked. "the effect" is used for effects alone, "the
// filter(s)" out of your own text for own text alone, and "them" when both are named. In
// OneFilterFromEachOfThem, the duplicate hflip is split into one from the own text and one from
// Flip.
INSTANTIATE_TEST_SUITE_P(
    SettingsFit, CopyRefusal,
    testing::Values(
        RefusalRow{"OwnSoundFilter", L"-af volume=2 -vcodec libx264 -acodec copy", L"-af volume=2",
                   "Your own ffmpeg text's sound filter (-af volume=2)" SOUND_COPIED
                   "Choose a sound option that encodes, or take the filter out of your own text."},
        RefusalRow{"AFilterOfNoEffect", L"-af volume=2 -vn -acodec copy", L"",
                   "The filter 'volume'" SOUND_COPIED "Choose a sound option that encodes, or take the effect out."},
        RefusalRow{"AnEffectAndOwnText", L"-af loudnorm=I=-23 -af volume=2 -vn -acodec copy", L"-af volume=2",
                   "Audio Normalize and your own ffmpeg text's sound filter (-af volume=2)" SOUND_COPIED
                   "Choose a sound option that encodes, or take them out."},
        RefusalRow{"OwnPictureFiltersQuoted", L"-vf \"eq=gamma=1.2,hflip\" -c:v copy", L"-vf \"eq=gamma=1.2,hflip\"",
                   "Your own ffmpeg text's picture filters (-vf eq=gamma=1.2,hflip)" PICTURE_COPIED
                   "Choose an encoder that encodes the picture, or take the filters out of your own text."},
        RefusalRow{"OneFilterFromEachOfThem", L"-vf hflip -vf hflip -c:v copy", L"-vf hflip",
                   "Your own ffmpeg text's picture filter (-vf hflip) and Flip" PICTURE_COPIED
                   "Choose an encoder that encodes the picture, or take them out."},
        RefusalRow{"CanvasSizesOwnScale", L"-vf \"scale=iw:ih,pad=640:480:(ow-iw)/2:(oh-ih)/2\" -c:v copy", L"",
                   "Canvas Size" PICTURE_COPIED "Choose an encoder that encodes the picture, or take the effect out."},
        RefusalRow{"OwnGraph", L"-vcodec copy -filter_complex overlay=10:10", L"-filter_complex overlay=10:10",
                   "Your own ffmpeg text's filter graph (-filter_complex overlay=10:10)" PICTURE_COPIED
                   "Choose an encoder that encodes the picture, or take the filter out of your own text."}),
    [](const testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

#undef SOUND_COPIED
#undef PICTURE_COPIED

TEST(SettingsFit, AMutedOutputOfSoundAloneIsSilence)
{
    // With the picture left out, "-frames:a 0" is taken out and the sound is kept as silence by a
    // volume=0 filter appended at the end.
    EXPECT_EQ(Fit(L"-frames:a 0 -vn -acodec pcm_s16le", L"/o/a.wav").words, L"-vn -acodec pcm_s16le -af volume=0");
    // An existing -af chain gets volume=0 after its own filters, and the MP3 format filter comes
    // after that in the same chain, not as a second -af.
    EXPECT_EQ(Fit(L"-af loudnorm -frames:a 0 -vn -acodec libmp3lame", L"/o/a.mp3").words,
              L"-af loudnorm,volume=0," + kMp3Format + L" -vn -acodec libmp3lame");
    // Beside a picture the sound's frames are dropped as before.
    EXPECT_EQ(Fit(L"-frames:a 0 -vcodec libx264 -acodec aac", L"/o/a.mp4").words,
              L"-frames:a 0 -vcodec libx264 -acodec aac");
    // Silencing needs an encoded sound, so with the sound copied the mute is refused by its effect
    // name.
    EXPECT_NE(Fit(L"-frames:a 0 -vn -acodec copy", L"/o/a.m4a").fit.refused.ToUTF8String().find("Audio Mute cannot"),
              std::string::npos);
}

TEST(SettingsFit, EncodersAndContainersTakeWhatTheyCan)
{
    // The WMV and AVI encoders take 4:2:0 only (the output says so rather than ffmpeg's switch;
    // see the rows of OutputFit), the others more.
    EXPECT_TRUE(Fit(L"-pix_fmt yuv444p -vcodec libx264", L"/o/a.mp4").fit.notApplied.empty());
    // The AVI page names no encoder: ffmpeg's own for AVI, MPEG-4, takes 4:2:0 alone too.
    EXPECT_EQ(Fit(L"-pix_fmt yuv422p10le -f avi -qscale 3", L"/o/a.avi").words,
              L"-f avi -qscale 3 -af " + kMp3Format + L" -pix_fmt yuv420p");

    // Opus takes 48 kHz, not 44.1 (a row of OutputFit); 22.05 becomes 24.
    EXPECT_EQ(Fit(L"-ar 22050", L"/o/a.webm").words, L"-ar 24000 " + kOpusLayouts);
    // Vorbis takes 44.1 kHz, so neither the rate nor the layouts are touched.
    EXPECT_EQ(Fit(L"-ar 44100 -acodec libvorbis", L"/o/a.webm").words, L"-ar 44100 -acodec libvorbis");
    // 48 kHz is a rate Opus takes, so nothing is named.
    EXPECT_EQ(Fit(L"-ar 48000 -acodec libopus", L"/o/a.mkv").fit.notApplied.size(), 0u);

    // Subtitles: the codec the container takes, or none where it takes none.
    const std::wstring all = L"-map 0:v? -map 0:a? -map 0:s? -vcodec libx264 -acodec aac";
    // For MOV and 3GP, mapped subtitles get mov_text appended after the other words.
    EXPECT_EQ(Fit(all, L"/o/a.mov").words, all + L" -c:s mov_text");
    EXPECT_EQ(Fit(all, L"/o/a.3gp").words, all + L" -c:s mov_text");
    // The container comes from "-f 3gp" even where the destination's extension names none.
    EXPECT_EQ(Fit(L"-map 0:s:1 -f 3gp", L"/o/a.bin").words, L"-map 0:s:1 -f 3gp -c:s mov_text");
    // Containers without subtitles lose the subtitle map itself, and noSubtitles carries the
    // reason for the note on left-out tracks.
    for (const wchar_t* dest : {L"/o/a.avi", L"/o/a.wmv"}) {
        const Fitted none = Fit(all, dest);
        EXPECT_EQ(none.words, L"-map 0:v? -map 0:a? -vcodec libx264 -acodec aac");
        EXPECT_NE(none.fit.noSubtitles.ToUTF8String().find("holds no subtitles"), std::string::npos);
    }
    // FLV holds no subtitles and one track of each other kind.
    const Fitted flv = Fit(all, L"/o/a.flv");
    // Each optional map of a kind is narrowed to its first track, while the map words otherwise
    // stay as they were.
    EXPECT_EQ(flv.words, L"-map 0:v:0? -map 0:a:0? -vcodec libx264 -acodec aac");
    EXPECT_NE(flv.fit.noSubtitles.ToUTF8String().find("the FLV container holds no subtitles"), std::string::npos);
    EXPECT_EQ(flv.fit.oneSoundTrack.ToUTF8String(), "the FLV container holds one sound track");
    // A map already naming one track is left as it is, and only the FLV sound filter is appended.
    EXPECT_EQ(Fit(L"-map 0:a:1", L"/o/a.flv").words, L"-map 0:a:1 " + kFlvRates) << "the track chosen stays";
    // A sound file holds one sound track, and its picture (an MP3's cover) stays as mapped.
    const Fitted wav = Fit(L"-map 0:v? -map 0:a? -map 0:s? -vn", L"/o/a.wav");
    // The picture map stays for a WAV beside -vn, the sound map narrows to track 0, and the
    // subtitle map goes.
    EXPECT_EQ(wav.words, L"-map 0:v? -map 0:a:0? -vn");
    EXPECT_EQ(wav.fit.oneSoundTrack.ToUTF8String(), "the WAV container holds one sound track");
    // An output format named by -f counts like an extension: MP3 narrows its sound map and gets
    // its format filter.
    EXPECT_EQ(Fit(L"-map 0:a? -f mp3", L"/o/a.bin").words, L"-map 0:a:0? -f mp3 -af " + kMp3Format);
    // With the sound copied, no format filter is appended.
    EXPECT_EQ(Fit(L"-map 0:a:1 -vn -acodec copy", L"/o/a.mp3").words, L"-map 0:a:1 -vn -acodec copy");
    // M4A holds many sound tracks, so no one-track reason is set.
    EXPECT_TRUE(Fit(all, L"/o/a.m4a").fit.oneSoundTrack.IsEmpty()) << "an M4A takes every sound track";
    // Stream Selection's None for the sound of an extracting page leaves nothing: said before ffmpeg.
    const std::string nothing = "Nothing is left to convert: the settings leave out the picture and the sound, and "
                                "keep no subtitles. Choose a stream to keep in Stream Selection.";
    // The first word list drops picture and sound and maps one sound track and subtitles. No
    // subtitle survives the WAV, so nothing is left and the run is refused.
    EXPECT_EQ(Fit(L"-map 0:v? -an -map 0:s? -vn -map 0:a:0", L"/o/a.wav").fit.refused.ToUTF8String(), nothing);
    // "-sn" leaves out subtitles too, and the refusal holds even for Matroska.
    EXPECT_EQ(Fit(L"-vn -an -sn -c:v libx264", L"/o/a.mkv").fit.refused.ToUTF8String(), nothing);
    // Mapped subtitles kept by Matroska are something left, so there is no refusal.
    EXPECT_TRUE(Fit(L"-map 0:v? -an -map 0:s? -vn", L"/o/a.mkv").fit.refused.IsEmpty()) << "the subtitle is kept";
    // With no maps and no -sn, ffmpeg may still pick a subtitle, so the run is not refused.
    EXPECT_TRUE(Fit(L"-vn -an", L"/o/a.mkv").fit.refused.IsEmpty()) << "ffmpeg may choose a subtitle";
    // Matroska holds every kind and many tracks, so the words pass unchanged.
    EXPECT_EQ(Fit(all, L"/o/a.mkv").words, all) << "Matroska takes every subtitle as it is";
    // A subtitle codec already given is kept and no mov_text is added.
    EXPECT_EQ(Fit(all + L" -c:s srt", L"/o/a.mov").words, all + L" -c:s srt") << "a codec of the user's own stays";
    // Subtitle codecs are added only where subtitles are mapped.
    EXPECT_EQ(Fit(L"-vcodec libx264", L"/o/a.mov").words, L"-vcodec libx264") << "nothing mapped, nothing added";
}

TEST(SettingsFit, VP9sAverageRateTakesTwoPasses)
{
    // An average bit rate for libvpx-vp9 with no quality or constant rate returns true, and the
    // words stay as they were.
    std::vector<std::wstring> words = Split(L"-acodec libopus -c:v libvpx-vp9 -b:v 500k");
    EXPECT_TRUE(KRATwoPassAverageRate(words));
    EXPECT_EQ(Join(words), L"-acodec libopus -c:v libvpx-vp9 -b:v 500k");
    // The realtime speed reads no first pass: both run at the fastest speed that does.
    words = Split(L"-c:v libvpx-vp9 -b:v 500k -deadline realtime");
    // "-deadline realtime" is replaced by good at speed 8, since the word list is rewritten in
    // place.
    EXPECT_TRUE(KRATwoPassAverageRate(words));
    EXPECT_EQ(Join(words), L"-c:v libvpx-vp9 -b:v 500k -deadline good -cpu-used 8");
    // A quality, a constant rate, another encoder or no picture: one pass as before.
    for (const wchar_t* one : {L"-c:v libvpx-vp9 -crf 24", L"-c:v libvpx-vp9 -crf 24 -b:v 0",
                               L"-c:v libvpx-vp9 -b:v 1M -minrate 1M -maxrate 1M -bufsize 1M", L"-c:v libvpx -b:v 500k",
                               L"-c:v libx264 -b:v 500k", L"-vn -c:v libvpx-vp9 -b:v 500k"}) {
        words = Split(one);
        // The streamed size only tells the failing entry apart in the message; each entry must
        // also come back unchanged.
        EXPECT_FALSE(KRATwoPassAverageRate(words)) << std::wstring(one).size();
        EXPECT_EQ(Join(words), one);
    }
}

namespace {

// A row of the output fit: words in, the destination, the words ffmpeg gets, and each sentence of
// a setting not applied, in order.
struct FitCase {
    const char* name;
    const wchar_t* args;
    const wchar_t* dest;
    std::wstring words;                 // as ffmpeg gets them
    std::vector<std::string> sentences; // each setting named, in order
};

void PrintTo(const FitCase& row, std::ostream* out)
{
    *out << row.name;
}

class OutputFit : public testing::TestWithParam<FitCase> {};

// A setting the output cannot take becomes what it takes and is named; one the output meets,
// or one the user did not set, is never named.
TEST_P(OutputFit, TakesWhatTheOutputTakesAndNamesTheRest)
{
    const Fitted fitted = Fit(GetParam().args, GetParam().dest);
    // No row here refuses; a refusal's text is shown if one appears.
    EXPECT_TRUE(fitted.fit.refused.IsEmpty()) << fitted.fit.refused.ToUTF8String();
    EXPECT_EQ(fitted.words, GetParam().words);
    EXPECT_EQ(Sentences(fitted.fit), GetParam().sentences);
}

// The rows show that a setting is dropped from the words when a copy or a page overrides it, and
// rewritten when a nearer value fits. They also show that it stays when met. GIF rates are cut to
// whole hundredths a frame: 30 fps is 3.33 hundredths, rounded up to 4, so 25. 12 fps gives 9
// hundredths, so 100/9. At most 50. FLV's 32 kHz goes to the nearest rate it takes, 22.05.
// NormalizeThenResample and ResampleThenNormalize show that the last -ar word wins and the earlier
// one goes.
INSTANTIATE_TEST_SUITE_P(
    SettingsFit, OutputFit,
    testing::Values(
        // A copied stream names every setting it passes over: Audio Extract (AAC) with Audio
        // Bitrate, Channel Count and Resample; MP4 (copy) with Pixel Format and Frame Rate, its
        // sound encoded with the bit rate kept. An encoded stream keeps all of it.
        FitCase{"CopiedSoundPassesOverItsSettings", L"-b:a 64k -ac 1 -ar 22050 -vn -acodec copy", L"/o/a.m4a",
                L"-vn -acodec copy",
                Said("Audio Bitrate was not applied: the sound is copied unchanged",
                     "Audio Channel Count was not applied: the sound is copied unchanged",
                     "Audio Resample was not applied: the sound is copied unchanged")},
        FitCase{"CopiedPicturePassesOverItsSettings",
                L"-pix_fmt yuv444p -r 50 -b:a 64k -vcodec copy -acodec aac -c:s mov_text", L"/o/a.mp4",
                L"-b:a 64k -vcodec copy -acodec aac -c:s mov_text",
                Said("Pixel Format was not applied: the picture is copied unchanged",
                     "Frame Rate was not applied: the picture is copied unchanged")},
        FitCase{"EncodedKeepsEverySetting", L"-b:a 64k -ac 1 -ar 22050 -vcodec libx264 -acodec aac", L"/o/a.mkv",
                L"-b:a 64k -ac 1 -ar 22050 -vcodec libx264 -acodec aac", Said()},
        FitCase{
            "WmvTakes420Only", L"-pix_fmt yuv444p -vcodec wmv2 -acodec wmav2", L"/o/a.wmv",
            L"-vcodec wmv2 -acodec wmav2 " + kWmaFormat + L" -pix_fmt yuv420p",
            Said("Pixel Format yuv444p was not applied: the wmv2 encoder takes only yuv420p, which the output has")},
        // The 3GP page's AMR-NB keeps its own 8 kHz mono and its H.263 its own size.
        FitCase{"ThreeGPKeepsItsEncodersOwn",
                L"-ar 22050 -ac 2 -vf scale=320:240,scale=128x96 -f 3gp -vcodec h263 -acodec amr_nb -ar 8000 -ac 1",
                L"/o/a.3gp", L"-vf scale=320:240,scale=128x96 -f 3gp -vcodec h263 -acodec amr_nb -ar 8000 -ac 1",
                Said("Audio Resample 22050 was not applied: the encoder's own settings keep it at 8000",
                     "Audio Channel Count 2 was not applied: the encoder's own settings keep it at 1",
                     "Scale was not applied: H.263 takes only the sizes of its page, so the picture is 128x96")},
        FitCase{"OpusTakes48NotCD", L"-ar 44100 -vcodec libvpx-vp9 -acodec libopus", L"/o/a.webm",
                L"-ar 48000 -vcodec libvpx-vp9 -acodec libopus " + kOpusLayouts,
                Said("Audio Resample was not applied as set: Opus takes no 44.1 kHz sound, so the sound has the "
                     "nearest rate it takes, 48 kHz")},
        FitCase{"DiscTargetResetsTheEffects",
                L"-r 12 -pix_fmt yuv444p -ar 22050 -vf scale=320:180,scale=720:576:lanczos -f vob -target ntsc-dvd",
                L"/o/a.vob", L"-vf scale=320:180,scale=720:576:lanczos -f vob -target ntsc-dvd",
                Said("Frame Rate 12 was not applied: the VOB page sets 29.97 fps",
                     "Pixel Format yuv444p was not applied: the VOB page sets yuv420p",
                     "Audio Resample 22050 was not applied: the VOB page sets 48 kHz",
                     "Scale was not applied: the VOB page sets 720x480")},
        FitCase{"DiscTargetMetIsNotNamed", L"-r 30000/1001 -pix_fmt yuv420p -ar 48000 -f vob -target ntsc-dvd",
                L"/o/a.vob", L"-f vob -target ntsc-dvd", Said()},
        FitCase{"GreyWithoutAGreyFormat", L"-pix_fmt gray -c:v libvpx-vp9 -an", L"/o/a.webm",
                L"-c:v libvpx-vp9 -an -vf format=gray -pix_fmt yuv420p",
                Said("Pixel Format gray was not applied as set: the libvpx-vp9 encoder has no grey format, so the grey "
                     "picture is written as yuv420p")},
        FitCase{"GreyWhereThereIsOne", L"-pix_fmt gray -c:v libx264 -an", L"/o/a.mp4",
                L"-pix_fmt gray -c:v libx264 -an", Said()},
        FitCase{
            "VP8TakesOnly420", L"-pix_fmt yuv444p -c:v libvpx -an", L"/o/a.webm", L"-c:v libvpx -an -pix_fmt yuv420p",
            Said("Pixel Format yuv444p was not applied: the libvpx encoder takes only yuv420p, which the output has")},
        FitCase{"GifAbove50", L"-r 60 -vf fps=60 -f gif", L"/o/a.gif", L"-r 50 -vf fps=50 -f gif",
                Said("Frame Rate 60 was not applied as set: a GIF shows at most 50 pictures a second, so it has 50")},
        FitCase{"Gif50", L"-r 50 -vf fps=50 -f gif", L"/o/a.gif", L"-r 50 -vf fps=50 -f gif", Said()},
        FitCase{
            "GifTimesInWholeHundredths", L"-r 30 -f gif", L"/o/a.gif", L"-r 25 -f gif",
            Said("Frame Rate 30 was not applied as set: a GIF shows each picture for whole hundredths of a second, so "
                 "it has 25")},
        FitCase{
            "GifNeverFasterThanAsked", L"-vf fps=12 -f gif", L"/o/a.gif", L"-vf fps=100/9 -f gif",
            Said("Frame Rate 12 was not applied as set: a GIF shows each picture for whole hundredths of a second, so "
                 "it has 11.11")},
        FitCase{"GifRatesItShows", L"-r 100/3 -vf fps=10 -f gif", L"/o/a.gif", L"-r 100/3 -vf fps=10 -f gif", Said()},
        FitCase{"FlacTakesOneTrackAndNoSubtitles", L"-map 0:v? -map 0:a? -map 0:s? -c:a flac", L"/o/a.flac",
                L"-map 0:v? -map 0:a:0? -c:a flac", Said()},
        FitCase{"AiffTakesOneTrack", L"-map 0:a? -vn", L"/o/a.aiff", L"-map 0:a:0? -vn", Said()},
        FitCase{"GifTakesOnePicture", L"-map 0:v? -an -f gif", L"/o/a.gif", L"-map 0:v:0? -an -f gif", Said()},
        FitCase{"FlvKeeps48kHz", L"-ar 48000 -f flv -qscale 3", L"/o/a.flv",
                L"-ar 48000 -f flv -qscale 3 -af aformat=" + kStereo, Said()},
        FitCase{"UncompressedSoundHasNoBitrate", L"-b:a 128k -vn -acodec pcm_s16le", L"/o/a.wav",
                L"-vn -acodec pcm_s16le",
                Said("Audio Bitrate was not applied: the sound is uncompressed PCM, which has no bit rate to choose")},
        FitCase{"AviRate", L"-ar 96000 -f avi -qscale 3", L"/o/a.avi",
                L"-ar 48000 -f avi -qscale 3 -af aformat=" + kStereo,
                Said("Audio Resample was not applied as set: MP3 takes no 96 kHz sound, so the sound has the nearest "
                     "rate it takes, 48 kHz")},
        FitCase{"AviChannels", L"-ac 6 -f avi -qscale 3", L"/o/a.avi",
                L"-ac 2 -f avi -qscale 3 -af aformat=" + kMp3Rates,
                Said("Audio Channel Count was not applied as set: MP3 takes at most 2 channels, so the sound has 2")},
        FitCase{"FlvRate", L"-ar 32000 -f flv -qscale 3", L"/o/a.flv",
                L"-ar 22050 -f flv -qscale 3 -af aformat=" + kStereo,
                Said("Audio Resample was not applied as set: FLV takes no 32 kHz sound, so the sound has the nearest "
                     "rate it takes, 22.05 kHz")},
        FitCase{"FlvSourceRateFitted", L"-f flv -qscale 3", L"/o/a.flv", L"-f flv -qscale 3 " + kFlvRates, Said()},
        FitCase{"WmvRateAndChannels", L"-ar 96000 -ac 6 -c:v wmv2 -c:a wmav2", L"/o/a.wmv",
                L"-ar 48000 -ac 2 -c:v wmv2 -c:a wmav2",
                Said("Audio Resample was not applied as set: WMA takes no 96 kHz sound, so the sound has the nearest "
                     "rate it takes, 48 kHz",
                     "Audio Channel Count was not applied as set: WMA takes at most 2 channels, so the sound has 2")},
        FitCase{"AWatermarksGraphTakesNoFilterMore", L"-c:v libvpx-vp9 -c:a libopus -filter_complex overlay",
                L"/o/a.webm", L"-c:v libvpx-vp9 -c:a libopus -filter_complex overlay", Said()},
        FitCase{"OpusSourceLayoutFitted", L"-c:v libvpx-vp9 -c:a libopus", L"/o/a.webm",
                L"-c:v libvpx-vp9 -c:a libopus " + kOpusLayouts, Said()},
        FitCase{"NormalizeThenResample", L"-af loudnorm=I=-23 -ar 48000 -ar 22050 -c:a aac", L"/o/a.m4a",
                L"-af loudnorm=I=-23 -ar 22050 -c:a aac", Said()},
        FitCase{"ResampleThenNormalize", L"-ar 22050 -af loudnorm=I=-23 -ar 48000 -c:a aac", L"/o/a.m4a",
                L"-ar 22050 -af loudnorm=I=-23 -c:a aac", Said()},
        FitCase{"CanvasOn3GP",
                L"-vf scale=iw:ih,pad=400:300:0:0,scale=176x144 -f 3gp -vcodec h263 -acodec amr_nb -ar 8000 -ac 1",
                L"/o/a.3gp",
                L"-vf scale=iw:ih,pad=400:300:0:0,scale=176x144 -f 3gp -vcodec h263 -acodec amr_nb -ar 8000 -ac 1",
                Said()},
        FitCase{"PlainCopyIsACopy", L"-pix_fmt yuv420p -c copy", L"/o/a.mkv", L"-c copy",
                Said("Pixel Format was not applied: the picture is copied unchanged")}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A described picture with only the fields the promise checks read.
KRADescribedStream Picture(const wchar_t* format, int64_t width, int64_t height, double rate)
{
    KRADescribedStream stream;
    stream.kind = KRAStreamKind::Picture;
    stream.pixelFormat = format;
    stream.width = width;
    stream.height = height;
    stream.frameRate = rate;
    return stream;
}

// A bit rate of 0 stands for one ffmpeg did not describe. SoundBitrateNotDescribed relies on this,
// and the kVOB sound has none.
KRADescribedStream Sound(int64_t rate, const wchar_t* layout, int channels, int64_t bitRate = 0)
{
    KRADescribedStream stream;
    stream.kind = KRAStreamKind::Sound;
    stream.sampleRate = rate;
    stream.layout = layout;
    stream.channels = channels;
    stream.bitRate = bitRate;
    return stream;
}

// One setting with what ffmpeg described of the output, and the sentences expected after the
// check.
struct PromiseCase {
    const char* name;
    KRAPromise promise;
    std::vector<KRADescribedStream> output;
    std::vector<std::string> notApplied; // after the check, from {"named before"} where namedBefore is set
};

void PrintTo(const PromiseCase& row, std::ostream* out)
{
    *out << row.name;
}

class PromiseCheck : public testing::TestWithParam<PromiseCase> {};

// Settings × what ffmpeg describes of the output: a difference is named, a setting the output
// has (also one a copy passed over because the source had it) never is.
TEST_P(PromiseCheck, NamesWhatTheOutputDoesNotHave)
{
    const PromiseCase& row = GetParam();
    std::vector<XStr> notApplied;
    // A sentence named before the check is put in first, so the check can take it out or leave it,
    // as the Copy rows expect.
    if (!row.promise.namedBefore.IsEmpty())
        notApplied.push_back(row.promise.namedBefore);
    // KRACheckPromises edits notApplied in place, adding a sentence for each promise the output
    // lacks.
    KRACheckPromises({row.promise}, row.output, notApplied);
    std::vector<std::string> said;
    for (const XStr& sentence : notApplied)
        said.push_back(sentence.ToUTF8String());
    EXPECT_EQ(said, row.notApplied);
}

// A promise with no sentence named before by default.
KRAPromise Promise(KRAOption option, const wchar_t* value, const XStr& namedBefore = XStr())
{
    return {option, value, namedBefore};
}

template <typename... D>
std::vector<KRADescribedStream> Streams(D... streams)
{
    return {streams...};
}

// The sentence a copied picture's format gets before the check. The check removes it where the
// output has the asked format anyway.
const XStr kCopied(L"Pixel Format was not applied: the picture is copied unchanged");
// kVOB's picture is 29.97 fps, which RateKept reads as matching "30000/1001".
const std::vector<KRADescribedStream> kVOB = {Picture(L"yuv420p", 720, 480, 29.97), Sound(48000, L"stereo", 2)};
const std::vector<KRADescribedStream> kAAC128 = {Sound(48000, L"stereo", 2, 128000)};

// yuvj420p counts as yuv420p. A missing stream or an empty description names nothing, and a sound
// bit rate is only named where the output's is lower and described.
INSTANTIATE_TEST_SUITE_P(
    SettingsFit, PromiseCheck,
    testing::Values(
        PromiseCase{"RateKept", Promise(KRAOption::FrameRate, L"30000/1001", {}), kVOB, Said()},
        PromiseCase{"RateNotKept", Promise(KRAOption::FrameRate, L"12", {}), kVOB,
                    Said("Frame Rate 12 was not applied: the output has 29.97 fps")},
        PromiseCase{"FormatNotKept", Promise(KRAOption::PixelFormat, L"gray", {}),
                    Streams(Picture(L"gbrp", 320, 240, 25)),
                    Said("Pixel Format gray was not applied: the output has gbrp")},
        PromiseCase{"FullRangeIsTheSameFormat", Promise(KRAOption::PixelFormat, L"yuv420p", {}),
                    Streams(Picture(L"yuvj420p", 320, 240, 25)), Said()},
        PromiseCase{"SoundRateNotKept", Promise(KRAOption::SampleRate, L"22050", {}), kVOB,
                    Said("Audio Resample 22050 was not applied: the output has 48 kHz sound")},
        PromiseCase{"ChannelsKept", Promise(KRAOption::Channels, L"2", {}), kVOB, Said()},
        PromiseCase{"ChannelsNotKept", Promise(KRAOption::Channels, L"6", {}), kVOB,
                    Said("Audio Channel Count 6 was not applied: the output has 2 channels")},
        PromiseCase{"SizeNotKept", Promise(KRAOption::Size, L"320x180", {}), kVOB,
                    Said("Scale 320x180 was not applied: the output has 720x480")},
        PromiseCase{"CopyOfAFormatTheSourceHas", Promise(KRAOption::PixelFormat, L"yuv420p", kCopied), kVOB, Said()},
        PromiseCase{"CopyOfAnotherFormatStaysNamed", Promise(KRAOption::PixelFormat, L"yuv444p", kCopied), kVOB,
                    Said(kCopied.ToUTF8String())},
        PromiseCase{"SoundBitrateSetLower", Promise(KRAOption::AudioBitrate, L"64k", {}),
                    Streams(Sound(8000, L"mono", 1, 48000)),
                    Said("Audio Bitrate 64k was not applied: the output has at most 48 kbit/s sound")},
        PromiseCase{"SoundBitrateKept", Promise(KRAOption::AudioBitrate, L"128k", {}), kAAC128, Said()},
        PromiseCase{"SoundBitrateNotDescribed", Promise(KRAOption::AudioBitrate, L"64k", {}), kVOB, Said()},
        PromiseCase{"NoSoundDescribedNothingSaid", Promise(KRAOption::SampleRate, L"22050", {}),
                    Streams(Picture(L"yuv420p", 720, 480, 25)), Said()},
        PromiseCase{"NoDescriptionNothingSaid", Promise(KRAOption::FrameRate, L"12", {}), Streams(), Said()}),
    [](const testing::TestParamInfo<PromiseCase>& info) { return std::string(info.param.name); });

} // namespace

TEST(SettingsFit, AJoinsStreamsTakeNoFilterMore)
{
    std::vector<std::wstring> words = Split(L"-pix_fmt gray -c:v libvpx-vp9 -c:a libopus");
    // The third argument marks words whose streams are joined, and then no filter is appended, not
    // even the grey format or Opus layouts that GreyWithoutAGreyFormat and OpusSourceLayoutFitted
    // get.
    KRAFitSettings(words, L"/o/a.webm", true);
    EXPECT_EQ(Join(words), L"-pix_fmt gray -c:v libvpx-vp9 -c:a libopus");
}

TEST(SettingsFit, ThePromisesAreTheEncodedStreamsLastSettings)
{
    // Collects each promise's value, in the order KRAPromisesOf gives them.
    const auto options = [](const std::wstring& args) {
        std::vector<std::wstring> said;
        for (const KRAPromise& promise : KRAPromisesOf(Split(args)))
            said.push_back(promise.value);
        return said;
    };
    // The earlier "-r 12" gives way to "-r 25", and the values come in rate, format, size, sample
    // rate, channel order.
    EXPECT_EQ(options(L"-r 12 -r 25 -pix_fmt gray -s 320x240 -ar 22050 -ac 1 -c:v libx264 -c:a aac"),
              (std::vector<std::wstring>{L"25", L"gray", L"320x240", L"22050", L"1"}));
    // With every stream copied, no setting applies, so nothing is promised.
    EXPECT_EQ(options(L"-r 12 -ar 22050 -c copy"), std::vector<std::wstring>{});
    // "-vn" leaves the picture out, so its rate is no promise, while the sound's rate and bit rate
    // are.
    EXPECT_EQ(options(L"-r 12 -ar 22050 -b:a 64k -vn -c:a aac"), (std::vector<std::wstring>{L"22050", L"64k"}));
}

// What a format filter did to the source's sound is said, one note for each change: a rate and a
// mix-down both; nothing where the sound stayed as it was.
TEST(SettingsFit, EachChangeOfTheSoundIsSaid)
{
    // Builds a fit by hand. by names what fitted the sound, rates says whether its rates were
    // fitted, and layouts are always marked fitted here.
    const auto notes = [](const wchar_t* by, bool rates, const KRADescribedStream& from, const KRADescribedStream& to) {
        KRASettingsFit fit;
        fit.soundFittedBy = XStr(by);
        fit.soundRatesFitted = rates;
        fit.soundLayoutsFitted = true;
        std::vector<std::string> said;
        for (const XStr& note : KRASoundFitNotes(fit, from, to))
            said.push_back(note.ToUTF8String());
        return said;
    };
    EXPECT_EQ(
        notes(L"Opus", false, Sound(48000, L"5.1(side)", 6), Sound(48000, L"5.1", 6)),
        std::vector<std::string>{"The source's 5.1(side) sound was written as 5.1: Opus takes no 5.1(side) sound"});
    // Opus's own rate is ffmpeg's choice, not the filter's.
    EXPECT_TRUE(notes(L"Opus", false, Sound(44100, L"stereo", 2), Sound(48000, L"stereo", 2)).empty());
    // A changed rate and a mix-down each get a note, in that order.
    EXPECT_EQ(notes(L"FLV", true, Sound(32000, L"5.1", 6), Sound(22050, L"stereo", 2)),
              (std::vector<std::string>{"The source's 32 kHz sound was written at 22.05 kHz: FLV takes no 32 kHz sound",
                                        "The source's 6 channels were mixed down to 2: FLV takes at most 2"}));
    EXPECT_EQ(notes(L"MP3", true, Sound(48000, L"5.1", 6), Sound(48000, L"stereo", 2)),
              std::vector<std::string>{"The source's 6 channels were mixed down to 2: MP3 takes at most 2"});
    // Sound that did not change gets no note.
    EXPECT_TRUE(notes(L"WMA", true, Sound(48000, L"stereo", 2), Sound(48000, L"stereo", 2)).empty());
    // With no name for what fitted the sound, nothing is said even where the sound changed.
    EXPECT_TRUE(notes(L"", true, Sound(96000, L"5.1", 6), Sound(48000, L"stereo", 2)).empty());
}

namespace {

// A copied sound row: the container, the sound's codec and sample details, the encoder expected
// (empty where the copy stands), whether the result is lossy, and the sentence's end.
struct CopiedSoundCase {
    const char* name;
    const wchar_t* container;
    KRACopiedSound sound;
    const wchar_t* encoder; // "": the copy stands
    bool lossy;
    const char* said; // the sentence's part after "The source's "
};

void PrintTo(const CopiedSoundCase& row, std::ostream* out)
{
    *out << row.name;
}

// The codec, sample format, layout, bits per sample and channel count, in the order KRACopiedSound
// takes them.
KRACopiedSound Copied(const wchar_t* codec, const wchar_t* sampleFormat, const wchar_t* layout, int bits, int channels)
{
    return {codec, sampleFormat, layout, bits, channels};
}

class CopiedSoundFit : public ::testing::TestWithParam<CopiedSoundCase> {};

} // namespace

// A copied sound the container cannot hold goes into a lossless form it holds where one keeps
// every sample (ALAC to 24 bits in its own layouts, PCM in MOV); only where none does is it AAC,
// and then the output is lower than the source. What the container holds stays copied.
TEST_P(CopiedSoundFit, LosslessWhereAFormKeepsEverySample)
{
    const CopiedSoundCase& c = GetParam();
    const KRACopiedSoundFit fit = KRAFitCopiedSound(c.container, c.sound);
    EXPECT_EQ(fit.encoder, c.encoder);
    EXPECT_EQ(fit.lossy, c.lossy);
    // The sentence is expected empty where the row gives none, and otherwise starts "The source's
    // ".
    EXPECT_EQ(fit.sentence.ToUTF8String(), *c.said ? std::string("The source's ") + c.said : std::string());
}

// The rows show ALAC for samples up to 24 bits in its layouts, including FLAC in MOV and PCM
// without a layout. FLAC 7.1 in MOV is written as PCM instead. 32-bit, floating-point and
// 5.1(side) sound falls to AAC, and each names what no lossless form keeps. 8-bit PCM in MKV
// becomes 16-bit PCM. Opus stays in MP4 but is encoded again in MOV.
INSTANTIATE_TEST_SUITE_P(
    SettingsFit, CopiedSoundFit,
    ::testing::Values(
        CopiedSoundCase{"Pcm24IntoMp4IsAlac", L"mp4", Copied(L"pcm_s24le", L"s32", L"stereo", 24, 2), L"alac", false,
                        "PCM sound was encoded losslessly to ALAC, not copied: the MP4 container cannot hold PCM "
                        "sound"},
        CopiedSoundCase{"Pcm16NoLayoutIntoMp4IsAlac", L"mp4", Copied(L"pcm_s16be", L"s16", L"", 0, 1), L"alac", false,
                        "PCM sound was encoded losslessly to ALAC, not copied: the MP4 container cannot hold PCM "
                        "sound"},
        CopiedSoundCase{"Flac51IntoMovIsAlac", L"mov", Copied(L"flac", L"s32", L"5.1", 24, 6), L"alac", false,
                        "FLAC sound was encoded losslessly to ALAC, not copied: the MOV container cannot hold FLAC "
                        "sound"},
        CopiedSoundCase{"TrueHdIntoMp4IsAlac", L"mp4", Copied(L"truehd", L"s32", L"5.1", 24, 6), L"alac", false,
                        "TrueHD sound was encoded losslessly to ALAC, not copied: the MP4 container cannot hold TrueHD "
                        "sound"},
        CopiedSoundCase{"Flac71IntoMovIsPcm", L"mov", Copied(L"flac", L"s16", L"7.1", 16, 8), L"pcm_s16le", false,
                        "FLAC sound was written as uncompressed PCM, not copied: the MOV container cannot hold FLAC "
                        "sound"},
        CopiedSoundCase{"Pcm32IntoMp4IsLossy", L"mp4", Copied(L"pcm_s32le", L"s32", L"stereo", 32, 2), L"aac", true,
                        "PCM sound was encoded to AAC, not copied: the MP4 container cannot hold PCM sound, and no "
                        "lossless sound it holds keeps its 32-bit samples"},
        CopiedSoundCase{"FloatIntoMp4IsLossy", L"mp4", Copied(L"pcm_f32le", L"flt", L"mono", 0, 1), L"aac", true,
                        "PCM sound was encoded to AAC, not copied: the MP4 container cannot hold PCM sound, and no "
                        "lossless sound it holds keeps its floating-point samples"},
        CopiedSoundCase{"Side51IntoMp4IsLossy", L"mp4", Copied(L"flac", L"s16", L"5.1(side)", 16, 6), L"aac", true,
                        "FLAC sound was encoded to AAC, not copied: the MP4 container cannot hold FLAC sound, and no "
                        "lossless sound it holds keeps its 5.1(side) channel layout"},
        CopiedSoundCase{"PcmStaysInMov", L"mov", Copied(L"pcm_s24le", L"s32", L"stereo", 24, 2), L"", false, ""},
        CopiedSoundCase{"AacStaysInMp4", L"mp4", Copied(L"aac", L"fltp", L"stereo", 0, 2), L"", false, ""},
        CopiedSoundCase{"FlacStaysInMkv", L"mkv", Copied(L"flac", L"s16", L"stereo", 16, 2), L"", false, ""},
        CopiedSoundCase{"Pcm8IntoMkvIsPcm16", L"mkv", Copied(L"pcm_s8", L"u8", L"mono", 0, 1), L"pcm_s16le", false,
                        "8-bit signed PCM sound was written as 16-bit PCM, not copied: the MKV container cannot hold "
                        "8-bit signed PCM sound"},
        CopiedSoundCase{"OpusIntoMovIsEncodedAgain", L"mov", Copied(L"opus", L"fltp", L"stereo", 0, 2), L"aac", true,
                        "Opus sound was encoded to AAC, not copied: the MOV container cannot hold Opus sound"},
        CopiedSoundCase{"WavPack32IntoMp4IsLossy", L"mp4", Copied(L"wavpack", L"s32p", L"stereo", 32, 2), L"aac", true,
                        "WavPack sound was encoded to AAC, not copied: the MP4 container cannot hold WavPack sound, "
                        "and no lossless sound it holds keeps its 32-bit samples"},
        CopiedSoundCase{"OpusStaysInMp4", L"mp4", Copied(L"opus", L"fltp", L"stereo", 0, 2), L"", false, ""}),
    [](const testing::TestParamInfo<CopiedSoundCase>& info) { return std::string(info.param.name); });

// The page's copy words: the fitted track gets its encoder, the settings a copy passed over
// apply to it, one sentence however many tracks; the lossy form is the reason the source stays.
TEST(SettingsFit, TheCopyWordsTakeTheFittedTracksEncoder)
{
    // Passes the source's sound tracks as the fourth argument, so the fit can give a track the
    // copy cannot hold its own encoder.
    const auto fit = [](const wchar_t* args, const wchar_t* dest, std::vector<KRACopiedSound> tracks) {
        std::vector<std::wstring> words = Split(args);
        Fitted fitted;
        fitted.fit = KRAFitSettings(words, dest, false, tracks);
        fitted.words = Join(words);
        return fitted;
    };
    const KRACopiedSound pcm24{L"pcm_s24le", L"s32", L"stereo", 24, 2};
    const wchar_t* copyPage = L"-vcodec copy -acodec copy -c:s mov_text";
    const Fitted one = fit(copyPage, L"/o/a.mp4", {pcm24});
    // One track gets a plain "-c:a alac" after the copy words.
    EXPECT_EQ(one.words, L"-vcodec copy -acodec copy -c:s mov_text -c:a alac");
    EXPECT_EQ(one.fit.notApplied.size(), 1u);
    // ALAC keeps every sample, so nothing is lowered.
    EXPECT_TRUE(one.fit.lowered.IsEmpty());
    // The rewritten words promise nothing: the sound no longer counts as copied, yet the copy page
    // set no sound settings.
    EXPECT_TRUE(KRAPromisesOf(Split(one.words)).empty());
    // The second of two tracks alone; the rate asked of the copy now applies.
    const Fitted two = fit(L"-ar 22050 -c copy", L"/o/a.mp4", {{L"aac", L"fltp", L"stereo", 0, 2}, pcm24});
    // Only the second track gets an encoder, numbered by its index. The -ar word a copy would pass
    // over now stays because that track is encoded.
    EXPECT_EQ(two.words, L"-ar 22050 -c copy -c:a:1 alac");
    const Fitted both = fit(L"-c copy", L"/o/a.mp4", {pcm24, pcm24});
    EXPECT_EQ(both.words, L"-c copy -c:a:0 alac -c:a:1 alac");
    // Two fitted tracks still give one sentence.
    EXPECT_EQ(both.fit.notApplied.size(), 1u);
    const Fitted lossy = fit(copyPage, L"/o/a.mp4", {{L"pcm_s32le", L"s32", L"stereo", 32, 2}});
    EXPECT_EQ(lossy.words, L"-vcodec copy -acodec copy -c:s mov_text -c:a aac");
    // AAC in place of 32-bit PCM lowers the sound, and the lowered reason keeps the source.
    EXPECT_EQ(lossy.fit.lowered.ToUTF8String(), "the output's sound is lossy, the source's is not");
    // Encoded sound is not a copy, so no track encoder is added.
    EXPECT_EQ(fit(L"-vcodec copy -acodec aac", L"/o/a.mp4", {pcm24}).words, L"-vcodec copy -acodec aac");
    // With the sound left out by -an, the copy words stay as they are.
    EXPECT_EQ(fit(L"-vcodec copy -an -acodec copy", L"/o/a.mp4", {pcm24}).words, L"-vcodec copy -an -acodec copy");
    // The codecs of copied tracks matter for MP4, and for MOV named by -f with an unknown
    // extension.
    EXPECT_TRUE(KRACopiedSoundCodecsMatter(Split(copyPage), L"/o/a.mp4"));
    EXPECT_TRUE(KRACopiedSoundCodecsMatter(Split(L"-c copy -f mov"), L"/o/a.out"));
    // Not for a transport stream, and not where the sound is encoded.
    EXPECT_FALSE(KRACopiedSoundCodecsMatter(Split(copyPage), L"/o/a.ts"));
    EXPECT_FALSE(KRACopiedSoundCodecsMatter(Split(L"-vcodec copy -acodec aac"), L"/o/a.mp4"));
}

namespace {

// A picture carrying only its rate, the one field the lowering check reads of it.
KRADescribedStream Picture(double rate)
{
    KRADescribedStream stream;
    stream.kind = KRAStreamKind::Picture;
    stream.frameRate = rate;
    return stream;
}

// A lowering row. The flags say whether the user's own settings asked the rate or channel count.
// The sounds and rates are the source's and output's, and keeps is the reason the source stays.
struct LoweringCase {
    const char* name;
    const wchar_t* args; // the settings, fitted into dest
    const wchar_t* dest;
    bool rateAsked, channelsAsked; // the user's own settings ask them
    KRADescribedStream sourceSound, outputSound;
    double sourceRate, outputRate; // pictures a second
    const char* keeps;             // why the source stays; "": it may go
};

void PrintTo(const LoweringCase& row, std::ostream* out)
{
    *out << row.name;
}

class FitLowering : public ::testing::TestWithParam<LoweringCase> {};

} // namespace

// What a fit lowered below the source keeps the source; what the user asked, or a fit that kept
// or raised the source's, does not.
TEST_P(FitLowering, KeepsTheSourceOnlyWhereAFitLoweredIt)
{
    const LoweringCase& c = GetParam();
    const Fitted fitted = Fit(c.args, c.dest);
    // Compares source against output, skipping what the user asked and any fit that kept or raised
    // a value.
    EXPECT_EQ(KRAFitLowersSource(fitted.fit, c.rateAsked, c.channelsAsked, c.sourceSound, c.outputSound,
                                 Picture(c.sourceRate), Picture(c.outputRate))
                  .ToUTF8String(),
              c.keeps);
}

// The rows read as follows. WMA caps six asked channels at 2, but the flag marks channels asked,
// yet it is named because the cap, not the user, chose 2. Opus raising 44.1 to 48 kHz is not
// named. A 96 kHz ask capped at 48 kHz is named only where the source had more than 48. A user's
// own mono is not named. A GIF cut from 60 to 50 is named, while an asked 10 is not.
INSTANTIATE_TEST_SUITE_P(
    SettingsFit, FitLowering,
    ::testing::Values(LoweringCase{"WmaCapsAskedChannels", L"-ac 6 -c:a wmav2", L"/o/a.wmv", false, true,
                                   Sound(48000, L"5.1", 6), Sound(48000, L"stereo", 2), 25, 25,
                                   "the output's sound has 2 channels, the source's 6"},
                      LoweringCase{"FlvFiltersTheRate", L"-c:a libmp3lame", L"/o/a.flv", false, false,
                                   Sound(48000, L"stereo", 2), Sound(44100, L"stereo", 2), 25, 25,
                                   "the output's sound has a rate of 44.1 kHz, the source's 48 kHz"},
                      LoweringCase{"OpusRaisesTheRate", L"-c:a libopus", L"/o/a.webm", false, false,
                                   Sound(44100, L"stereo", 2), Sound(48000, L"stereo", 2), 25, 25, ""},
                      LoweringCase{"RateCappedAboveTheSource", L"-ar 96000 -c:a libmp3lame", L"/o/a.avi", true, false,
                                   Sound(44100, L"stereo", 2), Sound(48000, L"stereo", 2), 25, 25, ""},
                      LoweringCase{"RateCappedBelowTheSource", L"-ar 96000 -c:a libmp3lame", L"/o/a.avi", true, false,
                                   Sound(96000, L"stereo", 2), Sound(48000, L"stereo", 2), 25, 25,
                                   "the output's sound has a rate of 48 kHz, the source's 96 kHz"},
                      LoweringCase{"UserAskedMono", L"-ac 1 -c:a aac", L"/o/a.mp4", false, true,
                                   Sound(48000, L"stereo", 2), Sound(48000, L"mono", 1), 25, 25, ""},
                      LoweringCase{"GifCappedBelowTheSource", L"-r 60", L"/o/a.gif", false, false, KRADescribedStream(),
                                   KRADescribedStream(), 60, 50, "the output has 50 pictures a second, the source 60"},
                      LoweringCase{"GifAskedBelowItsCap", L"-r 10", L"/o/a.gif", false, false, KRADescribedStream(),
                                   KRADescribedStream(), 60, 10, ""}),
    [](const testing::TestParamInfo<LoweringCase>& info) { return std::string(info.param.name); });

// A canvas grown to hold the picture reaching it is named with both sizes, followed from the
// source's through the filters before it; one that held its picture, or a picture not known,
// is not named.
TEST(SettingsFit, ACanvasGrownToThePictureIsNamed)
{
    // A picture size with both sides known and its pixel format.
    const auto shape = [](int64_t width, int64_t height, const wchar_t* format) {
        return KRAPictureShape{KRAPictureSide::of(width), KRAPictureSide::of(height), format};
    };
    // Reads the canvas from the filter chain and follows the source's shape through the filters
    // before the pad.
    const auto note = [](const wchar_t* chain, const KRAPictureShape& source) {
        return KRAGrownCanvasNote(CanvasAtLeastPicture(XStr(chain)), source).ToUTF8String();
    };
    // scale=iw:ih keeps 320x240, so a 160x120 pad is grown to the picture's size.
    EXPECT_EQ(note(L"scale=iw:ih,pad=160:120:(ow-iw)/2:(oh-ih)/2", shape(320, 240, L"yuv420p")),
              "Canvas Size 160x120 was grown to 320x240: the picture is 320x240, and a canvas extends the picture, "
              "it never cuts it");
    // With yuv420p, the 321x241 picture grows the canvas height to 242: the width 640 already
    // holds 321, and the grown height is rounded up to an even size for this format.
    EXPECT_EQ(note(L"pad=640:120", shape(321, 241, L"yuv420p")),
              "Canvas Size 640x120 was grown to 640x242: the picture is 321x241, and a canvas extends the picture, "
              "it never cuts it");
    // With yuv444p there is no rounding: the canvas is grown to exactly 321x241.
    EXPECT_EQ(note(L"pad=160:120", shape(321, 241, L"yuv444p")).rfind("Canvas Size 160x120 was grown to 321x241:", 0),
              0u);
    // The scale before the pad gives 160x120, which a 200x150 canvas holds.
    EXPECT_EQ(note(L"scale=160:120,pad=200:150", shape(320, 240, L"yuv420p")), "");
    EXPECT_EQ(note(L"pad=1920:1080", shape(320, 240, L"yuv420p")), "");
    // An unknown source shape names nothing.
    EXPECT_EQ(note(L"pad=160:120", KRAPictureShape{}), "");
    // A scale by expression leaves the picture's size unknown, so nothing is named.
    EXPECT_EQ(note(L"scale='min(100,iw)':-1,pad=160:120", shape(320, 240, L"yuv420p")), "");
}

namespace {

// The batch string, the destination, and the string the run gets back.
struct ArgsCase {
    const char* name;
    const wchar_t* args;
    const wchar_t* dest;
    const wchar_t* written; // what the run gets
};

void PrintTo(const ArgsCase& row, std::ostream* out)
{
    *out << row.name;
}

class GifSourceRate : public testing::TestWithParam<ArgsCase> {};

// A GIF without a rate of its own takes the source's, fitted by a filter to whole hundredths;
// a rate asked, a picture copied or left out, or another output stays as it is.
TEST_P(GifSourceRate, IsFittedWhereNoRateIsAsked)
{
    // KRAGifAtSourceRate returns the rewritten string, compared as UTF-8 with the row's.
    EXPECT_EQ(KRAGifAtSourceRate(XStr(GetParam().args), XStr(GetParam().dest)).ToUTF8String(),
              XStr(GetParam().written).ToUTF8String());
}

// The filter's rate: 100/source_fps hundredths, rounded up after taking off 0.001, so an exact
// divisor such as 4 at 25 fps stays 4. 30 fps gives 3.33, so 4 and 25 fps. The floor term adds 1
// only when the rounding gives 1, so over 100 fps the result is 2 hundredths, 50 fps.
#define FPS L"fps=100/(ceil(100/source_fps-0.001)+floor(1/ceil(100/source_fps-0.001)))"

// With no -vf the filter is appended as its own option. An existing -vf gets it after its filters,
// quoted and joined by ", ". A .gif destination alone is enough.
INSTANTIATE_TEST_SUITE_P(
    SettingsFit, GifSourceRate,
    testing::Values(ArgsCase{"PlainGif", L"-f gif", L"/o/a.gif", L"-f gif -vf " FPS},
                    ArgsCase{"AfterTheEffects", L"-vf scale=80:60 -f gif", L"/o/a.gif",
                             L"-vf \"scale=80:60, " FPS L"\" -f gif"},
                    ArgsCase{"ByItsExtension", L"-an", L"/o/a.gif", L"-an -vf " FPS},
                    ArgsCase{"RateAsked", L"-r 10 -f gif", L"/o/a.gif", L"-r 10 -f gif"},
                    ArgsCase{"FrameRateEffect", L"-vf fps=10 -f gif", L"/o/a.gif", L"-vf fps=10 -f gif"},
                    ArgsCase{"PictureCopied", L"-c:v copy -f gif", L"/o/a.gif", L"-c:v copy -f gif"},
                    ArgsCase{"NoGif", L"-c:v libx264", L"/o/a.mp4", L"-c:v libx264"}),
    [](const testing::TestParamInfo<ArgsCase>& info) { return std::string(info.param.name); });

#undef FPS

// The size expected, or none where the words give no plain size.
struct ScaleCase {
    const char* name;
    const wchar_t* args;
    std::optional<std::wstring> size;
};

void PrintTo(const ScaleCase& row, std::ostream* out)
{
    *out << row.name;
}

class CopiedScale : public testing::TestWithParam<ScaleCase> {};

// Scale Absolute alone on a copied picture is a size the copy may already have; anything else
// on a copy stays a filter the copy refuses.
TEST_P(CopiedScale, IsTheSizeAsked)
{
    // Returns a size only for one absolute scale, or repeats of the same one, alone on a copied
    // picture.
    EXPECT_EQ(KRACopiedPictureScale(Split(GetParam().args)), GetParam().size);
}

// Two sizes, another filter, an expression, a short filter name, an encoded picture or no filter
// give none.
INSTANTIATE_TEST_SUITE_P(
    SettingsFit, CopiedScale,
    testing::Values(ScaleCase{"ScaleAbsolute", L"-vf scale=320:240 -vcodec copy -acodec aac", L"320x240"},
                    ScaleCase{"TwiceTheSame", L"-vf scale=320:240,scale=320:240 -c copy", L"320x240"},
                    ScaleCase{"TwoSizes", L"-vf scale=160:120,scale=320:240 -c copy", std::nullopt},
                    ScaleCase{"AnotherFilter", L"-vf scale=320:240,hflip -vcodec copy", std::nullopt},
                    ScaleCase{"ScaleByExpression", L"-vf scale=iw:ih -vcodec copy", std::nullopt},
                    ScaleCase{"ShortFilter", L"-vf fps -vcodec copy", std::nullopt},
                    ScaleCase{"Encoded", L"-vf scale=320:240 -vcodec libx264", std::nullopt},
                    ScaleCase{"NoFilter", L"-vcodec copy", std::nullopt}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

} // namespace

// Scale Absolute of a copy passes at Go where every file is known to have that size already.
TEST(SettingsFit, TheSetupPassesScaleAbsoluteOfACopyTheFilesMeet)
{
    // Without the fourth argument this copy would be refused by the scale.
    const XStr copy(L"-vf scale=320:240 -vcodec copy -acodec aac"), dest(L"x.mp4");
    // Every file's size equals the scale's, so the scale passes.
    EXPECT_TRUE(KRACheckSettings(copy, dest, XStr(), {L"320x240", L"320x240"}).refused.IsEmpty());
    // An empty list, one unknown size or a different size each keep the refusal.
    for (const std::vector<std::wstring>& sizes : {std::vector<std::wstring>{}, {L"320x240", L""}, {L"640x480"}})
        EXPECT_FALSE(KRACheckSettings(copy, dest, XStr(), sizes).refused.IsEmpty()) << sizes.size();
    // With another filter beside the scale, known sizes do not help.
    EXPECT_FALSE(
        KRACheckSettings(XStr(L"-vf scale=320:240,hflip -vcodec copy"), dest, XStr(), {L"320x240"}).refused.IsEmpty());
}
