// The outputs of one source and its release: only the last word of all its outputs lets it go,
// and only when each output still stands as its conversion wrote it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "common/TestFiles.h"
#include "engine/after/KRASourceRelease.h"
#include "engine/batch/KRABatchRunner.h"
#include "engine/batch/KRAMultiEncConfig.h"

// The outputs of one source: only the last word lets it go, and only when every word was yes.
TEST(SourceRelease, TheLastOfAllStandingOutputsLetsTheSourceGo)
{
    KRASourceRelease all({3, 4, 5});
    EXPECT_FALSE(all.report(4, true));
    EXPECT_FALSE(all.report(4, true)); // said twice counts once
    EXPECT_FALSE(all.report(3, true));
    XStr why;
    EXPECT_TRUE(all.report(5, true, &why));
    EXPECT_TRUE(why.IsEmpty());
    all.settle(5); // after its word: nothing
    EXPECT_FALSE(all.report(5, true));

    KRASourceRelease oneFailed({0, 1, 2});
    EXPECT_FALSE(oneFailed.report(1, false));
    EXPECT_FALSE(oneFailed.report(0, true));
    EXPECT_FALSE(oneFailed.report(2, true, &why));
    EXPECT_EQ(why.ToUTF8String(), "1 of the 3 outputs made from it was not converted whole");

    // One that never ran (refused before it started) keeps the source as a failure does.
    KRASourceRelease neverRan({0, 1});
    neverRan.settle(1);
    EXPECT_FALSE(neverRan.report(0, true));
}

// A whole output whose source name was replaced meanwhile keeps the source for its name; an
// output not whole beside it is still counted as one, and only it.
TEST(SourceRelease, ANameReplacedIsSaidAsItsNameNotAsAnOutputNotWhole)
{
    XStr why;
    KRASourceRelease renamed({0, 1});
    renamed.nameChanged(0, L"/in/a.mp4");
    EXPECT_FALSE(renamed.report(0, false));
    EXPECT_FALSE(renamed.report(1, true, &why));
    EXPECT_EQ(why.ToUTF8String(), "its name '/in/a.mp4' was replaced or removed during its conversion");

    KRASourceRelease both({0, 1, 2});
    both.nameChanged(0, L"/in/a.mp4");
    EXPECT_FALSE(both.report(0, false));
    EXPECT_FALSE(both.report(1, false));
    EXPECT_FALSE(both.report(2, true, &why));
    EXPECT_EQ(why.ToUTF8String(), "1 of the 3 outputs made from it was not converted whole");
}

// An output that stood when its run ended is looked at again when the last sibling ends.
TEST(SourceRelease, AnOutputReplacedSinceItsRunEndedKeepsTheSource)
{
    TestTempDir dir;
    const std::string first = dir.file("a.mkv"), second = dir.file("a.mp4");
    WriteTestFile(first, "one");
    WriteTestFile(second, "two");
    KRASourceRelease release({0, 1});
    EXPECT_FALSE(release.report(0, true, nullptr, XStr::FromUTF8(first), XFileIdOf(first, false)));
    WriteTestFile(first + ".new", "another program's");
    ASSERT_EQ(rename((first + ".new").c_str(), first.c_str()), 0);
    XStr why;
    EXPECT_FALSE(release.report(1, true, &why, XStr::FromUTF8(second), XFileIdOf(second, false)));
    EXPECT_EQ(why.ToUTF8String(), "the output '" + first + "' made from it is no longer the file its conversion wrote");
}

// One file under two names: the first name's run stood before another program put a new file
// at that name. The last word keeps the file under its other name too, and says why.
TEST(SourceRelease, ANameReplacedAfterItsRunStoodKeepsTheFileUnderEveryName)
{
    TestTempDir dir;
    const std::string first = dir.file("first.mp4"), second = dir.file("second.mp4");
    WriteTestFile(first, "the film");
    ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
    KRASourceRelease release({0, 1});
    KRASourceDeletion named;
    named.paths = {XStr::FromUTF8(first)};
    named.expected = {XFileStampOf(first)};
    EXPECT_FALSE(release.report(0, true, nullptr, XStr(), XFileId(), &named));
    WriteTestFile(first + ".new", "another program's");
    ASSERT_EQ(rename((first + ".new").c_str(), first.c_str()), 0);
    named.paths = {XStr::FromUTF8(second)};
    named.expected = {XFileStampOf(second)};
    XStr why;
    KRASourceDeletion toDelete;
    EXPECT_FALSE(release.report(1, true, &why, XStr(), XFileId(), &named, &toDelete));
    EXPECT_TRUE(toDelete.paths.empty());
    EXPECT_EQ(why.ToUTF8String(), "its name '" + first + "' was replaced or removed during its conversion");
}

// A source of a set goes with the last member's word whichever members carry the effect: the
// names all of them gave, each once, links first, to the trash when any asked for it.
TEST(SourceRelease, TheLastWordDeletesWhatTheMembersWithTheEffectNamed)
{
    TestTempDir dir;
    const std::string file = dir.file("a.mp4"), link = dir.file("l.mp4"), hard = dir.file("h.mp4");
    WriteTestFile(file, "frames");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(::link(file.c_str(), hard.c_str()), 0);
    const XFileStamp stamp = XFileStampOf(file);
    const auto names = [](const KRASourceDeletion& deletion) {
        std::vector<std::string> out;
        for (const XStr& path : deletion.paths)
            out.push_back(path.ToUTF8String());
        return out;
    };

    KRASourceRelease release({0, 1, 2});
    const KRASourceDeletion byFile{{XStr::FromUTF8(file), XStr::FromUTF8(hard)}, {stamp, stamp}, false, true};
    const KRASourceDeletion byLink{{XStr::FromUTF8(link), XStr::FromUTF8(file)}, {stamp, stamp}, true, false};
    KRASourceDeletion all;
    EXPECT_FALSE(release.report(2, true, nullptr, XStr(), XFileId(), &byFile, &all));
    EXPECT_FALSE(release.report(0, true, nullptr, XStr(), XFileId(), &byLink, &all));
    EXPECT_TRUE(all.paths.empty());
    // The member without the effect has the last word.
    EXPECT_TRUE(release.report(1, true, nullptr, XStr(), XFileId(), nullptr, &all));
    EXPECT_EQ(names(all), (std::vector<std::string>{link, file, hard}));
    EXPECT_EQ(all.expected.size(), 3u);
    EXPECT_TRUE(all.recycle);
    EXPECT_FALSE(all.removeEmpty);

    // A member without the effect that failed keeps the source the others would let go.
    KRASourceRelease failed({0, 1});
    EXPECT_FALSE(failed.report(0, true, nullptr, XStr(), XFileId(), &byFile, &all));
    XStr why;
    EXPECT_FALSE(failed.report(1, false, &why, XStr(), XFileId(), nullptr, &all));
    // Its "no" came last, after the member that meant to delete the source had ended: it says why.
    EXPECT_EQ(why.ToUTF8String(), "1 of the 2 outputs made from it was not converted whole");
    failed.settle(1);
    EXPECT_FALSE(failed.report(0, true, &why));

    // Where no member meant to delete the source, a last "no" has nothing to say of it.
    KRASourceRelease noneAsked({0, 1});
    EXPECT_FALSE(noneAsked.report(0, true));
    XStr none;
    EXPECT_FALSE(noneAsked.report(1, false, &none));
    EXPECT_TRUE(none.IsEmpty()) << none.ToUTF8String();

    // A join of a file with itself names it twice, and it goes once.
    KRASourceDeletion joined{{XStr::FromUTF8(file), XStr::FromUTF8(dir.file("./a.mp4"))}, {}, false, false};
    KRAOrderSourceNames(joined);
    EXPECT_EQ(names(joined), std::vector<std::string>{file});
    EXPECT_TRUE(joined.expected.empty());
}

namespace {

struct GroupedEntry {
    const char* source; // a name in the test's folder
    bool carriesDeletion = false;
    bool justCopy = false;
};

struct GroupRow {
    const char* name;
    bool batchDeletes; // the batch's own effects carry Delete Source File
    std::vector<GroupedEntry> entries;
    std::vector<std::set<uint64_t>> groups;
};

void PrintTo(const GroupRow& row, std::ostream* out)
{
    *out << row.name;
}

class ReleaseGroups : public ::testing::TestWithParam<GroupRow> {};

} // namespace

// Every output made from one file stands for it before it goes: each entry is a [Multi Encoder]
// member, carrying Delete Source File or not, and a file may come under several names.
TEST_P(ReleaseGroups, HoldEveryOutputOfADeletedFile)
{
    const TestTempDir dir;
    WriteTestFile(dir.file("a.mp4"), "a");
    WriteTestFile(dir.file("b.mp4"), "b");
    ASSERT_EQ(symlink(dir.file("a.mp4").c_str(), dir.file("link.mp4").c_str()), 0);
    ASSERT_EQ(link(dir.file("a.mp4").c_str(), dir.file("hard.mp4").c_str()), 0);
    const QKDSPSpec deletion(QStringLiteral("Delete Source File"), QStringLiteral("-DELSOURCEPERM"));
    auto spec = std::make_shared<QKConversionSpec>();
    spec->Encoder = QKEncoderDesc::makeVideoCodec(QStringLiteral("[Multi Encoder]"), QString());
    if (GetParam().batchDeletes)
        spec->dspEffects.append(deletion);
    for (const GroupedEntry& grouped : GetParam().entries) {
        auto entry = std::make_shared<QKConversionEntry>();
        entry->convertFrom =
            QKConvertSource::withURL(QUrl::fromLocalFile(QString::fromStdString(dir.file(grouped.source))));
        entry->urlTo = QUrl::fromLocalFile(QString::fromStdString(dir.file("out.mkv")));
        entry->justCopy = grouped.justCopy;
        entry->multiEncData = std::make_shared<KRAMultiEncEntry>();
        if (grouped.carriesDeletion)
            entry->multiEncData->dspEffects.append(deletion);
        spec->entries.append(entry);
    }
    EXPECT_EQ(KRABatchRunner::sourceReleaseGroups(spec), GetParam().groups);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReleaseGroups,
    ::testing::Values(
        GroupRow{"OneMemberCarriesTheEffect", false, {{"a.mp4", true}, {"a.mp4", false}}, {{0, 1}, {0, 1}}},
        GroupRow{"TheOtherMemberCarriesIt", false, {{"a.mp4", false}, {"a.mp4", true}}, {{0, 1}, {0, 1}}},
        GroupRow{"NoMemberCarriesIt", false, {{"a.mp4"}, {"a.mp4"}}, {{}, {}}},
        GroupRow{"TheBatchCarriesIt", true, {{"a.mp4"}, {"a.mp4"}, {"a.mp4"}}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}},
        GroupRow{"OtherFilesWaitForNone", true, {{"a.mp4"}, {"b.mp4"}}, {{}, {}}},
        GroupRow{"OneFileUnderThreeNames",
                 false,
                 {{"a.mp4", true}, {"link.mp4"}, {"hard.mp4"}, {"b.mp4", true}},
                 {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {}}},
        GroupRow{"ACopyIsNoOutputOfIt", true, {{"a.mp4"}, {"a.mp4", false, true}}, {{}, {}}},
        GroupRow{"AloneItWaitsForNone", true, {{"a.mp4"}}, {{}}}),
    [](const ::testing::TestParamInfo<GroupRow>& info) { return std::string(info.param.name); });
