/*
 * Reads ffmpeg's log, one line at a time through KRAFFmpegLog::addLine, and then tells whether its
 * errors and damage warnings come from the input alone. Each line's "[name @ address]" contexts
 * and "[level]" tag are read first. Error and damage lines go into Lines lists that merge repeats
 * by their bounded text, and each entry points by index into m_signatures, a shared table of
 * contexts and flags. Info lines feed learnComponents, which learns formats, coders, streams and
 * the stream mapping from ffmpeg's dumps, while below-info lines feed learnCounts. contextIsInput
 * judges from everything learned, so the queries give their full answer only once the last line
 * was added; KRAProgressReport reads -progress lines, and the free functions read a Duration line
 * and explain a failed crop.
 */
#include "engine/words/KRAFFmpegLog.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <regex>
#include <sstream>

#include "engine/words/KRAArgText.h"
#include "engine/words/KRAFilterChains.h"
#include "xclass/XList.h"

namespace {

// A line of ffmpeg's ends in "\r" when it redraws its status line.
constexpr std::wstring_view kLogBlanks = L" \r\t";

bool StartsWith(std::wstring_view text, std::wstring_view prefix)
{
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool ContainsNoCase(std::wstring_view text, std::wstring_view word)
{
    // An empty word matches at the first place of any text.
    if (word.size() > text.size())
        return false;
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        size_t j = 0;
        // The texts are compared one character at a time, each lowered with towlower; the first
        // place where the whole word matches ends the search.
        while (j < word.size() && std::towlower(text[i + j]) == std::towlower(word[j]))
            ++j;
        if (j == word.size())
            return true;
    }
    return false;
}

// The level ffmpeg tagged a message with ("[error] "), right after its context prefix.
enum class Level { None, Error, Fatal, Warning, Other, Info, BelowInfo };

Level ReadLevel(std::wstring_view& rest)
{
    struct Tag {
        const wchar_t* text;
        Level level;
    };
    static const Tag tags[] = {
        {L"[quiet]", Level::Other},       {L"[panic]", Level::Fatal},     {L"[fatal]", Level::Fatal},
        {L"[error]", Level::Error},       {L"[warning]", Level::Warning}, {L"[info]", Level::Info},
        {L"[verbose]", Level::BelowInfo}, {L"[debug]", Level::BelowInfo}, {L"[trace]", Level::BelowInfo}};
    for (const Tag& tag : tags) {
        const std::wstring_view t(tag.text);
        // A tag counts only when a blank or the end of the text follows it, so "[errors]" or
        // "[error]x" is no tag. "[quiet]" is read as Other.
        if (StartsWith(rest, t) && (rest.size() == t.size() || rest[t.size()] == L' ')) {
            // The tag and its blank are taken off rest, so "[error] Foo" leaves "Foo"; min keeps a
            // tag at the very end from taking more than is there.
            rest.remove_prefix(std::min(rest.size(), t.size() + 1));
            return tag.level;
        }
    }
    return Level::None;
}

// A library's own line in its own manner: a word and a bracketed level ("x265 [info]: ...").
bool IsLibraryChatter(std::wstring_view line)
{
    const size_t space = line.find(L' ');
    // The first word must not be empty, and "[" must follow its blank: "[h264 @ 0x1] ..." fails
    // here, because its first blank is followed by "@".
    if (space == std::wstring_view::npos || space == 0 || space + 1 >= line.size() || line[space + 1] != L'[')
        return false;
    const size_t close = line.find(L']', space + 2);
    // The bracket must hold letters only and at least one of them: "x265 [info]: ..." passes,
    // while "x265 []" and "x265 [1]" do not.
    if (close == std::wstring_view::npos || close == space + 2)
        return false;
    for (size_t i = space + 2; i < close; ++i) {
        if (!std::iswalpha(line[i]))
            return false;
    }
    return true;
}

// The name of a codec as the stream mapping writes it: "h264 (native)" is ffmpeg's own coder of
// that name, "hevc (libx265)" the one in the brackets.
std::wstring CoderName(std::wstring_view text)
{
    text = XTrimBlanks(text, kLogBlanks);
    // "hevc (libx265)" gives "libx265", "h264 (native)" gives "h264", and a name without " (" is
    // taken as it is.
    const size_t open = text.find(L" (");
    if (open == std::wstring_view::npos)
        return std::wstring(text);
    const size_t close = text.find(L')', open);
    const std::wstring_view inner =
        text.substr(open + 2, close == std::wstring_view::npos ? std::wstring_view::npos : close - open - 2);
    return inner == L"native" ? std::wstring(text.substr(0, open)) : std::wstring(inner);
}

// "0:1" of "#0:1..." at the start of text; empty when it is not there.
std::wstring StreamId(std::wstring_view text)
{
    if (text.empty() || text[0] != L'#')
        return std::wstring();
    size_t end = 1;
    // Digits and colons are taken after "#": "#0:1[0x1](und)" stops at "[".
    while (end < text.size() && (std::iswdigit(text[end]) || text[end] == L':'))
        ++end;
    // Colons at the end are given back, so "#0:1: Invalid data" gives "0:1"; a lone "#" gives an
    // empty id.
    while (end > 1 && text[end - 1] == L':') // "#0:1: Invalid data"
        --end;
    return std::wstring(text.substr(1, end - 1));
}

// A description's parts at the top level: "h264 (High), yuv420p(tv, bt709), 853x479 [SAR 1:1]"
// gives three, the commas inside brackets staying with their part.
std::vector<std::wstring_view> TopLevelParts(std::wstring_view text)
{
    std::vector<std::wstring_view> parts;
    int depth = 0;
    size_t begin = 0;
    // A bracket of either shape raises depth, and a closer at depth 0 is passed over, so only
    // commas outside all brackets split.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'(' || text[i] == L'[')
            ++depth;
        else if ((text[i] == L')' || text[i] == L']') && depth > 0)
            --depth;
        else if (depth == 0 && text[i] == L',' && i + 1 < text.size() && text[i + 1] == L' ') {
            parts.push_back(XTrimBlanks(text.substr(begin, i - begin), kLogBlanks));
            begin = i + 2;
        }
    }
    // The remainder is always a part, so the list is never empty, even for an empty text.
    parts.push_back(XTrimBlanks(text.substr(begin), kLogBlanks));
    return parts;
}

// "853x479" at the start of a part; 0 where it is not.
std::pair<int64_t, int64_t> SizeAtStart(std::wstring_view part)
{
    int64_t sides[2] = {0, 0};
    size_t at = 0;
    for (int side = 0; side < 2; ++side) {
        if (side == 1) {
            if (at >= part.size() || part[at] != L'x')
                return {0, 0};
            ++at;
        }
        const size_t digits = at;
        // Seven digits at most for each side; a longer run fails the check after it.
        while (at < part.size() && std::iswdigit(part[at]) && at - digits < 7)
            sides[side] = sides[side] * 10 + (part[at++] - L'0');
        if (at == digits)
            return {0, 0};
    }
    // "853x479 [SAR 1:1 DAR 853:479]" gives {853, 479}; a size with any other character after it
    // gives 0.
    if (at < part.size() && part[at] != L' ')
        return {0, 0};
    return {sides[0], sides[1]};
}

// The size and pixel format in "Stream #0:0(und): Video: h264 (High), yuv420p(progressive),
// 853x479 [SAR 1:1 DAR 853:479], 25 fps": the pixel format is the part before the size.
KRAPictureShape PictureOfStreamLine(std::wstring_view line)
{
    KRAPictureShape shape;
    const size_t video = line.find(L": Video: ");
    if (video == std::wstring_view::npos)
        return shape;
    // Nine is the length of ": Video: ".
    const std::vector<std::wstring_view> parts = TopLevelParts(line.substr(video + 9));
    for (size_t i = 1; i < parts.size(); ++i) {
        const auto [width, height] = SizeAtStart(parts[i]);
        if (width <= 0 || height <= 0)
            continue;
        shape.width = KRAPictureSide::of(width);
        shape.height = KRAPictureSide::of(height);
        // The pixel format sits in the part before the size. It is read only when that part is not
        // part 0, the codec, and only when it is letters, digits and "_" up to its "(".
        if (i >= 2) {
            const std::wstring_view format = parts[i - 1].substr(0, parts[i - 1].find(L'('));
            if (!format.empty() &&
                std::all_of(format.begin(), format.end(), [](wchar_t c) { return std::iswalnum(c) || c == L'_'; }))
                shape.pixelFormat = std::wstring(format);
        }
        break;
    }
    return shape;
}

// The channels a layout ffmpeg names holds: "stereo" 2, "5.1(side)" 6, "3 channels" 3; 0 when
// the name is not known here.
int ChannelsOfLayout(std::wstring_view layout)
{
    // "5.1(side)" is looked up as "5.1".
    const std::wstring_view name = layout.substr(0, layout.find(L'('));
    static const std::pair<const wchar_t*, int> kLayouts[] = {
        {L"mono", 1}, {L"stereo", 2}, {L"2.1", 3}, {L"3.0", 3},       {L"quad", 4},   {L"4.0", 4},
        {L"3.1", 4},  {L"4.1", 5},    {L"5.0", 5}, {L"5.1", 6},       {L"6.0", 6},    {L"hexagonal", 6},
        {L"6.1", 7},  {L"7.0", 7},    {L"7.1", 8}, {L"octagonal", 8}, {L"downmix", 2}};
    for (const auto& [known, channels] : kLayouts) {
        if (name == known)
            return channels;
    }
    const size_t blank = name.find(L" channels");
    // "2 channels" gives 2; up to three leading digits are read, and a non-digit among them gives
    // 0.
    if (blank != std::wstring_view::npos && blank > 0 && blank <= 3) {
        int count = 0;
        for (size_t i = 0; i < blank; ++i) {
            if (!std::iswdigit(name[i]))
                return 0;
            count = count * 10 + (name[i] - L'0');
        }
        return count;
    }
    return 0;
}

// The number before a unit at the end of a part ("29.97 fps", "48000 Hz"); 0 where there is none.
double NumberBefore(std::wstring_view part, std::wstring_view unit)
{
    if (part.size() <= unit.size() || part.substr(part.size() - unit.size()) != unit)
        return 0;
    const std::wstring number(part.substr(0, part.size() - unit.size()));
    // Twelve characters at most, with a digit first, so "-5 Hz" and "N/A fps" give 0.
    if (number.empty() || number.size() > 12 || !std::iswdigit(number[0]))
        return 0;
    wchar_t* end = nullptr;
    const double value = std::wcstod(number.c_str(), &end);
    double scale = 1;
    // A "k" scales the number by 1000: "44.1k Hz" gives 44100.
    if (end && *end == L'k')
        scale = 1000, ++end;
    // A rate past any real one is no rate: it would not fit the counts it is kept in.
    return end && *end == 0 && std::isfinite(value) && value * scale < 1e9 ? value * scale : 0;
}

} // namespace

KRADescribedStream KRADescribedStreamOf(std::wstring_view line)
{
    KRADescribedStream stream;
    for (const auto& [words, kind] :
         {std::pair{L": Video: ", KRAStreamKind::Picture}, std::pair{L": Audio: ", KRAStreamKind::Sound},
          std::pair{L": Subtitle: ", KRAStreamKind::Subtitle}}) {
        const size_t at = line.find(words);
        // Only a line that begins with "Stream #" is read; the first kind found, in the order
        // picture, sound, subtitle, is the one used.
        if (at == std::wstring_view::npos || line.substr(0, 8).find(L"Stream #") == std::wstring_view::npos)
            continue;
        stream.kind = kind;
        const std::vector<std::wstring_view> parts = TopLevelParts(line.substr(at + wcslen(words)));
        // The first word of part 0 is the codec: "ac3" of "ac3 (dnet)".
        stream.codec = std::wstring(parts[0].substr(0, parts[0].find(L' ')));
        if (kind == KRAStreamKind::Picture) {
            const KRAPictureShape shape = PictureOfStreamLine(line);
            // An unknown side's -1 is kept as 0.
            stream.width = std::max<int64_t>(0, shape.width.length);
            stream.height = std::max<int64_t>(0, shape.height.length);
            stream.pixelFormat = shape.pixelFormat;
            // The last part that ends in " fps" wins.
            for (const std::wstring_view part : parts)
                if (const double rate = NumberBefore(part, L" fps"); rate > 0)
                    stream.frameRate = rate;
            if (line.find(L"(attached pic)") != std::wstring_view::npos)
                stream.kind = KRAStreamKind::Cover;
        } else if (kind == KRAStreamKind::Sound) {
            // "1411 kb/s", also where a disposition follows: "69 kb/s (default)".
            for (size_t i = 1; i < parts.size(); ++i) {
                std::wstring_view part = parts[i];
                // Bracketed dispositions are cut off the end one at a time: "69 kb/s (default)"
                // becomes "69 kb/s".
                while (!part.empty() && part.back() == L')' && part.rfind(L" (") != std::wstring_view::npos)
                    part = part.substr(0, part.rfind(L" ("));
                if (const double rate = NumberBefore(part, L" kb/s"); rate > 0)
                    stream.bitRate = static_cast<int64_t>(std::llround(rate * 1000));
            }
            for (size_t i = 1; i < parts.size(); ++i) {
                if (const double rate = NumberBefore(parts[i], L" Hz"); rate > 0) {
                    // The first part in Hz is the sample rate, and the part after it is the
                    // layout: "48000 Hz, 5.1(side), fltp" gives 48000, "5.1(side)" and 6 channels.
                    stream.sampleRate = static_cast<int64_t>(rate);
                    if (i + 1 < parts.size()) {
                        stream.layout = std::wstring(parts[i + 1]);
                        stream.channels = ChannelsOfLayout(parts[i + 1]);
                    }
                    break;
                }
            }
        }
        break;
    }
    return stream;
}

namespace {

// The turn in "displaymatrix: rotation of -90.00 degrees"; nullopt for any other line.
std::optional<double> DisplayMatrixTurn(std::wstring_view line)
{
    const std::wstring_view words = L"displaymatrix: rotation of ";
    if (!StartsWith(line, words))
        return std::nullopt;
    const std::wstring number(line.substr(words.size()));
    wchar_t* end = nullptr;
    const double turn = std::wcstod(number.c_str(), &end);
    // A line with no number after the words is no turn; text after the number, such as " degrees",
    // is allowed.
    if (end == number.c_str())
        return std::nullopt;
    return turn;
}

// What only a decoder says: it conceals damage ("concealing 80 DC, 80 AC, 80 MV errors") and
// reports the place in the picture it could not read.
bool IsDecoderMessage(std::wstring_view message)
{
    // Each of these words is matched without regard to case.
    for (const wchar_t* words : {L"concealing ", L"Error at MB", L"damaged at ", L"illegal dc vlc", L"illegal ac vlc",
                                 L"marker bit missing", L"slice end not reached"}) {
        if (ContainsNoCase(message, words))
            return true;
    }
    return false;
}

// ffmpeg's own words after a decoded frame that came out damaged.
bool IsCorruptFrameReport(std::wstring_view message)
{
    return message.find(L"corrupt decoded frame in stream ") != std::wstring_view::npos;
}

// How a warning reports damage of the input: by words only a reader of the input says
// (ffmpeg's own reports of corrupt input packets and frames and of input timestamps it
// dropped, a demuxer's corrupt packet, the MPEG-TS demuxer losing its packet size), or by
// words that tell damage whoever says them, which count when a reader of the input says them.
enum class Damage { None, ReaderWords, FromInput };

Damage DamageOf(std::wstring_view message)
{
    // These words are matched with their case, and they count whatever the line's contexts; they
    // are tried before the case-free list, so a message holding words of both lists is
    // ReaderWords.
    for (const wchar_t* words :
         {L"corrupt input packet in stream ", L"Packet corrupt (stream", L"corrupt decoded frame",
          L"PES packet size mismatch", L"changing packet size to ", L"invalid dropping"}) {
        if (message.find(words) != std::wstring_view::npos)
            return Damage::ReaderWords;
    }
    for (const wchar_t* words :
         {L"resync", L"invalid timestamp", L"continuity check failed", L"invalid packet", L"invalid frame"}) {
        if (ContainsNoCase(message, words))
            return Damage::FromInput;
    }
    return Damage::None;
}

bool IsNewStyleInput(std::wstring_view name)
{
    // A context name that begins with any of these prefixes is taken as input by contextIsInput,
    // whatever else is known of it.
    for (const wchar_t* prefix : {L"in#", L"ist#", L"vist#", L"aist#", L"sist#", L"dist#", L"dec:"}) {
        if (StartsWith(name, prefix))
            return true;
    }
    return false;
}

} // namespace

bool KRAContainsNoCase(std::wstring_view text, std::wstring_view word)
{
    return ContainsNoCase(text, word);
}

bool KRAFFmpegLog::Signature::operator<(const Signature& o) const
{
    if (decodingReport != o.decodingReport)
        return decodingReport < o.decodingReport;
    if (aboutWriting != o.aboutWriting)
        return aboutWriting < o.aboutWriting;
    if (fatal != o.fatal)
        return fatal < o.fatal;
    if (rateControl != o.rateControl)
        return rateControl < o.rateControl;
    if (readerWords != o.readerWords)
        return readerWords < o.readerWords;
    return std::lexicographical_compare(contexts.begin(), contexts.end(), o.contexts.begin(), o.contexts.end());
}

namespace {

// A line of any length is kept at its start: a message is read there.
XStr Bounded(const XStr& text)
{
    // A longer line keeps kMaxLineLength characters, with an ellipsis added after them.
    if (static_cast<size_t>(text.Length()) <= KRAFFmpegLog::kMaxLineLength)
        return text;
    return XStr(std::wstring(text.View().substr(0, KRAFFmpegLog::kMaxLineLength)).c_str()) + L"\u2026";
}

} // namespace

void KRAFFmpegLog::Lines::add(const XStr& whole, size_t signature)
{
    // Lines are merged by their bounded text, so two long lines that differ only past the limit
    // count as one line seen twice.
    const XStr text = Bounded(whole);
    const std::wstring key(text.View());
    const auto found = index.find(key);
    if (found != index.end()) {
        // A repeat only raises the count of its first line; this also holds once the list is full.
        ++lines[found->second].count;
        return;
    }
    // Past kMaxDistinctLines distinct lines, a new line is only counted, but its signature is
    // kept, so the judgments still weigh it.
    if (lines.size() >= kMaxDistinctLines) {
        ++more;
        moreSignatures.insert(signature);
        return;
    }
    // index maps the text to the line's place in lines.
    index.emplace(key, lines.size());
    lines.push_back(Line{text, 1, signature});
}

KRAFFmpegLog::KRAFFmpegLog(std::vector<XStr> paths) : m_paths(std::move(paths))
{
    // Empty paths are dropped before they are used to replace anything.
    m_paths.erase(std::remove_if(m_paths.begin(), m_paths.end(), [](const XStr& p) { return p.IsEmpty(); }),
                  m_paths.end());
    // The longest paths come first, so a path that holds a shorter one is removed whole: with
    // "/a/b.mp4" and "/a/b", removing "/a/b" first would leave ".mp4" behind.
    std::sort(m_paths.begin(), m_paths.end(), [](const XStr& a, const XStr& b) { return a.Length() > b.Length(); });
}

bool KRAFFmpegLog::signatureIndex(const Signature& signature, size_t& index)
{
    // A signature seen before gives back its index.
    const auto found = m_signatureIndex.find(signature);
    if (found != m_signatureIndex.end()) {
        index = found->second;
        return true;
    }
    // At kMaxContexts distinct signatures nothing more is added, and m_tooManyContexts makes
    // hasInputErrors, hasInputDamage and errorsOnlyKeepable answer false.
    if (m_signatures.size() >= kMaxContexts) {
        m_tooManyContexts = true;
        return false;
    }
    index = m_signatures.size();
    m_signatures.push_back(signature);
    m_signatureIndex.emplace(signature, index);
    return true;
}

bool KRAFFmpegLog::addLine(const XStr& raw)
{
    const std::wstring_view line = XTrimBlanks(raw.View(), kLogBlanks);
    // A blank line takes the level of the tagged line before it.
    if (line.empty())
        return !m_belowInfo;

    // Up to two context prefixes, "[name @ address] ", the parent's and the object's own.
    std::vector<Context> contexts;
    std::wstring_view rest = line;
    // A group that does not hold " @ ", such as the "[error]" tag itself, ends the loop and leaves
    // rest starting at it.
    for (int group = 0; group < 2 && !rest.empty() && rest[0] == L'['; ++group) {
        const size_t close = rest.find(L"] ");
        if (close == std::wstring_view::npos)
            break;
        const std::wstring_view inside = rest.substr(1, close - 1);
        // The last " @ " splits name from address: "[h264 @ 0x55d] " gives name "h264", address
        // "0x55d".
        const size_t at = inside.rfind(L" @ ");
        if (at == std::wstring_view::npos)
            break;
        contexts.push_back(Context{std::wstring(inside.substr(0, at)), std::wstring(inside.substr(at + 3))});
        rest.remove_prefix(close + 2);
    }
    // The number of characters the context prefixes took, used to rebuild a warning line without
    // its level tag.
    const size_t prefixLength = line.size() - rest.size();
    const Level level = ReadLevel(rest);

    if (level == Level::None) {
        // Once tags were seen, an untagged line after a below-info message goes with that message,
        // except a library's own chatter.
        if (m_sawTag && m_belowInfo && !IsLibraryChatter(line))
            return false;
        if (m_sawTag) {
            // The rest of a message with a line break in it (a file name) belongs to the error
            // before it; a library's own chatter is information.
            if (m_lastTaggedWasError && !IsLibraryChatter(line) && !m_errors.lines.empty()) {
                Line& last = m_errors.lines.back();
                // Only an error seen once is extended, because an entry counted several times
                // stands for identical lines that the continuation need not belong to.
                if (last.count == 1) {
                    // The index is keyed by the text, so the old key is removed and the new text
                    // keyed again at the same place.
                    m_errors.index.erase(std::wstring(last.text.View()));
                    last.text += L"\n";
                    last.text = Bounded(last.text + XStr(line));
                    m_errors.index.emplace(std::wstring(last.text.View()), m_errors.lines.size() - 1);
                }
            }
            return true;
        }
        // Nothing tagged so far: judged at the end, by whether anything ever is.
        XStr shown(line);
        // A line that filterErrorLine turns down is not kept.
        if (!filterErrorLine(shown, m_paths))
            return true;
        size_t index = 0;
        // All untagged lines share the empty signature, and so one index.
        if (signatureIndex(Signature{}, index))
            m_untagged.add(shown, index);
        return true;
    }

    // From here on, untagged lines are continuations and no longer errors of their own.
    m_sawTag = true;
    // Below the information level only the report of what was written is read; the rest is
    // judged as if it had not been printed.
    m_belowInfo = level == Level::BelowInfo;
    if (m_belowInfo) {
        // Below the information level only the end-of-run counts are read, and the line is
        // reported as below info.
        learnCounts(XTrimBlanks(rest, kLogBlanks));
        return false;
    }
    if (level == Level::Info)
        learnComponents(XTrimBlanks(rest, kLogBlanks));
    // learnDecoderContext runs before m_previousContext is set below, because it pairs a
    // corrupt-frame report with the context of the line before it.
    learnDecoderContext(contexts, rest);
    if (level == Level::Warning)
        addDamage(XStr(std::wstring(line.substr(0, prefixLength)) + std::wstring(rest)), contexts, rest);
    // Only a line with exactly one context is remembered as the one before; any other line clears
    // it.
    if (contexts.size() == 1)
        m_previousContext = contexts[0];
    else
        m_previousContext.reset();
    // Only the line right before ffmpeg's decoding report is known to come from the decoder.
    if (level != Level::Error && level != Level::Fatal) {
        m_lastTaggedWasError = false;
        m_lastErrorHadOneContext = false;
        return true;
    }
    // shown is the whole line, tag included; message below is only the part after the tag.
    XStr shown(line);
    if (!filterErrorLine(shown, m_paths)) {
        m_lastTaggedWasError = false;
        m_lastErrorHadOneContext = false;
        return true;
    }
    m_lastTaggedWasError = true;

    Signature signature;
    signature.contexts = contexts;
    signature.fatal = level == Level::Fatal;
    XStr message(rest);
    // Paths are removed first, so a file named "output.mp4" does not make an error count as about
    // writing.
    for (const XStr& path : m_paths)
        message.Replace(path, L"");
    // Each word is matched without case and anywhere: "writ" catches "write", "writing" and
    // "written".
    for (const wchar_t* word : {L"writ", L"No space left", L"trailer", L"muxer", L"muxing", L"quota", L"File too large",
                                L"encod", L"output"}) {
        if (ContainsNoCase(message.View(), word))
            signature.aboutWriting = true;
    }
    // The rate control of ffmpeg's own encoders (wmv2, mpeg4, mpeg2video, ...) says so at error
    // level while it encodes on, over its rate.
    for (const wchar_t* words : {L"rc buffer underflow", L"rc buffer overflow", L"max bitrate possibly too small"}) {
        if (StartsWith(rest, words))
            signature.rateControl = true;
    }
    // A rate control message never counts as about writing, even when it holds one of the words
    // above.
    signature.aboutWriting = signature.aboutWriting && !signature.rateControl;
    const std::wstring_view report(L"Error while decoding stream ");
    // Only a report with no context prefix counts; its stream id follows the words: "Error while
    // decoding stream #0:0: Invalid data" gives "0:0".
    if (contexts.empty() && StartsWith(rest, report)) {
        signature.decodingReport = true;
        // The context that reported the error just before is this stream's decoder.
        const std::wstring stream = StreamId(rest.substr(report.size()));
        // The address of the single context of the error just before is paired with the stream, up
        // to kMaxContexts pairs; an address already paired keeps its first stream.
        if (!stream.empty() && m_lastErrorHadOneContext && m_decoderAddressStream.size() < kMaxContexts)
            m_decoderAddressStream.emplace(m_lastErrorContext.address, stream);
    } else {
        // A decoding report leaves the remembered context as it is, so a run of reports after one
        // decoder error all pair with that decoder.
        m_lastErrorHadOneContext = contexts.size() == 1;
        if (m_lastErrorHadOneContext)
            m_lastErrorContext = contexts[0];
    }
    size_t index = 0;
    // When the signature table is full, the line is only counted in more, with no signature behind
    // it.
    if (signatureIndex(signature, index))
        m_errors.add(shown, index);
    else
        ++m_errors.more;
    return true;
}

void KRAFFmpegLog::learnDecoderContext(const std::vector<Context>& contexts, std::wstring_view message)
{
    // Once kMaxContexts decoder contexts are known, no more are learned.
    if (m_decoderContexts.size() >= kMaxContexts)
        return;
    // A line with one context and words only a decoder says makes that context a decoder.
    if (contexts.size() == 1 && IsDecoderMessage(message))
        m_decoderContexts.insert(contexts[0]);
    // The frame ffmpeg reports corrupt comes from the decoder that spoke just before.
    else if (contexts.empty() && IsCorruptFrameReport(message) && m_previousContext)
        m_decoderContexts.insert(*m_previousContext);
}

void KRAFFmpegLog::addDamage(const XStr& line, const std::vector<Context>& contexts, std::wstring_view message)
{
    // Paths are removed before the words are matched, so a file name cannot look like damage.
    XStr text(message);
    for (const XStr& path : m_paths)
        text.Replace(path, L"");
    const Damage damage = DamageOf(text.View());
    if (damage == Damage::None)
        return;
    XStr shown = line;
    // The shown line keeps its context prefix, as addLine rebuilt it without the level tag.
    if (!filterErrorLine(shown, m_paths))
        return;
    Signature signature;
    signature.contexts = contexts;
    // Reader words make the damage count as input on their own; other damage depends on the
    // contexts.
    signature.readerWords = damage == Damage::ReaderWords;
    size_t index = 0;
    if (signatureIndex(signature, index))
        m_damage.add(shown, index);
    else
        ++m_damage.more;
}

void KRAFFmpegLog::learnComponents(std::wstring_view message)
{
    // Once the learned sets together reach kMaxContexts entries, nothing more is learned from info
    // lines.
    if (m_demuxers.size() + m_muxers.size() + m_decoders.size() + m_encoders.size() + m_decoderOfStream.size() +
            m_inputCodecs.size() + m_firstInputKinds.size() + m_mappedFirstInput.size() >=
        kMaxContexts)
        return;
    // The mapping's header ends every dump that was being read.
    if (message == L"Stream mapping:") {
        m_inStreamMapping = true;
        m_inInputDump = false;
        m_inFirstOutputDump = false;
        m_inFirstPicture = false;
        return;
    }
    if (m_inFirstPicture && !StartsWith(message, L"Stream #")) {
        // A turn nearer to a quarter or three quarters than to a whole or half turn swaps the
        // first picture's sides: -90 gives (90 + 45) mod 180 = 135 ≥ 90, a swap; 180 gives 225 mod
        // 180 = 45, no swap.
        if (const std::optional<double> turn = DisplayMatrixTurn(message);
            turn && std::fmod(std::fabs(*turn) + 45.0, 180.0) >= 90.0)
            std::swap(m_firstPicture.width, m_firstPicture.height);
    }
    if (m_inFirstOutputDump && StartsWith(message, L"Stream #")) {
        // Lines of the first output's description become m_outputStreams, up to kMaxContexts, and
        // go no further here.
        if (const KRADescribedStream stream = KRADescribedStreamOf(message);
            stream.kind != KRAStreamKind::Other && m_outputStreams.size() < kMaxContexts)
            m_outputStreams.push_back(stream);
        return;
    }
    // Only the first audio stream of input #0 is kept.
    if (m_inFirstInputDump && StartsWith(message, L"Stream #") && m_firstInputSound.kind == KRAStreamKind::Other &&
        message.find(L": Audio: ") != std::wstring_view::npos)
        m_firstInputSound = KRADescribedStreamOf(message);
    // The first input's length is read once, and only from a Duration line that comes before its
    // first stream.
    if (m_inFirstInputDump && StartsWith(message, L"Duration: ") && m_firstInput.streams.empty() &&
        m_firstInput.lengthMS < 0)
        m_firstInput.lengthMS = KRAReportedDurationMS(XStr(std::wstring(message)));
    if (m_inFirstInputDump && StartsWith(message, L"Stream #")) {
        // The stream mapping's lines, too, begin so; the description ends before it.
        const std::wstring number = StreamId(message.substr(7));
        if (m_inInputDump) {
            // Streams are collected only while their ids run "0:0", "0:1", ... in order. The first
            // one out of order, as "0:2" after "0:0", clears the list and stops the collecting for
            // the rest of the log.
            if (m_firstInput.inOrder && number == L"0:" + std::to_wstring(m_firstInput.streams.size()))
                m_firstInput.streams.push_back(KRADescribedStreamOf(message));
            else
                m_firstInput.inOrder = false;
            if (!m_firstInput.inOrder)
                m_firstInput.streams.clear();
        }
        // Each stream line ends the block of the picture before it; only the first video stream of
        // the first input is read, with any display turn that follows it.
        m_inFirstPicture = false;
        if (!m_sawFirstPicture && message.find(L": Video: ") != std::wstring_view::npos) {
            m_sawFirstPicture = m_inFirstPicture = true;
            m_firstPicture = PictureOfStreamLine(message);
        }
        const std::wstring id = StreamId(message.substr(7));
        // Only sound and subtitle streams are recorded, so sourceTracks and keptTracks count
        // nothing else.
        if (message.find(L": Audio: ") != std::wstring_view::npos)
            m_firstInputKinds[id] = KRAStreamKind::Sound;
        else if (message.find(L": Subtitle: ") != std::wstring_view::npos)
            m_firstInputKinds[id] = KRAStreamKind::Subtitle;
    }
    if (m_inInputDump && StartsWith(message, L"Stream #")) {
        // "Stream #0:0[0x1](und): Video: h264 (High) ...": what a stream holds, which its
        // decoder is named after, also where the stream is only copied (and decoded only while
        // ffmpeg looks into the file).
        for (const wchar_t* kind : {L": Video: ", L": Audio: "}) {
            const size_t at = message.find(kind);
            if (at == std::wstring_view::npos)
                continue;
            const std::wstring_view rest = message.substr(at + wcslen(kind));
            // The codec is the first word after the kind: "h264 (High), yuv420p" gives "h264".
            const size_t end = rest.find_first_of(L" ,");
            const std::wstring codec(rest.substr(0, end));
            if (!codec.empty())
                m_inputCodecs.insert(codec);
            break;
        }
        // Input stream lines add to no other set below.
        return;
    }
    for (const auto& [word, into] : {std::pair<const wchar_t*, std::set<std::wstring>*>{L"Input #", &m_demuxers},
                                     std::pair<const wchar_t*, std::set<std::wstring>*>{L"Output #", &m_muxers}}) {
        if (!StartsWith(message, word))
            continue;
        // "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'NAME':": a format's name has no ", ".
        const size_t comma = message.find(L", ");
        const size_t end = message.find(into == &m_demuxers ? L", from '" : L", to '", comma + 1);
        if (comma != std::wstring_view::npos && end != std::wstring_view::npos && end > comma + 2)
            into->insert(std::wstring(message.substr(comma + 2, end - comma - 2)));
        m_inStreamMapping = false;
        // A header ends the mapping and starts a dump: an input one for "Input #", the first
        // input's only for "Input #0,".
        m_inInputDump = into == &m_demuxers;
        m_inFirstInputDump = m_inInputDump && StartsWith(message, L"Input #0,");
        if (m_inFirstInputDump && m_firstInput.format.empty() && comma != std::wstring_view::npos &&
            end != std::wstring_view::npos && end > comma + 2) {
            m_firstInput.format = std::wstring(message.substr(comma + 2, end - comma - 2));
            // "from 'NAME':", the name as ffmpeg was given it.
            const std::wstring_view named = message.substr(end + 8);
            if (named.size() >= 2 && named.substr(named.size() - 2) == L"':")
                m_firstInput.name = std::wstring(named.substr(0, named.size() - 2));
        }
        m_inFirstOutputDump = into == &m_muxers && StartsWith(message, L"Output #0,");
        m_inFirstPicture = false;
        return;
    }
    if (!m_inStreamMapping)
        return;
    // In the mapping, a line without "Stream #" ends the mapping.
    const size_t streamAt = message.find(L"Stream #");
    if (streamAt == std::wstring_view::npos) {
        m_inStreamMapping = false;
        return;
    }
    if (streamAt == 0) {
        // Eight less one: the view starts at the "#" of "Stream #", so StreamId can read the id.
        const std::wstring_view after = message.substr(8 - 1); // from the "#"
        const std::wstring input = StreamId(after);
        // The tail begins past the "#" and the id: "Stream #0:0 -> #0:0 (...)" leaves " -> #0:0
        // (...)".
        const std::wstring_view tail = after.substr(input.size() + 1);
        // Streams of the first input that appear in the mapping are the ones keptTracks counts.
        if (StartsWith(input, L"0:"))
            m_mappedFirstInput.insert(input);
        if (StartsWith(tail, L" -> #")) {
            // "Stream #0:0 -> #0:0 (h264 (native) -> hevc (libx265))", or "(copy)".
            const size_t open = tail.find(L'(');
            const size_t close = tail.rfind(L')');
            if (open == std::wstring_view::npos || close == std::wstring_view::npos || close <= open)
                return;
            // Between the first "(" and the last ")": "(h264 (native) -> hevc (libx265))" gives
            // decoder "h264" and encoder "libx265"; "(copy)" gives neither.
            const std::wstring_view coders = tail.substr(open + 1, close - open - 1);
            const size_t arrow = coders.find(L" -> ");
            if (coders == L"copy" || arrow == std::wstring_view::npos)
                return;
            const std::wstring decoder = CoderName(coders.substr(0, arrow));
            const std::wstring encoder = CoderName(coders.substr(arrow + 4));
            m_decoders.insert(decoder);
            m_decoderOfStream[input] = decoder;
            m_encoders.insert(encoder);
        } else if (StartsWith(tail, L" (")) {
            // "Stream #0:0 (h264) -> fade:default": into a filter graph.
            const size_t close = tail.find(L')');
            if (close == std::wstring_view::npos)
                return;
            // "Stream #0:0 (h264) -> fade:default" gives decoder "h264"; "?" names no decoder and
            // is skipped.
            const std::wstring decoder(tail.substr(2, close - 2));
            if (decoder != L"?") {
                m_decoders.insert(decoder);
                m_decoderOfStream[input] = decoder;
            }
        }
        return;
    }
    // "format:default -> Stream #0:0 (libx265)": out of a filter graph.
    const size_t open = message.find(L'(', streamAt);
    const size_t close = message.rfind(L')');
    if (open != std::wstring_view::npos && close != std::wstring_view::npos && close > open + 1) {
        // "format:default -> Stream #0:0 (libx265)" gives encoder "libx265".
        const std::wstring encoder(message.substr(open + 1, close - open - 1));
        if (encoder != L"?")
            m_encoders.insert(encoder);
    }
}

namespace {

// The count at the start of text ("87 frames encoded"), text moved past it; nullopt where no
// count is there, or one no run reaches.
std::optional<int64_t> LeadingCount(std::wstring_view& text)
{
    size_t digits = 0;
    while (digits < text.size() && std::iswdigit(text[digits]))
        ++digits;
    // Up to 15 digits are read, which always fits an int64_t; a longer run is no count.
    if (digits == 0 || digits > 15)
        return std::nullopt;
    int64_t count = 0;
    for (size_t i = 0; i < digits; ++i)
        count = count * 10 + (text[i] - L'0');
    text.remove_prefix(digits);
    return count;
}

} // namespace

void KRAFFmpegLog::learnCounts(std::wstring_view message)
{
    // Each file header of the report says whether the lines after it belong to the first output's
    // report, "Output file #0 (".
    if (StartsWith(message, L"Output file #") || StartsWith(message, L"Input file #")) {
        m_inFirstOutputReport = StartsWith(message, L"Output file #0 (");
        return;
    }
    const std::wstring_view head = L"Output stream #0:";
    if (!m_inFirstOutputReport || !StartsWith(message, head) || m_outputCounts.size() >= kMaxContexts)
        return;
    // "Output stream #0:1 (audio): 87 frames encoded (88200 samples); 88 packets muxed (17620 bytes); "
    std::wstring_view rest = message.substr(head.size());
    const std::optional<int64_t> number = LeadingCount(rest);
    const size_t colon = rest.find(L"): ");
    // The stream number must be at most 100000, followed by " (" and a "): ". The first report of
    // a stream number wins, and any later one for it is skipped.
    if (!number || *number > 100000 || !StartsWith(rest, L" (") || colon == std::wstring_view::npos ||
        m_outputCounts.count(static_cast<int>(*number)))
        return;
    // What follows "): " is a list of counts split at "; ".
    rest.remove_prefix(colon + 3);
    KRAStreamCounts counts;
    while (!rest.empty()) {
        const size_t end = rest.find(L"; ");
        std::wstring_view part = XTrimBlanks(rest.substr(0, end), kLogBlanks);
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 2);
        // The last item may end in ";" with no blank after it.
        if (!part.empty() && part.back() == L';')
            part.remove_suffix(1);
        const std::optional<int64_t> count = LeadingCount(part);
        if (!count)
            continue;
        // "87 frames encoded (88200 samples)" gives 87 frames and 88200 samples; items that start
        // with no count are skipped.
        if (StartsWith(part, L" frames encoded")) {
            counts.frames = *count;
            // Fifteen is the length of " frames encoded".
            part.remove_prefix(15);
            if (StartsWith(part, L" (")) {
                part.remove_prefix(2);
                const std::optional<int64_t> samples = LeadingCount(part);
                if (samples && StartsWith(part, L" samples)"))
                    counts.samples = *samples;
            }
        } else if (StartsWith(part, L" packets muxed")) {
            counts.packets = *count;
        }
    }
    m_outputCounts.emplace(static_cast<int>(*number), counts);
}

KRAProgressReport::Field KRAProgressReport::addLine(std::wstring_view line)
{
    // A trailing "\r" or blank is taken off before the key and value are split at the first "=".
    while (!line.empty() && (line.back() == L'\r' || line.back() == L' '))
        line.remove_suffix(1);
    const size_t equals = line.find(L'=');
    if (equals == std::wstring_view::npos)
        return Field::Other;
    const std::wstring_view key = line.substr(0, equals);
    std::wstring_view value = line.substr(equals + 1);
    if (key == L"frame") {
        m_frame = XStr(value).ToLong();
        return Field::Frame;
    }
    // Either key's value is stored as it is, unscaled.
    if (key == L"out_time_us" || key == L"out_time_ms") {
        m_timeUs = XStr(value).ToLong();
        return Field::Time;
    }
    if (key == L"fps") {
        m_fps = XStrToDouble(XStr(value).p);
        return Field::Fps;
    }
    if (key == L"total_size") {
        const std::optional<int64_t> bytes = LeadingCount(value);
        // The block's size is kept only when the whole value is digits; "N/A" gives -1.
        m_blockBytes = bytes && value.empty() ? *bytes : -1;
    } else if (key == L"progress") {
        // A block that is not the last one says nothing of the finished file.
        m_ended = value == L"end";
        // The written size comes from the "end" block only, and every progress line starts the
        // next block with no size, so a size from an earlier block never carries over.
        m_writtenBytes = m_ended ? m_blockBytes : -1;
        m_blockBytes = -1;
    }
    return Field::Other;
}

// Says whether a context belongs to the reading side, from the names learned from the dumps and
// the mapping and from the decoder contexts and addresses learned from errors.
bool KRAFFmpegLog::contextIsInput(const Context& context) const
{
    const std::wstring& name = context.name;
    // A codec context without a codec, or a format context without a format: only the
    // demuxer's parsers work with those; every context of the output has its codec or format.
    if (name == L"NULL")
        return true;
    if (IsNewStyleInput(name))
        return true;
    const bool input = m_demuxers.count(name) != 0 || m_decoders.count(name) != 0 || m_inputCodecs.count(name) != 0;
    const bool output = m_muxers.count(name) != 0 || m_encoders.count(name) != 0;
    // A name never seen on the input side is not input, even when the output side never uses it
    // either.
    if (!input)
        return false;
    // A name seen only on the input side, or a context known as a decoder, is input.
    if (!output || m_decoderContexts.count(context) != 0)
        return true;
    // Both sides use the name: only ffmpeg's own report tells which context is the decoder.
    const auto stream = m_decoderAddressStream.find(context.address);
    if (stream == m_decoderAddressStream.end())
        return false;
    const auto decoder = m_decoderOfStream.find(stream->second);
    return decoder != m_decoderOfStream.end() && decoder->second == name;
}

bool KRAFFmpegLog::signatureIsInput(const Signature& signature) const
{
    // A fatal error, or one about writing, is never the input's.
    if (signature.fatal || signature.aboutWriting)
        return false;
    // Without a context, only ffmpeg's own decoding report counts as input.
    if (signature.contexts.empty())
        return signature.decodingReport;
    // Every context must be input: a parent's and its child's alike.
    return std::all_of(signature.contexts.begin(), signature.contexts.end(),
                       [this](const Context& c) { return contextIsInput(c); });
}

bool KRAFFmpegLog::damageIsInput(const Signature& signature) const
{
    // Reader words count whatever the line's contexts; other damage words need at least one
    // context, and every context on the input side.
    if (signature.readerWords)
        return true;
    return !signature.contexts.empty() && std::all_of(signature.contexts.begin(), signature.contexts.end(),
                                                      [this](const Context& c) { return contextIsInput(c); });
}

bool KRAFFmpegLog::hasInputErrors() const
{
    // Before any tag nothing can be judged; with the signature table full, nothing is.
    if (!m_sawTag || m_tooManyContexts)
        return false;
    for (const Line& line : m_errors.lines) {
        if (signatureIsInput(m_signatures[line.signature]))
            return true;
    }
    // Lines past the cap still count through their kept signatures.
    for (size_t signature : m_errors.moreSignatures) {
        if (signatureIsInput(m_signatures[signature]))
            return true;
    }
    return false;
}

bool KRAFFmpegLog::errorsOnlyKeepable() const
{
    // True only when there are errors and each of them is non-fatal rate control or comes from the
    // input.
    if (!hasErrors() || !m_sawTag || m_tooManyContexts)
        return false;
    const auto keepable = [this](size_t index) {
        const Signature& signature = m_signatures[index];
        return (signature.rateControl && !signature.fatal) || signatureIsInput(signature);
    };
    return std::all_of(m_errors.lines.begin(), m_errors.lines.end(),
                       [&](const Line& line) { return keepable(line.signature); }) &&
           std::all_of(m_errors.moreSignatures.begin(), m_errors.moreSignatures.end(), keepable);
}

bool KRAFFmpegLog::hasErrors() const
{
    // Untagged lines count as errors only while no tag was ever seen.
    return !m_errors.lines.empty() || m_errors.more > 0 || (!m_sawTag && !m_untagged.lines.empty());
}

std::vector<XStr> KRAFFmpegLog::shown(const Lines& lines)
{
    std::vector<XStr> out;
    for (const Line& line : lines.lines) {
        XStr text = line.text;
        // A line seen three times gets " (3 times)"; lines past the cap are summed in one last
        // line.
        if (line.count > 1)
            text += XStr(L" (") + XStr::FromULong(line.count) + L" times)";
        out.push_back(text);
    }
    if (lines.more > 0)
        out.push_back(XStr::FromULong(lines.more) + (lines.more == 1 ? L" more error line" : L" more error lines") +
                      L" not shown");
    return out;
}

bool KRAFFmpegLog::hasInputDamage() const
{
    if (!m_sawTag || m_tooManyContexts)
        return false;
    const auto input = [this](size_t index) { return damageIsInput(m_signatures[index]); };
    return std::any_of(m_damage.lines.begin(), m_damage.lines.end(),
                       [&](const Line& line) { return input(line.signature); }) ||
           std::any_of(m_damage.moreSignatures.begin(), m_damage.moreSignatures.end(), input);
}

std::vector<XStr> KRAFFmpegLog::shownDamage() const
{
    if (!hasInputDamage())
        return {};
    // Only input damage is listed, while the count of lines past the cap is carried over as it is.
    Lines input;
    for (const Line& line : m_damage.lines) {
        if (damageIsInput(m_signatures[line.signature]))
            input.lines.push_back(line);
    }
    input.more = m_damage.more;
    return shown(input);
}

std::vector<XStr> KRAFFmpegLog::shownErrors() const
{
    // Without tags the untagged lines are shown, otherwise only the tagged errors.
    return shown(m_sawTag ? m_errors : m_untagged);
}

KRATrackCounts KRAFFmpegLog::sourceTracks() const
{
    KRATrackCounts counts;
    // Each entry is sound or subtitle, since no other kind is recorded.
    for (const auto& [id, kind] : m_firstInputKinds)
        ++(kind == KRAStreamKind::Sound ? counts.sound : counts.subtitles);
    return counts;
}

KRATrackCounts KRAFFmpegLog::keptTracks() const
{
    KRATrackCounts counts;
    // Only streams that appear in a mapping line as "0:N" are counted.
    for (const auto& [id, kind] : m_firstInputKinds)
        if (m_mappedFirstInput.count(id))
            ++(kind == KRAStreamKind::Sound ? counts.sound : counts.subtitles);
    return counts;
}

int64_t KRAReportedDurationMS(const XStr& line)
{
    const int at = line.Find(L"Duration: "); // positions count from 1; 0: absent
    if (at <= 0)
        return -1;
    // Ten is the length of "Duration: ".
    const XStr rest = line.MidToEnd(at + 10);
    const int comma = rest.FindChar(L',');
    // The text before the first comma is split at ":": "Duration: 00:01:30.50, start: 0" gives
    // "00", "01", "30.50"; "Duration: N/A" gives one part and -1.
    const XStrList parts(comma > 0 ? rest.Left(comma - 1) : rest, L":");
    if (parts.Count() != 3)
        return -1;
    for (int64_t i = 0; i < 3; ++i) {
        // Each part must begin with a digit.
        if (parts[i].IsEmpty() || !iswdigit(parts[i][0]))
            return -1;
    }
    // ffmpeg's line is outside text: hours and minutes past nine digits, or seconds past a
    // billion, are no length of a file, and their product would overflow.
    const double seconds = XStrToDouble(parts[2]);
    if (parts[0].Length() > 9 || parts[1].Length() > 9 || !(seconds >= 0 && seconds < 1e9))
        return -1;
    // Seconds are rounded to the nearest millisecond: 0 h, 1 min, 30.50 s gives (0 + 60) * 1000 +
    // 30500 = 90500.
    return (parts[0].ToLong() * 3600 + parts[1].ToLong() * 60) * 1000 + static_cast<int64_t>(seconds * 1000.0 + 0.5);
}

XStr KRACropTooLargeMessage(const std::vector<XStr>& lines, const XStr& videoChain,
                            const std::function<XStr()>& pictureSize)
{
    // The number after Parsed_crop_, and the width and the height the error names.
    static const std::wregex failed(
        LR"(\[Parsed_crop_(\d+) @[^\]]*\].*Invalid too big or non positive size for width '(-?\d+)' or height '(-?\d+)')");
    std::wsmatch match;
    const std::wstring* found = nullptr;
    std::vector<std::wstring> texts;
    // All texts are made before the search, so the string match points into stays alive and in
    // place after the loop.
    for (const XStr& line : lines)
        texts.push_back(Wide(line));
    // The first line that matches is used.
    for (const std::wstring& text : texts) {
        if (std::regex_search(text, match, failed)) {
            found = &text;
            break;
        }
    }
    if (!found)
        return XStr();
    // A filter's place past any chain's length names no filter of ours (and would not fit a number).
    const std::wstring place = match[1].str();
    // More than nine digits gives SIZE_MAX, which is never a filter's place.
    const size_t index = place.size() > 9 ? SIZE_MAX : std::stoul(place);
    XStr crop = XStr(std::wstring_view(match[2].str())) + L"x" + XStr(std::wstring_view(match[3].str()));
    const std::vector<std::wstring> filters = ChainFilters(videoChain);
    bool sourceSize = false;
    // The number is taken as the crop's place in videoChain's filters, and the filter there must
    // be a crop.
    if (index < filters.size() && filters[index].rfind(L"crop=", 0) == 0) {
        // The position as the effect writes it: "crop=W:H:X:Y".
        std::vector<std::wstring> parts;
        std::wstringstream values(filters[index].substr(5));
        for (std::wstring part; std::getline(values, part, L':');)
            parts.push_back(part);
        // Only four options with whole numbers for the place are described: "crop=1000:800:10:20"
        // gives "1000x800 at 10,20".
        if (parts.size() == 4 && WholeNumber(parts[2]) && WholeNumber(parts[3]))
            crop += XStr(L" at ") + XStr(std::wstring_view(parts[2])) + L"," + XStr(std::wstring_view(parts[3]));
        // Only when no filter before the crop changes the size is the picture going into it the
        // source's, and only then is its size named.
        sourceSize =
            std::all_of(filters.begin(), filters.begin() + static_cast<std::ptrdiff_t>(index), KeepsPictureSize);
    }
    XStr picture;
    // pictureSize is called only when its answer is used. The result reads, for example, "The crop
    // of 1000x800 at 10,20 is larger than the picture of 853x479."
    if (sourceSize && pictureSize) {
        if (const XStr size = pictureSize(); !size.IsEmpty())
            picture = XStr(L" of ") + size;
    }
    return XStr(L"The crop of ") + crop + L" is larger than the picture" + picture + L".";
}
