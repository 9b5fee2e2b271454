// Keys a window's parts must not take from it: a page's Alt+letters give way to the window's
// own, and the keys and the wheel of a closed pop-up walk past its commands.
#include "kit/KitKeyClaims.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// The letter a caption's single "&" marks, upper case; none without one.
QChar Letter(const QString& text)
{
    return QKeySequence::mnemonic(text).isEmpty() ? QChar() : QKeySequence::mnemonic(text).toString().back();
}

TEST(KitKeyClaims, APagesLettersGiveWayToTheWindowsOwn)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* convert = new QPushButton(QStringLiteral("&Convert"));
    auto* back = new QPushButton(QStringLiteral("&Back"));
    auto* add = new QPushButton(QStringLiteral("A&dd Effect"));
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    auto* columns = new QLabel(QStringLiteral("&Columns:"));
    columns->setBuddy(new QLineEdit);
    auto* background = new QPushButton(QStringLiteral("&Background"));
    auto* details = new QCheckBox(QStringLiteral("Show the file's &details"));
    auto* rows = new QLabel(QStringLiteral("&Rows:"));
    rows->setBuddy(new QLineEdit);
    // Every letter of it is the window's: it keeps no key rather than a taken one.
    auto* crowded = new QPushButton(QStringLiteral("&Cab"));
    auto* plain = new QLabel(QStringLiteral("Tom & Jerry")); // no buddy: no key at all
    for (QWidget* widget : {static_cast<QWidget*>(columns), columns->buddy(), static_cast<QWidget*>(background),
                            static_cast<QWidget*>(details), static_cast<QWidget*>(rows), rows->buddy(),
                            static_cast<QWidget*>(crowded), static_cast<QWidget*>(plain)})
        pageLayout->addWidget(widget);
    for (QWidget* widget : {convert, back, add})
        layout->addWidget(widget);
    layout->addWidget(page);

    KitYieldMnemonics(page, &window);

    EXPECT_EQ(convert->text(), QStringLiteral("&Convert"));
    EXPECT_EQ(back->text(), QStringLiteral("&Back"));
    EXPECT_EQ(add->text(), QStringLiteral("A&dd Effect"));
    EXPECT_EQ(rows->text(), QStringLiteral("&Rows:"));
    EXPECT_EQ(plain->text(), QStringLiteral("Tom & Jerry"));
    EXPECT_TRUE(Letter(crowded->text()).isNull());
    EXPECT_EQ(crowded->text().remove(QLatin1Char('&')), QStringLiteral("Cab"));
    // The moved ones keep their words, each on a letter of its own that the window leaves free.
    QSet<QChar> letters{QLatin1Char('C'), QLatin1Char('B'), QLatin1Char('D'), QLatin1Char('R')};
    for (const QString& text : {columns->text(), background->text(), details->text()}) {
        const QChar letter = Letter(text);
        ASSERT_FALSE(letter.isNull()) << text.toStdString();
        EXPECT_FALSE(letters.contains(letter)) << text.toStdString();
        letters.insert(letter);
    }
    EXPECT_EQ(columns->text().remove(QLatin1Char('&')), QStringLiteral("Columns:"));
    EXPECT_EQ(details->text().remove(QLatin1Char('&')), QStringLiteral("Show the file's details"));
}

// A pop-up of choices followed by commands, as the encoder and profile pop-ups are.
class Picker : public ::testing::Test {
protected:
    void SetUp() override
    {
        combo = new QComboBox(&parent);
        combo->addItems({QStringLiteral("H.264"), QStringLiteral("VP9")});
        combo->insertSeparator(combo->count());
        combo->addItems({QStringLiteral("[Create]"), QStringLiteral("[Delete]")});
        combo->insertSeparator(combo->count());
        combo->addItem(QStringLiteral("Mine"));
        KitKeepCommandsOffKeys(combo, [this](int index) { return combo->itemText(index).startsWith('['); });
        QObject::connect(combo, &QComboBox::activated, combo, [this](int index) { activated << index; });
        parent.show();
        combo->setFocus();
    }
    void Key(Qt::Key key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(combo, &press);
    }

    // Records the keys the pop-up leaves to the window.
    class Parent : public QWidget {
    public:
        QList<int> keys;

    protected:
        void keyPressEvent(QKeyEvent* event) override { keys << event->key(); }
    } parent;
    QComboBox* combo = nullptr;
    QList<int> activated;
};

TEST_F(Picker, ArrowsWalkPastTheCommandsOrStay)
{
    combo->setCurrentIndex(1);
    Key(Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Mine"));
    EXPECT_EQ(activated, QList<int>{combo->currentIndex()}); // the commands were never chosen
    Key(Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Mine"));
    Key(Qt::Key_Up);
    EXPECT_EQ(combo->currentText(), QStringLiteral("VP9"));
    EXPECT_EQ(activated.size(), 2);

    // Nothing after the commands: the selection stays on the last choice, and nothing runs.
    combo->removeItem(combo->count() - 1);
    activated.clear();
    Key(Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), QStringLiteral("VP9"));
    EXPECT_TRUE(activated.isEmpty());
    Key(Qt::Key_End);
    EXPECT_EQ(combo->currentText(), QStringLiteral("VP9"));
    EXPECT_TRUE(activated.isEmpty());
    // End from further up goes to the last choice before the commands, and chooses it.
    combo->setCurrentIndex(0);
    Key(Qt::Key_End);
    EXPECT_EQ(combo->currentText(), QStringLiteral("VP9"));
    EXPECT_EQ(activated, QList<int>{1});
}

TEST_F(Picker, TheWheelWalksPastTheCommandsToo)
{
    combo->setCurrentIndex(1);
    QWheelEvent down(QPointF(5, 5), combo->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &down);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Mine"));
    for (int index : activated)
        EXPECT_FALSE(combo->itemText(index).startsWith('['));
}

TEST_F(Picker, KeysThePopUpLeavesReachTheWindow)
{
    Key(Qt::Key_Return);
    Key(Qt::Key_Escape);
    EXPECT_EQ(parent.keys, (QList<int>{Qt::Key_Return, Qt::Key_Escape}));
    EXPECT_TRUE(activated.isEmpty());
}

} // namespace
