/*
 * Unit tests for XStr, a wide-character string with 1-based positions, and for its free helpers.
 * They cover its storage (inline buffer, growth, user data), editing and searching, including
 * edits whose source lies inside the string itself. They also cover UTF-8 conversion, which keeps
 * undecodable bytes as escape characters so any byte string round-trips, plus Windows-1252
 * mapping, number parsing and printing, printf-style formatting, natural ordering and argument
 * quoting. Each test builds its own strings, so the tests share no state and need no order.
 */
#include "xclass/XStr.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Builds a byte string from integer values so tests can spell out non-ASCII and invalid UTF-8
// bytes; values above 127 become negative chars, which keeps their bit pattern.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// Copies the string's view into a std::wstring so EXPECT_EQ compares by content and prints
// readable text on failure.
std::wstring W(const XStr& s)
{
    return std::wstring(s.View());
}

} // namespace

TEST(XStr, EmptyStatesAndInlineStorage)
{
    XStr a;
    // An empty string still counts its terminating zero, so NumChars is 1 rather than 0.
    EXPECT_EQ(a.NumChars, 1);
    EXPECT_EQ(a.p[0], 0);
    XStr b(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(b.NumChars, 1);
    XStr c(L"abc");
    c = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(c.IsEmpty());

    std::wstring long128(128, L'x');
    XStr d(long128.c_str());
    // 128 characters plus the terminator no longer fit the inline Buffer, so p points at separate
    // storage.
    EXPECT_NE(d.p, d.Buffer);
    EXPECT_EQ(d.BufferSize, 129); // assignment takes exactly the needed size
    d.CatChar(L'y');
    // Appending one character needs 130 slots (129 plus the terminator), and growth adds a third
    // on top: 130 + 43 = 173.
    EXPECT_EQ(d.BufferSize, 130 + 130 / 3);
    d.SetLength(3);
    EXPECT_EQ(d.BufferSize, 130 + 130 / 3); // shortening keeps the capacity
    EXPECT_EQ(W(d), L"xxx");
}

TEST(XStr, UserDataTravelsWithCopiesNotAssignments)
{
    // Copy construction and move construction carry UserData over, while assignment replaces only
    // the text and leaves the target's UserData at 3.
    XStr a(L"a");
    a.UserData = 7;
    XStr copy(a);
    EXPECT_EQ(copy.UserData, 7u);
    XStr target(L"t");
    target.UserData = 3;
    target = a;
    EXPECT_EQ(target.UserData, 3u);
    XStr moved(std::move(copy));
    EXPECT_EQ(moved.UserData, 7u);
}

TEST(XStr, InsertDeleteAndRemove)
{
    XStr s(L"ab");
    // Positions are 1-based. XSTR_LAST appends after the last character, position 1 inserts before
    // the first, and length + 1 (3 here) appends. A position past that, such as 4, leaves the
    // string unchanged.
    s.InsertChar(L'x', XSTR_LAST);
    EXPECT_EQ(W(s), L"abx");
    s = L"ab";
    s.InsertChar(L'x', 1);
    EXPECT_EQ(W(s), L"xab");
    s = L"ab";
    s.Insert(L"yz", 4);
    EXPECT_EQ(W(s), L"ab");
    s.Insert(L"yz", 3);
    EXPECT_EQ(W(s), L"abyz");

    s = L"abcdef";
    // Delete starts at the 1-based position and clamps the count to the string's end. Position 0
    // is rejected and leaves the text as it was.
    s.Delete(3, 100);
    EXPECT_EQ(W(s), L"ab");
    s = L"abcdef";
    s.Delete(0, 2);
    EXPECT_EQ(W(s), L"abcdef");
    s.Delete(1, 100);
    EXPECT_TRUE(s.IsEmpty());

    s = L"abc";
    // RemoveAt returns the character it removed, or 0 when the position is outside the string.
    EXPECT_EQ(s.RemoveAt(XSTR_LAST), L'c');
    EXPECT_EQ(W(s), L"ab");
    EXPECT_EQ(s.RemoveAt(5), 0);

    s = L"abcdef";
    // Remove(2, 2) drops the second and third characters, "b" and "c".
    s.Remove(2, 2);
    EXPECT_EQ(W(s), L"adef");
    // A count larger than the length (10 against 4) empties the string instead of failing.
    s.DeleteRight(10);
    EXPECT_TRUE(s.IsEmpty());

    s = L"  a b  ";
    s.TrimLeft();
    s.TrimRight();
    EXPECT_EQ(W(s), L"a b");
    s.EnsureTrailingChar(L'/');
    s.EnsureTrailingChar(L'/');
    EXPECT_EQ(W(s), L"a b/");
    // SetLength pads up to the new length with the given character when lengthening.
    s.SetLength(6, L'.', true);
    EXPECT_EQ(W(s), L"a b/..");
}

TEST(XStr, EditsWhoseSourceIsTheStringItself)
{
    std::wstring longText(100, L'q');
    XStr s(longText.c_str());
    // The source must stay readable while the buffer is reallocated. Here 200 characters are built
    // from 100 that start in the old storage.
    s += s; // grows past the inline buffer while reading from it
    EXPECT_EQ(W(s), longText + longText);

    XStr t(L"abc");
    t.Insert(t.p, 1);
    EXPECT_EQ(W(t), L"abcabc");

    XStr u(std::wstring(120, L'z').c_str());
    // Appending the tail from position 110 adds 10 characters, giving 130.
    u.Append(u.p + 110);
    EXPECT_EQ(u.Length(), 130);

    XStr v(L"hello world");
    // Assigning a pointer into the string's own text keeps only the part from "world" on.
    v = v.p + 6;
    EXPECT_EQ(W(v), L"world");

    XStr w(L"aXa");
    w.Replace(w.p, L"-"); // what points into the string being edited
    EXPECT_EQ(W(w), L"-");
}

TEST(XStr, SearchingAndComparing)
{
    XStr s(L"abc");
    // An empty needle is found right at the start position. A start past the end gives 0, which
    // means not found.
    EXPECT_EQ(s.Find(L"", 2), 2);
    EXPECT_EQ(s.Find(L"c", 4), 0);
    // The third argument makes the match case-insensitive, so "BC" matches "bc" at position 2.
    EXPECT_EQ(s.Find(L"BC", 1, true), 2);
    EXPECT_EQ(s.Find(L"BC", 1, false), 0);
    XStr r(L"a/b/c");
    EXPECT_EQ(r.FindLast(L"/"), 4);
    EXPECT_EQ(r.ReverseFindChar(L'/'), 4);
    // The second argument limits the backward search to positions up to 3, so the slash at 2 is
    // found.
    EXPECT_EQ(r.ReverseFindChar(L'/', 3), 2);
    XStr before, after;
    // Split cuts at the first separator. On failure, before receives the whole text and after is
    // emptied.
    EXPECT_TRUE(r.Split(L"/", before, after));
    EXPECT_EQ(W(before), L"a");
    EXPECT_EQ(W(after), L"b/c");
    EXPECT_FALSE(r.Split(L"#", before, after));
    EXPECT_EQ(W(before), L"a/b/c");
    EXPECT_TRUE(after.IsEmpty());

    // A length of -1 compares only as far as the second string, so a prefix (even an empty one)
    // counts as equal. A length of 0 compares whole strings, and 2 compares two characters. The
    // fourth argument ignores case, and a null second string orders last.
    EXPECT_EQ(XStrCompare(L"abc", L"ab", -1), 0);
    EXPECT_EQ(XStrCompare(L"ab", L"abc", 0), -1);
    EXPECT_EQ(XStrCompare(L"B", L"a", 0, true), 1);
    EXPECT_EQ(XStrCompare(L"abc", L"", -1), 0);
    EXPECT_EQ(XStrCompare(L"abX", L"abY", 2), 0);
    EXPECT_EQ(XStrCompare(L"a", nullptr), 1);

    // Any string ends with the empty string.
    EXPECT_TRUE(s.EndsWith(L""));
    EXPECT_FALSE(s.EndsWith(L"xabc"));
    EXPECT_TRUE(s.EndsWith(L"BC", true));
}

TEST(XStr, ReplaceResumesBehindReplacement)
{
    XStr s(L"aXa");
    // After each replacement the search resumes behind the inserted text, so "aa" is not matched
    // again and the loop ends.
    s.Replace(L"a", L"aa");
    EXPECT_EQ(W(s), L"aaXaa");
    XStr t(L"One one ONE");
    t.Replace(L"one", L"1", true);
    EXPECT_EQ(W(t), L"1 1 1");
    XStr u(L"/home/user/x");
    // ReplacePrefix returns whether the text began with the prefix, and changes nothing when it
    // did not.
    EXPECT_TRUE(u.ReplacePrefix(L"/home/user", L"~"));
    EXPECT_EQ(W(u), L"~/x");
    EXPECT_FALSE(u.ReplacePrefix(L"/nope", L""));
}

TEST(XStr, CaseMappingIsAsciiOnly)
{
    // Only A–Z and a–z change case. 0xE9 and 0x1F600 come out of ToUpper unchanged.
    const wchar_t text[] = {L'a', 0xE9, 0x1F600, 0};
    XStr s(text);
    const XStr upper = s.ToUpper();
    EXPECT_EQ(upper.p[0], L'A');
    EXPECT_EQ(upper.p[1], 0xE9);
    EXPECT_EQ(upper.p[2], 0x1F600);
    EXPECT_EQ(W(XStr(L"MiXeD").ToLower()), L"mixed");
}

// The word helpers every reader shares: each reader keeps its own blanks (the naming
// template trims spaces only, ffmpeg's log also "\r"), and a case-blind compare never takes a
// longer text for a word it begins with.
struct WordCase {
    const wchar_t* text;
    const wchar_t* blanks;
    const wchar_t* trimmed;
    const wchar_t* word;
    bool equalsNoCase;
};

class XStrWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(XStrWords, TrimsItsBlanksAndComparesA2ZFolded)
{
    const WordCase& c = GetParam();
    // XTrimBlanks strips only the listed blanks from both ends. XEqualsNoCase compares the
    // untrimmed text and folds only ASCII letters, so "  Audio\t" differs from "audio\t" by its
    // spaces, and accented capitals stay distinct from their lowercase forms.
    EXPECT_EQ(std::wstring(XTrimBlanks(c.text, c.blanks)), c.trimmed);
    EXPECT_EQ(XEqualsNoCase(c.text, c.word), c.equalsNoCase);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, XStrWords,
    ::testing::Values(WordCase{L"  Audio\t", L" \t", L"Audio", L"audio\t", false},
                      WordCase{L"\tVIDEO ", L" ", L"\tVIDEO", L"\tvideo ", true},
                      WordCase{L" a \r", L" \r\t", L"a", L" A \r", true}, WordCase{L"   ", L" ", L"", L"", false},
                      WordCase{L"", L" \t", L"", L"", true}, WordCase{L"audiox", L" ", L"audiox", L"audio", false},
                      WordCase{L"\u00C9T\u00C9", L" ", L"\u00C9T\u00C9", L"\u00E9t\u00E9", false}));

TEST(XStrWords, LowersEveryLetterOfTheText)
{
    // Digits and spaces pass through; only letters change.
    EXPECT_EQ(XLower(L"H264 Yuv420P"), L"h264 yuv420p");
    EXPECT_EQ(XLower(L""), L"");
}

TEST(XStrUTF8, DecodesAndEncodesValidText)
{
    // The two bytes 0xC3 0xA9 decode to the single character 0xE9, so four bytes give three
    // characters.
    XStr s = XStr::FromUTF8(Bytes({0x61, 0xC3, 0xA9, 0x62}).c_str());
    ASSERT_EQ(s.Length(), 3);
    EXPECT_EQ(s.p[1], 0xE9);
    const wchar_t smiley[] = {0x1F600, 0};
    XStr e(smiley);
    EXPECT_EQ(std::string(e.UTF8()), Bytes({0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(e.UTF16()[0], 0xF600);
    EXPECT_EQ(e.UTF16()[1], 0);
}

TEST(XStrUTF8, InvalidBytesSurviveTheRoundTrip)
{
    // Overlong forms, stray continuation bytes, truncated sequences, and an encoded escape
    // character must all come back as the same bytes: file names are bytes.
    const std::string samples[] = {
        Bytes({0x61, 0xC0, 0xAF, 0x62}),
        Bytes({0x61, 0xE0, 0x80, 0x80, 0x62}),
        Bytes({0x80}),
        Bytes({0x61, 0xE2, 0x82}),
        Bytes({0xED, 0xB3, 0x80}), // U+DCC0 encoded: would collide with the escape of 0xC0
        Bytes({0xFE, 0xFF, 0xC3}),
        Bytes({0x66, 0x69, 0x6C, 0x65, 0xE9, 0x2E, 0x6D, 0x70, 0x34}), // Latin-1 name
    };
    for (const auto& bytes : samples) {
        // Each byte that is not part of a valid sequence becomes its own escape character.
        // Encoding maps it back to that byte, both through ToUTF8String and through UTF8().
        XStr s = XStr::FromUTF8Bytes(bytes.data(), bytes.size());
        EXPECT_EQ(s.ToUTF8String(), bytes);
        EXPECT_EQ(std::string(s.UTF8()), bytes);
    }
    XStr overlong = XStr::FromUTF8(Bytes({0x61, 0xC0, 0xAF, 0x62}).c_str());
    // Each of the four bytes becomes one character: 0xC0 becomes the escape 0xDC00 + 0xC0.
    EXPECT_EQ(overlong.Length(), 4);
    EXPECT_EQ(overlong.p[1], 0xDCC0);
}

// Only the forms of Unicode scalar values decode to characters; every other byte is kept as its
// escape. So a decoded name never holds a surrogate (which a UTF-16 bridge would pair with its
// neighbour) nor a code point beyond U+10FFFF (which UTF-16 cannot carry).
TEST(XStrUTF8, OnlyScalarValuesDecodeOtherBytesStayEscaped)
{
    const std::vector<std::string> patterns = {
        Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), // a surrogate pair, each half encoded alone
        Bytes({0xF4, 0x90, 0x80, 0x80}),             // U+110000
        Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}),       // the old 5-byte form
        Bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), // and 6-byte form
        Bytes({0xF7, 0xBF, 0xBF, 0xBF}),
    };
    for (const std::string& bytes : patterns) {
        const XStr s = XStr::FromUTF8Bytes(bytes.data(), bytes.size());
        // None of these patterns decodes, so every byte becomes one escape character 0xDC00 +
        // byte.
        ASSERT_EQ(static_cast<size_t>(s.Length()), bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i)
            EXPECT_EQ(static_cast<uint32_t>(s.p[i]), 0xDC00u + static_cast<uint8_t>(bytes[i]));
        EXPECT_EQ(s.ToUTF8String(), bytes);
    }
    // The highest scalar value and the first code point after the surrogate range still decode as
    // characters.
    EXPECT_EQ(static_cast<uint32_t>(XStr::FromUTF8(Bytes({0xF4, 0x8F, 0xBF, 0xBF}).c_str()).p[0]), 0x10FFFFu);
    EXPECT_EQ(static_cast<uint32_t>(XStr::FromUTF8(Bytes({0xEE, 0x80, 0x80}).c_str()).p[0]), 0xE000u);
}

// Every byte string of up to three bytes decodes to scalar values and escapes only, and encodes
// back to the same bytes.
TEST(XStrUTF8, EveryShortByteStringRoundTrips)
{
    unsigned char bytes[3];
    for (size_t length = 1; length <= 3; ++length) {
        // Enumerates every string of 1, 2 and 3 bytes: 256, 65536 and 16777216 values of n, whose
        // bytes are taken lowest first.
        const uint32_t count = 1u << (8 * length);
        for (uint32_t n = 0; n < count; ++n) {
            for (size_t i = 0; i < length; ++i)
                bytes[i] = static_cast<unsigned char>(n >> (8 * i));
            const XStr s = XStr::FromUTF8Bytes(bytes, length);
            for (int i = 0; i < s.Length(); ++i) {
                const uint32_t c = static_cast<uint32_t>(s.p[i]);
                // Allowed results are scalar values and escapes of bytes 0x80–0xFF. The code
                // accepts no other surrogate value.
                ASSERT_TRUE(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF || (c >= 0xDC80 && c <= 0xDCFF))) << n;
            }
            ASSERT_EQ(s.ToUTF8String(), std::string(reinterpret_cast<char*>(bytes), length)) << n;
        }
    }
}

TEST(XStrUTF8, RandomBytesRoundTripWithEmbeddedZeros)
{
    // The fixed seed makes the 200 random strings (0 to 299 bytes each) the same on every run.
    std::mt19937 rng(42);
    for (int round = 0; round < 200; round++) {
        std::string bytes(static_cast<size_t>(rng() % 300), '\0');
        for (auto& b : bytes)
            b = static_cast<char>(rng() & 0xFF);
        XStr s = XStr::FromUTF8Bytes(bytes.data(), bytes.size());
        ASSERT_EQ(s.ToUTF8String(), bytes);
    }
    // The counted form without zeros stops at the first embedded 0.
    const std::string withZero("ab\0cd", 5);
    // The counted FromUTF8 stops at the zero byte, so it gives "ab". FromUTF8Bytes keeps the zero
    // as a character, so it gives length 5.
    EXPECT_EQ(W(XStr::FromUTF8(withZero.data(), withZero.size())), L"ab");
    EXPECT_EQ(XStr::FromUTF8Bytes(withZero.data(), withZero.size()).Length(), 5);
}

TEST(XStrAnsi, Windows1252Mapping)
{
    const wchar_t text[] = {0x20AC, 0x100, 0xE9, 0};
    XStr s(text);
    // 0x20AC maps to byte 0x80 and back. 0x100 has no Windows-1252 byte and becomes '_', as does
    // byte 0x8F on decoding.
    EXPECT_EQ(std::string(s.Ansi()), Bytes({0x80, '_', 0xE9}));
    XStr d = XStr::FromAnsi(Bytes({0x8F, 0x80, 0x41}).c_str());
    EXPECT_EQ(d.p[0], L'_');
    EXPECT_EQ(d.p[1], 0x20AC);
    EXPECT_EQ(d.p[2], L'A');
    const uint8_t ascii[] = {'a', 0xC3, 'b', 0};
    // FromASCII replaces every byte above 0x7F with '_'.
    EXPECT_EQ(W(XStr::FromASCII(ascii)), L"a_b");
}

TEST(XStrNumbers, ToAndFromText)
{
    EXPECT_EQ(W(XStr::FromLong(0)), L"0");
    // INT64_MIN checks the one value whose negation does not fit in 64 bits.
    EXPECT_EQ(W(XStr::FromLong(INT64_MIN)), L"-9223372036854775808");
    EXPECT_EQ(W(XStr::FromLong(-42)), L"-42");
    EXPECT_EQ(W(XStr::FromULong(UINT64_MAX)), L"18446744073709551615");
    // The second argument is the number of decimals. Ties go to the even digit (2.5 becomes 2,
    // 0.125 becomes 0.12), and 0.999999 at 5 places carries into 1. When the last argument is
    // false, trailing zeros and the point are dropped; when true they stay, even as a bare "3.".
    EXPECT_EQ(W(XStr::FromDouble(2.5, 0, false)), L"2");
    EXPECT_EQ(W(XStr::FromDouble(0.999999, 5, false)), L"1");
    EXPECT_EQ(W(XStr::FromDouble(-0.5, 2, true)), L"-0.50");
    EXPECT_EQ(W(XStr::FromDouble(100, 2, false)), L"100");
    EXPECT_EQ(W(XStr::FromDouble(3, 0, true)), L"3.");
    EXPECT_EQ(W(XStr::FromDouble(0.125, 2, false)), L"0.12");
    EXPECT_EQ(W(XStr::FromDouble(0.05, 2, true)), L"0.05");
    EXPECT_EQ(W(XStr::Hex(0)), L"0");
    EXPECT_EQ(W(XStr::Hex(0x1F)), L"1F");
    // HexDigits keeps only the lowest 2 digits.
    EXPECT_EQ(W(XStr::HexDigits(0x1234, 2)), L"34");
    const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    EXPECT_EQ(W(XStr::HexBytes(bytes, 3)), L"00AB7F");
    uint8_t back[3];
    EXPECT_TRUE(XHexToBytes(L"00ab7F", back, 3));
    EXPECT_EQ(back[1], 0xAB);
    // Four digits cannot fill 3 bytes, so the conversion fails.
    EXPECT_FALSE(XHexToBytes(L"00ab", back, 3));

    // Leading spaces are skipped and parsing stops at the first non-digit. A negative text gives 0
    // for ToULong.
    EXPECT_EQ(XStr(L" -12ab").ToLong(), -12);
    EXPECT_EQ(XStr(L"-5").ToULong(), 0u);
    // IsTrue accepts "true" in any case or a nonzero number.
    EXPECT_TRUE(XStr(L"TRUE").IsTrue());
    EXPECT_TRUE(XStr(L"2").IsTrue());
    EXPECT_FALSE(XStr(L"no").IsTrue());
    EXPECT_DOUBLE_EQ(XStrToDouble(L"  3.25 kb"), 3.25);
    EXPECT_DOUBLE_EQ(XStrToDouble(L"+-1.5"), -1.5);
    EXPECT_DOUBLE_EQ(XStrToDouble(L"1e3"), 1);
    EXPECT_DOUBLE_EQ(XStrToDouble(L"1.2x5"), 1.5);
    EXPECT_EQ(XHexToULong(L"fFz"), 0xFFu);
}

TEST(XStrFormat, Conversions)
{
    // Zero padding goes after the sign, and %f drops trailing zeros as FromDouble does.
    EXPECT_EQ(W(XStr::FromFormat(L"%05d", -42)), L"-0042");
    EXPECT_EQ(W(XStr::FromFormat(L"%5d", -42)), L"  -42");
    EXPECT_EQ(W(XStr::FromFormat(L"%+d", 0)), L"+0");
    EXPECT_EQ(W(XStr::FromFormat(L"%x", 255)), L"ff");
    EXPECT_EQ(W(XStr::FromFormat(L"%4X", 255)), L"  FF");
    EXPECT_EQ(W(XStr::FromFormat(L"%.2f", 1.5)), L"1.5");
    EXPECT_EQ(W(XStr::FromFormat(L"%f", 2.0)), L"2");
    EXPECT_EQ(W(XStr::FromFormat(L"100%%")), L"100%");
    // A malformed conversion, or a lone % at the end, makes the whole result empty. A null %s
    // argument prints nothing.
    EXPECT_EQ(W(XStr::FromFormat(L"%1.2.3f", 1.0)), L"");
    EXPECT_EQ(W(XStr::FromFormat(L"abc%")), L"");
    EXPECT_EQ(W(XStr::FromFormat(L"[%s|%s]", L"x", static_cast<const wchar_t*>(nullptr))), L"[x|]");
    EXPECT_EQ(W(XStr::FromFormat(L"%c%03u", L'#', 7u)), L"#007");
}

TEST(XStrFormat, LongModifiersRead64Bits)
{
    const long long big = 123456789012345LL;
    // The 64-bit modifiers consume a full 64-bit argument, so the %d after them still reads 5.
    EXPECT_EQ(W(XStr::FromFormat(L"%lld|%d", big, 5)), L"123456789012345|5");
    EXPECT_EQ(W(XStr::FromFormat(L"%ld", static_cast<long>(-big))), L"-123456789012345");
    EXPECT_EQ(W(XStr::FromFormat(L"%llu %llx", 18446744073709551615ULL, 0xABCDEF0123ULL)),
              L"18446744073709551615 abcdef0123");
    EXPECT_EQ(W(XStr::FromFormat(L"%zu", static_cast<size_t>(5000000000ULL))), L"5000000000");
}

TEST(XStrNatural, Order)
{
    // Digit runs compare by value, so 9 < 10 and 007 equals 7. The value decides before case, so
    // "X1" < "x9". Only when the rest is equal does uppercase sort first. Accented letters are
    // folded to ASCII first, which puts 0xE9 before "f".
    EXPECT_EQ(XStrCompareNatural(L"file9", L"file10"), -1);
    EXPECT_EQ(XStrCompareNatural(L"a007", L"a7"), 0);
    EXPECT_EQ(XStrCompareNatural(L"Ab", L"ab"), -1);
    const wchar_t eAcute[] = {0xE9, 0};
    EXPECT_EQ(XStrCompareNatural(eAcute, L"f"), -1);
    EXPECT_EQ(XStrCompareNatural(L"X1", L"x9"), -1);
    EXPECT_EQ(XStrCompareNatural(L"x9", L"x10"), -1);
    EXPECT_EQ(XStrCompareNatural(L"x10", L"x9"), 1);
    // XCharToASCII maps a character to an ASCII letter, or to '_' when it has none.
    EXPECT_EQ(XCharToASCII(0xF0), L'o');
    EXPECT_EQ(XCharToASCII(0xC6), L'_');
    EXPECT_EQ(XCharToASCII(0x178), L'Y');
    const wchar_t word[] = {L'C', 0xF4, L't', 0xE9, 0};
    EXPECT_EQ(W(XStr::FoldToASCII(word)), L"Cote");
}

TEST(XStrQuote, Arguments)
{
    // Text without spaces or quotes stays bare. Otherwise it is wrapped in quotes, an inner quote
    // is backslash-escaped, and a trailing backslash is doubled so it cannot escape the closing
    // quote. An empty argument becomes "".
    EXPECT_EQ(W(XQuoteArgument(XStr(L"movie_01.mp4"))), L"movie_01.mp4");
    EXPECT_EQ(W(XQuoteArgument(XStr(L"my file"))), L"\"my file\"");
    EXPECT_EQ(W(XQuoteArgument(XStr(L"a\"b"))), L"\"a\\\"b\"");
    EXPECT_EQ(W(XQuoteArgument(XStr(L"end\\"))), L"\"end\\\\\"");
    EXPECT_EQ(W(XQuoteArgument(XStr())), L"\"\"");
}
