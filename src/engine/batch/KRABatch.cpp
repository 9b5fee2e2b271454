#include "engine/batch/KRABatch.h"

#include <algorithm>
#include <limits>

#include <QRegularExpression>

#include "engine/batch/KRAMultiEncConfig.h"
#include "engine/words/KRAArgText.h"
#include "engine/words/KRAOptionWords.h"
#include "job/KRECodecs.h"
#include "job/KREEffectTraits.h"
#include "job/QKElemValueList.h"
#include "platform/XStrQString.h"

namespace {

// A whole decimal number of at least 1, blanks around it allowed; 0 for anything else (an
// empty value, "0", "-2", "two", "3x", a number too large to count).
uint64_t ParseSlotCount(const QString& text)
{
    const QString digits = text.trimmed();
    if (digits.isEmpty())
        return 0;
    uint64_t value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        const uint64_t digit = static_cast<uint64_t>(c.unicode() - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

// The encoder part of an ordinary batch: the page's arguments without "-PNGOPTIMIZE", a
// marker of the image pages that ffmpeg does not know.
QString EncoderPart(const QString& strArgs)
{
    if (strArgs.isEmpty())
        return strArgs;
    const QString marker = QStringLiteral("-PNGOPTIMIZE");
    // Split with empty parts kept, so that rejoining keeps every other blank as it was.
    QStringList tokens = strArgs.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    if (!tokens.contains(marker))
        return strArgs;
    tokens.removeAll(marker);
    return tokens.join(QLatin1Char(' '));
}

KRAWordList WordsOf(const QString& args)
{
    XStrList tokens;
    tokens.ParseArgs(XStrFromQString(args));
    return KRAWordsOf(tokens);
}

// Whether the item is the option called name, with or without a stream specifier.
bool IsItemNamed(const KRAArgItem& item, const QString& name)
{
    if (!item.isElement)
        return false;
    const QString itemName = XStrToQString(item.name).toLower();
    return itemName == name || itemName.startsWith(name + QLatin1Char(':'));
}

constexpr KRAStreamKind kMappedKinds[] = {KRAStreamKind::Picture, KRAStreamKind::Sound, KRAStreamKind::Subtitle};

// The encoder part without the settings an effect also sets: ffmpeg takes the last of an
// option in a command, which would be the encoder's, and the user's choice is the effect's.
// The pixel format always; the sample rate and the channels unless the encoder's sound codec
// takes only its own (AMR-NB: 8 kHz mono). Maps add up rather than replace each other: the
// page's map of a kind of stream (Audio Extract's first sound track) goes where an effect maps
// that kind itself (Stream Selection's second), or the output would hold both. Without such an
// effect the part stays exactly as it was.
QString WithoutOverriddenEncoderOptions(const QString& encoder, const QStringList& effectParts)
{
    std::vector<KRAArgItem> items = parseArgItems(XStrFromQString(encoder));
    const bool fixedSound = KRACodecOf(WordsOf(encoder), KRAStreamKind::Sound) == L"amr_nb";
    QStringList overridden;
    std::vector<KRAStreamKind> mapped;
    for (const QString& part : effectParts) {
        for (const KRAArgItem& item : parseArgItems(XStrFromQString(part))) {
            for (const QString& name : {QStringLiteral("pix_fmt"), QStringLiteral("ar"), QStringLiteral("ac")}) {
                if (IsItemNamed(item, name) && (name == QLatin1String("pix_fmt") || !fixedSound))
                    overridden.append(name);
            }
            for (const KRAStreamKind kind : kMappedKinds)
                if (IsItemNamed(item, QStringLiteral("map")) && KRAMapChoosesKind(item.value.View(), kind))
                    mapped.push_back(kind);
        }
    }
    if (overridden.isEmpty() && mapped.empty())
        return encoder;
    const auto removed = std::remove_if(items.begin(), items.end(), [&](const KRAArgItem& item) {
        if (IsItemNamed(item, QStringLiteral("map")))
            return std::any_of(mapped.begin(), mapped.end(),
                               [&](KRAStreamKind kind) { return KRAMapChoosesKind(item.value.View(), kind); });
        return std::any_of(overridden.begin(), overridden.end(),
                           [&](const QString& name) { return IsItemNamed(item, name); });
    });
    if (removed == items.end())
        return encoder;
    items.erase(removed, items.end());
    return XStrToQString(writeArgItems(items));
}

// The Frame Rate effect's arguments ("-r 25") with the fps filter for the same rate. "-r" alone
// drops frames for a lower rate but, into a container that keeps each frame's own time
// (Matroska, WebM), repeats none for a higher one: the output would claim the rate and still
// show the source's frames per second. The filter repeats and drops for every container, in
// the effect's place among the chain's picture filters. A rate that is not a plain number or
// fraction is left to "-r" alone.
QString FrameRateArgs(const QString& args)
{
    static const QRegularExpression plainRate(QStringLiteral("^[0-9]+([./][0-9]+)?$"));
    const std::optional<QString> rate = QKElemValueList(args).findValue(QStringLiteral("r"));
    if (!rate || !plainRate.match(*rate).hasMatch())
        return args;
    return args + QStringLiteral(" -vf fps=") + *rate;
}

// Whether the encoder arguments copy the video rather than encode it: no filter reaches a
// copied stream, and ffmpeg refuses one given for it.
bool CopiesVideo(const QString& args)
{
    return KRACopies(WordsOf(args), KRAStreamKind::Picture);
}

} // namespace

KRABatch::KRABatch(std::shared_ptr<QKConversionSpec> spec) : m_spec(std::move(spec))
{
    if (!m_spec)
        m_spec = std::make_shared<QKConversionSpec>();
}

uint64_t KRABatch::userThreadCount() const
{
    for (const QKDSPSpec& dsp : m_spec->dspEffects) {
        if (!KREEffectTraitsOf(dsp.name).setsSlots)
            continue;
        const QKElemValueList list(dsp.args);
        if (const std::optional<QString> value = list.findValue(threadCountElement()))
            return ParseSlotCount(*value);
    }
    return 0;
}

QString KRABatch::argsOfDSP(const QKDSPSpec& dsp, bool encodesVideo)
{
    const KREEffectTraits& traits = KREEffectTraitsOf(dsp.name);
    if (traits.actionWordsOnly)
        return QString();
    if (traits.setsSlots) {
        QKElemValueList list(dsp.args);
        // Every pair of the element goes: only the other elements are ffmpeg's.
        while (list.containsElem(threadCountElement()))
            list.clearElem(threadCountElement());
        return list.mergeToString_alternate();
    }
    if (!encodesVideo)
        return dsp.args;
    if (traits.addsRateFilter)
        return FrameRateArgs(dsp.args);
    // A share of the source's size is odd as often as not, which H.264, H.265 and every other
    // encoder of 4:2:0 pictures refuse: the last column or row of an odd side is cut off.
    if (traits.oddSides && !dsp.args.trimmed().isEmpty())
        return dsp.args + QStringLiteral(" -vf crop=trunc(iw/2)*2:trunc(ih/2)*2");
    return dsp.args;
}

void KRABatch::mergeDSP(const QKDSPChain& chain, QStringList& into, bool encodesVideo)
{
    for (const QKDSPSpec& dsp : chain) {
        const QString part = argsOfDSP(dsp, encodesVideo);
        if (!part.isEmpty())
            into.append(part);
    }
}

QString KRABatch::commandLine() const
{
    QStringList parts;
    const QString encoderText = EncoderPart(m_spec->EncoderArgsV2.strArgs);
    mergeDSP(m_spec->dspEffects, parts, !CopiesVideo(encoderText));
    const QString encoder = WithoutOverriddenEncoderOptions(encoderText, parts);
    if (!encoder.isEmpty())
        parts.append(encoder);
    return parts.join(QLatin1Char(' '));
}

QString KRABatch::multiCommandLine(const KRAMultiEncEntry* entry) const
{
    QStringList parts;
    const bool encodesVideo = !entry || !CopiesVideo(entry->encoderArgsV2.strArgs);
    mergeDSP(m_spec->dspEffects, parts, encodesVideo);
    if (entry) {
        mergeDSP(entry->dspEffects, parts, encodesVideo);
        const QString encoder = WithoutOverriddenEncoderOptions(entry->encoderArgsV2.strArgs, parts);
        if (!encoder.isEmpty())
            parts.append(encoder);
    }
    return parts.join(QLatin1Char(' '));
}

QString KRABatch::chosenStreamArgs(const QKDSPChain& effects, const QString& encoderName, const QString& encoderArgs)
{
    QStringList chosen;
    for (const QKDSPSpec& dsp : effects) {
        if (KREEffectTraitsOf(dsp.name).choosesStreams)
            chosen.append(dsp.args);
    }
    const QKEncoderDescRef page = KRECodecs::entryNamed(encoderName);
    if (!page || page->writtenWhole)
        chosen.append(encoderArgs);
    chosen.removeAll(QString());
    return chosen.join(QLatin1Char(' '));
}

QString KRABatch::chosenStreamArgs(const KRAMultiEncEntry* entry) const
{
    QKDSPChain effects = m_spec->dspEffects;
    if (!entry)
        return chosenStreamArgs(effects, m_spec->Encoder ? m_spec->Encoder->name() : QString(),
                                EncoderPart(m_spec->EncoderArgsV2.strArgs));
    effects.append(entry->dspEffects);
    return chosenStreamArgs(effects, encoderPage(entry), entry->encoderArgsV2.strArgs);
}

QString KRABatch::encoderPage(const KRAMultiEncEntry* entry) const
{
    const QKEncoderDescRef& encoder = entry ? entry->encoder : m_spec->Encoder;
    return encoder ? encoder->name() : QString();
}

KRASpecialActions KRABatch::prepareSpecialActions(const KRAMultiEncEntry* entry) const
{
    KRASpecialActions actions;
    const auto collect = [&](const QKDSPChain& chain) {
        for (const QKDSPSpec& dsp : chain)
            if (KREEffectTraitsOf(dsp.name).afterConversion)
                actions.insert(dsp.name, dsp);
    };
    collect(m_spec->dspEffects);
    if (entry)
        collect(entry->dspEffects);
    return actions;
}
