// The decision of what becomes of a run, as a table: each row is the facts of one kind of run
// and what it must come to (verdict, the output placed or not, the source let go or kept).
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/after/KRARunVerdict.h"

namespace {

using O = KRAConversionOutcome;

// One row of the table. Its facts lambda changes the facts of Converted(), so a row states only
// how its run differs from a clean one that asked for deletion and was read back. The fields after
// verdict default to the plainest answer: the source is kept, there is no sentence, the first line
// is not checked, and no read-back is wanted.
struct Row {
    const char* name;
    std::function<void(KRARunFacts&)> facts;
    KRAConversionOutcome verdict;
    bool sourceGoes = false;
    const char* sentence = ""; // the start of the one sentence on the source; "" for none
    const char* line = "";     // the status log's first line, where the row is about it
    bool readBack = false;     // the output is to be read back before the decision is final
};

// gtest calls this to print a parameter in a failure message. Only the name is printed, since the
// facts field is a function and has nothing to show.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// Every row starts from this: a run that ended normally, with deletion asked and the output read
// back. With no other fact it comes to Converted with the source let go, as the WholeReadBack row
// expects.
KRARunFacts Converted()
{
    KRARunFacts facts;
    facts.endedNormally = true;
    facts.deleteAsked = true;
    facts.readBackTaken = true;
    return facts;
}

// A value-parameterised fixture: each Row of the instantiation below runs the one test below on
// its own.
class EachRun : public testing::TestWithParam<Row> {};

TEST_P(EachRun, ComesToOneVerdictAndOneSentence)
{
    const Row& row = GetParam();
    // The row's lambda changes this local copy, so no row's facts reach another row.
    KRARunFacts facts = Converted();
    row.facts(facts);
    const KRARunDecision decision = KRADecideRun(facts);
    EXPECT_EQ(decision.verdict, row.verdict);
    // Only a run that converted places its output: a stopped or failed one never does.
    EXPECT_EQ(decision.placeOutput, row.verdict == O::Converted || row.verdict == O::ConvertedWithWarnings);
    // sourceMayGo must match the row exactly: a row that leaves sourceGoes at false requires the
    // source to be kept, not merely allows it.
    EXPECT_EQ(decision.sourceMayGo, row.sourceGoes);
    EXPECT_EQ(decision.readBackWanted, row.readBack);
    const std::string sentence = decision.sourceSentence.ToUTF8String();
    // rfind at position 0 checks that the sentence starts with row.sentence, so a row gives only
    // the start. For example, StillWritten expects 'The source file was kept: it was still being
    // written', and the decision's sentence may run on past that. An empty expectation matches any
    // sentence at all.
    EXPECT_EQ(sentence.rfind(row.sentence, 0), 0u) << sentence;
    // Together with the prefix check, this makes an empty expectation mean no sentence at all, and
    // a non-empty one mean a sentence that starts with it.
    EXPECT_EQ(sentence.empty(), std::string(row.sentence).empty()) << sentence;
    // The status log's first line is compared only for rows that give one; an empty line field
    // leaves it unchecked rather than requiring it empty.
    if (*row.line) {
        EXPECT_EQ(decision.outcomeLine.ToUTF8String(), row.line);
    }
    // Whatever the verdict, a source is never let go by a run that did not place its output.
    EXPECT_TRUE(decision.placeOutput || !decision.sourceMayGo);
}

// The last argument names each generated test after its row, so a failure is reported under the
// row's name, such as StillWritten.
INSTANTIATE_TEST_SUITE_P(
    RunVerdict, EachRun,
    testing::Values(
        Row{.name = "WholeReadBack", .facts = [](KRARunFacts&) {}, .verdict = O::Converted, .sourceGoes = true},
        Row{.name = "Stopped", .facts = [](KRARunFacts& f) { f.stopped = true; }, .verdict = O::Stopped},
        // A failure's first line says what is on the disk: an existing destination unchanged, or
        // no output at all where there was none.
        Row{.name = "ExitCode",
            .facts = [](KRARunFacts& f) { f.endedNormally = false; },
            .verdict = O::Failed,
            .line = "Failed: no output was written."},
        Row{.name = "ExitCodeBesideADestination",
            .facts = [](KRARunFacts& f) { f.endedNormally = false, f.destinationExists = true; },
            .verdict = O::Failed,
            .line = "Failed: no output was kept; an existing destination file is unchanged."},
        Row{.name = "Errors", .facts = [](KRARunFacts& f) { f.ffmpegErrors = true; }, .verdict = O::Failed},
        Row{.name = "RateWarningsOnly",
            .facts = [](KRARunFacts& f) { f.ffmpegErrors = f.errorsKeepable = true; },
            .verdict = O::ConvertedWithWarnings,
            .sourceGoes = true},
        Row{.name = "DamagedOutputWhole",
            .facts = [](KRARunFacts& f) { f.ffmpegErrors = f.errorsKeepable = f.damagedSource = true; },
            .verdict = O::ConvertedWithWarnings,
            .sentence = "The source file was kept: parts of it"},
        Row{.name = "DamagedOutputNotWhole",
            .facts =
                [](KRARunFacts& f) {
                    // A damaged source whose output is not whole fails, unlike DamagedOutputWhole,
                    // where keepable errors let the output stand with warnings.
                    f.damagedSource = true;
                    f.notWhole = L"short";
                },
            .verdict = O::Failed},
        Row{.name = "SourceChanged",
            .facts = [](KRARunFacts& f) { f.sourceChanged = L"/a.mp4"; },
            .verdict = O::Failed},
        Row{.name = "SourceMovedAwayWhole",
            .facts = [](KRARunFacts& f) { f.sourceGone = L"it was moved"; },
            .verdict = O::Converted,
            .sentence = "The source file was not deleted: it was moved"},
        Row{.name = "StillWritten",
            .facts =
                [](KRARunFacts& f) { f.stillWritten = L"it was still being written shortly before its conversion"; },
            .verdict = O::Converted,
            .sentence = "The source file was kept: it was still being written"},
        Row{.name = "OutputCutAfterFFmpeg",
            .facts = [](KRARunFacts& f) { f.notAsWritten = L"holds 10 bytes, where FFmpeg wrote 30"; },
            .verdict = O::Failed,
            .line = "Failed: the output file does not hold what FFmpeg wrote; it was not kept."},
        Row{.name = "RecordingStillWritten",
            .facts =
                [](KRARunFacts& f) {
                    // The first line is this text with 'Converted with warnings: ' before it and a
                    // full stop after it.
                    f.sourceGrew = L"the source was still being written; the output holds its first 2 s";
                    // The errors are marked keepable; without that, FFmpeg's errors alone make the
                    // Errors row fail.
                    f.ffmpegErrors = f.errorsKeepable = true;
                },
            .verdict = O::ConvertedWithWarnings,
            .sentence = "The source file was kept: it grew during its conversion",
            .line = "Converted with warnings: the source was still being written; the output holds its first 2 s."},
        Row{.name = "CheckCutByAStop",
            .facts =
                [](KRARunFacts& f) {
                    // checkStopped marks a stop that came while the output was being checked,
                    // after ffmpeg. Unlike the Stopped row, the output is kept and the verdict is
                    // ConvertedWithWarnings.
                    f.notChecked = L"the conversion was stopped before FFprobe had read it";
                    f.checkStopped = true;
                },
            .verdict = O::ConvertedWithWarnings,
            .sentence = "The source file was kept: the output could not be checked",
            .line = "Converted, not checked: the conversion was stopped while the output was measured; the output was "
                    "kept."},
        Row{.name = "NoMedia", .facts = [](KRARunFacts& f) { f.notMedia = L"is empty"; }, .verdict = O::Failed},
        Row{.name = "AStreamMissing",
            .facts = [](KRARunFacts& f) { f.missing = {L"holds no sound"}; },
            .verdict = O::Failed},
        Row{.name = "NotReadBack",
            .facts = [](KRARunFacts& f) { f.readBackTaken = false; },
            .verdict = O::Converted,
            .sentence = "The source file was kept: the output was not read back",
            .readBack = true},
        Row{.name = "AnotherProgramReadsIt",
            .facts =
                [](KRARunFacts& f) {
                    // Two reasons keep the source. The expected sentence starts with the first of
                    // them.
                    f.keepsSource = {L"another program is reading it", L"it is on a read-only volume"};
                },
            .verdict = O::Converted,
            .sentence = "The source file was kept: another program is reading it"},
        Row{.name = "NoFFprobe",
            .facts = [](KRARunFacts& f) { f.notChecked = L"ffprobe was not found"; },
            .verdict = O::Converted,
            .sentence = "The source file was kept: the output could not be checked (ffprobe was not found)"},
        Row{.name = "CopyStartsLate",
            .facts = [](KRARunFacts& f) { f.lacks = {L"has a copied picture that starts 1.5 s late"}; },
            .verdict = O::ConvertedWithWarnings,
            .sentence = "The source file was kept: the output has a copied picture",
            .line = "Converted with warnings: the output has a copied picture that starts 1.5 s late."},
        // The first line names what the output lacks; only a copy that was cut is told of key frames.
        Row{.name = "CopyCutStartsLate",
            .facts =
                [](KRARunFacts& f) {
                    // With copyCutAtStart set, the first line adds the advice to choose an
                    // encoder; CopyStartsLate, without it, ends after the lack's own text.
                    f.copyCutAtStart = true;
                    f.lacks = {L"has a copied picture that starts 1.5 s late: a copy can only start at a key frame"};
                },
            .verdict = O::ConvertedWithWarnings,
            .sentence = "The source file was kept: the output has a copied picture",
            .line = "Converted with warnings: the output has a copied picture that starts 1.5 s late: a copy can only "
                    "start at a key frame; to cut exactly, choose an encoder that encodes the picture."},
        Row{.name = "ChaptersNotKept",
            .facts = [](KRARunFacts& f) { f.lost = {L"has no chapters, where the source has 2"}; },
            .verdict = O::ConvertedWithWarnings,
            .sentence = "The source file was kept: the output has no chapters, where the source has 2",
            .line = "Converted with warnings: the output has no chapters, where the source has 2."},
        Row{.name = "TwoThingsNotKept",
            .facts =
                [](KRARunFacts& f) {
                    // With two things lost, the first line counts them ('2 things were not kept')
                    // instead of quoting either, while the sentence starts with the first of them.
                    f.lost = {L"left out 1 attached font", L"lost the source's title"};
                },
            .verdict = O::ConvertedWithWarnings,
            .sentence = "The source file was kept: the output left out 1 attached font",
            .line = "Converted with warnings: 2 things were not kept."},
        Row{.name = "CopyCutLateAndATitleLost",
            .facts =
                [](KRARunFacts& f) {
                    // One lack and one loss make 2 things, and because the copy was cut, the
                    // key-frame advice follows the count once for the whole line.
                    f.copyCutAtStart = true;
                    f.lacks = {L"has a copied picture that starts 2.0 s late"};
                    f.lost = {L"lost the source's title"};
                },
            .verdict = O::ConvertedWithWarnings,
            .sentence = "The source file was kept: the output has a copied picture",
            .line = "Converted with warnings: 2 things were not kept; a copied picture can only start at a key frame: "
                    "to cut exactly, choose an encoder that encodes the picture."},
        // A copy cut at its start that lost only a tag was cut at a key frame: no word of them.
        Row{.name = "CopyCutLosesOnlyItsTitle",
            .facts =
                [](KRARunFacts& f) {
                    // Set against CopyCutStartsLate: the cut alone brings no key-frame advice,
                    // because nothing is lacking from the picture.
                    f.copyCutAtStart = true;
                    f.lost = {L"lost the source's title"};
                },
            .verdict = O::ConvertedWithWarnings,
            .sentence = "The source file was kept: the output lost the source's title",
            .line = "Converted with warnings: the output lost the source's title."},
        Row{.name = "TracksLeftOut",
            .facts = [](KRARunFacts& f) { f.leftOut = L"1 of 2 sound tracks"; },
            .verdict = O::Converted,
            .sentence = "The source file was kept: the output left out 1 of 2 sound tracks (Stream Selection keeps "
                        "them)"},
        Row{.name = "OverItsRateSourceClean",
            .facts = [](KRARunFacts& f) { f.overRate = true; },
            .verdict = O::ConvertedWithWarnings,
            .sourceGoes = true},
        Row{.name = "ASettingNotCarriedOut",
            .facts =
                [](KRARunFacts& f) {
                    // A setting that was not carried out warns but keeps no source: sourceGoes is
                    // true.
                    f.notApplied = {L"Audio Bitrate was not applied: the sound is copied unchanged"};
                },
            .verdict = O::ConvertedWithWarnings,
            .sourceGoes = true},
        Row{.name = "DestinationTaken",
            .facts =
                [](KRARunFacts& f) {
                    // The destination was refused and the output kept under keptAs. The first line
                    // quotes keptAs as given, its quotes included, and the verdict is still
                    // Failed.
                    f.placementRefused = L"taken";
                    f.keptAs = L"'/o/a (2).mkv'";
                },
            .verdict = O::Failed,
            .line = "Failed: the output was kept as '/o/a (2).mkv' beside the destination, which is unchanged."},
        Row{.name = "DestinationTakenNothingKept",
            .facts = [](KRARunFacts& f) { f.placementRefused = L"taken", f.destinationExists = true; },
            .verdict = O::Failed,
            .line = "Failed: no output was kept; an existing destination file is unchanged."},
        // What the settings make and the output lacks fails it only where a source would go for
        // it, or where a copy was cut; elsewhere the user keeps it, told.
        Row{.name = "AStreamMissingWithoutADeletion",
            .facts =
                [](KRARunFacts& f) {
                    // Without deleteAsked, a missing sound does not fail the run, as it does in
                    // AStreamMissing: the output is kept and the first line gives the missing
                    // text.
                    f.deleteAsked = false;
                    f.missing = {L"holds no sound"};
                },
            .verdict = O::ConvertedWithWarnings,
            .line = "Converted with warnings: the output holds no sound."},
        Row{.name = "AStreamMissingWhereTheSourceStaysAnyway",
            .facts =
                [](KRARunFacts& f) {
                    // stillWritten already keeps the source, so the missing sound only warns, and
                    // the sentence names the writing.
                    f.stillWritten = L"it was still being written shortly before its conversion";
                    f.missing = {L"holds no sound"};
                },
            .verdict = O::ConvertedWithWarnings,
            .sentence = "The source file was kept: it was still being written"},
        Row{.name = "ACutCopyMissingAStreamWithoutADeletion",
            .facts =
                [](KRARunFacts& f) {
                    // A cut copy missing its picture fails even where no deletion was asked.
                    f.deleteAsked = false;
                    f.copyCutAtStart = true;
                    f.missing = {L"holds no picture"};
                },
            .verdict = O::Failed},
        // Every output with a length is measured, whatever becomes of its source.
        Row{.name = "StreamsMeasuredWithoutADeletion",
            .facts =
                [](KRARunFacts& f) {
                    // measureStreams makes a run with no deletion still want the read-back it has
                    // not taken; the verdict stays Converted and the source does not go.
                    f.deleteAsked = false;
                    f.readBackTaken = false;
                    f.measureStreams = true;
                },
            .verdict = O::Converted,
            .readBack = true},
        Row{.name = "NothingAskedOfTheSource",
            .facts =
                [](KRARunFacts& f) {
                    // Where no deletion was asked, a left-out track brings no sentence, unlike
                    // TracksLeftOut.
                    f.deleteAsked = false;
                    f.leftOut = L"1 subtitle track";
                },
            .verdict = O::Converted},
        // When several facts hold at once, which one decides: each row pairs a fact with those
        // it must outrank.
        Row{.name = "StopOutranksEveryFailure",
            .facts =
                [](KRARunFacts& f) {
                    // A stop together with a bad exit, FFmpeg's errors and a missing stream.
                    f.stopped = true;
                    f.endedNormally = false;
                    f.ffmpegErrors = true;
                    f.missing = {L"holds no sound"};
                },
            .verdict = O::Stopped},
        Row{.name = "AMoveAwayOutranksDamage",
            .facts =
                [](KRARunFacts& f) {
                    // The sentence names the move, not the damage. The keepable errors still make
                    // the verdict ConvertedWithWarnings.
                    f.sourceGone = L"it was moved or removed during its conversion";
                    f.ffmpegErrors = f.errorsKeepable = f.damagedSource = true;
                },
            .verdict = O::ConvertedWithWarnings,
            .sentence = "The source file was not deleted: it was moved"},
        Row{.name = "StillWrittenOutranksOtherKeepers",
            .facts =
                [](KRARunFacts& f) {
                    // Four facts that each keep the source or warn. The sentence starts with the
                    // still-written one, and the copied picture's lack makes the verdict
                    // ConvertedWithWarnings.
                    f.stillWritten = L"it was still being written shortly before its conversion";
                    f.keepsSource = {L"another program is reading it"};
                    f.lacks = {L"has a copied picture that starts 1.5 s late"};
                    f.leftOut = L"1 of 2 sound tracks";
                },
            .verdict = O::ConvertedWithWarnings,
            .sentence = "The source file was kept: it was still being written"},
        Row{.name = "AMissingStreamOutranksARefusedPlacement",
            .facts =
                [](KRARunFacts& f) {
                    // The missing stream decides: the first line says no output was written, not
                    // where keptAs put it, and the setting that was not applied changes nothing.
                    f.missing = {L"holds no sound"};
                    f.placementRefused = L"taken";
                    f.keptAs = L"'/o/a (2).mkv'";
                    f.notApplied = {L"Frame Rate was not applied"};
                },
            .verdict = O::Failed,
            .line = "Failed: no output was written."}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace

// A copy that could not take everything warns with what it lacks, not with damage.
TEST(RunVerdict, ACopysLimitIsAWarningNotDamage)
{
    KRARunFacts facts = Converted();
    // The key-frame reason here is part of the lack's own text and copyCutAtStart is not set. The
    // line ends with that text and a full stop, with no advice to choose an encoder.
    facts.lacks = {L"has a copied picture that starts 1.5 s late: a copy can only start at a key frame"};
    const KRARunDecision decision = KRADecideRun(facts);
    EXPECT_EQ(decision.outcomeLine.ToUTF8String(),
              "Converted with warnings: the output has a copied picture that starts 1.5 s late: a copy can only start "
              "at a key frame.");
    // warnings holds the lack once, with 'The output ' put before it and no full stop. So 'has a
    // copied picture…' becomes 'The output has a copied picture…'.
    ASSERT_EQ(decision.warnings.size(), 1u);
    EXPECT_EQ(decision.warnings[0].ToUTF8String(),
              "The output has a copied picture that starts 1.5 s late: a copy can only start at a key frame");
}

// "Converted with warnings" names what happened: damage only when the source is damaged, the
// encoder's rate when it said so, and each setting the output could not take.
TEST(RunVerdict, TheWarningLineNamesTheRealCause)
{
    // Each call starts again from Converted(), so the four decisions below share no facts.
    const auto line = [](const std::function<void(KRARunFacts&)>& set) {
        KRARunFacts facts = Converted();
        set(facts);
        return KRADecideRun(facts);
    };
    const KRARunDecision damaged =
        line([](KRARunFacts& f) { f.ffmpegErrors = f.errorsKeepable = f.damagedSource = true; });
    // Keepable errors from a damaged source: the line names the damage.
    EXPECT_NE(damaged.outcomeLine.ToUTF8String().find("the source is damaged"), std::string::npos);

    // The same keepable errors with overRate and no damaged source.
    const KRARunDecision rate = line([](KRARunFacts& f) { f.ffmpegErrors = f.errorsKeepable = f.overRate = true; });
    EXPECT_EQ(rate.outcomeLine.ToUTF8String().find("damaged"), std::string::npos) << rate.outcomeLine.ToUTF8String();
    // Here the line names the bit rate and says nothing of damage.
    EXPECT_NE(rate.outcomeLine.ToUTF8String().find("bit rate"), std::string::npos);

    const KRARunDecision one =
        line([](KRARunFacts& f) { f.notApplied = {L"Audio Bitrate was not applied: the sound is copied unchanged"}; });
    // One setting not carried out: the line is its text with 'Converted with warnings: ' before it
    // and a full stop after it, and warnings holds the text without the full stop.
    EXPECT_EQ(one.outcomeLine.ToUTF8String(),
              "Converted with warnings: Audio Bitrate was not applied: the sound is copied unchanged.");
    ASSERT_EQ(one.warnings.size(), 1u);
    EXPECT_EQ(one.warnings[0].ToUTF8String(), "Audio Bitrate was not applied: the sound is copied unchanged");

    const KRARunDecision two = line([](KRARunFacts& f) {
        f.notApplied = {L"Audio Bitrate was not applied: the sound is copied unchanged",
                        L"Audio Resample was not applied: the sound is copied unchanged"};
    });
    // Two settings: the line counts them and says the output was kept, while warnings still holds
    // both texts.
    EXPECT_EQ(two.outcomeLine.ToUTF8String(),
              "Converted with warnings: 2 settings were not carried out; the output was kept.");
    EXPECT_EQ(two.warnings.size(), 2u);
}

// The read-back is the decision's to ask for: only when nothing else keeps the source, and
// never for an output that is not placed. Its findings are said once, by the decision.
TEST(RunVerdict, TheReadBackIsWantedOnlyWhenItAloneCanLetTheSourceGo)
{
    // Without readBackTaken and with nothing else keeping the source, the decision asks for the
    // read-back.
    KRARunFacts facts = Converted();
    facts.readBackTaken = false;
    EXPECT_TRUE(KRADecideRun(facts).readBackWanted);
    // Each lambda keeps the source on its own, or asks no deletion, or ends the run without a
    // placed output. With any one of them, no read-back is wanted and the source may not go.
    for (const auto& keep : std::vector<std::function<void(KRARunFacts&)>>{
             [](KRARunFacts& f) { f.damagedSource = f.ffmpegErrors = f.errorsKeepable = true; },
             [](KRARunFacts& f) { f.stillWritten = L"it was still being written"; },
             [](KRARunFacts& f) { f.sourceGone = L"it was moved"; },
             [](KRARunFacts& f) { f.keepsSource = {L"another program is reading it"}; },
             [](KRARunFacts& f) { f.deleteAsked = false; }, [](KRARunFacts& f) { f.endedNormally = false; },
             [](KRARunFacts& f) { f.stopped = true; }}) {
        // A fresh copy for each case, so the cases do not add up.
        KRARunFacts kept = facts;
        keep(kept);
        const KRARunDecision decision = KRADecideRun(kept);
        EXPECT_FALSE(decision.readBackWanted);
        EXPECT_FALSE(decision.sourceMayGo);
    }

    facts = Converted();
    facts.missing = {L"holds no sound track", L"holds no subtitles"};
    KRARunDecision decision = KRADecideRun(facts);
    // Missing streams are errors, not warnings, and come one to an entry.
    ASSERT_EQ(decision.errors.size(), 2u);
    // Only the first error carries what became of the source and of the output; the second is its
    // text alone, its first letter raised.
    EXPECT_EQ(decision.errors[0].ToUTF8String(),
              "The source file was kept, and the output was not written: the output holds no sound track");
    EXPECT_EQ(decision.errors[1].ToUTF8String(), "The output holds no subtitles");
    // The errors already say the source was kept, so there is no separate sentence on it.
    EXPECT_TRUE(decision.sourceSentence.IsEmpty());

    // A source that changed is said even when the run failed for another reason.
    facts = Converted();
    // The run failed by its exit, and its source also changed during it.
    facts.endedNormally = false;
    facts.sourceChanged = L"/in/a.ts";
    decision = KRADecideRun(facts);
    ASSERT_EQ(decision.errors.size(), 1u);
    // The one error is the change, with the path quoted in single quotes, rather than a word on
    // the exit.
    EXPECT_EQ(decision.errors[0].ToUTF8String(),
              "The source changed during its conversion and was kept; the output was not written: '/in/a.ts'");

    // One that another program removed meanwhile is gone, not kept.
    facts.sourceRemoved = true;
    // sourceRemoved, set on top of sourceChanged, turns the error into one of removal. There is
    // still one error, and it quotes the same path.
    decision = KRADecideRun(facts);
    ASSERT_EQ(decision.errors.size(), 1u);
    EXPECT_EQ(decision.errors[0].ToUTF8String(),
              "The source was removed by another program during its conversion; the output was not written: "
              "'/in/a.ts'");
}

// A copied picture cut at its start is read back whether or not its source is to go, and
// whatever else keeps the source; what the copy could not take is then a warning, and what else
// the output does not carry of the source is no concern of a run that keeps it.
TEST(RunVerdict, ACopyCutAtItsStartIsReadBackWithoutADeletion)
{
    // Each case either asks no deletion or keeps the source for its own reason. With
    // copyCutAtStart, the read-back is still wanted until it is taken.
    for (const auto& run : std::vector<std::function<void(KRARunFacts&)>>{
             [](KRARunFacts& f) { f.deleteAsked = false; },
             [](KRARunFacts& f) { f.damagedSource = f.ffmpegErrors = f.errorsKeepable = true; },
             [](KRARunFacts& f) { f.stillWritten = L"it was still being written"; }}) {
        KRARunFacts facts = Converted();
        facts.readBackTaken = false;
        facts.copyCutAtStart = true;
        run(facts);
        EXPECT_TRUE(KRADecideRun(facts).readBackWanted);
        facts.readBackTaken = true;
        // Once taken, the read-back is not asked for again.
        EXPECT_FALSE(KRADecideRun(facts).readBackWanted);
    }
    // Ends where the output is not placed or not whole: no read-back is wanted, even for a cut
    // copy.
    for (const auto& ended : std::vector<std::function<void(KRARunFacts&)>>{
             [](KRARunFacts& f) { f.endedNormally = false; }, [](KRARunFacts& f) { f.stopped = true; },
             [](KRARunFacts& f) { f.notWhole = L"short"; }}) {
        KRARunFacts facts = Converted();
        facts.readBackTaken = false;
        facts.copyCutAtStart = true;
        ended(facts);
        EXPECT_FALSE(KRADecideRun(facts).readBackWanted);
    }

    KRARunFacts facts = Converted();
    facts.deleteAsked = false;
    facts.copyCutAtStart = true;
    // Given as a lack, not as missing: the cut copy without its picture is placed with a warning,
    // where ACutCopyMissingAStreamWithoutADeletion fails.
    facts.lacks = {L"holds no picture"};
    const KRARunDecision decision = KRADecideRun(facts);
    EXPECT_EQ(decision.verdict, KRAConversionOutcome::ConvertedWithWarnings);
    EXPECT_TRUE(decision.placeOutput);
    // No deletion was asked, so there is no sentence on the source.
    EXPECT_TRUE(decision.sourceSentence.IsEmpty());
    ASSERT_EQ(decision.warnings.size(), 1u);
    // The warning is the lack with 'The output ' put before it.
    EXPECT_EQ(decision.warnings[0].ToUTF8String(), "The output holds no picture");
}
