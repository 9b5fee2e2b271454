// Effect pages described as data. A page whose settings are numbers and choices in one filter
// text lists them in a table: where each value stands in the text and how it is written, the
// control that edits it, its default and the values it accepts. KRADSPTablePage turns the
// table into the page's controls, its argument text and back, so a setting is described once.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "setup/KRADSPPage.h"

class QLabel;

// How a number is written into the text and read back after its stored name. A reading of
// NaN is no value: the setting keeps its default.
struct KRADSPNumberForm {
    QString (*write)(double value);
    double (*read)(const QString& text, const QString& marker);
};

QString dspWholeText(double value);
double dspWholeRead(const QString& text, const QString& marker);
QString dspTenthsText(double value);
QString dspHundredthsText(double value);
double dspRealRead(const QString& text, const QString& marker);
QString dspPercentText(double value);
double dspPercentRead(const QString& text, const QString& marker);

inline constexpr KRADSPNumberForm kDSPWhole{&dspWholeText, &dspWholeRead};          // "12"
inline constexpr KRADSPNumberForm kDSPTenths{&dspTenthsText, &dspRealRead};         // "1.5"
inline constexpr KRADSPNumberForm kDSPHundredths{&dspHundredthsText, &dspRealRead}; // "1.50"
inline constexpr KRADSPNumberForm kDSPPercent{&dspPercentText, &dspPercentRead};    // 0.25 as "25"

enum class KRADSPControl {
    Whole,      // a spin box of whole numbers
    Real,       // a spin box with decimals
    Slider,     // a slider of whole numbers
    RealSlider, // a slider in steps of 1 / scale
    Choice,     // a pick list: the value is the index into items and values
    Check,      // a check box: values are the texts for off and on, label its text
};

// How a stored text gives the value. A text that gives none leaves the default.
enum class KRADSPRead {
    Number,    // the number after the stored name (the form's reading of nothing when absent)
    Clamped,   // the same, brought into [low, high]: values ffmpeg refuses would fail every run
    Present,   // the number when the stored name occurs at all
    Positive,  // the number when it is above 0
    Whole,     // a choice whose value is the whole text
    Contained, // the first choice value the text holds anywhere
    Word,      // a choice value after the stored name up to ":", its first letter in either case
    Option,    // on when the text has the "on" value as one of its blank-separated words
};

struct KRADSPSetting {
    QString marker = {}; // the stored name the value follows
    KRADSPNumberForm form = kDSPWhole;
    KRADSPRead read = KRADSPRead::Number;
    double low = 0;
    double high = 0;
    KRADSPControl control = KRADSPControl::Whole;
    QString label = {}; // with its mnemonic
    double initial = 0;
    double minimum = 0;
    double maximum = 0;
    int decimals = 0; // Real
    double step = 1;  // Real
    int scale = 1;    // RealSlider
    QString suffix = {};
    QString toolTip = {};
    QStringList items = {};  // Choice: what the list shows
    QStringList values = {}; // Choice, Check: what the text holds for each item
    // Beside a slider: "%1" is the value as the text holds it, unless labelOf says otherwise.
    QString valueLabel = {};
    QString (*labelOf)(double value) = nullptr;
};

struct KRADSPTable {
    // The argument text; %1 to %9 are the settings in their order.
    QString text = {};
    // Said above the controls.
    QString note = {};
    // When set, the settings are whole numbers, the ":"-separated fields after this marker;
    // they are read together or, when the count differs, not at all.
    QString fieldsAfter = {};
    std::vector<KRADSPSetting> settings = {};
};

class KRADSPTablePage : public KRADSPPage {
    Q_OBJECT
public:
    KRADSPTablePage(const QString& effectName, KRADSPTable table, QObject* parent = nullptr);
    QString dspArgs() const override;

    // A choice's value is its index.
    double value(int setting) const;
    int wholeValue(int setting) const { return static_cast<int>(value(setting)); }
    void setValues(const std::vector<double>& values);
    // The control of a setting once the view is made.
    QWidget* control(int setting) const { return m_controls[setting]; }

protected:
    // An empty text is a new effect: every setting takes its default.
    void readArgs(const QString& args) override;
    void buildForm(QFormLayout* form) override;
    void updateLabels() override;

private:
    bool holdsWhole(int setting) const;
    void store(int setting, double value);
    std::optional<int> readChoice(const KRADSPSetting& setting, const QString& args) const;
    QString written(int setting) const;

    KRADSPTable m_table;
    // Controls are bound to these, so their size never changes after construction.
    std::vector<int> m_wholes;
    std::vector<double> m_reals;
    std::unique_ptr<bool[]> m_flags;
    std::vector<QPointer<QWidget>> m_controls;
    std::vector<QPointer<QLabel>> m_valueLabels;
};
