// The naming template language: fields, the tag constructs, the functions with their
// rightmost-first evaluation and escapes, and the bounds that keep any template finite.
#include <gtest/gtest.h>

#include "naming/NamingTemplate.h"
#include "naming/NamingTestSupport.h"

namespace {

// Wraps ExpandNamingTemplate with wide/UTF-8 conversion. valuesForPath defaults to true, which
// makes "/" inside a value come out as "-".
std::string Expand(const std::string& pattern, const NTag& tags = NTag(), bool valuesForPath = true)
{
    return U8(ExpandNamingTemplate(W(pattern), tags, nullptr, valuesForPath));
}

TEST(NamingTemplate, FieldsAndFunctionsMatchInAnyCase)
{
    const NTag tags = MakeTags({{L"Artist", L"ABBA"}, {L"title", L"Waterloo"}});
    EXPECT_EQ(Expand("[Artist] - [TITLE]", tags), "ABBA - Waterloo");
    EXPECT_EQ(Expand("[upper]x[]"), "X");
    // An unknown field stays in the text verbatim, brackets included. A known field with no value
    // (genre at the next line) expands to nothing.
    EXPECT_EQ(Expand("[Missing] [artist]", tags), "[Missing] ABBA");
    EXPECT_EQ(Expand("[genre]x", tags), "x");
}

// A field with no value takes the separator beside it along; everything else stays.
struct EmptyFieldCase {
    // name becomes the test's suffix through the name generator at the instantiation; pattern and
    // expected are the input and the output.
    const char* name;
    const char* pattern;
    const char* expected;
};

class NamingTemplateEmptyFields : public testing::TestWithParam<EmptyFieldCase> {};

TEST_P(NamingTemplateEmptyFields, DropTheirSeparators)
{
    // artist and album are empty; title, track and genre have values.
    const NTag tags = MakeTags({{L"title", L"Song"}, {L"track", L"1"}, {L"genre", L"Pop"}, {L"artist", L""}});
    // artist is present but empty and album is absent; the cases expect both to behave the same.
    EXPECT_EQ(Expand(GetParam().pattern, tags), GetParam().expected);
}

// In NoDoubleBlank, track "1" is padded to "01" and the empty artist takes its leading blank
// along, so "01 - Song" keeps a single " - ". In EachFolderByItself the "/" is never consumed: the
// first folder empties to "" and the second gives "Song".
INSTANTIATE_TEST_SUITE_P(
    Patterns, NamingTemplateEmptyFields,
    testing::Values(EmptyFieldCase{"First", "[artist] - [title]", "Song"},
                    EmptyFieldCase{"Last", "[title] - [artist]", "Song"},
                    EmptyFieldCase{"Middle", "[genre] - [album] - [title]", "Pop - Song"},
                    EmptyFieldCase{"NoDoubleBlank", "[track] [artist] - [title]", "01 - Song"},
                    EmptyFieldCase{"TwoInARow", "[track] [artist] [album] - [title]", "01 - Song"},
                    EmptyFieldCase{"AdjacentEmpties", "[genre] - [artist][album] - [title]", "Pop - Song"},
                    EmptyFieldCase{"AttachedToAValue", "[title][artist] - [genre]", "Song - Pop"},
                    EmptyFieldCase{"AllEmpty", "[artist] - [album]", ""},
                    EmptyFieldCase{"EachFolderByItself", "[artist]/[artist] - [title]", "/Song"},
                    EmptyFieldCase{"OnlyTheEdgeOfText", "[artist] - Live - [title]", "Live - Song"},
                    EmptyFieldCase{"TextBefore", "Live - [artist]", "Live"},
                    EmptyFieldCase{"OtherTextStays", "[title] ([album])", "Song ()"},
                    EmptyFieldCase{"CallsAreLeftAlone", "[UPPER][artist] - x[] - [title]", " - X - Song"},
                    EmptyFieldCase{"ValuesKeepTheirOwn", "[genre]", "Pop"}),
    [](const testing::TestParamInfo<EmptyFieldCase>& info) { return std::string(info.param.name); });

TEST(NamingTemplate, ValuesForPathReplaceSeparatorsButKeepCommasAndBrackets)
{
    const NTag tags = MakeTags({{L"title", L"AC/DC, Live [Remastered]"}, {L"origpath", L"/Users/me/Movies/"}});
    // Only the path separator is replaced; the comma and the square brackets of the value survive
    // as they are.
    EXPECT_EQ(Expand("[title]", tags), "AC-DC, Live [Remastered]");
    EXPECT_EQ(Expand("[title]", tags, false), "AC/DC, Live [Remastered]");
    // origpath is the exception: its slashes stay even with valuesForPath on.
    EXPECT_EQ(Expand("[origpath]", tags), "/Users/me/Movies/");
    // The comma of the value is no argument separator and the bracket opens no call.
    EXPECT_EQ(Expand("[UPPER][title][]", tags), "AC-DC, LIVE [REMASTERED]");
}

TEST(NamingTemplate, TrackAndDiscNumbers)
{
    const NTag seven = MakeTags({{L"track", L"7/12"}, {L"disc", L"1-2"}});
    // "7/12" splits into number 7 and total 12, and the padded forms have two digits. "1-2" splits
    // the disc the same way at the "-".
    EXPECT_EQ(Expand("[track]|[track_unpad]|[track_total]|[track_total_unpad]", seven), "07|7|12|12");
    EXPECT_EQ(Expand("[disc]/[disc_total]", seven), "1/2");
    // With no total given, track_total is empty.
    EXPECT_EQ(Expand("[track]|[track_total]", MakeTags({{L"track", L"7"}})), "07|");
    EXPECT_EQ(Expand("[track_unpad]", MakeTags({{L"track", L"007"}})), "07");
    // Only the first line of a multi-valued element fills a field.
    EXPECT_EQ(Expand("[artist]", MakeTags({{L"artist", L"One\rTwo"}})), "One");
}

TEST(NamingTemplate, InnerCallsRunFirst)
{
    // The innermost call runs first: LOWER makes "abc", then UPPER makes "ABC". Swapping the two
    // calls swaps the result.
    EXPECT_EQ(Expand("[UPPER][LOWER]AbC[][]"), "ABC");
    EXPECT_EQ(Expand("[LOWER][UPPER]AbC[][]"), "abc");
    EXPECT_EQ(Expand("[UPPER]abc"), "[UPPER]abc");
    // The rightmost opener [UPPER] has no closing [], and then nothing is expanded, not even the
    // complete [LOWER]X[] to its left.
    EXPECT_EQ(Expand("[LOWER]X[] [UPPER]abc"), "[LOWER]X[] [UPPER]abc");
    // A stray [] and an unknown function are both left as literal text.
    EXPECT_EQ(Expand("a[]b[NOSUCH]c[]"), "a[]b[NOSUCH]c[]");
}

TEST(NamingTemplate, Conditions)
{
    const NTag abba = MakeTags({{L"artist", L"ABBA"}, {L"genre", L"Pop\rRock"}});
    // With "=", ABBA matches abba regardless of case; with "==", the same pair fails, so "=="
    // compares case-sensitively.
    EXPECT_EQ(Expand("[IF][artist],=,abba,yes,no[]", abba), "yes");
    EXPECT_EQ(Expand("[IF][artist],==,abba,yes,no[]", abba), "no");
    // The len operators compare the text's length with the number: "abc" has length 3, which is >
    // 2 and = 3 but not < 3, so the third case takes the else branch.
    EXPECT_EQ(Expand("[IF]abc,len>,2,long,short[]"), "long");
    EXPECT_EQ(Expand("[IF]abc,len=,3,x,y[]"), "x");
    // _COMMA_ in an argument comes out as a literal comma in the result.
    EXPECT_EQ(Expand("[IF]abc,len<,3,x,y_COMMA_z[]"), "y,z");
    // genre holds Pop and Rock; IFEQUALS matches "rock" despite the case, although [genre] alone
    // gives only the first line.
    EXPECT_EQ(Expand("[IFEQUALS][genre],rock,is rock[]", abba), "is rock");
    EXPECT_EQ(Expand("[IFEQUALS][tag]genre[],jazz,x[]|[IF!EQUALS]genre,jazz,a_COMMA_b[]", abba), "|a,b");
    // IFVALUE takes its first branch when the tag has a value. A bare tag name such as artist is
    // accepted where a field would be.
    EXPECT_EQ(Expand("[IFVALUE][tag]comment[],has,none[]|[IFVALUE]artist,has,none[]", abba), "none|has");
}

TEST(NamingTemplate, CompilationAndMultiDisc)
{
    const NTag comp = MakeTags({{L"compilation", L"yEs"}, {L"disc", L"2/3"}});
    // Compilation "yEs" counts as set and the field expands to "1". Disc 2/3 counts as multi-disc.
    EXPECT_EQ(Expand("[compilation]|[IFCOMP]c[]|[IF!COMP]n[]|[IFMULTI]m[]|[IF!MULTI]s[]", comp), "1|c||m|");
    const NTag single = MakeTags({{L"compilation", L"0"}, {L"disc", L"1/1"}});
    EXPECT_EQ(Expand("[IFCOMP]c[]|[IF!COMP]n[]|[IFMULTI]m[]|[IF!MULTI]s[]", single), "|n||s");
    // With no tags at all, the template counts as not multi-disc.
    EXPECT_EQ(Expand("[IF!MULTI]s[]"), "s");
}

TEST(NamingTemplate, TextFunctions)
{
    // 48 is the character code of '0', so "7" is zero-padded on the left to length 3. With 0 the
    // padding is spaces on the right, and a longer text is cut to the length.
    EXPECT_EQ(Expand("[SETLEN]3,48,0,7[]"), "007");
    EXPECT_EQ(Expand("[SETLEN]3,0,0,7[]"), "7  ");
    EXPECT_EQ(Expand("[SETLEN]2,0,0,abcd[]"), "ab");
    // 46 is the code of '.', so "ab" is filled on the right with two dots up to length 4.
    EXPECT_EQ(Expand("[SETLEN]4,0,46,ab[]"), "ab..");
    // GROUP splits the alphabet into buckets of n letters from 'a'. B lands in a-c. Z is letter
    // 25, and 25/5 = 5 buckets in, so its bucket starts at z and is clipped to "z-z".
    EXPECT_EQ(Expand("[GROUP]3,Beatles[]"), "a-c");
    EXPECT_EQ(Expand("[GROUP]1,beatles[]"), "b");
    // A leading blank is skipped, digits share "0-9", and a first character that is neither letter
    // nor digit gives "@".
    EXPECT_EQ(Expand("[GROUP]3, 99 Luftballons[]"), "0-9");
    EXPECT_EQ(Expand("[GROUP]3,_x[]"), "@");
    EXPECT_EQ(Expand("[GROUP]5,Zappa[]"), "z-z");
    // WORD keeps the first n words, and the double blank does not count as an extra word. A
    // semicolon ends a word, and 0 keeps the whole text.
    EXPECT_EQ(Expand("[WORD]The Rolling  Stones,2[]"), "The Rolling");
    EXPECT_EQ(Expand("[WORD]One; Two,1[]"), "One");
    EXPECT_EQ(Expand("[WORD]a b,0[]"), "a b");
    // SPLIT counts parts from 1. Part 0 acts like part 1, and a part past the end is empty.
    EXPECT_EQ(Expand("[SPLIT]-,a-b-c,2[]"), "b");
    EXPECT_EQ(Expand("[SPLIT]-,a-b-c,9[]"), "");
    EXPECT_EQ(Expand("[SPLIT]-,a-b-c,0[]"), "a");
    // REPLACE replaces every occurrence, ignoring case.
    EXPECT_EQ(Expand("[REPLACE]the,A,The the THE[]"), "A A A");
    // GRAB takes positions start through end, counting from 1: 2,3 of abcdef gives "bc", and an
    // end of 0 runs to the end. RIGHT with more than the text's length gives the whole text.
    EXPECT_EQ(Expand("[RIGHT]3,abcdef[]|[RIGHT]9,ab[]|[GRAB]2,3,abcdef[]|[GRAB]4,0,abcdef[]"), "def|ab|bc|def");
    // DEL removes the same kind of span: 2,3 leaves "adef", and 3,0 cuts from position 3 on. TRIM
    // drops only the blanks at the edges.
    EXPECT_EQ(Expand("[DEL]2,3,abcdef[]|[DEL]3,0,abcdef[]|[TRIM]  x y  []"), "adef|ab|x y");
    EXPECT_EQ(Expand("[MAXLENGTH]2,abc[]|[MAXLENGTH]9,abc[]"), "ab|abc");
}

TEST(NamingTemplate, EscapedCommasCountAsCharactersWhereTheCallsSaySo)
{
    // The title's commas are escaped inside the expansion so they do not split the calls'
    // arguments.
    const NTag tags = MakeTags({{L"title", L"a,b,c"}});
    // MAXLENGTH and SETLEN work on the real characters...
    EXPECT_EQ(Expand("[MAXLENGTH]3,[title][]", tags), "a,b");
    EXPECT_EQ(Expand("[SETLEN]2,0,0,[title][]", tags), "a,");
    // ...RIGHT counts the escaped text: ",c" is "<comma_>c", nine characters.
    EXPECT_EQ(Expand("[RIGHT]9,[title][]", tags), ",c");
}

TEST(NamingTemplate, Folders)
{
    const NTag tags = MakeTags({{L"origpath", L"/Users/me/Movies/"}});
    // Splitting "/Users/me/Movies/" at "/" leaves empty pieces at both ends: folder 1 from either
    // side is empty, folder 2 is Users from the front and Movies from the back, and 9 is past the
    // end.
    EXPECT_EQ(Expand("[BACKFOLDER]2[]|[FRONTFOLDER]2[]|[FRONTFOLDER]1[]|[BACKFOLDER]1[]|[FRONTFOLDER]9[]", tags),
              "Movies|Users|||");
    EXPECT_EQ(Expand("[TRIMLASTFOLDER]/a/b/c/[]|[TRIMFIRSTFOLDER]a/b/c[]|[TRIMFIRSTFOLDER]/a/b/c/[]"),
              "/a/b/|b/c|a/b/c");
    // Applied twice to "/Users/me/Movies/", TRIMFIRSTFOLDER first gives "Users/me/Movies", then
    // "me/Movies".
    EXPECT_EQ(Expand("[TRIMFIRSTFOLDER][TRIMFIRSTFOLDER][origpath][][]", tags), "me/Movies");
}

TEST(NamingTemplate, TagConstructs)
{
    const NTag tags = MakeTags({{L"genre", L"Pop\rRock\rJazz"}, {L"comment", L"c1\rc2"}});
    // [tags] joins all values of the tag with the given separator; a missing tag, or no separator,
    // gives nothing.
    EXPECT_EQ(Expand("[tags]genre,_COMMA_ []"), "");
    EXPECT_EQ(Expand("[tags]genre,_COMMA_ []", tags), "Pop, Rock, Jazz");
    EXPECT_EQ(Expand("[tags]genre[]", tags), "");
    // [tag] gives the first value and [multitag] joins all values with "; ". An unclosed [tag]
    // stays literal.
    EXPECT_EQ(Expand("[tag]comment[] / [multitag]comment[]", tags), "c1 / c1; c2");
    EXPECT_EQ(Expand("[tag]comment", tags), "[tag]comment");
}

TEST(NamingTemplate, CallerTagsStayUnchanged)
{
    // Expansion works on its own copy: the caller's raw title and the "yes" that expands to "1"
    // stay unchanged.
    const NTag tags = MakeTags({{L"title", L"a/b,[c]"}, {L"compilation", L"yes"}});
    Expand("[title][IFCOMP]x[]", tags);
    EXPECT_EQ(U8(tags.GetValue(L"title")), "a/b,[c]");
    EXPECT_EQ(U8(tags.GetValue(L"compilation")), "yes");
}

// ---- Values are text, and every expansion ends bounded ------------------------------------

TEST(NamingTemplate, FolderNamesAreNeverExpandedAgain)
{
    // A folder whose name is itself a template: each [BACKFOLDER] would insert two more.
    const NTag tags = MakeTags({{L"origpath", L"/x/[BACKFOLDER]2[][BACKFOLDER]2[]/"}});
    // The folder name is inserted as text and not expanded again, so a name that is itself a
    // template cannot make the result grow.
    EXPECT_EQ(Expand("[BACKFOLDER]2[]", tags), "[BACKFOLDER]2[][BACKFOLDER]2[]");
    EXPECT_EQ(Expand("[UPPER][FRONTFOLDER]3[][]", tags), "[BACKFOLDER]2[][BACKFOLDER]2[]");
    EXPECT_EQ(Expand("[origpath]", tags), "/x/[BACKFOLDER]2[][BACKFOLDER]2[]/");
}

TEST(NamingTemplate, TagValuesAreNeverExpandedAgain)
{
    // Tag values that contain template syntax, including a reference to another field, come out as
    // typed.
    const NTag tags = MakeTags({{L"title", L"[UPPER]x[] [artist],[SPLIT]"}, {L"artist", L"[tag]title[]"}});
    EXPECT_EQ(Expand("[title]", tags), "[UPPER]x[] [artist],[SPLIT]");
    EXPECT_EQ(Expand("[artist]", tags), "[tag]title[]");
    // SPLIT and REPLACE take the escapes off their texts; what they give back is text still.
    const NTag call = MakeTags({{L"title", L"[LOWER]X,Y[]"}});
    // The text "[LOWER]X,Y[]-z" split at "-" gives the value back with its comma unescaped, and it
    // is still not run as a call.
    EXPECT_EQ(Expand("[SPLIT]-,[title]-z,1[]", call), "[LOWER]X,Y[]");
    EXPECT_EQ(Expand("[UPPER][SPLIT]-,[title],1[][]", call), "[LOWER]X,Y[]");
    EXPECT_EQ(Expand("[REPLACE]y,Z,[title][]", call), "[LOWER]X,Z[]");
    // The value has 12 characters, so SETLEN 13 adds one blank and MAXLENGTH 20 leaves it whole.
    EXPECT_EQ(Expand("[SETLEN]13,0,0,[title][]|[MAXLENGTH]20,[title][]", call), "[LOWER]X,Y[] |[LOWER]X,Y[]");
}

TEST(NamingTemplate, DegenerateArgumentsGiveBoundedResults)
{
    // With an empty separator, SPLIT part 1 is the whole text and part 2 is empty. REPLACE with an
    // empty search text changes nothing.
    EXPECT_EQ(Expand("[SPLIT],abc,1[]|[SPLIT],abc,2[]"), "abc|");
    EXPECT_EQ(Expand("[REPLACE],x,abc[]"), "abc");
    // A huge length is clamped: the padding stops between 1000 and 5000 characters and the text
    // still ends in its own '7'.
    const std::string padded = Expand("[SETLEN]999999999999,48,0,7[]");
    EXPECT_GE(padded.size(), 1000u);
    EXPECT_LE(padded.size(), 5000u);
    EXPECT_EQ(padded.back(), '7');
    // A negative length gives nothing for SETLEN and RIGHT. GRAB with negative positions gives the
    // whole text, and GROUP with -2 behaves like buckets of one letter.
    EXPECT_EQ(Expand("[SETLEN]-5,48,0,7[]|[RIGHT]-1,ab[]|[GRAB]-3,-9,ab[]|[GROUP]-2,b[]"), "||ab|b");
}

TEST(NamingTemplate, GrowingTemplatesStayBounded)
{
    // Every REPLACE doubles the text: forty of them would ask for a trillion characters.
    std::string pattern = "a";
    // Each wrap doubles the a's, so forty wraps would ask for 2^40 characters. The result is
    // expected to be clamped between 1000 and 40000 characters and to contain only a's.
    for (int i = 0; i < 40; i++)
        pattern = "[REPLACE]a,aa," + pattern + "[]";
    const std::string doubled = Expand(pattern);
    EXPECT_GT(doubled.size(), 1000u);
    EXPECT_LE(doubled.size(), 40000u);
    EXPECT_EQ(doubled.find_first_not_of('a'), std::string::npos);

    // A separator that joins many values with more template text.
    std::wstring many;
    // 2000 values, each ending in the value separator, whose join uses more template text as its
    // separator; the result must still stay within 40000 characters.
    for (int i = 0; i < 2000; i++)
        many += L"v\r";
    NTag tags;
    tags.AddTag(L"genre", many.c_str());
    const std::string joined = Expand("[tags]genre,[tags]genre[]", tags);
    EXPECT_LE(joined.size(), 40000u);
}

// ---- Companions -------------------------------------------------------------------------------

TEST(NamingTemplate, UsesTags)
{
    // A tag field counts even beside a source field, and IFVALUE counts even when its argument is
    // bare text.
    EXPECT_TRUE(NamingTemplateUsesTags(W("[origpath]/[Artist]")));
    EXPECT_TRUE(NamingTemplateUsesTags(W("[ifvalue]x,a,b[]")));
    EXPECT_TRUE(NamingTemplateUsesTags(W("[tag]comment[]")));
    EXPECT_FALSE(NamingTemplateUsesTags(W("[origpath]/[origfilename] [date] [encoder] [multitag]x[]")));
    EXPECT_FALSE(NamingTemplateUsesTags(W("[UPPER][origfilename][]")));
}

TEST(NamingTemplate, ColourMarks)
{
    const std::string blue = "_RGB_-RGB-000-000-120", green = "_RGB_-RGB-000-120-000", black = "_RGB_-RGB-000-000-000";
    // A field is shown under its display name inside the blue mark and closed with the black one:
    // Extension becomes "Encoder Extension" and track becomes "TrackNum".
    EXPECT_EQ(U8(ColourMarkNamingTemplate(W("[Extension]"))), blue + "Encoder Extension" + black);
    // The "{_._}" marker is dropped from the output and the plain text around the fields stays
    // unmarked.
    EXPECT_EQ(U8(ColourMarkNamingTemplate(W("/out/{_._}[origpath]/[track]"))),
              "/out/" + blue + "Source Path" + black + "/" + blue + "TrackNum" + black);
    // A function's opener and its closing [] each get the green mark. An unclosed call at the next
    // line gets no marks at all.
    EXPECT_EQ(U8(ColourMarkNamingTemplate(W("[upper]x[]"))), green + "[UPPER]" + black + "x" + green + "[]" + black);
    EXPECT_EQ(U8(ColourMarkNamingTemplate(W("[DEL]1,2,x"))), "[DEL]1,2,x");
}

TEST(NamingTemplate, OriginFieldsComeFromTheSourceOnly)
{
    NTag tags = MakeTags({{L"subpath", L"../.."}, {L"origpath", L"/elsewhere/"}, {L"title", L"t"}});
    // The origin fields come from the source path only: origpath keeps its trailing slash and
    // replaces the given one, origfilename drops only the last extension (clip.final), subpath is
    // removed, and other tags stay.
    AddNamingOriginFields(tags, W("/Users/me/Movies/clip.final.mov"));
    EXPECT_EQ(U8(tags.GetValue(L"origpath")), "/Users/me/Movies/");
    EXPECT_EQ(U8(tags.GetValue(L"origfilename")), "clip.final");
    EXPECT_EQ(tags.FindTag(L"subpath"), nullptr);
    EXPECT_EQ(U8(tags.GetValue(L"title")), "t");
}

} // namespace
