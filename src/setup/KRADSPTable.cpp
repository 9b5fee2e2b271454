/*
 * Holds the number formats and the table-driven effect page. Each setting's value lives in one of
 * three member arrays, chosen by its control: m_flags for check boxes, m_reals for real spin boxes
 * and sliders, m_wholes for everything else, including a choice's index. value and store read and
 * write through that same choice, so dspArgs, readArgs, the bound controls and updateLabels all
 * see one number per setting. readArgs fills the arrays from a stored text, dspArgs rebuilds the
 * text from the table's pattern, and buildForm binds one control to each array slot.
 */
#include "setup/KRADSPTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

#include "kit/StringScan.h"

// Truncates toward zero rather than rounding: 2.7 gives "2" and -2.7 gives "-2".
QString dspWholeText(double value)
{
    return QString::number(static_cast<int>(value));
}

double dspWholeRead(const QString& text, const QString& marker)
{
    return scanIntAfter(text, marker);
}

QString dspTenthsText(double value)
{
    return QString::asprintf("%.1f", value);
}

QString dspHundredthsText(double value)
{
    return QString::asprintf("%.2f", value);
}

double dspRealRead(const QString& text, const QString& marker)
{
    return scanFloatAfter(text, marker);
}

// Rounds to the nearest whole percent: 0.254 gives "25" and 0.255 gives "26".
QString dspPercentText(double value)
{
    return QString::number(std::lround(value * 100.0));
}

// The integer read is divided by 100, so "25" comes back as 0.25. This is the inverse of
// dspPercentText up to its rounding.
double dspPercentRead(const QString& text, const QString& marker)
{
    return scanIntAfter(text, marker) / 100.0;
}

// The arrays all get one slot per setting here and are never resized, because controls keep
// pointers into them. m_flags starts all false. readArgs with an empty text then puts each
// setting's default in place.
KRADSPTablePage::KRADSPTablePage(const QString& effectName, KRADSPTable table, QObject* parent)
    : KRADSPPage(effectName, parent), m_table(std::move(table)), m_wholes(m_table.settings.size()),
      m_reals(m_table.settings.size()), m_flags(new bool[m_table.settings.size()]()),
      m_controls(m_table.settings.size()), m_valueLabels(m_table.settings.size())
{
    readArgs(QString());
}

bool KRADSPTablePage::holdsWhole(int setting) const
{
    // Every control kind except the two real ones counts as whole, Choice and Check included.
    // value and store test for Check before this, so here it only tells Choice and Whole apart
    // from the real kinds.
    const KRADSPControl control = m_table.settings[setting].control;
    return control != KRADSPControl::Real && control != KRADSPControl::RealSlider;
}

double KRADSPTablePage::value(int setting) const
{
    if (m_table.settings[setting].control == KRADSPControl::Check)
        return m_flags[setting] ? 1 : 0;
    return holdsWhole(setting) ? m_wholes[setting] : m_reals[setting];
}

// Check turns any non-zero number into on. The whole kinds truncate, so 2.9 is stored as 2. Real
// kinds keep the number as given.
void KRADSPTablePage::store(int setting, double value)
{
    if (m_table.settings[setting].control == KRADSPControl::Check)
        m_flags[setting] = value != 0;
    else if (holdsWhole(setting))
        m_wholes[setting] = static_cast<int>(value);
    else
        m_reals[setting] = value;
}

void KRADSPTablePage::setValues(const std::vector<double>& values)
{
    // Extra values past the setting count are ignored. When there are fewer values than settings,
    // the later settings keep what they held.
    for (size_t i = 0; i < values.size() && i < m_table.settings.size(); ++i)
        store(static_cast<int>(i), values[i]);
    settingsChanged();
}

QString KRADSPTablePage::written(int setting) const
{
    const KRADSPSetting& described = m_table.settings[setting];
    // For a choice or check, the text is the value at the stored index, clamped into range. With
    // three values, an index of 5 writes the third and -1 writes the first. With no values at all,
    // nothing is written.
    if (described.control == KRADSPControl::Choice || described.control == KRADSPControl::Check) {
        if (described.values.isEmpty())
            return QString();
        const int index = static_cast<int>(value(setting));
        return described.values[std::clamp(index, 0, static_cast<int>(described.values.size()) - 1)];
    }
    return described.form.write(value(setting));
}

QString KRADSPTablePage::dspArgs() const
{
    // One pass, so that a value never has its own "%1" filled in.
    const QString& pattern = m_table.text;
    QString text;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        // Only %1 to %9 are placeholders, for settings 0 to 8. A placeholder past the table's
        // setting count, "%0", or a lone "%" is copied as it stands. Example: with the pattern
        // "eq=%1:%2" and two settings, the result is "eq=" + written(0) + ":" + written(1).
        if (pattern[i] == QLatin1Char('%') && i + 1 < pattern.size() && pattern[i + 1] >= QLatin1Char('1') &&
            pattern[i + 1] <= QLatin1Char('9')) {
            const int setting = pattern[i + 1].unicode() - '1';
            if (setting < static_cast<int>(m_table.settings.size())) {
                text += written(setting);
                ++i;
                continue;
            }
        }
        text += pattern[i];
    }
    return text;
}

std::optional<int> KRADSPTablePage::readChoice(const KRADSPSetting& setting, const QString& args) const
{
    const QStringList& values = setting.values;
    switch (setting.read) {
    case KRADSPRead::Whole: {
        const qsizetype index = values.indexOf(args);
        return index >= 0 ? std::optional<int>(static_cast<int>(index)) : std::nullopt;
    }
    // The order of the values matters here: if an earlier value is a substring of a later one, the
    // earlier one wins whenever the later one appears.
    case KRADSPRead::Contained:
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (args.contains(values[i]))
                return static_cast<int>(i);
        }
        return std::nullopt;
    // With at least two values this always gives an answer. It gives 1 when the trimmed "on" value
    // is a blank-separated word of the text, and 0 otherwise, so a missing word turns the setting
    // off rather than keeping its default.
    case KRADSPRead::Option: {
        if (values.size() < 2)
            return std::nullopt;
        const QStringList words = args.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        return words.contains(values[1].trimmed()) ? 1 : 0;
    }
    case KRADSPRead::Word: {
        // Both sides get their first letter upper-cased before comparing, so "hann" after the
        // marker selects a value "Hann", and the reverse also matches.
        const auto capital = [](const QString& word) { return word.left(1).toUpper() + word.mid(1); };
        const QString word = scanStringAfter(args, setting.marker, QStringLiteral(":")).value_or(QString());
        if (word.isEmpty())
            return std::nullopt;
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (capital(values[i]) == capital(word))
                return static_cast<int>(i);
        }
        return std::nullopt;
    }
    // The numeric read kinds map a number onto a choice by writing it in the setting's form and
    // looking for that text among the values. With kDSPTenths, a read 1.5 becomes "1.5" and
    // selects the value "1.5". Present and Positive are treated like Number here.
    default: {
        double number = setting.form.read(args, setting.marker);
        if (setting.read == KRADSPRead::Clamped)
            number = std::clamp(number, setting.low, setting.high);
        const qsizetype index = values.indexOf(setting.form.write(number));
        return index >= 0 ? std::optional<int>(static_cast<int>(index)) : std::nullopt;
    }
    }
}

void KRADSPTablePage::readArgs(const QString& args)
{
    // Fields mode is all or nothing. The defaults are stored first, and then the fields are taken
    // only when their count equals the setting count. A field that is not an integer becomes 0.
    if (!m_table.fieldsAfter.isEmpty()) {
        for (size_t i = 0; i < m_table.settings.size(); ++i)
            store(static_cast<int>(i), m_table.settings[i].initial);
        const QStringList fields =
            scanStringAfter(args, m_table.fieldsAfter).value_or(QString()).split(QLatin1Char(':'));
        if (fields.size() != static_cast<qsizetype>(m_table.settings.size()))
            return;
        for (qsizetype i = 0; i < fields.size(); ++i)
            store(static_cast<int>(i), fields[i].toInt());
        return;
    }
    for (size_t i = 0; i < m_table.settings.size(); ++i) {
        const KRADSPSetting& setting = m_table.settings[i];
        const int index = static_cast<int>(i);
        store(index, setting.initial);
        // An empty text is a new effect: only the defaults are stored.
        if (args.isEmpty())
            continue;
        if (setting.control == KRADSPControl::Choice || setting.control == KRADSPControl::Check) {
            if (const std::optional<int> choice = readChoice(setting, args))
                store(index, *choice);
            continue;
        }
        const double number = setting.form.read(args, setting.marker);
        // A NaN reading keeps the default that was just stored.
        if (std::isnan(number))
            continue;
        switch (setting.read) {
        case KRADSPRead::Clamped:
            store(index, std::clamp(number, setting.low, setting.high));
            break;
        // This is stricter than Number: a value found without its marker occurring in the text is
        // not taken.
        case KRADSPRead::Present:
            if (args.contains(setting.marker))
                store(index, number);
            break;
        case KRADSPRead::Positive:
            if (number > 0)
                store(index, number);
            break;
        default:
            store(index, number);
            break;
        }
    }
}

void KRADSPTablePage::buildForm(QFormLayout* form)
{
    // The note comes first, as its own full-width row above all controls.
    if (!m_table.note.isEmpty()) {
        auto* note = new QLabel(m_table.note);
        note->setWordWrap(true);
        form->addRow(note);
    }
    for (size_t i = 0; i < m_table.settings.size(); ++i) {
        const KRADSPSetting& setting = m_table.settings[i];
        // A slider asks for a value label only when the setting has something to put in it, either
        // a label text or a labelOf function.
        const bool labelled = !setting.valueLabel.isEmpty() || setting.labelOf;
        QLabel* valueLabel = nullptr;
        QWidget* control = nullptr;
        switch (setting.control) {
        case KRADSPControl::Whole:
            control = addInt(form, setting.label, &m_wholes[i], static_cast<int>(setting.minimum),
                             static_cast<int>(setting.maximum), setting.suffix);
            break;
        case KRADSPControl::Real: {
            QDoubleSpinBox* box = addReal(form, setting.label, &m_reals[i], setting.minimum, setting.maximum,
                                          setting.decimals, setting.step);
            box->setSuffix(setting.suffix);
            control = box;
            break;
        }
        case KRADSPControl::Slider:
            control = addSlider(form, setting.label, &m_wholes[i], static_cast<int>(setting.minimum),
                                static_cast<int>(setting.maximum), labelled ? &valueLabel : nullptr);
            break;
        case KRADSPControl::RealSlider:
            control = addRealSlider(form, setting.label, &m_reals[i], setting.minimum, setting.maximum, setting.scale,
                                    labelled ? &valueLabel : nullptr);
            break;
        case KRADSPControl::Choice:
            control = addChoice(form, setting.label, &m_wholes[i], setting.items);
            break;
        case KRADSPControl::Check:
            control = addFlag(form, setting.label, &m_flags[i]);
            break;
        }
        if (!setting.toolTip.isEmpty())
            control->setToolTip(setting.toolTip);
        // Recording each control and label lets control() and updateLabels reach them later. Both
        // are guarded pointers, so they read as null once the widgets are gone.
        m_controls[i] = control;
        m_valueLabels[i] = valueLabel;
    }
}

void KRADSPTablePage::updateLabels()
{
    for (size_t i = 0; i < m_table.settings.size(); ++i) {
        const KRADSPSetting& setting = m_table.settings[i];
        if (!m_valueLabels[i])
            continue;
        const int index = static_cast<int>(i);
        // labelOf takes precedence. Otherwise "%1" in valueLabel gets the value as written into
        // the text, so with kDSPPercent a value of 0.25 shows "25".
        m_valueLabels[i]->setText(setting.labelOf ? setting.labelOf(value(index))
                                                  : setting.valueLabel.arg(written(index)));
    }
}
