/*
 * Expands a naming template into text from a file's tags. An Expander copies the tags into a
 * case-insensitive set, escaping each value so that its commas and "[" cannot be read as argument
 * separators or openers. Run then applies its passes in a fixed order: drop the separators of
 * empty fields, unwrap tag-name arguments, replace fields, expand the [tag], [multitag] and [tags]
 * constructs, evaluate functions innermost first, and finally unescape. All passes share one
 * working text, capped at kMaxWorkingText characters, and one evaluation counter. The file also
 * exports helpers that test whether a template reads tags, colour-mark a template for display, and
 * set the source-path tags.
 */
#include "naming/NamingTemplate.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "xclass/XFileName.h"

namespace {

using WString = std::wstring;
constexpr size_t npos = WString::npos;

// Bounds that no sensible template comes near: a path holds at most a few thousand
// characters. They keep hostile or mistaken templates (a padding of a billion characters,
// replacements that double the text on every call) from eating memory and time.
constexpr size_t kMaxWorkingText = 32768;
// Caps the total number of construct expansions and function evaluations made by one Expander;
// ExpandTagConstructs and EvaluateFunctions draw on the same counter through Budget.
constexpr int kMaxEvaluations = 10000;
// Upper bound for the length argument of [SETLEN], so a huge count cannot allocate a huge string.
constexpr int64_t kMaxSetLength = 4096;

// Escape puts these markers in place of "," and "[" in tag values, and Unescape turns them back at
// the end. Because the comparison is case-insensitive, the same marker text typed into a template
// also ends up as "," or "[".
const WString kComma = L"<comma_>";
const WString kBrackets = L"<brackets_>";

// Folds only ASCII letters; every other character is returned unchanged.
wchar_t FoldLower(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
}

wchar_t FoldUpper(wchar_t c)
{
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
}

WString LowerAscii(WString s)
{
    for (wchar_t& c : s)
        c = FoldLower(c);
    return s;
}

WString UpperAscii(WString s)
{
    for (wchar_t& c : s)
        c = FoldUpper(c);
    return s;
}

// False for an empty search text or one that would run past the end. With noCase the characters
// are compared after ASCII folding.
bool MatchAt(const WString& text, size_t pos, const WString& what, bool noCase)
{
    if (what.empty() || pos > text.size() || text.size() - pos < what.size())
        return false;
    for (size_t k = 0; k < what.size(); k++) {
        const wchar_t a = text[pos + k], b = what[k];
        if (a != b && !(noCase && FoldLower(a) == FoldLower(b)))
            return false;
    }
    return true;
}

// Linear scan that tries MatchAt at each start position; npos when the search text is empty or
// from lies beyond the end.
size_t Find(const WString& text, const WString& what, size_t from, bool noCase)
{
    if (what.empty() || from > text.size())
        return npos;
    for (size_t i = from; i + what.size() <= text.size(); i++)
        if (MatchAt(text, i, what, noCase))
            return i;
    return npos;
}

bool EndsWith(const WString& text, const WString& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every occurrence of what, scanning on behind each inserted replacement. An empty search
// text replaces nothing. The result is cut at limit characters.
WString ReplaceAll(const WString& text, const WString& what, const WString& with, bool noCase,
                   size_t limit = kMaxWorkingText)
{
    // With nothing to search for, the text is only cut to the limit.
    if (what.empty())
        return text.size() > limit ? text.substr(0, limit) : text;
    WString out;
    size_t from = 0;
    for (;;) {
        const size_t pos = Find(text, what, from, noCase);
        if (pos == npos)
            break;
        out.append(text, from, pos - from);
        out += with;
        from = pos + what.size();
        // Stops looking once the output has reached the limit; the tail is then appended only
        // while the output is still below it, and the final resize cuts any overshoot. A limit of
        // npos means no cut at all.
        if (out.size() >= limit)
            break;
    }
    if (out.size() < limit && from < text.size())
        out.append(text, from, npos);
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

// Example: a,b[c becomes a<comma_>b<brackets_>c. The reserve is only a lower bound, since each
// marker is longer than the character it replaces.
WString Escape(const WString& value)
{
    WString out;
    out.reserve(value.size());
    for (wchar_t c : value) {
        if (c == L',')
            out += kComma;
        else if (c == L'[')
            out += kBrackets;
        else
            out += c;
    }
    return out;
}

// Callers can restore only the commas. REPLACE and SPLIT do this for their search and separator
// arguments. The result is never cut, because the limit is npos.
WString Unescape(const WString& value, bool commas = true, bool brackets = true)
{
    WString out = value;
    if (commas)
        out = ReplaceAll(out, kComma, L",", true, npos);
    if (brackets)
        out = ReplaceAll(out, kBrackets, L"[", true, npos);
    return out;
}

// Multi-valued tags hold their values separated by "\r"; this keeps the text before the first one,
// or the whole value when there is none.
WString FirstLine(const WString& value)
{
    const size_t cr = value.find(L'\r');
    return cr == npos ? value : value.substr(0, cr);
}

// Leading blanks, one optional sign, digits up to the first non-digit; anything else is 0.
// Saturates far beyond any length a text can have here.
int64_t ReadNumber(const WString& s)
{
    size_t i = 0;
    while (i < s.size() && s[i] == L' ')
        i++;
    bool negative = false;
    if (i < s.size() && (s[i] == L'-' || s[i] == L'+'))
        negative = s[i++] == L'-';
    int64_t value = 0;
    // Digits stop adding once the value reaches 2^48, so the multiplication cannot overflow.
    // Examples: "  -12abc" gives -12, and "x5" gives 0 because no digit follows the blanks.
    constexpr int64_t kCeiling = INT64_C(1) << 48;
    for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; i++)
        if (value < kCeiling)
            value = value * 10 + (s[i] - L'0');
    return negative ? -value : value;
}

// Takes the next argument (the text before the next ","); rest keeps what follows.
WString Pop(WString& rest)
{
    const size_t comma = rest.find(L',');
    WString arg;
    // Without a comma, the whole rest is the argument and rest is left empty. Example: from
    // "3,abc,d" it returns "3" and leaves "abc,d".
    if (comma == npos) {
        arg.swap(rest);
    } else {
        arg = rest.substr(0, comma);
        rest.erase(0, comma + 1);
    }
    return arg;
}

// Example: "a//b" split at "/" gives "a", "" and "b". An empty text gives one empty part, and an
// empty separator gives the whole text as the only part.
std::vector<WString> SplitKeepEmpty(const WString& text, const WString& separator)
{
    std::vector<WString> parts;
    if (separator.empty()) {
        parts.push_back(text);
        return parts;
    }
    size_t from = 0;
    for (;;) {
        const size_t pos = text.find(separator, from);
        if (pos == npos) {
            parts.push_back(text.substr(from));
            return parts;
        }
        parts.push_back(text.substr(from, pos - from));
        from = pos + separator.size();
    }
}

WString FromXStr(const XStr& s)
{
    return WString(s.View());
}

XStr ToXStr(const WString& s)
{
    return XStr(std::wstring_view(s));
}

struct Element {
    WString name;
    WString value;
};

// Names compare case-insensitively. With duplicate names, Find and Value see only the first entry,
// while RemoveAll drops every one of them.
class TagSet {
public:
    std::vector<Element> items;

    const Element* Find(const WString& name) const
    {
        for (const Element& e : items)
            if (XEqualsNoCase(e.name, name))
                return &e;
        return nullptr;
    }
    WString Value(const WString& name) const
    {
        const Element* e = Find(name);
        return e ? e->value : WString();
    }
    void RemoveAll(const WString& name)
    {
        std::erase_if(items, [&](const Element& e) { return XEqualsNoCase(e.name, name); });
    }
};

// How a field reads a number-pair value such as "3/12": the whole value, the number before or
// after the separator, and with or without two-digit padding or one leading zero removed.
enum class Treatment { Plain, Before, After, BeforePad, BeforeUnpad, AfterPad, AfterUnpad };

// name is the bracketed text matched in a template, element is the tag it reads, and label is the
// text ColourMarkNamingTemplate shows in its place.
struct Field {
    const wchar_t* name;
    const wchar_t* element;
    Treatment treatment;
    const wchar_t* label;
};

// FieldAt, ExpandFields and ColourMarkNamingTemplate match these names case-insensitively; several
// fields can read the same element with different treatments.
const Field kFields[] = {
    {L"[artist]", L"artist", Treatment::Plain, L"Artist"},
    {L"[album]", L"album", Treatment::Plain, L"Album"},
    {L"[album artist]", L"album artist", Treatment::Plain, L"Album Artist"},
    {L"[composer]", L"composer", Treatment::Plain, L"Composer"},
    {L"[conductor]", L"conductor", Treatment::Plain, L"Conductor"},
    {L"[title]", L"title", Treatment::Plain, L"Title"},
    {L"[genre]", L"genre", Treatment::Plain, L"Genre"},
    {L"[year]", L"year", Treatment::Plain, L"Year"},
    {L"[track]", L"track", Treatment::BeforePad, L"TrackNum"},
    {L"[track_unpad]", L"track", Treatment::BeforeUnpad, L"TrackNum Unpaddded"},
    {L"[track_total]", L"track", Treatment::AfterPad, L"Track Total"},
    {L"[track_total_unpad]", L"track", Treatment::AfterUnpad, L"Track Total  Unpaddded"},
    {L"[disc]", L"disc", Treatment::Before, L"Disc"},
    {L"[disc_total]", L"disc", Treatment::After, L"Disc Total"},
    {L"[band]", L"band", Treatment::Plain, L"Band"},
    {L"[rating]", L"rating", Treatment::Plain, L"Rating"},
    {L"[tempo]", L"tempo", Treatment::Plain, L"Tempo"},
    {L"[label]", L"label", Treatment::Plain, L"Label"},
    {L"[isrc]", L"isrc", Treatment::Plain, L"ISRC"},
    {L"[upc]", L"upc", Treatment::Plain, L"UPC"},
    {L"[compilation]", L"compilation", Treatment::Plain, L"Compilation"},
    {L"[mood]", L"mood", Treatment::Plain, L"Mood"},
    {L"[style]", L"style", Treatment::Plain, L"Style"},
    {L"[copyright]", L"copyright", Treatment::Plain, L"Copyright"},
    {L"[subtitle]", L"subtitle", Treatment::Plain, L"Subtitle"},
    {L"[unique]", L"unique", Treatment::Plain, L"Unique"},
    {L"[discunique]", L"discunique", Treatment::Plain, L"Disc Unique"},
    {L"[length]", L"length", Treatment::Plain, L"Length"},
    {L"[length_mmss]", L"length_mmss", Treatment::Plain, L"Length mm:ss"},
    {L"[length_hhmmss]", L"length_hhmmss", Treatment::Plain, L"Length hh:mm:ss"},
    {L"[encoder]", L"encoder", Treatment::Plain, L"Encoder"},
    {L"[encoder+]", L"encoder+", Treatment::Plain, L"Encoder Extra"},
    {L"[extension]", L"extension", Treatment::Plain, L"Encoder Extension"},
    {L"[cddb_id]", L"cddb_id", Treatment::Plain, L"CDDB ID"},
    {L"[origdrive]", L"origdrive", Treatment::Plain, L"Source Drive:\\"},
    {L"[origpath]", L"origpath", Treatment::Plain, L"Source Path"},
    {L"[subpath]", L"subpath", Treatment::Plain, L"Sub Path"},
    {L"[origfilename]", L"origfilename", Treatment::Plain, L"Source Filename"},
    {L"[protected]", L"protected", Treatment::Plain, L"Protected"},
    {L"[id_tag]", L"id_tag", Treatment::Plain, L"ID Tag"},
    {L"[audio_quality]", L"audio_quality", Treatment::Plain, L"Audio Quality"},
    {L"[gapless]", L"gapless", Treatment::Plain, L"Gapless"},
    {L"[date]", L"date", Treatment::Plain, L"Date"},
    {L"[time]", L"time", Treatment::Plain, L"Now Time"},
    {L"[day_of_week]", L"day_of_week", Treatment::Plain, L"Now Day of Week"},
    {L"[now_year]", L"now_year", Treatment::Plain, L"Now Year"},
    {L"[frequency]", L"frequency", Treatment::Plain, L"Frequency"},
    {L"[channels]", L"channels", Treatment::Plain, L"Channels"},
    {L"[channels_subone]", L"channels_subone", Treatment::Plain, L"Channels -1"},
    {L"[bits_per_sample]", L"bits_per_sample", Treatment::Plain, L"Bits Per Sample"},
    {L"[bytes_per_sample]", L"bytes_per_sample", Treatment::Plain, L"Bytes Per Sample"},
    {L"[bitrate]", L"bitrate", Treatment::Plain, L"Bitrate"},
    {L"[k_bitrate]", L"k_bitrate", Treatment::Plain, L"Kbps"},
};

// The elements whose values are paths (or parts of them) and keep their separators.
const wchar_t* const kOriginElements[] = {L"origpath", L"origfilename", L"origdrive", L"subpath"};

// clang-format off
enum Function {
    // Indexes into kFunctionNames; FnCount is its size, and Evaluate switches on these values.
    FnUpper, FnLower, FnRight, FnGrab, FnTrim, FnDel, FnSetLen, FnIfComp, FnIfNotComp, FnIfMulti,
    FnIfNotMulti, FnIfEquals, FnIfNotEquals, FnIf, FnIfValue, FnTrimFirstFolder, FnTrimLastFolder,
    FnMaxLength, FnFrontFolder, FnBackFolder, FnReplace, FnWord, FnGroup, FnSplit, FnCount
};
// clang-format on

const WString kFunctionNames[FnCount] = {
    L"[UPPER]",          L"[LOWER]",     L"[RIGHT]",       L"[GRAB]",
    L"[TRIM]",           L"[DEL]",       L"[SETLEN]",      L"[IFCOMP]",
    L"[IF!COMP]",        L"[IFMULTI]",   L"[IF!MULTI]",    L"[IFEQUALS]",
    L"[IF!EQUALS]",      L"[IF]",        L"[IFVALUE]",     L"[TRIMFIRSTFOLDER]",
    L"[TRIMLASTFOLDER]", L"[MAXLENGTH]", L"[FRONTFOLDER]", L"[BACKFOLDER]",
    L"[REPLACE]",        L"[WORD]",      L"[GROUP]",       L"[SPLIT]",
};

// The number before and after the first "/" (or, without one, the first "-"), trimmed.
void SplitNumberPair(const WString& value, WString& before, WString& after)
{
    // A "/" is looked for first, so "1-2/10" splits at the slash into "1-2" and "10". Example: " 2
    // - 4" gives "2" and "4", and "3" gives "3" and an empty after.
    size_t sep = value.find(L'/');
    if (sep == npos)
        sep = value.find(L'-');
    if (sep == npos) {
        before = WString(XTrimBlanks(value, L" "));
        after.clear();
        return;
    }
    before = WString(XTrimBlanks(value.substr(0, sep), L" "));
    after = WString(XTrimBlanks(value.substr(sep + 1), L" "));
}

// Only a one-character value gets a leading zero: "3" becomes "03", while "" and "123" stay as
// they are.
WString Pad2(WString s)
{
    if (s.size() == 1)
        s.insert(s.begin(), L'0');
    return s;
}

// Removes at most one leading zero: "03" becomes "3", and "007" becomes "07".
WString Unpad(WString s)
{
    if (!s.empty() && s[0] == L'0')
        s.erase(0, 1);
    return s;
}

// Performs one expansion. It holds a reference to the caller's NTag and the extra field-name list,
// which may be null; both must outlive it.
class Expander {
public:
    // Values are escaped on entry. When valuesForPath is set, "\" and "/" in every value except
    // the path elements become "-", so a tag value cannot add folder levels.
    Expander(const NTag& original, const XStrList* extra, bool valuesForPath) : m_original(original), m_extra(extra)
    {
        for (int64_t i = 0; i < original.Count(); i++) {
            const STInternalTag* tag = original.TagAt(i);
            if (!tag)
                continue;
            Element e{FromXStr(tag->Name), Escape(FromXStr(tag->Value))};
            if (valuesForPath && !IsPathElement(e.name))
                for (wchar_t& c : e.value)
                    if (c == L'\\' || c == L'/')
                        c = L'-';
            m_tags.items.push_back(std::move(e));
        }
        // Normalises compilation: a nonzero number or "yes" becomes "1", and every other value,
        // such as "true" or "0", is kept as it is.
        const WString compilation = m_tags.Value(L"compilation");
        if (ReadNumber(compilation) != 0 || XEqualsNoCase(compilation, L"yes")) {
            m_tags.RemoveAll(L"compilation");
            m_tags.items.push_back({L"compilation", L"1"});
        }
    }

    // The order matters. Separators are dropped while field names are still visible. Arguments
    // that name a tag are unwrapped before fields are replaced, so "[IFVALUE][artist]" keeps the
    // name rather than its value. Constructs come before functions, so functions see the values,
    // and unescaping comes last, so escaped commas do not split arguments.
    WString Run(const WString& pattern)
    {
        m_text = pattern;
        DropSeparatorsOfEmptyFields();
        UnwrapTagArguments();
        ExpandFields();
        ExpandTagConstructs(L"[tag]", 0);
        ExpandTagConstructs(L"[multitag]", 1);
        ExpandTagConstructs(L"[tags]", 2);
        EvaluateFunctions();
        return Unescape(m_text);
    }

private:
    // SourceFolderParts reads origpath from here, the raw value, neither escaped nor
    // dash-replaced.
    const NTag& m_original;
    const XStrList* m_extra;
    TagSet m_tags;
    WString m_text;
    int m_evaluations = 0;

    bool IsPathElement(const WString& name) const
    {
        for (const wchar_t* origin : kOriginElements)
            if (XEqualsNoCase(name, origin))
                return true;
        if (m_extra)
            for (const XStr& extra : *m_extra)
                if (XEqualsNoCase(name, FromXStr(extra)))
                    return true;
        return false;
    }

    // Characters still allowed under kMaxWorkingText; 0 once the text is at or over the cap.
    size_t Room() const { return m_text.size() < kMaxWorkingText ? kMaxWorkingText - m_text.size() : 0; }

    // Inserts at pos, cut to the room left; returns the characters inserted.
    size_t Insert(size_t pos, WString value)
    {
        // The return value lets callers resume scanning right behind what was actually inserted.
        if (value.size() > Room())
            value.resize(Room());
        m_text.insert(pos, value);
        return value.size();
    }

    // Counts one step and reports whether the shared limit still allows it.
    bool Budget() { return ++m_evaluations <= kMaxEvaluations; }

    // The value of the field whose name begins at pos, with the name's length; 0 when no
    // field begins there.
    size_t FieldAt(size_t pos, WString& value) const
    {
        // Built-in fields are tried before the extra names, so an extra name equal to a built-in
        // one never takes effect here.
        for (const Field& field : kFields) {
            const WString name = field.name;
            if (MatchAt(m_text, pos, name, true)) {
                value = FieldValue(field);
                return name.size();
            }
        }
        if (m_extra)
            for (const XStr& extraName : *m_extra) {
                const WString name = FromXStr(extraName);
                if (MatchAt(m_text, pos, name, true)) {
                    value = FirstLine(m_tags.Value(name));
                    return name.size();
                }
            }
        return 0;
    }

    // Where the call or tag construct that opens at pos ends (behind its "[]", nested ones
    // counted); npos when none opens there, the text's end when it is never closed.
    size_t CallEnd(size_t pos) const
    {
        static const WString kConstructs[] = {L"[tag]", L"[multitag]", L"[tags]"};
        const auto openerAt = [this](size_t at) -> size_t {
            for (const WString& name : kFunctionNames)
                if (MatchAt(m_text, at, name, true))
                    return name.size();
            for (const WString& name : kConstructs)
                if (MatchAt(m_text, at, name, true))
                    return name.size();
            return 0;
        };
        size_t length = openerAt(pos);
        if (length == 0)
            return npos;
        int depth = 1;
        for (size_t i = pos + length; i < m_text.size();) {
            // A "[]" closes the innermost open call. Example: for "[UPPER][tag]x[][]" the depth
            // goes 1, 2, 1, 0, and the end lies behind the second "[]".
            if (MatchAt(m_text, i, L"[]", false)) {
                i += 2;
                if (--depth == 0)
                    return i;
            } else if ((length = openerAt(i)) != 0) {
                depth++;
                i += length;
            } else {
                i++;
            }
        }
        return m_text.size();
    }

    // A field with no value takes the separator beside it along, so that an untagged artist
    // makes "[artist] - [title]" "Title", not " - Title", and "[track] [artist] - [title]"
    // "01 - Title" without a double blank. The blanks and punctuation at the edge of the text
    // before the field go when something stands before them in the same folder component,
    // else those at the start of the text after it; a field right behind a value has no
    // separator of its own. Fields inside calls are the calls' business.
    void DropSeparatorsOfEmptyFields()
    {
        // The blanks and punctuation treated as separators, including the en dash and em dash.
        static const wchar_t kSeparators[] = L" -_.,;~+&\u2013\u2014";
        enum class Kind { Text, Named, Empty, Slash };
        struct Piece {
            Kind kind;
            WString text;
        };
        std::vector<Piece> pieces;
        WString literal;
        const auto flush = [&] {
            if (!literal.empty())
                pieces.push_back({Kind::Text, std::move(literal)});
            literal.clear();
        };
        bool anyEmpty = false;
        for (size_t i = 0; i < m_text.size();) {
            WString value;
            size_t length = 0, end = npos;
            // A slash becomes its own piece, and the neighbour searches stop at it, so trimming
            // never crosses a folder boundary.
            if (m_text[i] == L'/') {
                flush();
                pieces.push_back({Kind::Slash, L"/"});
                i++;
            } else if (m_text[i] == L'[' && (length = FieldAt(i, value)) != 0) {
                flush();
                anyEmpty = anyEmpty || value.empty();
                pieces.push_back({value.empty() ? Kind::Empty : Kind::Named, m_text.substr(i, length)});
                i += length;
            } else if (m_text[i] == L'[' && (end = CallEnd(i)) != npos) {
                flush();
                pieces.push_back({Kind::Named, m_text.substr(i, end - i)});
                i = end;
            } else {
                literal += m_text[i++];
            }
        }
        flush();
        // Without any empty field the text is kept exactly as it was.
        if (!anyEmpty)
            return;
        const auto hasContent = [](const Piece& piece) {
            return piece.kind == Kind::Named ||
                   (piece.kind == Kind::Text && piece.text.find_first_not_of(kSeparators) != npos);
        };
        // The nearest piece from k on in direction step that is no empty field or emptied text.
        const auto neighbour = [&](size_t k, int step) -> Piece* {
            // With step -1, m wraps around past 0 to a huge value that fails the bound, which ends
            // the backward search.
            for (size_t m = k + step; m < pieces.size(); m += step) {
                Piece& piece = pieces[m];
                if (piece.kind == Kind::Slash)
                    return nullptr;
                if (piece.kind != Kind::Empty && !piece.text.empty())
                    return &piece;
            }
            return nullptr;
        };
        for (size_t k = 0; k < pieces.size(); k++) {
            if (pieces[k].kind != Kind::Empty)
                continue;
            Piece* before = neighbour(k, -1);
            // The nearest thing before is a value or a call, so nothing is trimmed.
            if (before && before->kind != Kind::Text)
                continue;
            if (before) {
                // keep is the length of the text before the field once its trailing separators are
                // removed.
                const size_t last = before->text.find_last_not_of(kSeparators);
                const size_t keep = last == npos ? 0 : last + 1;
                bool named = keep > 0;
                // Looks further back within the same folder component for content, unless the text
                // itself already keeps some.
                for (size_t m = static_cast<size_t>(before - pieces.data()); !named && m-- > 0;) {
                    if (pieces[m].kind == Kind::Slash)
                        break;
                    named = hasContent(pieces[m]);
                }
                // Trace of "[track] [artist] - [title]" with no artist: the pieces are track, " ",
                // the empty artist, " - " and title. The " " before the artist has nothing left
                // after trimming, but the track piece earlier is content, so the " " is erased and
                // the result is "[track] - [title]".
                if (named) {
                    before->text.erase(keep);
                    continue;
                }
            }
            // With nothing before it, the empty field takes the leading separators of the text
            // after it: for "[artist] - [title]" the " - " goes entirely.
            if (Piece* after = neighbour(k, 1); after && after->kind == Kind::Text) {
                const size_t first = after->text.find_first_not_of(kSeparators);
                after->text.erase(0, first == npos ? after->text.size() : first);
            }
        }
        m_text.clear();
        for (const Piece& piece : pieces)
            m_text += piece.text;
    }

    // [IFVALUE][tag]x[],... and [IFVALUE][x],...: the first argument names a tag element.
    void UnwrapTagArguments()
    {
        static const WString names[] = {L"[IFVALUE]", L"[IFEQUALS]", L"[IF!EQUALS]"};
        for (const WString& name : names) {
            for (;;) {
                // Example: "[IFVALUE][tag]x[],a,b[]" loses "[tag]" and then the first "[]" behind
                // it, becoming "[IFVALUE]x,a,b[]".
                const size_t pos = Find(m_text, name + L"[tag]", 0, true);
                if (pos == npos)
                    break;
                m_text.erase(pos + name.size(), 5);
                const size_t close = Find(m_text, L"[]", pos, false);
                if (close != npos)
                    m_text.erase(close, 2);
            }
            // Must run after the [tag] loop for the same name, or "[tag]x[]" would lose its
            // brackets as if "tag" were a field. Example: "[IFVALUE][artist],a,b[]" becomes
            // "[IFVALUE]artist,a,b[]".
            for (;;) {
                const size_t pos = Find(m_text, name + L"[", 0, true);
                if (pos == npos)
                    break;
                m_text.erase(pos + name.size(), 1);
                const size_t close = m_text.find(L']', pos + name.size());
                if (close != npos)
                    m_text.erase(close, 1);
            }
        }
    }

    // Reads only the first line of the element. Example with track "03/12": [track] gives "03",
    // [track_unpad] "3", [track_total] "12"; with disc "1/2", [disc] gives "1" and [disc_total]
    // "2".
    WString FieldValue(const Field& field) const
    {
        const WString value = FirstLine(m_tags.Value(field.element));
        WString before, after;
        switch (field.treatment) {
        case Treatment::Plain:
            return value;
        case Treatment::Before:
            SplitNumberPair(value, before, after);
            return before;
        case Treatment::After:
            SplitNumberPair(value, before, after);
            return after;
        case Treatment::BeforePad:
            SplitNumberPair(value, before, after);
            return Pad2(before);
        case Treatment::BeforeUnpad:
            SplitNumberPair(value, before, after);
            return Unpad(before);
        case Treatment::AfterPad:
            SplitNumberPair(value, before, after);
            return Pad2(after);
        case Treatment::AfterUnpad:
            SplitNumberPair(value, before, after);
            return Unpad(after);
        }
        return value;
    }

    // One pass from left to right: each field of the template is replaced by its value and
    // the scan goes on behind the value, so a value is never read as a field.
    void ExpandFields()
    {
        size_t i = 0;
        while (i < m_text.size()) {
            bool matched = false;
            if (m_text[i] == L'[') {
                for (const Field& field : kFields) {
                    const WString name = field.name;
                    if (MatchAt(m_text, i, name, true)) {
                        m_text.erase(i, name.size());
                        i += Insert(i, FieldValue(field));
                        matched = true;
                        break;
                    }
                }
            }
            // Unlike the built-in fields, extra names are tried at every position, not only where
            // a "[" stands.
            if (!matched && m_extra) {
                for (const XStr& extraName : *m_extra) {
                    const WString name = FromXStr(extraName);
                    if (MatchAt(m_text, i, name, true)) {
                        m_text.erase(i, name.size());
                        i += Insert(i, FirstLine(m_tags.Value(name)));
                        matched = true;
                        break;
                    }
                }
            }
            if (!matched)
                i++;
        }
    }

    // kind 0: [tag]NAME[] (first line), 1: [multitag]NAME[] (all values, "; " between),
    // 2: [tags]NAME,SEP[] (all values, SEP between).
    void ExpandTagConstructs(const WString& opener, int kind)
    {
        size_t from = 0;
        // Each construct found costs one unit of the shared budget.
        while (Budget()) {
            const size_t pos = Find(m_text, opener, from, true);
            if (pos == npos)
                return;
            // NAME runs to the first "[]". An unclosed construct ends the expansion of this kind
            // and stays in the text as it is.
            const size_t close = Find(m_text, L"[]", pos + opener.size(), false);
            if (close == npos)
                return;
            WString inner = m_text.substr(pos + opener.size(), close - pos - opener.size());
            m_text.erase(pos, close + 2 - pos);
            WString value;
            if (kind == 0) {
                value = FirstLine(m_tags.Value(inner));
            } else if (kind == 1) {
                // The joined text is cut to the room left in the working text.
                value = ReplaceAll(m_tags.Value(inner), L"\r", L"; ", false, Room());
            } else if (std::count(inner.begin(), inner.end(), L',') == 1) {
                const WString name = Pop(inner);
                const WString separator = ReplaceAll(inner, L"_COMMA_", kComma, false);
                value = ReplaceAll(m_tags.Value(name), L"\r", separator, false, Room());
            }
            // Scanning resumes behind the inserted value.
            from = pos + Insert(pos, value);
        }
    }

    // Each round evaluates the rightmost opener with the text up to the first "[]" behind it, so
    // its arguments never contain another opener, and a nested call is evaluated before the call
    // around it. Example: "[UPPER][LOWER]Ab[] c[]" becomes "[UPPER]ab c[]" and then "AB C".
    // Without a closing "[]", evaluation stops and the rest stays as text.
    void EvaluateFunctions()
    {
        while (Budget()) {
            size_t start = npos;
            int function = -1;
            for (size_t i = m_text.size(); i-- > 0 && start == npos;) {
                if (m_text[i] != L'[')
                    continue;
                for (int f = 0; f < FnCount; f++)
                    if (MatchAt(m_text, i, kFunctionNames[f], true)) {
                        start = i;
                        function = f;
                        break;
                    }
            }
            if (start == npos)
                return;
            const size_t argsStart = start + kFunctionNames[function].size();
            const size_t close = m_text.find(L"[]", argsStart);
            if (close == npos)
                return;
            const WString args = m_text.substr(argsStart, close - argsStart);
            m_text.erase(start, close + 2 - start);
            Insert(start, Evaluate(function, args));
        }
    }

    bool IsCompilation() const
    {
        // Empty, "no", "false" and "0" mean no; any other value, including "1" from the
        // constructor's normalisation, means yes.
        const WString value = m_tags.Value(L"compilation");
        return !value.empty() && !XEqualsNoCase(value, L"no") && !XEqualsNoCase(value, L"false") && value != L"0";
    }

    bool IsMultiDisc() const
    {
        // Multi-disc when the number after the separator exceeds 1: "1/2" and "1-3" are, "1" and
        // "1/1" are not.
        WString before, after;
        SplitNumberPair(FirstLine(m_tags.Value(L"disc")), before, after);
        return ReadNumber(after) > 1;
    }

    bool ElementEquals(const WString& tag, const WString& equals) const
    {
        // Also true when the element name itself equals the compared text; otherwise any single
        // "\r"-separated value may match, ignoring case.
        if (XEqualsNoCase(tag, equals))
            return true;
        for (const WString& value : SplitKeepEmpty(m_tags.Value(tag), L"\r"))
            if (XEqualsNoCase(value, equals))
                return true;
        return false;
    }

    // The parts of the source folder, split at every "/" with the empty parts kept.
    std::vector<WString> SourceFolderParts() const
    {
        // Example: "/Music/A/" gives "", "Music", "A" and "".
        return SplitKeepEmpty(FromXStr(m_original.GetValue(L"origpath")), L"/");
    }

    static WString TrimLastFolder(const WString& path)
    {
        XFileName name{std::wstring_view(path)};
        name.PopLastComponent(true);
        return FromXStr(name);
    }

    static WString TrimFirstFolder(const WString& path)
    {
        XFileName rest{std::wstring_view(path)};
        std::vector<WString> components; // from the back
        for (;;) {
            // Components are popped from the back until a pop yields nothing or the length stops
            // shrinking, which guards against an endless loop. Whatever is left is the front-most
            // component, which is then dropped, and the rest is joined again with "/" in the
            // original order.
            const int before = rest.Length();
            const XFileName popped = rest.PopLastComponent(true);
            if (popped.IsEmpty() || rest.Length() >= before)
                break;
            components.push_back(FromXStr(popped));
        }
        if (!rest.IsEmpty())
            components.push_back(FromXStr(rest));
        if (components.empty())
            return WString();
        components.pop_back(); // the front-most
        WString out;
        for (size_t k = components.size(); k-- > 0;) {
            if (!out.empty())
                out += L'/';
            out += components[k];
        }
        return out;
    }

    WString Word(const WString& text, int64_t count) const
    {
        // Returns the text before the count-th run of blanks, without one trailing ";" or comma
        // marker. Example: escaped "Smith, John Paul" with count 1 gives "Smith". A count below 1,
        // or fewer blank runs than count, returns the whole text.
        if (count < 1)
            return text;
        int64_t separators = 0;
        size_t i = 0;
        while (i < text.size()) {
            if (text[i] != L' ') {
                i++;
                continue;
            }
            if (++separators == count) {
                WString cut = text.substr(0, i);
                if (!cut.empty() && cut.back() == L';')
                    cut.pop_back();
                if (EndsWith(cut, kComma))
                    cut.resize(cut.size() - kComma.size());
                return cut;
            }
            while (i < text.size() && text[i] == L' ')
                i++;
        }
        return text;
    }

    static WString Group(int64_t size, const WString& text)
    {
        // Buckets the first non-blank character. Example with size 3 and "Dylan": the index is 3,
        // the group starts at 'a' + (3/3)*3 = 'd' and ends at 'f', giving "d-f". With size 5,
        // "Zappa" gives "z-z", because the end is capped at 'z'. Digits give "0-9", and anything
        // else gives "@".
        if (size < 1)
            size = 1;
        const WString lowered = LowerAscii(text);
        const size_t first = lowered.find_first_not_of(L' ');
        if (first == npos)
            return L"@";
        const wchar_t c = lowered[first];
        if (c >= L'0' && c <= L'9')
            return L"0-9";
        if (c < L'a' || c > L'z')
            return L"@";
        const int64_t index = c - L'a';
        const wchar_t groupStart = static_cast<wchar_t>(L'a' + (index / size) * size);
        if (size == 1)
            return WString(1, groupStart);
        const int64_t end = std::min<int64_t>(static_cast<int64_t>(groupStart) + size - 1, L'z');
        return WString(1, groupStart) + L"-" + WString(1, static_cast<wchar_t>(end));
    }

    // A pad character must be a positive code up to the largest Unicode code point.
    static bool UsablePadCode(int64_t code) { return code > 0 && code <= 0x10FFFF; }

    WString Evaluate(int function, const WString& args)
    {
        // Arguments are taken one by one with Pop at literal commas; commas from tag values are
        // escaped and do not split.
        WString rest = args;
        switch (function) {
        case FnUpper:
            return UpperAscii(args);
        case FnLower:
            return LowerAscii(args);
        case FnTrim:
            return WString(XTrimBlanks(args, L" "));
        case FnRight: {
            // Example: "[RIGHT]3,abcdef[]" gives "def"; a count at or above the length returns the
            // whole text, and a count of 0 or less returns nothing.
            const int64_t count = ReadNumber(Pop(rest));
            if (count <= 0)
                return WString();
            if (static_cast<uint64_t>(count) >= rest.size())
                return rest;
            return rest.substr(rest.size() - static_cast<size_t>(count));
        }
        case FnGrab:
        case FnDel: {
            // Positions are 1-based and inclusive. A to below 1 or beyond the end means the end,
            // and a from below 1 means 1. Example on "abcdef" with 2 and 4: GRAB gives "bcd" and
            // DEL gives "aef".
            int64_t from = ReadNumber(Pop(rest));
            int64_t to = ReadNumber(Pop(rest));
            const int64_t length = static_cast<int64_t>(rest.size());
            if (to < 1 || to > length)
                to = length;
            if (from < 1)
                from = 1;
            const bool empty = from > length || to < from;
            if (function == FnGrab)
                return empty ? WString()
                             : rest.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
            if (!empty)
                rest.erase(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
            return rest;
        }
        case FnSetLen: {
            int64_t count = ReadNumber(Pop(rest));
            const int64_t pre = ReadNumber(Pop(rest));
            const int64_t post = ReadNumber(Pop(rest));
            count = std::clamp<int64_t>(count, 0, kMaxSetLength);
            // The text is unescaped so that its length counts real characters, then escaped again.
            // The pre code pads at the front and is preferred over post, which pads at the back;
            // blanks are used otherwise. Example: "[SETLEN]3,48,0,7[]" gives "007", since 48 is
            // the code of '0'.
            WString text = Unescape(rest);
            const size_t wanted = static_cast<size_t>(count);
            if (text.size() < wanted) {
                const size_t missing = wanted - text.size();
                if (UsablePadCode(pre))
                    text.insert(0, missing, static_cast<wchar_t>(pre));
                else if (UsablePadCode(post))
                    text.append(missing, static_cast<wchar_t>(post));
                else
                    text.append(missing, L' ');
            } else if (text.size() > wanted) {
                text.resize(wanted);
            }
            return Escape(text);
        }
        case FnIfComp:
            // These conditionals return all their arguments, commas included, or nothing.
            return IsCompilation() ? args : WString();
        case FnIfNotComp:
            return IsCompilation() ? WString() : args;
        case FnIfMulti:
            return IsMultiDisc() ? args : WString();
        case FnIfNotMulti:
            return IsMultiDisc() ? WString() : args;
        // The first two arguments are the element and the compared text; the rest is returned with
        // "_COMMA_" turned into ",".
        case FnIfEquals:
        case FnIfNotEquals: {
            const WString tag = Pop(rest);
            const WString equals = Pop(rest);
            const bool holds = ElementEquals(tag, equals);
            if (holds != (function == FnIfEquals))
                return WString();
            return ReplaceAll(rest, L"_COMMA_", L",", false);
        }
        // Four arguments are popped, and the remainder is the else text. An unknown operator
        // counts as false. Example: "[IF]abc,len>,2,long,short[]" gives "long".
        case FnIf: {
            const WString left = Pop(rest);
            const WString op = Pop(rest);
            const WString right = Pop(rest);
            const WString thenText = Pop(rest);
            bool condition = false;
            const int64_t leftLength = static_cast<int64_t>(left.size());
            if (op == L"=")
                condition = XEqualsNoCase(left, right);
            else if (op == L"len<")
                condition = leftLength < ReadNumber(right);
            else if (op == L"len>")
                condition = leftLength > ReadNumber(right);
            else if (op == L"len=")
                condition = leftLength == ReadNumber(right);
            return ReplaceAll(condition ? thenText : rest, L"_COMMA_", L",", false);
        }
        case FnIfValue: {
            const WString tag = Pop(rest);
            const WString ifValue = Pop(rest);
            // Gives the second argument when the element has a value and the remainder when it is
            // empty or absent.
            return m_tags.Value(tag).empty() ? rest : ifValue;
        }
        case FnTrimFirstFolder:
            return TrimFirstFolder(args);
        case FnTrimLastFolder:
            return TrimLastFolder(args);
        case FnMaxLength: {
            // A negative length counts as 0; cutting happens on the unescaped text.
            const int64_t max = std::max<int64_t>(0, ReadNumber(Pop(rest)));
            WString text = Unescape(rest);
            if (text.size() > static_cast<uint64_t>(max))
                text.resize(static_cast<size_t>(max));
            return Escape(text);
        }
        case FnFrontFolder:
        case FnBackFolder: {
            const int64_t pos = ReadNumber(args);
            const std::vector<WString> parts = SourceFolderParts();
            const int64_t count = static_cast<int64_t>(parts.size());
            // FRONTFOLDER counts from the first part, BACKFOLDER from the last. With origpath
            // "/Music/A/B", FRONTFOLDER 2 gives "Music", because the leading empty part counts,
            // and BACKFOLDER 1 gives "B". Out-of-range positions give nothing.
            const int64_t index = function == FnFrontFolder ? pos - 1 : count - pos;
            // A folder name is text: escaped like every other value.
            return index >= 0 && index < count ? Escape(parts[static_cast<size_t>(index)]) : WString();
        }
        case FnReplace: {
            // Matching ignores case; an empty search leaves the text unchanged, and the result is
            // escaped again.
            const WString search = Unescape(Pop(rest), true, false);
            const WString replacement = Unescape(Pop(rest), true, false);
            const WString text = Unescape(rest);
            return Escape(ReplaceAll(text, search, replacement, true));
        }
        case FnWord: {
            const WString text = Pop(rest);
            return Word(text, ReadNumber(rest));
        }
        case FnGroup: {
            const int64_t size = ReadNumber(Pop(rest));
            return Group(size, rest);
        }
        case FnSplit: {
            // The separator, then the text, then a 1-based part number, where anything below 2
            // means the first part. Example: "[SPLIT];,a;b;c,2[]" gives "b".
            const WString separator = Unescape(Pop(rest), true, false);
            const WString text = Unescape(Pop(rest));
            const int64_t n = ReadNumber(rest);
            const std::vector<WString> parts = SplitKeepEmpty(text, separator);
            const int64_t index = n < 2 ? 0 : n - 1;
            // The part is escaped again: brackets of a tag value must stay text.
            return index < static_cast<int64_t>(parts.size()) ? Escape(parts[static_cast<size_t>(index)]) : WString();
        }
        default:
            return WString();
        }
    }
};

} // namespace

XStr ExpandNamingTemplate(const XStr& pattern, const NTag& tags, const XStrList* extraFieldNames, bool valuesForPath)
{
    // A fresh Expander per call, so the evaluation budget and the working text never carry over
    // between templates.
    Expander expander(tags, extraFieldNames, valuesForPath);
    return ToXStr(expander.Run(FromXStr(pattern)));
}

bool NamingTemplateUsesTags(const XStr& pattern)
{
    // True when any of these names appears anywhere, ignoring case, so "[TAGS]" also covers
    // "[tags]". Fields that need no media tags, such as the date or the source path, are not
    // listed.
    static const WString names[] = {
        L"[artist]",
        L"[album]",
        L"[album artist]",
        L"[composer]",
        L"[conductor]",
        L"[title]",
        L"[genre]",
        L"[year]",
        L"[track]",
        L"[tag]",
        L"[track_unpad]",
        L"[track_total_unpad]",
        L"[track_total]",
        L"[disc]",
        L"[disc_total]",
        L"[band]",
        L"[rating]",
        L"[tempo]",
        L"[label]",
        L"[isrc]",
        L"[upc]",
        L"[compilation]",
        L"[mood]",
        L"[style]",
        L"[copyright]",
        L"[subtitle]",
        L"[length]",
        L"[length_mmss]",
        L"[length_hhmmss]",
        L"[id_tag]",
        L"[audio_quality]",
        L"[gapless]",
        L"[frequency]",
        L"[channels]",
        L"[channels_subone]",
        L"[bits_per_sample]",
        L"[bytes_per_sample]",
        L"[bitrate]",
        L"[k_bitrate]",
        L"[IFEQUALS]",
        L"[IFVALUE]",
        L"[IF!EQUALS]",
        L"[TAGS]",
        L"[IFCOMP]",
        L"[IF!COMP]",
        L"[IFMULTI]",
        L"[IF!MULTI]",
    };
    const WString text = FromXStr(pattern);
    for (const WString& name : names)
        if (Find(text, name, 0, true) != npos)
            return true;
    return false;
}

XStr ColourMarkNamingTemplate(const XStr& pattern)
{
    static const WString blue = L"_RGB_-RGB-000-000-120";
    static const WString green = L"_RGB_-RGB-000-120-000";
    static const WString black = L"_RGB_-RGB-000-000-000";
    // clang-format off
    static const WString functions[] = {
        L"[]", L"[IFVALUE]", L"[IFEQUALS]", L"[IF!EQUALS]", L"[TAG]", L"[TAGS]", L"[IF]", L"[UPPER]", L"[LOWER]",
        L"[RIGHT]", L"[GRAB]", L"[TRIM]", L"[SETLEN]", L"[IFCOMP]", L"[IF!COMP]", L"[IFMULTI]", L"[IF!MULTI]",
        L"[TRIMFIRSTFOLDER]", L"[TRIMLASTFOLDER]", L"[MAXLENGTH]", L"[FRONTFOLDER]", L"[BACKFOLDER]",
        L"[REPLACE]", L"[WORD]", L"[GROUP]", L"[SPLIT]",
    };
    // clang-format on
    WString text = FromXStr(pattern);
    // Replaces every occurrence of the field's name, ignoring case, with its label between a
    // colour marker and the black marker.
    const auto markField = [&](const Field& field) {
        text = ReplaceAll(text, field.name, blue + field.label + black, true, npos);
    };
    // The path fields are marked first, then [extension], then every field; the labels contain no
    // brackets, so a field already marked is not found again.
    for (const Field& field : kFields)
        for (const wchar_t* origin : kOriginElements)
            if (XEqualsNoCase(field.element, origin))
                markField(field);
    for (const Field& field : kFields)
        if (WString(field.name) == L"[extension]")
            markField(field);
    for (const Field& field : kFields)
        markField(field);
    // Function names and the "[]" closer are wrapped in the green marker; the names keep their own
    // text.
    for (const WString& name : functions)
        text = ReplaceAll(text, name, green + name + black, true, npos);
    // Removes every occurrence of the recent-list delimiter, the same text as recentDelim.
    text = ReplaceAll(text, L"{_._}", L"", false, npos);
    return ToXStr(text);
}

void AddNamingOriginFields(NTag& tags, const XStr& sourcePath)
{
    // All four origin elements are removed first, and only origfilename and origpath are added
    // back, so origdrive and subpath are left unset. An empty source path leaves all four removed.
    for (const wchar_t* origin : kOriginElements)
        tags.RemoveTag(origin);
    if (sourcePath.IsEmpty())
        return;
    const XFileName path(sourcePath);
    tags.AddTag(L"origfilename", path.GetFileNameNoExt());
    tags.AddTag(L"origpath", path.GetFolder());
}
