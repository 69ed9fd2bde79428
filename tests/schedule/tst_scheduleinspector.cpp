// The inspector card: empty and shown states, status colours, the toggle
// button's text and state, the signals of its buttons, focus and language.

#include "ScheduleInspector.h"
#include "ThemeTokens.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTranslator>

namespace {

// The key and the two flags are taken as given and not checked against each other, so a row can
// pair an unknown key with running = true. Title and channels share one text, so a search for it
// is met by either label.
ScheduleInspectorView view(const QString &key, bool running, bool done)
{
    ScheduleInspectorView v;
    v.taskId = QStringLiteral("task-1");
    v.title = v.channels = QStringLiteral("Bench · CH1");
    v.type = QStringLiteral("按日");
    v.rule = QStringLiteral("上电 · 每天 08:30");
    v.nextAction = QStringLiteral("明天 08:30 上电");
    v.statusText = QStringLiteral("状态");
    v.statusKey = key;
    v.running = running;
    v.done = done;
    return v;
}

// Searches the whole widget tree by object name and gives null when nothing matches. The callers
// use the result at once, so the names passed here have to match the object names set in the card.
QPushButton *button(const ScheduleInspector &inspector, const char *name)
{
    return inspector.findChild<QPushButton *>(QLatin1String(name));
}

// The dot: the only 8 x 8 label of the details page.
QLabel *statusDot(const ScheduleInspector &inspector)
{
    // Either size is enough for a match: a fixed-size label keeps 8 x 8 as its minimum size,
    // whatever a layout has made of its current size. The card is not shown in the test that uses
    // this.
    for (QLabel *label : inspector.findChildren<QLabel *>()) {
        if (label->size() == QSize(8, 8) || label->minimumSize() == QSize(8, 8))
            return label;
    }
    return nullptr;
}

// isVisibleTo() asks whether the label would be seen if the inspector were shown, so this works on
// a card that was not shown. Labels on the stack's other page are hidden by the stack and do not
// count. The whole text has to match, not a part of it.
bool showsText(const ScheduleInspector &inspector, const QString &text)
{
    for (const QLabel *label : inspector.findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisibleTo(&inspector))
            return true;
    }
    return false;
}

} // namespace

class ScheduleInspectorTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order they are declared. A slot ending in _data is not a
    // test: it fills the table for the slot of the same name, which then runs once for each row.
    void startsEmpty();
    void statusColoursAndToggle_data();
    void statusColoursAndToggle();
    void buttonsEmitWithTheTaskId_data();
    void buttonsEmitWithTheTaskId();
    void clearedCardEmitsNothing();
    void focusPrimary();
    void followsTheLanguage();
    void longValuesWrapWhole();
    void buttonTextsReadableInBothThemes();
};

void ScheduleInspectorTest::startsEmpty()
{
    ScheduleInspector inspector(false);
    inspector.resize(340, 500);
    // Page 0 of the stack is the empty state and page 1 the details: showTask() brings up 1 and
    // clear() goes back to 0.
    QCOMPARE(inspector.findChild<QStackedWidget *>()->currentIndex(), 0);
    QVERIFY(showsText(inspector, QStringLiteral("◎")));
    QVERIFY(showsText(inspector, QStringLiteral("未选择计划")));
    // Both limits are read from the theme tokens, so a new width there needs no change here.
    QCOMPARE(inspector.minimumWidth(), ThemeTokens::instance().scheduleInspectorMinWidth());
    QCOMPARE(inspector.maximumWidth(), ThemeTokens::instance().scheduleInspectorMaxWidth());
}

void ScheduleInspectorTest::statusColoursAndToggle_data()
{
    // The status key goes with the colour and the two flags with the button: running gives "暂停",
    // neither flag gives "恢复", and done gives "已完成" on a disabled button. The row with the key
    // "whatever" expects the colour of "active", so an unknown key still gets a dot.
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("toggle");
    QTest::addColumn<bool>("toggleEnabled");

    const ThemeTokens &t = ThemeTokens::instance();
    QTest::newRow("running") << "active" << true << false << t.successText(false) << "暂停" << true;
    QTest::newRow("paused") << "paused" << false << false << t.warningText(false) << "恢复" << true;
    QTest::newRow("paused by offline") << "offline" << false << false << t.errorText(false) << "恢复"
                                       << true;
    QTest::newRow("starting periodic") << "starting" << true << false << t.textSecondary(false)
                                       << "暂停" << true;
    QTest::newRow("finished") << "done" << false << true << t.textDisabled(false) << "已完成" << false;
    QTest::newRow("unknown key") << "whatever" << true << false << t.successText(false) << "暂停" << true;
}

void ScheduleInspectorTest::statusColoursAndToggle()
{
    QFETCH(QString, key);
    QFETCH(bool, running);
    QFETCH(bool, done);
    QFETCH(QColor, colour);
    QFETCH(QString, toggle);
    QFETCH(bool, toggleEnabled);

    ScheduleInspector inspector(false);
    inspector.showTask(view(key, running, done));
    QCOMPARE(inspector.findChild<QStackedWidget *>()->currentIndex(), 1);
    QVERIFY(showsText(inspector, QStringLiteral("Bench · CH1")));
    QVERIFY(showsText(inspector, QStringLiteral("上电 · 每天 08:30")));
    QVERIFY(showsText(inspector, QStringLiteral("明天 08:30 上电")));
    QLabel *dot = statusDot(inspector);
    QVERIFY(dot);
    // QColor::name() gives the form #rrggbb in lower case, so the style sheet has to spell the
    // colour that way. On a failure the message shows the style sheet itself.
    QVERIFY2(dot->styleSheet().contains(colour.name()), qPrintable(dot->styleSheet()));
    QPushButton *toggleButton = button(inspector, "inspectorToggle");
    QCOMPARE(toggleButton->text(), toggle);
    QCOMPARE(toggleButton->isEnabled(), toggleEnabled);
    // The cursor follows the enabled state: a finished task's toggle must not show the pointing
    // hand.
    QCOMPARE(toggleButton->cursor().shape(), toggleEnabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ScheduleInspectorTest::buttonsEmitWithTheTaskId_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("signal"); // empty: nothing at all
    QTest::newRow("pause a running task") << "inspectorToggle" << true << false << "pause";
    QTest::newRow("resume a paused task") << "inspectorToggle" << false << false << "resume";
    QTest::newRow("finished task's toggle") << "inspectorToggle" << false << true << "";
    QTest::newRow("edit") << "inspectorEdit" << true << false << "edit";
    QTest::newRow("edit a finished task") << "inspectorEdit" << false << true << "edit";
    QTest::newRow("delete") << "inspectorDelete" << false << false << "delete";
}

void ScheduleInspectorTest::buttonsEmitWithTheTaskId()
{
    QFETCH(QString, buttonName);
    QFETCH(bool, running);
    QFETCH(bool, done);
    QFETCH(QString, signal);

    // Four spies watch one card, so a row checks that the right signal comes and also that the
    // other three stay silent.
    ScheduleInspector inspector(false);
    QSignalSpy pause(&inspector, &ScheduleInspector::pauseRequested);
    QSignalSpy resume(&inspector, &ScheduleInspector::resumeRequested);
    QSignalSpy edit(&inspector, &ScheduleInspector::editRequested);
    QSignalSpy remove(&inspector, &ScheduleInspector::deleteRequested);
    // done wins over running, so the key agrees with the flags: done gives "done", otherwise
    // running gives "active", and with neither it is "paused".
    inspector.showTask(view(done ? "done" : running ? "active" : "paused", running, done));
    // A disabled button takes no click; its handler is called directly too.
    QPushButton *target = button(inspector, qPrintable(buttonName));
    // An enabled button reaches its handler twice, once by click() and once by the direct call. On
    // the finished task's toggle click() does nothing, and the direct call gets past the disabled
    // state, so the card itself has to refuse.
    target->click();
    QMetaObject::invokeMethod(target, "clicked", Qt::DirectConnection, Q_ARG(bool, false));

    const QHash<QString, QSignalSpy *> spies = {
        {QStringLiteral("pause"), &pause}, {QStringLiteral("resume"), &resume},
        {QStringLiteral("edit"), &edit}, {QStringLiteral("delete"), &remove}};
    for (auto it = spies.cbegin(); it != spies.cend(); ++it) {
        // With signal "pause" the pause spy must hold 2 entries and the others 0. The empty signal
        // equals no key of the table, so all four must hold 0.
        const int expected = it.key() == signal ? 2 : 0;
        QCOMPARE(it.value()->size(), expected);
        if (expected)
            QCOMPARE(it.value()->first().first().toString(), QStringLiteral("task-1"));
    }
}

void ScheduleInspectorTest::clearedCardEmitsNothing()
{
    ScheduleInspector inspector(false);
    QSignalSpy edit(&inspector, &ScheduleInspector::editRequested);
    QSignalSpy remove(&inspector, &ScheduleInspector::deleteRequested);
    inspector.showTask(view("active", true, false));
    // A task is shown first so that the card has an id to forget. Its buttons still exist on the
    // hidden page, and calling their handlers must not send the id of the task that was cleared
    // away.
    inspector.clear();
    QCOMPARE(inspector.findChild<QStackedWidget *>()->currentIndex(), 0);
    for (const char *name : {"inspectorEdit", "inspectorDelete"})
        QMetaObject::invokeMethod(button(inspector, name), "clicked", Qt::DirectConnection,
                                  Q_ARG(bool, false));
    QCOMPARE(edit.size(), 0);
    QCOMPARE(remove.size(), 0);
}

void ScheduleInspectorTest::focusPrimary()
{
    ScheduleInspector inspector(false);
    inspector.resize(340, 500);
    inspector.show();
    inspector.activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, so the focus
    // checks below need this wait.
    QVERIFY(QTest::qWaitForWindowActive(&inspector));

    inspector.focusPrimary();
    // The focus goes to the first thing that can be used: the stack itself while the card is
    // empty, the toggle for a running task, and Edit for a finished one, whose toggle is disabled.
    QCOMPARE(QApplication::focusWidget(), inspector.findChild<QStackedWidget *>());
    inspector.showTask(view("active", true, false));
    inspector.focusPrimary();
    QCOMPARE(QApplication::focusWidget(), button(inspector, "inspectorToggle"));
    inspector.showTask(view("done", false, true));
    inspector.focusPrimary();
    QCOMPARE(QApplication::focusWidget(), button(inspector, "inspectorEdit"));
}

void ScheduleInspectorTest::followsTheLanguage()
{
    ScheduleInspector inspector(false);
    inspector.showTask(view("paused", false, false));
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QVERIFY(QCoreApplication::installTranslator(&english));
    // Installing a translator only posts the language change to the windows. Sending these events
    // now updates the texts before the checks, without an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);

    QCOMPARE(button(inspector, "inspectorToggle")->text(), QStringLiteral("Resume"));
    QCOMPARE(button(inspector, "inspectorEdit")->text(), QStringLiteral("Edit"));
    QVERIFY(showsText(inspector, QStringLiteral("Current Plan")));
    QVERIFY(showsText(inspector, QStringLiteral("Next action")));

    // Going back to Chinese is checked as well, and later tests compare Chinese texts. If a check
    // above fails first, the translator's destructor takes it out.
    QCoreApplication::removeTranslator(&english);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    QCOMPARE(button(inspector, "inspectorToggle")->text(), QStringLiteral("恢复"));
}

// Makes main() with a QApplication, which the widgets need. The tests defined below it run too,
// since the list comes from the class. The .moc file is included because a class with Q_OBJECT
// stands in a .cpp file.
QTEST_MAIN(ScheduleInspectorTest)
#include "tst_scheduleinspector.moc"

void ScheduleInspectorTest::longValuesWrapWhole()
{
    // A long hub name and channel label, as a user names them: every value
    // wraps within the card and shows all its lines.
    ScheduleInspectorView v = view(QStringLiteral("active"), true, false);
    v.title = v.channels = QStringLiteral("Bench rack A (lab 3) · Camera under test");
    v.nextAction = QStringLiteral("Power off in 59m 59s, then again every other hour");
    v.rule = QStringLiteral("On 86400 s · Off 86400 s · Repeat 9999 time(s)");
    ScheduleInspector inspector(false);
    // The least width allowed makes the long values wrap into the most lines.
    inspector.resize(ThemeTokens::instance().scheduleInspectorMinWidth(), 600);
    inspector.showTask(v);
    inspector.show();
    // Until the window is exposed the layout may not have run, and the label heights below would
    // mean nothing.
    QVERIFY(QTest::qWaitForWindowExposed(&inspector));

    int checked = 0;
    for (const QLabel *label : inspector.findChildren<QLabel *>()) {
        if (!label->isVisible() || !label->wordWrap())
            continue;
        const QString what = label->text();
        // heightForWidth() is the height the text needs at the width the label now has; a lower
        // label would cut off its last lines.
        QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(what));
        const QRect inCard(label->mapTo(&inspector, QPoint(0, 0)), label->size());
        QVERIFY2(inspector.rect().contains(inCard), qPrintable(what));
        ++checked;
    }
    // Guards the loop itself: had the labels lost their word wrap, it would skip them and pass
    // without having checked anything.
    QCOMPARE(checked, 5); // the title and the four values
}

void ScheduleInspectorTest::buttonTextsReadableInBothThemes()
{
    // Each button's label stands out from what it is drawn on: the lightest
    // or darkest pixel in the button differs clearly from the card's surface.
    for (bool dark : {false, true}) {
        ScheduleInspector inspector(dark);
        inspector.resize(340, 500);
        inspector.showTask(view(QStringLiteral("active"), true, false));
        inspector.show();
        QVERIFY(QTest::qWaitForWindowExposed(&inspector));
        const QImage image = inspector.grab().toImage();
        // qGray() brings a colour down to one brightness from 0 to 255, so surface and pixels
        // compare as plain numbers.
        const int surface = qGray(ThemeTokens::instance().surface(dark).rgb());
        for (const char *name : {"inspectorToggle", "inspectorEdit", "inspectorDelete"}) {
            QPushButton *b = button(inspector, name);
            const QRect area(b->mapTo(&inspector, QPoint(0, 0)), b->size());
            int contrast = 0;
            // The outer pixels are left out so that a border does not pass for text. In a button
            // 30 px high at y = 0, bottom() is 29 and the rows 4 to 24 are read.
            for (int y = area.top() + 4; y < area.bottom() - 4; ++y) {
                for (int x = area.left() + 4; x < area.right() - 4; ++x)
                    contrast = std::max(contrast, std::abs(qGray(image.pixel(x, y)) - surface));
            }
            QVERIFY2(contrast > 100, qPrintable(QStringLiteral("%1 in the %2 theme: %3")
                                                    .arg(QLatin1String(name), dark ? "dark" : "light")
                                                    .arg(contrast)));
        }
    }
}
