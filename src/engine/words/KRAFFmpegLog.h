// What ffmpeg's standard error says about one run. Every run asks ffmpeg to tag each line with
// its level ("-loglevel level+info"); a line is judged by that tag alone, and a line without
// one is a library's own chatter (libx265 prints "x265 [info]: ..." whatever the level) or the
// rest of the line before it. An ffmpeg that tags nothing at all is judged as one without
// levels: every line that is no known noise is an error.
//
// The error lines are kept, each distinct text once with the number of times it came, and
// judged once the run is over, when ffmpeg has named everything it opened: an error is one of
// reading the input only when every component its context prefix names ("[mpeg1video @ 0x..]")
// is one of the input's demuxers or decoders and none of the output's muxers or encoders. A
// name both sides use ("aac" decodes and encodes) counts as the input's only when ffmpeg's own
// "Error while decoding stream #F:S" followed that very context, so that its address is known
// to be the decoder's. Anything else, a message about writing whatever its prefix, and lines
// without a prefix other than ffmpeg's decoding report, count as errors of the output. An
// encoder's complaint that its rate control overran its buffer is told apart by its words: the
// encoder went on, and the output is judged by what it holds.
//
// A name both sides use is also told apart by what its context says: a context that conceals
// damage, or that ffmpeg names right after as the one whose frame came out corrupt, is the
// input's decoder; an encoder says neither.
//
// Every run asks for the verbose level too ("level+verbose"), for ffmpeg's report at its end of
// what it wrote of each output stream. A line below the information level, and the rest of
// its message, is read for that report alone: the user's logs, the errors and the damage are
// what the information level says, as if nothing below it had been printed.
//
// Some reports of damaged input come at warning level: corrupt packets, a demuxer losing and
// finding its place in the stream again, timestamps of the input that ffmpeg had to drop. They
// are kept apart from the errors, as damage of the input: a run that copies its streams sees
// nothing else of it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/words/KRADescribedStream.h"
#include "engine/words/KRAEvenPicture.h"
#include "engine/words/KRALeftOutTracks.h"
#include "engine/words/KRAStreamKind.h"
#include "xclass/XStr.h"

// ffmpeg's count of what it wrote of one output stream, from its report at the end of a run
// ("Output stream #0:1 (audio): 87 frames encoded (88200 samples); 88 packets muxed (17620
// bytes);"). -1 where the report gives none: a copied stream has no frames encoded, a picture
// no samples.
struct KRAStreamCounts {
    int64_t frames = -1, samples = -1, packets = -1;
};

// The first input as ffmpeg describes it before it converts ("Input #0, FORMAT, from 'NAME':",
// its "Duration:" and its streams).
struct KRADescribedInput {
    std::wstring format, name; // as ffmpeg printed them
    int64_t lengthMS = -1;     // -1: "N/A", or not said
    // Every stream in the order of its number, kind Other for one of neither picture, sound nor
    // subtitles (data, an attached file); empty when the numbers did not come in order.
    std::vector<KRADescribedStream> streams;
    bool inOrder = true;
};

// ffmpeg's "-progress" report (standard output), one "key=value" line at a time: how far the
// encoding is, and the size of the output file as ffmpeg left it, which only the block that ends
// in "progress=end" tells: that one comes after the output's trailer is written (a faststart
// MP4's moved index included). The one reader of that report.
class KRAProgressReport {
public:
    enum class Field { Other, Frame, Time, Fps };
    // Reads one line; which of the values below it gave.
    Field addLine(std::wstring_view line);
    int64_t frame() const { return m_frame; }
    // Microseconds of the output written, "out_time_us" (and "out_time_ms", which despite its
    // name counts the same); -1 before ffmpeg gave one.
    int64_t timeUs() const { return m_timeUs; }
    double fps() const { return m_fps; }
    // The size; -1 when ffmpeg gave none (no report, a stop, "N/A" of an output that is no one
    // file, a stand-in's report without it).
    int64_t writtenBytes() const { return m_ended ? m_writtenBytes : -1; }

private:
    int64_t m_frame = 0;
    int64_t m_timeUs = -1;
    double m_fps = 0;
    int64_t m_blockBytes = -1;   // "total_size" of the block being read
    int64_t m_writtenBytes = -1; // ... of the block that ended in "progress=end"
    bool m_ended = false;
};

class KRAFFmpegLog {
public:
    // paths: the run's file names; text inside them never decides anything.
    explicit KRAFFmpegLog(std::vector<XStr> paths = {});

    // One line of standard error, as read. False for a line below the information level (and
    // the rest of its message): it is for nobody's log.
    bool addLine(const XStr& line);

    // Whether any line is an error.
    bool hasErrors() const;
    // Whether any error comes from reading the input.
    bool hasInputErrors() const;
    // Whether there are errors and each either comes from reading the input or is an
    // encoder's complaint that its rate control could not keep the limits it was given ("rc
    // buffer underflow"): an output may well be whole after either.
    bool errorsOnlyKeepable() const;
    // The error lines as the log shows them, in the order they first came: a line that came
    // more than once says how often; past the limit, one line says how many more there were.
    std::vector<XStr> shownErrors() const;
    // Whether ffmpeg reported at warning level that the input is damaged.
    bool hasInputDamage() const;
    // Those reports as the log shows them, counted and bounded like the errors.
    std::vector<XStr> shownDamage() const;
    // The sound and subtitle streams of the first input, from its description, and how many of
    // them the stream mapping took into the output.
    KRATrackCounts sourceTracks() const;
    KRATrackCounts keptTracks() const;
    // The first picture stream of the first input as its description gives it: its size as
    // shown (a turn by a quarter from its display matrix applied, as ffmpeg applies it) and its
    // pixel format; unknown where the description says nothing.
    KRAPictureShape firstInputPicture() const { return m_firstPicture; }
    // The streams of the first output as ffmpeg describes them before it writes ("Output #0").
    const std::vector<KRADescribedStream>& outputStreams() const { return m_outputStreams; }
    // The first sound stream of the first input as its description gives it; kind Other if none.
    const KRADescribedStream& firstInputSound() const { return m_firstInputSound; }
    // The first input as its description gives it.
    const KRADescribedInput& firstInput() const { return m_firstInput; }
    // What ffmpeg's report at its end counts of each stream of the first output, by the
    // stream's number; empty when there was no such report (a stop, a stand-in).
    const std::map<int, KRAStreamCounts>& outputCounts() const { return m_outputCounts; }

    // One line of ffmpeg's "-progress" report, read for the size of the output file it tells.
    void addProgressLine(std::wstring_view line) { m_progress.addLine(line); }
    int64_t writtenBytes() const { return m_progress.writtenBytes(); }

    // Bounds on what one run keeps, however much ffmpeg prints.
    static constexpr size_t kMaxDistinctLines = 200;
    static constexpr size_t kMaxContexts = 1000;
    static constexpr size_t kMaxLineLength = 4000;

private:
    struct Context {
        std::wstring name;    // component, e.g. "mpeg1video", "mov,mp4,m4a,3gp,3g2,mj2", "in#0/avi"
        std::wstring address; // "0x55d0..." as printed
        bool operator<(const Context& o) const { return name < o.name || (name == o.name && address < o.address); }
    };
    // How an error line is to be judged once the run is over.
    struct Signature {
        std::vector<Context> contexts;
        bool decodingReport = false; // ffmpeg's own "Error while decoding stream #F:S"
        bool aboutWriting = false;   // the message speaks of writing, whatever its prefix
        bool fatal = false;          // [fatal] or [panic]
        bool rateControl = false;    // an encoder's rate control over its limits
        bool readerWords = false;    // a warning whose words only a reader of the input says
        bool operator<(const Signature& o) const;
    };
    struct Line {
        XStr text;
        uint64_t count = 0;
        size_t signature = 0; // into m_signatures
    };
    struct Lines {
        std::vector<Line> lines;
        std::map<std::wstring, size_t> index;
        uint64_t more = 0;               // lines past the limit
        std::set<size_t> moreSignatures; // how those lines are to be judged
        void add(const XStr& text, size_t signature);
    };

    bool contextIsInput(const Context& context) const;
    bool damageIsInput(const Signature& signature) const;
    // Learns a context that speaks as a decoder (conceals damage, or its frame came out corrupt).
    void learnDecoderContext(const std::vector<Context>& contexts, std::wstring_view message);
    // Keeps a warning that reports damage of the input.
    void addDamage(const XStr& line, const std::vector<Context>& contexts, std::wstring_view message);
    bool signatureIsInput(const Signature& signature) const;
    // The signature's index; false when the bound is reached.
    bool signatureIndex(const Signature& signature, size_t& index);
    static std::vector<Context> readContexts(std::wstring_view& rest);
    // A line without a level tag: the rest of the tagged message before it, a library's
    // chatter, or, while nothing is tagged, a line that is an error when nothing ever is.
    bool addUntaggedLine(std::wstring_view line);
    // Keeps an error line (message: past its tags) with how it is to be judged at the end.
    void addError(std::wstring_view line, const std::vector<Context>& contexts, std::wstring_view message, bool fatal);
    // What ffmpeg opened and how it described and mapped the streams, from an information line.
    void learnComponents(std::wstring_view message);
    void learnFirstInput(std::wstring_view message);
    void learnInputCodec(std::wstring_view message);
    // "Input #N, ..." or "Output #N, ...": false for any other line.
    bool learnOpenedFile(std::wstring_view message);
    // A line of the stream mapping: which stream goes where, through which decoder and encoder.
    void learnMapping(std::wstring_view message);
    void learnMappedStream(std::wstring_view mapping);
    void learnCoders(const std::wstring& input, std::wstring_view tail);
    void learnCounts(std::wstring_view message);
    static std::vector<XStr> shown(const Lines& lines);

    std::vector<XStr> m_paths; // longest first
    bool m_sawTag = false;
    bool m_lastTaggedWasError = false;
    bool m_inStreamMapping = false;
    bool m_belowInfo = false; // the last tagged line was below the information level
    bool m_inFirstOutputReport = false;
    std::map<int, KRAStreamCounts> m_outputCounts;
    KRAProgressReport m_progress;
    KRADescribedInput m_firstInput;
    Lines m_errors;   // tagged error lines
    Lines m_untagged; // lines without a tag that are no noise: errors only when nothing is tagged
    Lines m_damage;   // warnings that report damage of the input
    std::vector<Signature> m_signatures;
    std::map<Signature, size_t> m_signatureIndex;
    bool m_tooManyContexts = false; // past the bound: nothing is known to be the input's

    // What ffmpeg opened, from its information lines.
    std::set<std::wstring> m_demuxers, m_muxers, m_decoders, m_encoders;
    std::set<std::wstring> m_inputCodecs; // what the input's streams hold, from its description
    bool m_inInputDump = false;
    bool m_inFirstInputDump = false;
    std::map<std::wstring, KRAStreamKind> m_firstInputKinds; // "0:1" -> Sound or Subtitle
    KRAPictureShape m_firstPicture;
    bool m_inFirstOutputDump = false;
    std::vector<KRADescribedStream> m_outputStreams;
    KRADescribedStream m_firstInputSound;
    bool m_sawFirstPicture = false;
    bool m_inFirstPicture = false;                          // the lines after its "Stream #" line, until the next one
    std::set<std::wstring> m_mappedFirstInput;              // "0:1": taken into the output
    std::map<std::wstring, std::wstring> m_decoderOfStream; // "0:1" -> decoder name
    // Context addresses that ffmpeg's decoding report names as the decoder of a stream.
    std::map<std::wstring, std::wstring> m_decoderAddressStream; // address -> "0:1"
    Context m_lastErrorContext;
    bool m_lastErrorHadOneContext = false;
    // Contexts known by their own words to be decoders.
    std::set<Context> m_decoderContexts;
    // The context of the tagged line before, when it had exactly one.
    std::optional<Context> m_previousContext;
};

// Whether word stands in text, whatever the case of its letters (ffmpeg's words vary in case).
bool KRAContainsNoCase(std::wstring_view text, std::wstring_view word);

// The length in "  Duration: 00:01:05.25, start: ..." of ffmpeg's report of an input; -1 for
// any other line, and for "Duration: N/A".
int64_t KRAReportedDurationMS(const XStr& line);

// ffmpeg's "[Parsed_crop_N @ 0x..] [error] Invalid too big or non positive size for width 'W' or
// height 'H'" in plain words: which crop (its place from the picture's filter chain when the
// command has one), and the picture's size ("640x360" from pictureSize, asked only when nothing
// before the crop changes the size; empty when unknown). Empty when no crop failed so.
XStr KRACropTooLargeMessage(const std::vector<XStr>& lines, const XStr& videoChain,
                            const std::function<XStr()>& pictureSize);
