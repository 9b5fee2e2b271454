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
    part.readable = true;
    for (const KRAStreamKind kind :
         {KRAStreamKind::Picture, KRAStreamKind::Sound, KRAStreamKind::Sound, KRAStreamKind::Subtitle}) {
        KRAProbedStream stream;
        stream.kind = kind;
        part.streams.push_back(stream);
    }
    return part;
}

struct TagRow {
    const char* name;
    const wchar_t* args; // the settings' words the kept tracks are read from
    void (*tag)(KRAProbedFile& first, KRAProbedFile& second);
    const char* words; // what the output's tracks are given
    const char* said;  // the difference said; "": none
};

PRINT_ROWS_BY_NAME(TagRow)
class JoinedTags : public ::testing::TestWithParam<TagRow> {};

} // namespace

TEST_P(JoinedTags, AreWhatThePartsAgreeOn)
{
    const TagRow& row = GetParam();
    std::vector<KRAProbedFile> parts{Part(), Part()};
    row.tag(parts[0], parts[1]);
    XStrList args;
    args.ParseArgs(XStr(row.args));
    const KRAWordList words = KRAWordsOf(args);
    const KRAJoinedTags tags =
        KRAJoinedTagsOf(parts, KRAJoinKeptOf(words, KRAStreamKind::Picture), KRAJoinKeptOf(words, KRAStreamKind::Sound),
                        KRAJoinKeptOf(words, KRAStreamKind::Subtitle));
    EXPECT_EQ(tags.words.ToUTF8String(), row.words);
    ASSERT_EQ(tags.differences.size(), *row.said ? 1u : 0u);
    for (const XStr& said : tags.differences)
        EXPECT_EQ(said.ToUTF8String(), row.said);
}

INSTANTIATE_TEST_SUITE_P(
    JoinedTags, JoinedTags,
    ::testing::Values(
        TagRow{"Agreed", L"-c copy",
               [](KRAProbedFile& a, KRAProbedFile& b) { a.streams[1].language = b.streams[1].language = L"eng"; },
               "-metadata:s:a:0 language=eng", ""},
        // The first part names none: the track is the second's, which does.
        TagRow{"NamedByOnePart", L"-c copy", [](KRAProbedFile&, KRAProbedFile& b) { b.streams[1].title = L"Tone"; },
               "-metadata:s:a:0 title=Tone", ""},
        TagRow{"Differ", L"-c copy",
               [](KRAProbedFile& a, KRAProbedFile& b) {
                   a.streams[1].language = L"eng";
                   b.streams[1].language = L"fre";
               },
               "-metadata:s:a:0 language=",
               "The parts' sound track 1 name the languages 'eng' and 'fre': the joined track holds both and "
               "names neither"},
        // The one sound track kept is each part's second.
        TagRow{"ChosenTrack", L"-map 0:v -map 0:a:1 -c copy",
               [](KRAProbedFile& a, KRAProbedFile& b) {
                   a.streams[1].language = L"eng";
                   b.streams[1].language = L"fre";
                   a.streams[2].language = b.streams[2].language = L"ger";
               },
               "-metadata:s:a:0 language=ger", ""},
        TagRow{"EveryTrack", L"-map 0 -c copy",
               [](KRAProbedFile& a, KRAProbedFile& b) {
                   a.streams[2].title = L"Music";
                   b.streams[2].title = L"Speech";
                   a.streams[3].language = b.streams[3].language = L"eng";
               },
               "-metadata:s:a:1 title= -metadata:s:s:0 language=eng",
               "The parts' sound track 2 name the titles 'Music' and 'Speech': the joined track holds both and "
               "names neither"},
        TagRow{"Pictures", L"-c copy",
               [](KRAProbedFile& a, KRAProbedFile& b) {
                   a.streams[0].title = L"Day";
                   b.streams[0].title = L"Night";
               },
               "-metadata:s:v:0 title=",
               "The parts' pictures name the titles 'Day' and 'Night': the joined track holds both and names "
               "neither"},
        TagRow{"SoundLeftOut", L"-c copy -an",
               [](KRAProbedFile& a, KRAProbedFile& b) {
                   a.streams[1].language = L"eng";
                   b.streams[1].language = L"fre";
               },
               "", ""}),
    RowName<TagRow>);
