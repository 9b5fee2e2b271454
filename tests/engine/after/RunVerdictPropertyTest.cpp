// The decision over random facts: whatever else a run gathered, a source goes only when not one
// fact keeps it, and then it does go; a kept source is always said to be kept. The keepers are
// listed here from what each fact means, not read off the decision.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/after/KRARunVerdict.h"

namespace {

// One fact that keeps the source: how a draw sets it, by its name in a failure's message.
struct Keeper {
    const char* name;
    std::function<void(KRARunFacts&)> set;
};

const std::vector<Keeper>& Keepers()
{
    static const std::vector<Keeper> keepers = {
        {"stopped", [](KRARunFacts& f) { f.stopped = true; }},
        {"not ended normally", [](KRARunFacts& f) { f.endedNormally = false; }},
        {"errors", [](KRARunFacts& f) { f.ffmpegErrors = true, f.errorsKeepable = false; }},
        {"damaged source", [](KRARunFacts& f) { f.damagedSource = true; }},
        {"not whole", [](KRARunFacts& f) { f.notWhole = L"is cut short"; }},
        {"source changed", [](KRARunFacts& f) { f.sourceChanged = L"/s/clip.mov"; }},
        {"source removed", [](KRARunFacts& f) { f.sourceChanged = L"/s/clip.mov", f.sourceRemoved = true; }},
        {"source gone", [](KRARunFacts& f) { f.sourceGone = L"it was moved away"; }},
        {"still written", [](KRARunFacts& f) { f.stillWritten = L"it was written moments ago"; }},
        {"not as written", [](KRARunFacts& f) { f.notAsWritten = L"is shorter"; }},
        {"source grew", [](KRARunFacts& f) { f.sourceGrew = L"the source grew"; }},
        {"kept otherwise", [](KRARunFacts& f) { f.keepsSource.push_back(L"another program reads it"); }},
        {"no deletion asked", [](KRARunFacts& f) { f.deleteAsked = false; }},
        {"not read back", [](KRARunFacts& f) { f.readBackTaken = false; }},
        {"no media", [](KRARunFacts& f) { f.notMedia = L"is empty"; }},
        {"not checked", [](KRARunFacts& f) { f.notChecked = L"ffprobe was not found"; }},
        {"check stopped", [](KRARunFacts& f) { f.checkStopped = true, f.notChecked = L"the batch was stopped"; }},
        {"a stream missing", [](KRARunFacts& f) { f.missing.push_back(L"has no sound"); }},
        {"a copy lacks", [](KRARunFacts& f) { f.lacks.push_back(L"starts late"); }},
        {"left out", [](KRARunFacts& f) { f.leftOut = L"1 of 2 sound tracks", f.tracksLeftOut = 1; }},
        {"lost", [](KRARunFacts& f) { f.lost.push_back(L"lost the chapters"); }},
        {"placement refused",
         [](KRARunFacts& f) { f.placementRefused = L"the name is taken", f.keptAs = L"/o/a (1).mp4"; }},
    };
    return keepers;
}

// A run that converted cleanly with Delete Source File, read back and found whole, then the
// facts that keep nothing set at random.
KRARunFacts FreeFacts(std::mt19937& random)
{
    std::bernoulli_distribution half(0.5);
    KRARunFacts facts;
    facts.endedNormally = facts.deleteAsked = facts.readBackTaken = true;
    facts.overRate = half(random);
    facts.ffmpegErrors = facts.errorsKeepable = half(random); // rate warnings only
    facts.destinationExists = half(random);
    facts.copyCutAtStart = half(random);
    facts.measureStreams = half(random);
    facts.destinationFolderMoved = half(random);
    if (half(random))
        facts.notApplied.push_back(L"Audio Bitrate was not applied: the sound is copied unchanged");
    return facts;
}

TEST(RunVerdictProperty, NoSourceGoesWhileAnyFactKeepsIt)
{
    std::mt19937 random(20261214);
    std::bernoulli_distribution rare(1.0 / 25);
    int went = 0, kept = 0;
    for (int draw = 0; draw < 20000; ++draw) {
        KRARunFacts facts = FreeFacts(random);
        std::string keptBy;
        for (const Keeper& keeper : Keepers()) {
            if (rare(random)) {
                keeper.set(facts);
                keptBy += std::string(keptBy.empty() ? "" : ", ") + keeper.name;
            }
        }
        const KRARunDecision decision = KRADecideRun(facts);
        ASSERT_EQ(decision.sourceMayGo, keptBy.empty()) << "draw " << draw << ", kept by: " << keptBy;
        // A source whose deletion was asked and that stays is said to stay, in one sentence or
        // in the failure that kept no output.
        if (facts.deleteAsked && !decision.sourceMayGo && decision.placeOutput) {
            ASSERT_FALSE(decision.sourceSentence.IsEmpty()) << "draw " << draw << ", kept by: " << keptBy;
        }
        ASSERT_TRUE(decision.placeOutput || !decision.sourceMayGo) << "draw " << draw;
        (decision.sourceMayGo ? went : kept)++;
    }
    // Both sides were drawn often enough to mean something.
    EXPECT_GT(went, 2000);
    EXPECT_GT(kept, 2000);
}

} // namespace
