/*
 * Builds the time and audio option pages: trim, cut, fade, loop, reverse, mute, speed, stream
 * choice, audio bit rate and the audio data choices. Each page keeps its settings in members:
 * readArgs fills them from an option text, dspArgs writes them back as text, and buildForm ties
 * form controls to those same members through the base helpers. The setters store or clamp a value
 * and then call settingsChanged. The table pages are built from a descriptor that gives the text
 * template, the marker that finds the value again, and each control's range.
 */
#include "setup/KREDSPPagesTime.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

#include "job/QKElemValueList.h"
#include "kit/StringScan.h"

// ---- Trim ------------------------------------------------------------------------------------

QString KREDSPPageTrim::dspArgs() const
{
    // Only an end above zero is written, so a trim of 0 leaves no option for that end.
    QKElemValueList list;
    if (m_startMs > 0)
        list.addElemMs(QStringLiteral("trimstart"), m_startMs);
    if (m_endMs > 0)
        list.addElemMs(QStringLiteral("trimend"), m_endMs);
    return list.mergeToString_alternate();
}

void KREDSPPageTrim::setTrim(int startMs, int endMs)
{
    // Negative times clamp to 0, which dspArgs then leaves out.
    m_startMs = std::max(0, startMs);
    m_endMs = std::max(0, endMs);
    settingsChanged();
}

void KREDSPPageTrim::readArgs(const QString& args)
{
    const QKElemValueList list(args);
    // A negative reading, whatever its source, becomes 0, keeping the same rule as setTrim.
    m_startMs = std::max(0, list.findMSValue(QStringLiteral("trimstart")));
    m_endMs = std::max(0, list.findMSValue(QStringLiteral("trimend")));
}

void KREDSPPageTrim::buildForm(QFormLayout* form)
{
    auto* note = new QLabel(tr("Removes time from the beginning and the end of every file."));
    note->setWordWrap(true);
    form->addRow(note);
    // Both ends share the limit 24 * 3600 = 86400.
    addSeconds(form, tr("Trim &start:"), &m_startMs, 24 * 3600);
    addSeconds(form, tr("Trim &end:"), &m_endMs, 24 * 3600);
}

// ---- Cut -------------------------------------------------------------------------------------

QString KREDSPPageCut::cutTimeText(double ms)
{
    // Rounds to whole milliseconds and floors negatives at 0. For example, 3725250.4 gives
    // 3725250, which is 3725 s and 250 ms, written as 01:02:05.250. Hours are not wrapped, so 100
    // hours shows as 100. A whole-second time drops the fraction: 5000 gives 00:00:05.
    const qint64 whole = std::llround(std::max(0.0, ms));
    const qint64 seconds = whole / 1000;
    const qint64 milliseconds = whole % 1000;
    QString text = QStringLiteral("%1:%2:%3")
                       .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                       .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (milliseconds != 0)
        text += QStringLiteral(".%1").arg(milliseconds, 3, 10, QLatin1Char('0'));
    return text;
}

std::optional<double> KREDSPPageCut::parseCutTime(const QString& text)
{
    // Allows three colon-separated groups of 1 to 9 digits, spaces at either end and an optional
    // fraction. Minutes and seconds are not held below 60, so 00:90:00 reads as 5400 s. A bare
    // trailing dot reads as no fraction.
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{1,9}):(\\d{1,9}):(\\d{1,9})(?:\\.(\\d*))?\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const double seconds =
        match.captured(1).toDouble() * 3600.0 + match.captured(2).toDouble() * 60.0 + match.captured(3).toDouble();
    // The fraction counted in whole digits, so that ".001" is exactly one millisecond.
    const QString fraction = match.captured(4).left(7);
    const double fractionMs = fraction.isEmpty() ? 0.0 : fraction.toDouble() * 1000.0 / std::pow(10.0, fraction.size());
    return seconds * 1000.0 + fractionMs;
}

QString KREDSPPageCut::shownTime(const QString& stored)
{
    // Rewrites a readable time in the canonical form, so " 0:1:5.25 " becomes 00:01:05.250.
    // Unreadable text comes back unchanged.
    if (const std::optional<double> ms = parseCutTime(stored))
        return cutTimeText(*ms);
    return stored;
}

QString KREDSPPageCut::dspArgs() const
{
    // Only ticked fields are written, each in canonical form when it reads.
    QKElemValueList list;
    // A time that does not read is refused by dspValidate; until then it is kept as typed.
    if (m_hasStart)
        list.addElem(QStringLiteral("ss"), shownTime(m_startText.trimmed()));
    if (m_hasLength)
        list.addElem(QStringLiteral("t"), shownTime(m_lengthText.trimmed()));
    return list.mergeToString_alternate();
}

bool KREDSPPageCut::dspValidate()
{
    // The edit pointer is taken from the page's QPointer fields; it may be null when no view was
    // built, which is why it is checked before use.
    struct Field {
        bool on;
        QString text;
        QString name;
        QLineEdit* edit;
    };
    const Field fields[] = {{m_hasStart, m_startText, tr("start"), m_startField},
                            {m_hasLength, m_lengthText, tr("length"), m_lengthField}};
    // An unticked field is never checked, so bad text in it passes. Only the first bad ticked
    // field is reported.
    for (const Field& field : fields) {
        if (!field.on || parseCutTime(field.text))
            continue;
        // Without a loaded view the check still fails, only silently.
        if (isViewLoaded()) {
            auto* alert = new QMessageBox(QMessageBox::Warning, tr("Cut"),
                                          tr("The %1 \u201c%2\u201d is not a time.").arg(field.name, field.text),
                                          QMessageBox::Ok, sheetParent());
            alert->setInformativeText(tr("Write it as hours:minutes:seconds, for example 00:01:05.250."));
            // The alert deletes itself on close. open() shows it window-modal without blocking, so
            // false is returned at once.
            alert->setAttribute(Qt::WA_DeleteOnClose);
            alert->setWindowModality(Qt::WindowModal);
            alert->open();
            // Focus goes back to the bad field with its text selected for retyping.
            if (field.edit) {
                field.edit->setFocus();
                field.edit->selectAll();
            }
        }
        return false;
    }
    return true;
}

void KREDSPPageCut::setStart(bool on, const QString& text)
{
    // The text is kept as typed; it is parsed only by dspValidate and dspArgs.
    m_hasStart = on;
    m_startText = text;
    settingsChanged();
}

void KREDSPPageCut::setLength(bool on, const QString& text)
{
    m_hasLength = on;
    m_lengthText = text;
    settingsChanged();
}

void KREDSPPageCut::readArgs(const QString& args)
{
    const QKElemValueList list(args);
    const std::optional<QString> start = list.findValue(QStringLiteral("ss"));
    const std::optional<QString> length = list.findValue(QStringLiteral("t"));
    // A present option ticks its box. An absent one leaves a zero time in the field, ready if it
    // is ticked later.
    m_hasStart = start.has_value();
    m_hasLength = length.has_value();
    m_startText = start ? shownTime(*start) : QStringLiteral("00:00:00");
    m_lengthText = length ? shownTime(*length) : QStringLiteral("00:00:00");
}

void KREDSPPageCut::buildForm(QFormLayout* form)
{
    auto* note = new QLabel(tr("Keeps only part of every file: from the start, for the length. Times are "
                               "hours:minutes:seconds, for example 00:01:05.250."));
    note->setWordWrap(true);
    form->addRow(note);
    QCheckBox* startOn = addFlag(form, tr("Begin at a &start time"), &m_hasStart);
    m_startField = addText(form, tr("S&tart:"), &m_startText);
    QCheckBox* lengthOn = addFlag(form, tr("Keep a &length"), &m_hasLength);
    m_lengthField = addText(form, tr("Len&gth:"), &m_lengthText);
    for (QLineEdit* field : {m_startField.data(), m_lengthField.data()}) {
        field->setMaximumWidth(160);
        field->setPlaceholderText(QStringLiteral("00:00:00.000"));
    }
    // The refresher sets each field's enabled state from the members; the two connections below
    // keep it in step while the boxes are ticked.
    addRefresher([this] {
        m_startField->setEnabled(m_hasStart);
        m_lengthField->setEnabled(m_hasLength);
    });
    connect(startOn, &QCheckBox::toggled, m_startField, &QLineEdit::setEnabled);
    connect(lengthOn, &QCheckBox::toggled, m_lengthField, &QLineEdit::setEnabled);
}

// ---- Fade ------------------------------------------------------------------------------------

QString KREDSPPageFade::dspArgs() const
{
    // Unlike Trim, all four fades are always written, zeros included, and through mergeToString
    // rather than the alternate form.
    QKElemValueList list;
    list.addElemMs(QStringLiteral("fadein"), m_videoIn);
    list.addElemMs(QStringLiteral("fadeout"), m_videoOut);
    list.addElemMs(QStringLiteral("afadein"), m_audioIn);
    list.addElemMs(QStringLiteral("afadeout"), m_audioOut);
    return list.mergeToString();
}

void KREDSPPageFade::setFades(int videoIn, int videoOut, int audioIn, int audioOut)
{
    // Negative durations clamp to 0.
    m_videoIn = std::max(0, videoIn);
    m_videoOut = std::max(0, videoOut);
    m_audioIn = std::max(0, audioIn);
    m_audioOut = std::max(0, audioOut);
    settingsChanged();
}

void KREDSPPageFade::readArgs(const QString& args)
{
    const QKElemValueList list(args);
    // Negative readings become 0, the same rule as setFades.
    m_videoIn = std::max(0, list.findMSValue(QStringLiteral("fadein")));
    m_videoOut = std::max(0, list.findMSValue(QStringLiteral("fadeout")));
    m_audioIn = std::max(0, list.findMSValue(QStringLiteral("afadein")));
    m_audioOut = std::max(0, list.findMSValue(QStringLiteral("afadeout")));
}

void KREDSPPageFade::buildForm(QFormLayout* form)
{
    auto* note = new QLabel(tr("Fades the picture and the sound in at the beginning and out at the end; 0 "
                               "leaves that end as it is."));
    note->setWordWrap(true);
    form->addRow(note);
    // Each fade is limited to 3600.
    addSeconds(form, tr("&Video fade in:"), &m_videoIn, 3600);
    addSeconds(form, tr("V&ideo fade out:"), &m_videoOut, 3600);
    addSeconds(form, tr("&Audio fade in:"), &m_audioIn, 3600);
    addSeconds(form, tr("A&udio fade out:"), &m_audioOut, 3600);
}

// ---- Loop ------------------------------------------------------------------------------------

namespace {

// The count is an option of its own; a text without it leaves the default.
double LoopCountRead(const QString& text, const QString& name)
{
    // NaN marks a missing loopvideo option; the integer is read only when the option is there.
    const QKElemValueList list(text);
    return list.findValue(name) ? list.findIntValue(name) : std::nan("");
}

} // namespace

// The count fills -loopvideo=%1 and ranges from 1 to 100, starting at 2. It is found again by the
// loopvideo marker through LoopCountRead.
KREDSPPageLoopVideo::KREDSPPageLoopVideo(QObject* parent)
    : KRADSPTablePage(QStringLiteral("Loop"),
                      {.text = QStringLiteral("-loopvideo=%1"),
                       .settings = {{.marker = QStringLiteral("loopvideo"),
                                     .form = {&dspWholeText, &LoopCountRead},
                                     .label = tr("&Play the file:"),
                                     .initial = 2,
                                     .minimum = 1,
                                     .maximum = 100,
                                     .suffix = tr(" times")}}},
                      parent)
{
}

// ---- Reverse, Mute ---------------------------------------------------------------------------

KREDSPPageReverse::KREDSPPageReverse(QObject* parent)
    : KREDSPPageFixed(QStringLiteral("Reverse"), QStringLiteral("-vf reverse -af areverse"),
                      tr("Plays the picture and the sound backwards. The whole file is held in memory while it "
                         "is reversed: use it on short files."),
                      parent)
{
}

// The fixed text asks ffmpeg for zero audio frames; the page has no settings of its own.
KREDSPPageMute::KREDSPPageMute(QObject* parent)
    : KREDSPPageFixed(QStringLiteral("Audio Mute"), QStringLiteral("-frames:a 0"),
                      tr("Writes no sound: the output has the picture only."), parent)
{
}

// ---- Speed Adjust ----------------------------------------------------------------------------

namespace {

// "%f" writes six decimals, so 0.5 goes into the text as setpts='0.500000*PTS'.
QString FactorText(double factor)
{
    return QString::asprintf("%f", factor);
}

} // namespace

// The factor multiplies every timestamp and is read back after the setpts=' marker by dspRealRead.
// Its range is 0.05 to 20 in steps of 0.05, shown with 3 decimals.
KREDSPPageSpeedAdjust::KREDSPPageSpeedAdjust(QObject* parent)
    : KRADSPTablePage(QStringLiteral("Speed Adjust"),
                      {.text = QStringLiteral("-vf setpts='%1*PTS'"),
                       .settings = {{.marker = QStringLiteral("setpts='"),
                                     .form = {&FactorText, &dspRealRead},
                                     .control = KRADSPControl::Real,
                                     .label = tr("&Time factor:"),
                                     .initial = 0.5,
                                     .minimum = 0.05,
                                     .maximum = 20.0,
                                     .decimals = 3,
                                     .step = 0.05}}},
                      parent)
{
}

void KREDSPPageSpeedAdjust::buildForm(QFormLayout* form)
{
    // The base rows come first; the explanation label is added below them.
    KRADSPTablePage::buildForm(form);
    m_label = new QLabel;
    m_label->setWordWrap(true);
    form->addRow(m_label);
}

// The speed shown is the inverse of the factor: 0.5 gives 2, and 0.3 gives 3.333 at 4 significant
// digits.
void KREDSPPageSpeedAdjust::updateLabels()
{
    KRADSPTablePage::updateLabels();
    // The label exists only after buildForm, so an earlier call sets just the base labels.
    if (!m_label)
        return;
    if (factor() <= 0)
        m_label->setText(tr("The factor must be above 0."));
    else
        m_label->setText(tr("The picture plays %1 times as fast (below 1 faster, above 1 slower). The sound "
                            "keeps its speed.")
                             .arg(QString::number(1.0 / factor(), 'g', 4)));
}

// ---- Stream Selection ------------------------------------------------------------------------

namespace {

// Kind 0, 1 and 2 map to the ffmpeg letters for video, audio and subtitles, used by both dspArgs
// and readArgs.
const char kStreamLetters[3] = {'v', 'a', 's'};

} // namespace

// The box index is stored as the choice, so the order of these labels is the order of the stored
// values.
QStringList KREDSPPageStreamSelection::choiceLabels()
{
    return {QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third"),   QStringLiteral("Fourth"),
            QStringLiteral("Fifth"), QStringLiteral("Sixth"),  QStringLiteral("Seventh"), QStringLiteral("Eighth"),
            QStringLiteral("Ninth"), QStringLiteral("Tenth"),  QStringLiteral("All"),     QStringLiteral("None")};
}

// Each kind gives one part. A numbered choice n becomes -map 0:v:n, All becomes the optional -map
// 0:a?, and None becomes -sn. Any other index, negatives included, falls to the optional map.
QString KREDSPPageStreamSelection::dspArgs() const
{
    QStringList parts;
    for (int kind = 0; kind < 3; ++kind) {
        const QChar letter = QLatin1Char(kStreamLetters[kind]);
        const int index = m_choice[kind];
        if (index == kNone)
            parts.append(QStringLiteral("-%1n").arg(letter));
        else if (index >= 0 && index < kAll)
            parts.append(QStringLiteral("-map 0:%1:%2").arg(letter).arg(index));
        else
            parts.append(QStringLiteral("-map 0:%1?").arg(letter));
    }
    return parts.join(QLatin1Char(' '));
}

// A kind outside 0 to 2 is ignored. The index is clamped to 0 through kNone.
void KREDSPPageStreamSelection::setChoice(int kind, int index)
{
    if (kind < 0 || kind > 2)
        return;
    m_choice[kind] = std::clamp(index, 0, static_cast<int>(kNone));
    settingsChanged();
}

void KREDSPPageStreamSelection::readArgs(const QString& args)
{
    // The checks are plain substring searches, tried in order: None, then All, then a number. A
    // kind with none of these defaults to All. A number is clamped to 0 through kAll.
    for (int kind = 0; kind < 3; ++kind) {
        const QChar letter = QLatin1Char(kStreamLetters[kind]);
        const QString numbered = QStringLiteral("-map 0:%1:").arg(letter);
        if (args.contains(QStringLiteral("-%1n").arg(letter)))
            m_choice[kind] = kNone;
        else if (args.contains(QStringLiteral("-map 0:%1?").arg(letter)))
            m_choice[kind] = kAll;
        else if (args.contains(numbered))
            m_choice[kind] = std::clamp(scanIntAfter(args, numbered), 0, static_cast<int>(kAll));
        else
            m_choice[kind] = kAll;
    }
}

void KREDSPPageStreamSelection::buildForm(QFormLayout* form)
{
    const QString labels[3] = {tr("&Video stream:"), tr("&Audio stream:"), tr("&Subtitle stream:")};
    for (int kind = 0; kind < 3; ++kind)
        m_boxes[kind] = addChoice(form, labels[kind], &m_choice[kind], choiceLabels());
}

// ---- Audio Bitrate ---------------------------------------------------------------------------

const QList<unsigned>& KREDSPPageAudioBitrate::kbpsTable()
{
    // Twenty entries, so valid positions are 0 to 19, the bound clamped to elsewhere.
    static const QList<unsigned> table = {8,   12,  16,  24,  32,  48,  56,  64,  80,  96,
                                          112, 128, 144, 160, 192, 224, 256, 320, 384, 448};
    return table;
}

// Picks the first rate at or above the request: 100 gives index 10 (112). Anything above 448 gives
// the last entry.
int KREDSPPageAudioBitrate::positionForKbps(double kbps)
{
    const QList<unsigned>& table = kbpsTable();
    for (int i = 0; i < table.size(); ++i) {
        if (table[i] >= kbps)
            return i;
    }
    return static_cast<int>(table.size()) - 1;
}

// A k suffix is taken as kbps and an m suffix as thousands of kbps; a bare number is bits per
// second. For example, 192k gives 192, 1.5M gives 1500 and 128000 gives 128. Text that does not
// read gives 0, which maps to 8 kbps.
double KREDSPPageAudioBitrate::kbpsOfValue(const QString& value)
{
    const QString text = value.trimmed();
    if (text.isEmpty())
        return 128;
    const QChar unit = text.back().toLower();
    if (unit == QLatin1Char('k'))
        return text.chopped(1).toDouble();
    if (unit == QLatin1Char('m'))
        return text.chopped(1).toDouble() * 1000.0;
    return text.toDouble() / 1000.0;
}

QString KREDSPPageAudioBitrate::dspArgs() const
{
    return QStringLiteral("-b:a %1k").arg(kbpsTable()[std::clamp(m_position, 0, 19)]);
}

void KREDSPPageAudioBitrate::setPosition(int position)
{
    m_position = std::clamp(position, 0, 19);
    settingsChanged();
}

void KREDSPPageAudioBitrate::readArgs(const QString& args)
{
    // A missing b:a option gives empty text, so it reads as 128 kbps at position 11.
    const QString value = QKElemValueList(args).findValue(QStringLiteral("b:a"), QString());
    m_position = positionForKbps(kbpsOfValue(value));
}

void KREDSPPageAudioBitrate::buildForm(QFormLayout* form)
{
    // The slider moves over table positions, not kbps; updateLabels turns the position into the
    // rate it shows.
    m_slider = addSlider(form, tr("Audio &bit rate:"), &m_position, 0, 19, &m_label);
    m_slider->setPageStep(2);
    m_slider->setTickPosition(QSlider::TicksBelow);
}

void KREDSPPageAudioBitrate::updateLabels()
{
    // Clamping keeps a stale or out-of-range position from indexing past the table.
    if (m_label)
        m_label->setText(QStringLiteral("%1 kbps").arg(kbpsTable()[std::clamp(m_position, 0, 19)]));
}

// ---- Channel count, resample, normalize ------------------------------------------------------

KREDSPPageACC::KREDSPPageACC(QObject* parent)
    : KREDSPPageDataChoice(QStringLiteral("Audio Channel Count"), QStringLiteral("Channel Count Data"),
                           tr("&Channels:"), QStringLiteral("2 (stereo)"), parent)
{
    readArgs(QString());
}

KREDSPPageResample::KREDSPPageResample(QObject* parent)
    : KREDSPPageDataChoice(QStringLiteral("Audio Resample"), QStringLiteral("Audio Resample Data"), tr("&Sample rate:"),
                           QStringLiteral("44.1 KHz"), parent)
{
    readArgs(QString());
}

KREDSPPageNormalize::KREDSPPageNormalize(QObject* parent)
    : KREDSPPageDataChoice(QStringLiteral("Audio Normalize"), QStringLiteral("Audio Normalize Data"), tr("&Loudness:"),
                           QString(), parent)
{
}
