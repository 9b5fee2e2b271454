// A page described by a table alone: its defaults, how each reading rule takes a stored text,
// the text it writes, and its controls in step with its settings.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>

#include "setup/KRADSPTable.h"

namespace {

KRADSPTable TestTable()
{
    // Each setting fills its placeholder in order, %1 to %5. The fifth gives only a marker, a
    // label and a maximum, so it tests what the table's defaults do for a whole number with no
    // initial value.
    return {.text = QStringLiteral("-vf test='a=%1:b=%2:c=%3:d=%4:e=%5'"),
            .settings = {{.marker = QStringLiteral("a="),
                          .read = KRADSPRead::Clamped,
                          .low = 1,
                          .high = 8,
                          .label = QStringLiteral("&A:"),
                          .initial = 4,
                          .minimum = 1,
                          .maximum = 8},
                         {.marker = QStringLiteral("b="),
                          .form = kDSPTenths,
                          .read = KRADSPRead::Present,
                          .control = KRADSPControl::RealSlider,
                          .label = QStringLiteral("&B:"),
                          .initial = 1.0,
                          .maximum = 5.0,
                          .scale = 10,
                          .valueLabel = QStringLiteral("B is %1")},
                         {.marker = QStringLiteral("c="),
                          .read = KRADSPRead::Word,
                          .control = KRADSPControl::Choice,
                          .label = QStringLiteral("&C:"),
                          .initial = 0,
                          .items = {QStringLiteral("Up"), QStringLiteral("Down")},
                          .values = {QStringLiteral("up"), QStringLiteral("%2")}},
                         {.marker = QStringLiteral("d="),
                          .form = kDSPPercent,
                          .read = KRADSPRead::Positive,
                          .control = KRADSPControl::Real,
                          .label = QStringLiteral("&D:"),
                          .initial = 0.5,
                          .minimum = 0.01,
                          .maximum = 10.0,
                          .decimals = 2,
                          .step = 0.05},
                         {.marker = QStringLiteral("e="), .label = QStringLiteral("&E:"), .maximum = 100}}};
}

class TestTablePage : public KRADSPTablePage {
public:
    // The subclass only supplies the effect name "Test" and the table; all reading, writing and
    // control building come from KRADSPTablePage.
    TestTablePage() : KRADSPTablePage(QStringLiteral("Test"), TestTable()) {}
};

} // namespace

TEST(DSPTable, AnEmptyTextIsTheDefaults)
{
    TestTablePage page;
    // A full text is read first, so the empty text that follows has to reset every setting rather
    // than leave the earlier values.
    page.setDspArgs(QStringLiteral("-vf test='a=2:b=3.5:c=up:d=80:e=9'"));
    page.setDspArgs(QString());
    // Initial values in their written forms: d's 0.5 in percent form becomes 50, b's 1.0 is kept
    // to tenths, and e, which has no initial value, becomes 0.
    EXPECT_EQ(page.dspArgs(), "-vf test='a=4:b=1.0:c=up:d=50:e=0'");
}

TEST(DSPTable, EachRuleReadsItsSetting)
{
    TestTablePage page;
    // Clamped into its range, the default kept where the name is missing, a word in either
    // case, a factor of 0 is none, a plain number read as it stands.
    page.setDspArgs(QStringLiteral("a=99:c=Up:d=0:e=-3"));
    EXPECT_EQ(page.wholeValue(0), 8);
    EXPECT_DOUBLE_EQ(page.value(1), 1.0);
    EXPECT_EQ(page.wholeValue(2), 0);
    EXPECT_DOUBLE_EQ(page.value(3), 0.5);
    EXPECT_EQ(page.wholeValue(4), -3);
    // A choice value holding a placeholder is written as it stands.
    page.setDspArgs(QStringLiteral("-vf test='a=2:b=0.0:c=%2:d=125:e=7'"));
    EXPECT_EQ(page.wholeValue(2), 1);
    EXPECT_EQ(page.dspArgs(), "-vf test='a=2:b=0.0:c=%2:d=125:e=7'");
}

TEST(DSPTable, ControlsFollowTheSettings)
{
    TestTablePage page;
    page.setDspArgs(QStringLiteral("-vf test='a=3:b=2.5:c=up:d=200:e=1'"));
    QWidget* view = page.pageView();
    const QList<QSpinBox*> spins = view->findChildren<QSpinBox*>();
    // Only a and e count here, one QSpinBox each.
    ASSERT_EQ(spins.size(), 2);
    EXPECT_EQ(spins[0]->value(), 3);
    QSlider* slider = view->findChild<QSlider*>();
    ASSERT_TRUE(slider);
    // The slider for b uses scale 10, so 2.5 shows as 25 and the value label reads "B is 2.5".
    EXPECT_EQ(slider->value(), 25);
    bool shown = false;
    for (QLabel* label : view->findChildren<QLabel*>())
        shown = shown || label->text() == QLatin1String("B is 2.5");
    EXPECT_TRUE(shown);

    // Slider 7 divided by the scale gives b 0.7; choice index 1 writes %2; the second spin box
    // sets e to 42.
    slider->setValue(7);
    view->findChild<QComboBox*>()->setCurrentIndex(1);
    spins[1]->setValue(42);
    EXPECT_EQ(page.dspArgs(), "-vf test='a=3:b=0.7:c=%2:d=200:e=42'");
}
