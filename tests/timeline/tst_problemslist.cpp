/*
 * Checks the list that shows a plan's problems as rows, with a badge, a message and a button to
 * locate the channel. Messages go in through setProblems, the channel is read from the message
 * text itself, and a click sends its index, counted from 0, through locateRequested. The helpers
 * search the widget's descendants and keep only what would be seen, so the tests do not depend on
 * how the rows are nested.
 */
#include "ProblemsList.h"
#include "ThemeTokens.h"
#include "TimelineTestSupport.h"
#include "TimelineValidator.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

using namespace TimelineTest;

namespace {

// Compared whole with the label of an empty list, so it must match the shown text to the
// character.
const QString NoProblems = QStringLiteral("没有发现问题。点击“检查”后会在这里列出重叠、越界、空轨道和设备状态问题。");

QList<QPushButton *> locateButtons(const ProblemsList &list)
{
    QList<QPushButton *> buttons;
    for (QPushButton *button : list.widget()->findChildren<QPushButton *>()) {
        // The tests never show the widget, so isVisible would be false throughout. isVisibleTo
        // tells whether the button would appear if the widget were shown.
        if (button->isVisibleTo(list.widget()))
            buttons << button;
    }
    return buttons;
}

// The texts of the rows' message labels, without the badges.
QStringList shownTexts(const ProblemsList &list)
{
    QStringList texts;
    for (QLabel *label : list.widget()->findChildren<QLabel *>()) {
        // Word wrap is what tells a message label from a badge here; a badge that wrapped would be
        // listed as a message.
        if (label->isVisibleTo(list.widget()) && label->wordWrap())
            texts << label->text();
    }
    return texts;
}

} // namespace

class TestProblemsList : public QObject
{
    Q_OBJECT

private slots:
    void channelOfAMessage_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<int>("channel");
        // CH3 gives 2 because indexes count from 0. CH5, later in the text, is ignored.
        QTest::newRow("first match counts") << QStringLiteral("CH3 与 CH5 同时通电，违反互锁。") << 2;
        QTest::newRow("CH1") << QStringLiteral("轨道 CH1 必须从 0 秒开始。") << 0;
        // Both digits must be read: 12 - 1 = 11. Stopping after the first would give 0, the index
        // of CH1.
        QTest::newRow("two digits") << QStringLiteral("Channel CH12 is offline.") << 11;
        QTest::newRow("no channel") << QStringLiteral("还没有片段。") << -1;
        QTest::newRow("CH0") << QStringLiteral("通道 CH0 不存在。") << -1;
        // The number is beyond the range of an int, so the message counts as naming no channel.
        QTest::newRow("does not convert") << QStringLiteral("CH99999999999 fails") << -1;
        QTest::newRow("lower case") << QStringLiteral("ch2") << -1;
    }
    void channelOfAMessage()
    {
        QFETCH(QString, problem);
        QFETCH(int, channel);
        QCOMPARE(ProblemsList::channelIndexIn(problem), channel);
    }

    void rowsFromACheck()
    {
        // A plan the check finds three faults in.
        Plan plan = makePlan({track(QStringLiteral("CH1"), {on(1, 2)}), track(QStringLiteral("CH3"), {on(0, 1), off(1.5, 2)})});
        // A loop count of 0 is the third fault. The others are CH1 starting at 1 instead of 0, and
        // the gap in CH3 between 1 and 1.5.
        plan.loopMode = Timeline::LoopCount;
        plan.loopCount = 0;
        const QStringList errors = TimelineValidator::validate(plan, nullptr, nullptr).value(QStringLiteral("errors")).toStringList();
        QCOMPARE(errors.size(), 3);

        ProblemsList list;
        QSignalSpy locate(&list, &ProblemsList::locateRequested);
        list.setProblems(errors);
        QCOMPARE(list.problemCount(), 3);
        QCOMPARE(shownTexts(list), errors);
        const QList<QPushButton *> buttons = locateButtons(list);
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(buttons.at(0)->text(), QStringLiteral("定位"));
        QCOMPARE(buttons.at(0)->toolTip(), QStringLiteral("在时间轴中定位到该通道"));
        QVERIFY(buttons.at(0)->isEnabled());
        QVERIFY(buttons.at(1)->isEnabled());
        QVERIFY(!buttons.at(2)->isEnabled()); // the loop count names no channel

        // Clicked in reverse order, so the signals must bring 2 for CH3 and then 0 for CH1. A
        // button that sent its row number would give 1 first.
        buttons.at(1)->click();
        buttons.at(0)->click();
        QCOMPARE(locate.size(), 2);
        QCOMPARE(locate.at(0).at(0).toInt(), 2);
        QCOMPARE(locate.at(1).at(0).toInt(), 0);
    }

    void emptyListShowsTheHint()
    {
        ProblemsList list;
        QCOMPARE(list.problemCount(), 0);
        QCOMPARE(shownTexts(list), QStringList{NoProblems});
        list.setProblems({QStringLiteral("轨道 CH2 含非法时间。")});
        QCOMPARE(locateButtons(list).size(), 1);
        // Going back to no problems must take the row and its button away and bring the hint back.
        list.setProblems({});
        QCOMPARE(list.problemCount(), 0);
        QCOMPARE(shownTexts(list), QStringList{NoProblems});
        QCOMPARE(locateButtons(list).size(), 0);
    }

    void sameProblemsKeepTheirRows()
    {
        ProblemsList list;
        const QStringList problems{QStringLiteral("轨道 CH2 含非法时间。")};
        list.setProblems(problems);
        const QList<QPushButton *> before = locateButtons(list);
        QCOMPARE(before.size(), 1);
        list.setProblems(problems);
        // Compares pointers, so it passes only if the same button object is still in place after
        // the second call.
        QCOMPARE(locateButtons(list), before);
        QVERIFY(before.at(0)->isVisibleTo(list.widget()));
    }

    void themeAndLanguageRebuild()
    {
        const ThemeTokens &tokens = ThemeTokens::instance();
        ProblemsList list;
        list.setProblems({QStringLiteral("轨道 CH2 含非法时间。")});
        list.setDark(true);
        QCOMPARE(list.widget()->palette().color(QPalette::Window), tokens.surface(true));
        // Searched by object name whether visible or not. Children are listed in the order they
        // were added, so the last is the newest row.
        const QList<QFrame *> rows = list.widget()->findChildren<QFrame *>(QStringLiteral("problemRow"));
        QVERIFY(!rows.isEmpty());
        QVERIFY(rows.last()->isVisibleTo(list.widget()));
        QVERIFY(rows.last()->styleSheet().contains(tokens.surfaceSunken(true).name()));

        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        QCoreApplication::installTranslator(&english);
        // Must run while the translator is installed. The texts are set at this moment and stay
        // English after the translator is removed.
        list.retranslate();
        QCoreApplication::removeTranslator(&english);
        QCOMPARE(locateButtons(list).at(0)->text(), QStringLiteral("Locate"));
        QCOMPARE(locateButtons(list).at(0)->toolTip(), QStringLiteral("Locate this channel on the timeline"));
        bool badge = false;
        for (QLabel *label : list.widget()->findChildren<QLabel *>())
            badge = badge || (label->isVisibleTo(list.widget()) && label->text() == QLatin1String("Error"));
        QVERIFY(badge);
    }
};

// Widgets need a QApplication, which this macro creates when the test is built with Qt Widgets.
QTEST_MAIN(TestProblemsList)
#include "tst_problemslist.moc"
