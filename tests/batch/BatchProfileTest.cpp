// Batch profiles on disk: what a damaged or odd file reads as, names that try to leave the
// profiles folder, a save that cannot be written, and names that would share one file.
#include "batch/KRABatchConverterProfile.h"
#include "batch/KRAFileFilter.h"
#include "common/CaseFoldVolume.h"
#include "common/TestEnv.h"
#include "common/TestFiles.h"
#include "common/TestStore.h"
#include "common/ToolRun.h"
#include "platform/XStrQString.h"
#include "xclass/XEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace {

class BatchProfile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir(dir.file("app").c_str(), 0700), 0);
        XSetAppDataFolder(L"MarvoniVideo");
    }
    void Write(const QString& name, const std::string& text)
    {
        std::ofstream(XStrFromQString(KRABatchConverterProfile::profilePath(name)).ToUTF8String()) << text;
    }

    TestTempDir dir;
    TestStoreScope store;
    TestEnvScope appData{"_APPDATA_OVERRIDE", dir.file("app")};
};

QVariantMap Ticks(const char* path)
{
    return QVariantMap{{QString::fromLatin1(path), QStringLiteral("Recursive")}};
}

std::vector<std::string> FolderEntries(const QString& folder)
{
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(XStrFromQString(folder).ToUTF8String()))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

void EmptyFolder(const QString& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(XStrFromQString(folder).ToUTF8String()))
        std::filesystem::remove_all(entry.path());
}

// Saves first, then second, each with ticks of its own, and checks that neither took the
// other's place: a name that is saved loads back as itself; a refused save says why and
// writes nothing, and the first profile keeps what it had.
void SaveBothAndLoadBack(const QString& first, const QString& second)
{
    const std::string pair = "\"" + first.toStdString() + "\" then \"" + second.toStdString() + "\"";
    const QString folder = KRABatchConverterProfile::profilesFolder();
    auto a = KRABatchConverterProfile::newProfileNamed(first);
    a->selection = Ticks("/first");
    const bool firstSaved = a->save();
    EXPECT_EQ(firstSaved, a->lastError().isEmpty()) << pair;
    const std::vector<std::string> afterFirst = FolderEntries(folder);
    auto b = KRABatchConverterProfile::newProfileNamed(second);
    b->selection = Ticks("/second");
    const bool secondSaved = b->save();
    EXPECT_EQ(secondSaved, b->lastError().isEmpty()) << pair;
    if (!secondSaved) {
        EXPECT_EQ(FolderEntries(folder), afterFirst) << pair << ": a refused save wrote something";
    }

    const auto loadedFirst = KRABatchConverterProfile::profileByName(first);
    const auto loadedSecond = KRABatchConverterProfile::profileByName(second);
    if (firstSaved) {
        EXPECT_TRUE(loadedFirst->lastError().isEmpty()) << pair << ": " << loadedFirst->lastError().toStdString();
        EXPECT_EQ(loadedFirst->selection.toMap(), Ticks("/first")) << pair;
    } else {
        // Neither the other profile's ticks nor silence.
        EXPECT_FALSE(loadedFirst->lastError().isEmpty()) << pair;
        EXPECT_FALSE(loadedFirst->selection.isValid()) << pair;
    }
    if (secondSaved) {
        EXPECT_TRUE(loadedSecond->lastError().isEmpty()) << pair << ": " << loadedSecond->lastError().toStdString();
        EXPECT_EQ(loadedSecond->selection.toMap(), Ticks("/second")) << pair;
    } else {
        EXPECT_NE(loadedSecond->selection.toMap(), Ticks("/first")) << pair << ": loaded the other profile's file";
    }
    EXPECT_EQ(FolderEntries(folder).size(), size_t(firstSaved) + size_t(secondSaved)) << pair;
    EmptyFolder(folder);
}

} // namespace

TEST_F(BatchProfile, FilesReadAsFarAsTheyMakeSense)
{
    Write("texty", R"({"saveSelection": "no", "selection": {"/a": "Recursive"},
                      "filters": {"File Types": [".AVI", 3, ".MOV", ".AVI"], "Date": "7", "Custom": ["x"]}})");
    auto profile = KRABatchConverterProfile::profileByName(QStringLiteral("texty"));
    EXPECT_TRUE(profile->lastError().isEmpty()) << profile->lastError().toStdString();
    EXPECT_FALSE(profile->saveSelection);
    EXPECT_FALSE(profile->selection.isValid());
    EXPECT_EQ(profile->filtersData.value(QStringLiteral("File Types")),
              (QSet<QString>{QStringLiteral(".AVI"), QStringLiteral(".MOV")}));
    EXPECT_FALSE(profile->filtersData.contains(QStringLiteral("Date")));
    EXPECT_TRUE(profile->filtersData.contains(QStringLiteral("Custom"))); // kept through load and save
    ASSERT_TRUE(profile->save());
    EXPECT_FALSE(KRABatchConverterProfile::profileByName(QStringLiteral("texty"))->grabForJSON().contains("selection"));

    KRAFileFilter filter;
    profile->getFilters(filter);
    profile->setFilters(filter);
    EXPECT_FALSE(profile->filtersData.contains(QStringLiteral("Custom")));

    for (const std::string& damaged :
         {std::string("{\"filters\": [1,"), std::string("\x00\xff", 2), std::string("[]")}) {
        Write("damaged", damaged);
        auto broken = KRABatchConverterProfile::profileByName(QStringLiteral("damaged"));
        EXPECT_FALSE(broken->lastError().isEmpty());
        EXPECT_TRUE(broken->filtersData.isEmpty());
        EXPECT_TRUE(broken->saveSelection);
    }
    auto missing = KRABatchConverterProfile::profileByName(QStringLiteral("never saved"));
    EXPECT_TRUE(missing->lastError().isEmpty());
    EXPECT_TRUE(missing->saveSelection);
}

TEST_F(BatchProfile, NamesStayInsideTheFolderAndFailedSavesSaySo)
{
    const QString folder = KRABatchConverterProfile::profilesFolder();
    for (const QString& name : {QStringLiteral("../../escape"), QStringLiteral("/etc/passwd"),
                                QStringLiteral("a/../../b"), QStringLiteral(".."), QStringLiteral("sub/name")}) {
        const QString path = KRABatchConverterProfile::profilePath(name);
        EXPECT_TRUE(path.startsWith(folder)) << path.toStdString();
        EXPECT_FALSE(path.mid(folder.size()).split(QLatin1Char('/')).contains(QStringLiteral("..")))
            << path.toStdString();
    }
    // A name with "/" is not one file of the folder: refused, and no sub-folder is made.
    auto nested = KRABatchConverterProfile::newProfileNamed(QStringLiteral("sub/name"));
    EXPECT_FALSE(nested->save());
    EXPECT_TRUE(nested->lastError().contains(QStringLiteral("\"/\""))) << nested->lastError().toStdString();
    EXPECT_FALSE(KRABatchConverterProfile::listProfileNames().contains(QStringLiteral("sub")));

    // A folder where the file should go: the write fails and says so.
    const std::string blockedPath =
        XStrFromQString(KRABatchConverterProfile::profilePath(QStringLiteral("blocked"))).ToUTF8String();
    ASSERT_EQ(mkdir(blockedPath.c_str(), 0700), 0);
    std::ofstream(blockedPath + "/inside") << "x";
    auto blocked = KRABatchConverterProfile::newProfileNamed(QStringLiteral("blocked"));
    EXPECT_FALSE(blocked->save());
    EXPECT_TRUE(blocked->lastError().contains(QStringLiteral("could not be saved")));
    EXPECT_FALSE(blocked->deleteProfile()); // a folder is not a profile file
    EXPECT_TRUE(blocked->name.has_value());
}

TEST_F(BatchProfile, NamesThatOnceSharedAFileNeverReplaceEachOther)
{
    // Each pair used to end in one file: leading dots and blanks dropped, control characters
    // made "_", "/" made a sub-folder, a lone surrogate (no text of a file name) made U+FFFD,
    // and A-Z case, under which the converter settings kept with a profile are one.
    const QString surrogate = QStringLiteral("bad") + QChar(0xD800);
    const QString replacement = QStringLiteral("bad") + QChar(QChar::ReplacementCharacter);
    const std::vector<std::pair<QString, QString>> pairs{
        {QStringLiteral("."), QStringLiteral("..")},
        {QStringLiteral(".."), QStringLiteral("_")},
        {QStringLiteral("line\nbreak"), QStringLiteral("line_break")},
        {QStringLiteral(" lead"), QStringLiteral("lead")},
        {QStringLiteral(".hidden"), QStringLiteral("hidden")},
        {QStringLiteral("Trips/2026"), QStringLiteral("Trips")},
        {surrogate, replacement},
        {QStringLiteral("Trips"), QStringLiteral("trips")},
        {QString(300, QLatin1Char('x')), QString(200, QLatin1Char('x'))},
    };
    for (const auto& [first, second] : pairs) {
        SaveBothAndLoadBack(first, second);
        SaveBothAndLoadBack(second, first);
    }
    // Names that are their own file names, even odd ones, are kept apart and come back.
    SaveBothAndLoadBack(QStringLiteral("a.b"), QStringLiteral("a"));
    SaveBothAndLoadBack(QStringLiteral("trail "), QStringLiteral("trail"));
    SaveBothAndLoadBack(QStringLiteral("Été"), QStringLiteral("été"));
    SaveBothAndLoadBack(QStringLiteral("bad") + QChar(0xDCFF), replacement); // the byte 0xFF, kept as it is

    // The refusals say why, in the words the name sheet shows.
    auto lead = KRABatchConverterProfile::newProfileNamed(QStringLiteral(" lead"));
    EXPECT_FALSE(lead->save());
    EXPECT_TRUE(lead->lastError().contains(KRABatchConverterProfile::nameProblem(QStringLiteral(" lead"))));
    auto trips = KRABatchConverterProfile::newProfileNamed(QStringLiteral("Trips"));
    ASSERT_TRUE(trips->save());
    auto lower = KRABatchConverterProfile::newProfileNamed(QStringLiteral("trips"));
    EXPECT_FALSE(lower->save());
    EXPECT_TRUE(lower->lastError().contains(QStringLiteral("\"Trips\""))) << lower->lastError().toStdString();
}

TEST_F(BatchProfile, AFileOfAnotherNameIsNeitherReadNorWrittenNorDeleted)
{
    // Files put into the folder by hand under names the program would have changed: listed
    // as they are, but never taken for the profile whose file the changed name would be.
    auto plain = KRABatchConverterProfile::newProfileNamed(QStringLiteral("hidden"));
    plain->selection = Ticks("/plain");
    ASSERT_TRUE(plain->save());
    Write("hidden", R"({"saveSelection": 1, "selection": {"/plain": "Recursive"}})");
    std::ofstream(XStrFromQString(KRABatchConverterProfile::profilesFolder()).ToUTF8String() + ".hidden.txt")
        << R"({"saveSelection": 1, "selection": {"/dotted": "Recursive"}})";
    EXPECT_TRUE(KRABatchConverterProfile::listProfileNames().contains(QStringLiteral(".hidden")));

    KRABatchConverterProfile dotted;
    EXPECT_FALSE(dotted.loadExisting(QStringLiteral(".hidden")));
    EXPECT_FALSE(dotted.lastError().isEmpty());
    EXPECT_NE(dotted.selection.toMap(), Ticks("/plain"));
    dotted.name = QStringLiteral(".hidden");
    dotted.selection = Ticks("/overwrite");
    EXPECT_FALSE(dotted.save());
    EXPECT_FALSE(dotted.deleteProfile());
    EXPECT_FALSE(dotted.lastError().isEmpty());
    const auto kept = KRABatchConverterProfile::profileByName(QStringLiteral("hidden"));
    EXPECT_EQ(kept->selection.toMap(), Ticks("/plain"));
}

TEST_F(BatchProfile, ACaseFoldingVolumeKeepsNamesThatDifferOnlyByCaseApart)
{
    CaseFoldVolume volume(dir.path());
    if (!volume.ok())
        GTEST_SKIP() << volume.why();
    if (volume.fuse())
        GTEST_SKIP() << "the FUSE FAT driver takes no names beyond ASCII, which this test folds";
    const TestEnvScope onVolume("_APPDATA_OVERRIDE", volume.folder());
    const QString folder = KRABatchConverterProfile::profilesFolder();
    ASSERT_TRUE(folder.startsWith(QString::fromStdString(volume.folder())));

    auto upper = KRABatchConverterProfile::newProfileNamed(QStringLiteral("Été"));
    upper->selection = Ticks("/upper");
    ASSERT_TRUE(upper->save()) << upper->lastError().toStdString();
    struct stat st {};
    if (stat((XStrFromQString(folder).ToUTF8String() + "été.txt").c_str(), &st) != 0)
        GTEST_SKIP() << "this volume folds only the case of A-Z";
    // The same file under another case: refused before and after the save, by the sheet's rule
    // and by the save itself.
    const QString why = KRABatchConverterProfile::nameProblem(QStringLiteral("été"));
    EXPECT_TRUE(why.contains(QStringLiteral("\"Été\""))) << why.toStdString();
    auto lower = KRABatchConverterProfile::newProfileNamed(QStringLiteral("été"));
    lower->selection = Ticks("/lower");
    EXPECT_FALSE(lower->save());
    EXPECT_FALSE(lower->lastError().isEmpty());
    EXPECT_FALSE(lower->deleteProfile());
    EXPECT_FALSE(KRABatchConverterProfile::profileByName(QStringLiteral("été"))->lastError().isEmpty());
    EXPECT_EQ(KRABatchConverterProfile::profileByName(QStringLiteral("Été"))->selection.toMap(), Ticks("/upper"));
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"Été.txt"});
}

TEST_F(BatchProfile, TheBatchToolSavesOnlyNamesThatAreTheirOwnFile)
{
    TestEnvScope platform("QT_QPA_PLATFORM", "offscreen");
    ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0700), 0);
    const auto tool = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all{"profile"};
        all.insert(all.end(), args.begin(), args.end());
        return RunTestTool(TestToolPath("batch-tool"), all, "", 60000);
    };
    const ToolRunResult nested = tool({"save", "Trips/2026", "--tick", dir.file("tree")});
    EXPECT_NE(nested.status, 0);
    EXPECT_NE(nested.err.find("cannot be saved"), std::string::npos) << nested.err;
    EXPECT_FALSE(
        std::filesystem::exists(XStrFromQString(KRABatchConverterProfile::profilesFolder()).ToUTF8String() + "Trips"));

    ASSERT_EQ(tool({"save", "lead", "--tick", dir.file("tree")}).status, 0);
    const ToolRunResult blank = tool({"save", " lead", "--tick", dir.file("tree") + ":recursive"});
    EXPECT_NE(blank.status, 0);
    EXPECT_NE(blank.err.find("dot or a blank"), std::string::npos) << blank.err;
    // A name of bytes that are not UTF-8 is its own, not U+FFFD's.
    ASSERT_EQ(tool({"save", "bad\xFF", "--tick", dir.file("tree")}).status, 0);
    ASSERT_EQ(tool({"save", "bad\xEF\xBF\xBD", "--tick", dir.file("tree") + ":recursive"}).status, 0);
    EXPECT_NE(tool({"load", "bad\xFF"}).out.find("\tNonRecursive"), std::string::npos);
    EXPECT_NE(tool({"load", "bad\xEF\xBF\xBD"}).out.find("\tRecursive"), std::string::npos);

    const ToolRunResult loaded = tool({"load", "lead"});
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    // The first save's tick, not the refused one's recursive tick.
    EXPECT_NE(loaded.out.find(dir.file("tree") + "\tNonRecursive"), std::string::npos) << loaded.out;
}
