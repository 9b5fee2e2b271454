// The tags of a join's output tracks: what the parts that name one agree on, on the track that
// holds the parts' own; taken off and said where they differ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/NamedRows.h"
#include "engine/words/KRAJoinedTags.h"

namespace {

// A picture, two sound tracks and a subtitle, untagged.
KRAProbedFile Part()
{
    KRAProbedFile part;
    for (const KRAStreamKind kind :
         {KRAStreamKind::Picture, KRAStreamKind::Sound, KRAStreamKind::Sound, KRAStreamKind::Subtitle})
        part.streams.emplace_back().kind = kind;
    return part;
}

struct TagRow {
    const char* name;
    const wchar_t* args; // the settings' words the kept tracks are read from
    size_t stream;       // the parts' stream tagged: picture, sound, sound, subtitle
    std::wstring KRAProbedStream::*tag;
    const wchar_t *first, *second; // its values in each part; "": none
    const char* words;             // what the output's tracks are given
    const char* said;              // in the difference said; "": none said
};

PRINT_ROWS_BY_NAME(TagRow)
class JoinedTags : public ::testing::TestWithParam<TagRow> {};

} // namespace

TEST_P(JoinedTags, AreWhatThePartsAgreeOn)
{
    const TagRow& row = GetParam();
    std::vector<KRAProbedFile> parts{Part(), Part()};
    parts[0].streams[row.stream].*row.tag = row.first;
    parts[1].streams[row.stream].*row.tag = row.second;
    XStrList args;
    args.ParseArgs(XStr(row.args));
    const KRAWordList words = KRAWordsOf(args);
    const KRAJoinedTags tags =
        KRAJoinedTagsOf(parts, KRAJoinKeptOf(words, KRAStreamKind::Picture), KRAJoinKeptOf(words, KRAStreamKind::Sound),
                        KRAJoinKeptOf(words, KRAStreamKind::Subtitle));
    EXPECT_EQ(tags.words.ToUTF8String(), row.words);
    ASSERT_EQ(tags.differences.size(), *row.said ? 1u : 0u);
    for (const XStr& said : tags.differences)
        EXPECT_NE(said.ToUTF8String().find(std::string("The parts' ") + row.said), std::string::npos)
            << said.ToUTF8String();
}

constexpr auto kLanguage = &KRAProbedStream::language, kTitle = &KRAProbedStream::title;

INSTANTIATE_TEST_SUITE_P(
    JoinedTags, JoinedTags,
    ::testing::Values(TagRow{"Agreed", L"-c copy", 1, kLanguage, L"eng", L"eng", "-metadata:s:a:0 language=eng", ""},
                      // The first part names none: the track is the second's, which does.
                      TagRow{"NamedByOnePart", L"-c copy", 1, kTitle, L"", L"Tone", "-metadata:s:a:0 title=Tone", ""},
                      TagRow{"Differ", L"-c copy", 1, kLanguage, L"eng", L"fre", "-metadata:s:a:0 language=",
                             "sound track 1 name the languages 'eng' and 'fre': the joined track holds both"},
                      // The one sound track kept is each part's second.
                      TagRow{"ChosenTrack", L"-map 0:v -map 0:a:1 -c copy", 2, kLanguage, L"eng", L"fre",
                             "-metadata:s:a:0 language=", "sound track 1 name the languages"},
                      TagRow{"EveryTrack", L"-map 0 -c copy", 2, kTitle, L"Music", L"Speech",
                             "-metadata:s:a:1 title=", "sound track 2 name the titles 'Music' and 'Speech'"},
                      TagRow{"Subtitle", L"-map 0 -c copy", 3, kLanguage, L"eng", L"ger",
                             "-metadata:s:s:0 language=", "subtitle track 1 name the languages"},
                      TagRow{"Pictures", L"-c copy", 0, kTitle, L"Day", L"Night",
                             "-metadata:s:v:0 title=", "pictures name the titles"},
                      TagRow{"SoundLeftOut", L"-c copy -an", 1, kLanguage, L"eng", L"fre", "", ""}),
    RowName<TagRow>);
