/*
 * Fills a segment panel from a track and an index, then reads the result back through its child
 * widgets and signal spies. The numbers in the checks mostly derive from one three-segment track,
 * so changing that track changes the expectations throughout. Two directions are kept apart:
 * filling by code must stay silent, while a user's edit must be reported exactly once, which makes
 * it matter whether a spy is attached before or after setSegment(). Panels that are not shown are
 * queried with isVisibleTo(), and the tests that depend on keyboard focus first wait for a real
 * active window. Expected texts are the Chinese source strings except where a translator is
 * installed.
 */
#include "MiniSegmentBar.h"
#include "SegmentDetailsPanel.h"
#include "SwitchToggle.h"
#include "ThemeTokens.h"
#include "TimelineTestSupport.h"
#include "TimelineWidgetTest.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

using namespace TimelineTest;
using namespace TimelineWidgetTest;

namespace {

// Segment 1 is the useful one to select: it has a neighbour on each side, and these differ in
// length (5 - 0 = 5 s before it, 20 - 12.5 = 7.5 s after it), so mixing up previous and next shows
// in the texts.
Track sample()
{
    return track(QStringLiteral("CH2"), {off(0, 5), on(5, 12.5, QStringLiteral("boot")), off(12.5, 20)});
}

// The texts of the panel's labels that are shown, in creation order.
QStringList shownLabels(const QWidget &panel)
{
    QStringList texts;
    // The panel is often not on screen here, so isVisible() would be false for every label.
    // isVisibleTo(&panel) instead tells whether the label would appear if the panel were shown,
    // which leaves out the labels of a hidden view.
    for (const QLabel *label : panel.findChildren<QLabel *>()) {
        if (label->isVisibleTo(&panel) && !label->text().isEmpty())
            texts << label->text();
    }
    return texts;
}

// All five edit signals of the panel.
struct EditSpies
{
    // The spies listen from construction on. Build this before setSegment() to prove that filling
    // is silent, or after it to count only the edits that follow.
    explicit EditSpies(SegmentDetailsPanel &panel)
        : state(&panel, &SegmentDetailsPanel::stateToggled)
        , start(&panel, &SegmentDetailsPanel::startChanged)
        , duration(&panel, &SegmentDetailsPanel::durationChanged)
        , end(&panel, &SegmentDetailsPanel::endChanged)
        , note(&panel, &SegmentDetailsPanel::noteChanged)
    {
    }
    // Comparing the total as well as the expected spy catches an edit that is reported a second
    // time through another signal, such as a new end that also announces a new duration.
    qsizetype total() const { return state.size() + start.size() + duration.size() + end.size() + note.size(); }

    QSignalSpy state;
    QSignalSpy start;
    QSignalSpy duration;
    QSignalSpy end;
    QSignalSpy note;
};

// A panel showing segment 1 of the sample in a window of its own, for the
// tests that need the keyboard focus.
struct ActiveWindow
{
    // The panel takes the upper 300 px of a 500 px high window, which leaves room below it for
    // another widget to move the focus to.
    ActiveWindow()
    {
        window.resize(900, 500);
        panel = new SegmentDetailsPanel(&window);
        panel->resize(900, 300);
        panel->setSegment(sample(), 1);
    }
    // Focus moves only within an active window. The result is false when activation times out, so
    // callers must check it before relying on hasFocus() or on a focus-out.
    bool activate()
    {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }

    QWidget window;
    // Owned by the window as its child, so it must not be deleted separately.
    SegmentDetailsPanel *panel = nullptr;
};

// Finds a descendant by object name. A missing one ends the whole test program through qFatal()
// instead of failing one test, which is why callers can use the result without a null check.
// Renaming an object in the panel therefore means renaming it here too.
template<typename T>
T *child(const QWidget &panel, const char *name)
{
    T *found = panel.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

} // namespace

// Each test builds its own panel, so no selection, theme or layout carries over from one to the
// next. The translator is the one thing installed application-wide, and the tests that use it take
// it out again themselves.
class TestSegmentDetailsPanel : public QObject
{
    Q_OBJECT

private slots:
    void fillsWithoutSignalling()
    {
        SegmentDetailsPanel panel;
        panel.applyTheme(false);
        // Attached before the first fill, so that a box announcing the value just set by code
        // would be counted.
        EditSpies spies(panel);
        panel.setSegment(sample(), 1);

        QVERIFY(panel.isShowingSegment());
        QVERIFY(child<SwitchToggle>(panel, "stateSwitch")->isChecked());
        QCOMPARE(child<QDoubleSpinBox>(panel, "startSpin")->value(), 5.0);
        QCOMPARE(child<QDoubleSpinBox>(panel, "durationSpin")->value(), 7.5);
        QCOMPARE(child<QDoubleSpinBox>(panel, "endSpin")->value(), 12.5);
        QCOMPARE(child<QLineEdit>(panel, "noteEdit")->text(), QStringLiteral("boot"));
        // The neighbour texts combine caption, state and length in one label: segment 0 is off for
        // 5.0 s, segment 2 is off for 20 - 12.5 = 7.5 s. The plain "7.5 s" is the selected
        // segment's own length, 12.5 - 5.
        const QStringList labels = shownLabels(panel);
        for (const char *text : {"CH2", "通电", "7.5 s", "前段 断电 · 5.0 s", "后段 断电 · 7.5 s"})
            QVERIFY2(labels.contains(QString::fromUtf8(text)), qPrintable(labels.join(QLatin1Char('|'))));
        QVERIFY(child<MiniSegmentBar>(panel, "previousBar")->hasSegment());
        QVERIFY(!child<MiniSegmentBar>(panel, "previousBar")->isOn());

        // Filling again, with other values, still says nothing.
        panel.setSegment(sample(), 2);
        QVERIFY(!child<SwitchToggle>(panel, "stateSwitch")->isChecked());
        panel.setSegment(sample(), 0);
        // Three fills have passed by now (segments 1, 2 and 0), with the switch going from on to
        // off and the times changing, and none of the five signals may have fired.
        QCOMPARE(spies.total(), 0);
        // The blocking is restored: a user change reaches the page again.
        child<SwitchToggle>(panel, "stateSwitch")->click();
        QCOMPARE(spies.state.size(), 1);
        // Segment 0 is off, so one click turns the switch on and the signal carries the new state,
        // not the old one.
        QCOMPARE(spies.state.at(0).at(0).toBool(), true);
    }

    // At either end of the track the missing neighbour is shown as a dash. The existing neighbour
    // is segment 1 in both rows, hence the same "on, 7.5 s" on opposite sides.
    void neighbours_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("next");
        QTest::newRow("first") << 0 << QStringLiteral("前段 —") << QStringLiteral("后段 通电 · 7.5 s");
        QTest::newRow("last") << 2 << QStringLiteral("前段 通电 · 7.5 s") << QStringLiteral("后段 —");
    }
    void neighbours()
    {
        QFETCH(int, index);
        QFETCH(QString, previous);
        QFETCH(QString, next);
        SegmentDetailsPanel panel;
        panel.setSegment(sample(), index);
        const QStringList labels = shownLabels(panel);
        QVERIFY2(labels.contains(previous), qPrintable(labels.join(QLatin1Char('|'))));
        QVERIFY2(labels.contains(next), qPrintable(labels.join(QLatin1Char('|'))));
        QCOMPARE(child<MiniSegmentBar>(panel, "previousBar")->hasSegment(), index > 0);
        QCOMPARE(child<MiniSegmentBar>(panel, "nextBar")->hasSegment(), index < 2);
        // Only segment 0 is followed by an on segment. For the last segment the bar is empty, and
        // an empty bar must not report itself as on.
        QCOMPARE(child<MiniSegmentBar>(panel, "nextBar")->isOn(), index == 0);
    }

    // The wording depends on what setPlanHasSegments() was told, not on the track passed in: the
    // first row uses the full sample track yet expects the text for an empty plan. Index -1 and
    // index 3, one past the last segment, both count as no selection.
    void emptyState_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("planHasSegments");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        const QString noSegments = QStringLiteral("还没有片段");
        const QString noSegmentsBody = QStringLiteral("双击轨道空白处，或从方案库载入一个起点。");
        const QString noneSelected = QStringLiteral("未选中片段");
        const QString noneSelectedBody = QStringLiteral("在轨道上单击一个片段，这里会显示它的动作、起点与时长。");
        QTest::newRow("nothing selected, empty plan") << -1 << false << noSegments << noSegmentsBody;
        QTest::newRow("nothing selected") << -1 << true << noneSelected << noneSelectedBody;
        QTest::newRow("index past the end") << 3 << true << noneSelected << noneSelectedBody;
    }
    void emptyState()
    {
        QFETCH(int, index);
        QFETCH(bool, planHasSegments);
        QFETCH(QString, title);
        QFETCH(QString, body);
        SegmentDetailsPanel panel;
        // A segment is shown first so that the test covers leaving it: the old channel name must
        // be gone afterwards.
        panel.setSegment(sample(), 1);
        panel.setPlanHasSegments(planHasSegments);
        panel.setSegment(sample(), index);
        QVERIFY(!panel.isShowingSegment());
        const QStringList labels = shownLabels(panel);
        QVERIFY2(labels.contains(title), qPrintable(labels.join(QLatin1Char('|'))));
        QVERIFY(labels.contains(body));
        QVERIFY(!labels.contains(QStringLiteral("CH2")));
        // Both offers stay in both wordings.
        QSignalSpy insert(&panel, &SegmentDetailsPanel::insertRequested);
        QSignalSpy load(&panel, &SegmentDetailsPanel::loadPlanRequested);
        // Clicks whatever tool buttons the empty view offers, without knowing their names. The
        // visibility check skips those belonging to the segment view, and the counts of one show
        // that each offer is wired to its own signal.
        for (QToolButton *button : panel.findChildren<QToolButton *>()) {
            if (button->isVisibleTo(&panel))
                button->click();
        }
        QCOMPARE(insert.size(), 1);
        QCOMPARE(load.size(), 1);
    }

    // The segment runs from 4 to 3, which would give 3 - 4 = -1 s. Both places that show a length
    // must stop at zero: the box with two decimals, the summary label with one.
    void reversedSegmentShowsNoDuration()
    {
        SegmentDetailsPanel panel;
        panel.setSegment(track(QStringLiteral("CH1"), {on(4, 3)}), 0);
        QCOMPARE(child<QDoubleSpinBox>(panel, "durationSpin")->value(), 0.0);
        QCOMPARE(child<QDoubleSpinBox>(panel, "durationSpin")->text(), QStringLiteral("0.00 s"));
        QVERIFY(shownLabels(panel).contains(QStringLiteral("0.0 s")));
    }

    // Typing "13.5" is one edit of 13.5, reported when the value is
    // confirmed, not the edits 1, 13 and 13.5 on the way there.
    void typedValueIsOneEdit_data()
    {
        QTest::addColumn<QString>("box");
        QTest::newRow("start") << QStringLiteral("startSpin");
        QTest::newRow("duration") << QStringLiteral("durationSpin");
        QTest::newRow("end") << QStringLiteral("endSpin");
    }
    // The column holds the object name of a box, which also selects the spy expected to report.
    // The other signals must stay silent, as the total shows.
    void typedValueIsOneEdit()
    {
        QFETCH(QString, box);
        SegmentDetailsPanel panel;
        panel.setSegment(sample(), 1);
        EditSpies spies(panel);
        auto *spin = panel.findChild<QDoubleSpinBox *>(box);
        QVERIFY(spin);
        // The end box shares its place with the duration box and is reached through the toggle.
        // The spies already listen, so the click itself must not count as an edit either.
        if (box == QLatin1String("endSpin"))
            child<QToolButton>(panel, "endToggle")->click();

        // Selecting first makes the typed digits replace the old value instead of being added to
        // it.
        spin->selectAll();
        QTest::keyClicks(spin, QStringLiteral("13.5"));
        QCOMPARE(spies.total(), 0);
        QTest::keyClick(spin, Qt::Key_Return);
        QCOMPARE(spies.total(), 1);
        QSignalSpy &reported = box == QLatin1String("startSpin") ? spies.start
            : box == QLatin1String("durationSpin")              ? spies.duration
                                                                : spies.end;
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported.at(0).at(0).toDouble(), 13.5);

        // Arrow keys still report every step.
        QTest::keyClick(spin, Qt::Key_Up);
        QTest::keyClick(spin, Qt::Key_Up);
        QCOMPARE(reported.size(), 3);
        // Two steps of 0.1 from 13.5 give 13.7, compared with a tolerance because 0.1 has no exact
        // binary form. Nothing fills the panel between the steps, so the box counts on from its
        // own value.
        QVERIFY(qAbs(reported.at(2).at(0).toDouble() - 13.7) < 1e-9);
        QCOMPARE(spies.total(), 3);
    }

    void typedValueIsReportedWhenTheBoxLosesFocus()
    {
        ActiveWindow window;
        SegmentDetailsPanel *panel = window.panel;
        auto *other = new QLineEdit(&window.window);
        other->move(0, 400);
        QVERIFY(window.activate());
        QSignalSpy duration(panel, &SegmentDetailsPanel::durationChanged);

        // focusDuration() also selects the old text, so the keys replace 7.5 with 3.25. They go to
        // whichever widget has the focus, which makes this a check of the focus as well.
        panel->focusDuration();
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("3.25"));
        QCOMPARE(duration.size(), 0);
        // No Return was pressed: the focus leaving the box is what confirms the value. This works
        // at once only because the window is active.
        other->setFocus(Qt::TabFocusReason);
        QCOMPARE(duration.size(), 1);
        QCOMPARE(duration.at(0).at(0).toDouble(), 3.25);
    }

    void noteIsReportedOnceWhenFinished()
    {
        SegmentDetailsPanel panel;
        panel.setSegment(sample(), 1);
        QSignalSpy note(&panel, &SegmentDetailsPanel::noteChanged);
        auto *edit = child<QLineEdit>(panel, "noteEdit");
        // Without the selection the new text would be joined to the existing note "boot".
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("cold boot"));
        QCOMPARE(note.size(), 0);
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(note.size(), 1);
        QCOMPARE(note.at(0).at(0).toString(), QStringLiteral("cold boot"));
    }

    void focusDurationLeavesTheEndView()
    {
        ActiveWindow window;
        SegmentDetailsPanel *panel = window.panel;
        QVERIFY(window.activate());

        auto *toggle = child<QToolButton>(*panel, "endToggle");
        auto *durationSpin = child<QDoubleSpinBox>(*panel, "durationSpin");
        auto *endSpin = child<QDoubleSpinBox>(*panel, "endSpin");
        // Starts from the end view, the state in which the duration box is hidden and could not
        // take the focus.
        toggle->click();
        QVERIFY(toggle->isChecked());
        QVERIFY(endSpin->isVisibleTo(panel));
        QVERIFY(!durationSpin->isVisibleTo(panel));

        // Attached after the click above, so it hears only focusDuration(). That call unchecks the
        // toggle without a toggled signal, so it has to bring the duration box back itself instead
        // of relying on a handler of that signal.
        QSignalSpy toggled(toggle, &QToolButton::toggled);
        panel->focusDuration();
        QVERIFY(!toggle->isChecked());
        QCOMPARE(toggled.size(), 0);
        QVERIFY(durationSpin->isVisibleTo(panel));
        QVERIFY(durationSpin->hasFocus());
        // The selection covers the number only: cleanText() leaves out the " s" suffix, so typing
        // replaces the value and keeps the unit.
        QCOMPARE(durationSpin->findChild<QLineEdit *>()->selectedText(), durationSpin->cleanText());
    }

    void compactLayout()
    {
        SegmentDetailsPanel panel;
        auto *grid = panel.findChild<QGridLayout *>();
        const QList<QFrame *> groups = panel.findChildren<QFrame *>(QStringLiteral("detailGroup"));
        QCOMPARE(groups.size(), 3);
        // Gives row, column, row span and column span of a group in the grid, in this order.
        auto position = [&](QWidget *w) {
            int row, column, rowSpan, columnSpan;
            grid->getItemPosition(grid->indexOf(w), &row, &column, &rowSpan, &columnSpan);
            return QList<int>{row, column, rowSpan, columnSpan};
        };
        QCOMPARE(position(groups.at(2)), QList<int>({0, 2, 1, 1}));
        QCOMPARE(grid->columnStretch(2), 1);

        // The second call changes nothing. The count below proves that the groups were moved, not
        // added to the grid again.
        panel.setCompact(true);
        panel.setCompact(true);
        QVERIFY(panel.isCompact());
        QCOMPARE(grid->count(), 3);
        QCOMPARE(position(groups.at(0)), QList<int>({0, 0, 1, 1}));
        QCOMPARE(position(groups.at(1)), QList<int>({0, 1, 1, 1}));
        QCOMPARE(position(groups.at(2)), QList<int>({1, 0, 1, 2}));
        // A column's stretch belongs to the grid and stays when the widget leaves the column. If
        // it were not reset, the empty third column would take the spare width from the two
        // groups.
        QCOMPARE(grid->columnStretch(2), 0);

        panel.setCompact(false);
        QCOMPARE(position(groups.at(2)), QList<int>({0, 2, 1, 1}));
        QCOMPARE(grid->columnStretch(2), 1);
    }

    void neighbourBarsAndMenu()
    {
        SegmentDetailsPanel panel;
        panel.resize(900, 300);
        panel.setSegment(sample(), 1);
        QSignalSpy previous(&panel, &SegmentDetailsPanel::previousSelected);
        QSignalSpy next(&panel, &SegmentDetailsPanel::nextSelected);
        QSignalSpy adjust(&panel, &SegmentDetailsPanel::adjustRequested);
        QSignalSpy remove(&panel, &SegmentDetailsPanel::removeRequested);
        auto *previousBar = child<MiniSegmentBar>(panel, "previousBar");
        auto *nextBar = child<MiniSegmentBar>(panel, "nextBar");

        press(previousBar, QPointF(20, 16));
        release(previousBar, QPointF(20, 16));
        QCOMPARE(previous.size(), 1);
        press(previousBar, QPointF(20, 16));
        // A press counts as a click only if the button is released over the bar, so the count
        // stays at one.
        release(previousBar, QPointF(80, 16)); // let go outside the bar
        QCOMPARE(previous.size(), 1);
        QTest::keyClick(nextBar, Qt::Key_Return);
        QTest::keyClick(nextBar, Qt::Key_Space);
        QTest::keyClick(nextBar, Qt::Key_A);
        // Return and Space each act as a click, the letter does not.
        QCOMPARE(next.size(), 2);

        QMenu *menu = child<QToolButton>(panel, "moreButton")->menu();
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("调整片段"));
        // The actions are triggered directly, so the menu does not have to open. Their order
        // matters: adjust first, remove second.
        menu->actions().at(0)->trigger();
        menu->actions().at(1)->trigger();
        QCOMPARE(adjust.size(), 1);
        QCOMPARE(remove.size(), 1);
    }

    void barWithoutCallbackLeavesKeysAlone()
    {
        QWidget parent;
        auto *bar = new MiniSegmentBar(&parent);
        // The event is built by hand because its accepted flag is read afterwards. It starts out
        // accepted, so the flag is false only if the bar passed the key on instead of swallowing
        // it.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &key);
        QVERIFY(!key.isAccepted());
        bool clicked = false;
        bar->onClicked = [&] { clicked = true; };
        QKeyEvent again(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &again);
        QVERIFY(clicked);
    }

    void barPaintsTheNeighbourState_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("hasSegment");
        QTest::addColumn<bool>("on");
        QTest::newRow("none") << false << false << false;
        QTest::newRow("on") << false << true << true;
        QTest::newRow("off") << false << true << false;
        QTest::newRow("dark on") << true << true << true;
    }
    void barPaintsTheNeighbourState()
    {
        QFETCH(bool, dark);
        QFETCH(bool, hasSegment);
        QFETCH(bool, on);
        const ThemeTokens &tokens = ThemeTokens::instance();
        MiniSegmentBar bar;
        bar.setDark(dark);
        bar.setSegment(hasSegment, on);
        QImage image(bar.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Empty render flags leave out the window background, which the default flags would paint.
        // Whatever the bar does not draw itself thus stays transparent, as the last check of this
        // test needs.
        bar.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        const QColor fill = !hasSegment ? tokens.surfaceSunken(dark) : on ? tokens.onFill(dark) : tokens.offFill(dark);
        const QColor outline = !hasSegment ? tokens.border(dark) : on ? tokens.onBorder(dark) : tokens.offBorder(dark);
        QVERIFY(sameColor(image.pixelColor(24, 16), fill));
        // The top row of the 28 x 8 pill is its outline (dashed for an off segment).
        int outlined = 0;
        // These 20 columns keep clear of the pill's rounded ends. A solid outline would match in
        // nearly all of them, a dashed one only in part, so 8 is enough for either.
        for (int x = 14; x < 34; ++x)
            outlined += sameColor(image.pixelColor(x, 12), outline) ? 1 : 0;
        QVERIFY2(outlined >= 8, QByteArray::number(outlined));
        // Row 6 lies above the pill, whose top row is 12, and nothing may be painted there.
        QCOMPARE(image.pixelColor(24, 6).alpha(), 0);
    }

    void themeColours()
    {
        const ThemeTokens &tokens = ThemeTokens::instance();
        SegmentDetailsPanel panel;
        panel.setSegment(sample(), 1);
        panel.applyTheme(true);
        const QList<QFrame *> groups = panel.findChildren<QFrame *>(QStringLiteral("detailGroup"));
        QVERIFY(groups.at(0)->styleSheet().contains(tokens.surface(true).name()));
        const QList<QLabel *> labels = panel.findChildren<QLabel *>();
        // The state dot is found by its size of 8 x 8. Changing that size breaks this lookup and
        // also the filter in captionsFitTheirTexts().
        const auto dot = std::find_if(labels.cbegin(), labels.cend(), [](QLabel *l) { return l->size() == QSize(8, 8); });
        QVERIFY(dot != labels.cend());
        QCOMPARE((*dot)->styleSheet(), QStringLiteral("background-color: %1; border-radius: 4px;")
                                            .arg(tokens.onBorder(true).name()));
        // Only the segment changes here. The dot must take the off colour of the dark theme
        // without another applyTheme(), so the panel has to remember the theme.
        panel.setSegment(sample(), 0);
        QCOMPARE((*dot)->styleSheet(), QStringLiteral("background-color: %1; border-radius: 4px;")
                                            .arg(tokens.offBorder(true).name()));
    }

    void english()
    {
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        SegmentDetailsPanel panel;
        panel.setSegment(sample(), 1);
        QCoreApplication::installTranslator(&english);
        panel.retranslate();
        QStringList labels = shownLabels(panel);
        // The texts already set stay English after this, so the checks below still see them.
        QCoreApplication::removeTranslator(&english);
        for (const char *text : {"Summary", "Boundaries", "Adjacency & note", "Start", "Note", "On",
                                 "Previous Off · 5.0 s", "Next Off · 7.5 s"})
            QVERIFY2(labels.contains(QString::fromUtf8(text)), qPrintable(labels.join(QLatin1Char('|'))));
        QCOMPARE(child<QToolButton>(panel, "endToggle")->text(), QStringLiteral("By end"));
        QCOMPARE(child<QToolButton>(panel, "endToggle")->toolTip(), QStringLiteral("Edit by end time"));
        QCOMPARE(child<QToolButton>(panel, "moreButton")->menu()->actions().at(1)->text(),
                 QStringLiteral("Remove segment"));

        QCoreApplication::installTranslator(&english);
        // This panel was never told whether the plan has segments, so the text for an empty plan
        // is also the default.
        panel.setSegment(Track(), -1);
        panel.retranslate();
        labels = shownLabels(panel);
        QCoreApplication::removeTranslator(&english);
        QVERIFY(labels.contains(QStringLiteral("No segments yet")));
    }

    // Regression: the captions were cut to 48 px, so "Duration" lost its last
    // letters in English. In Chinese they keep 48 px.
    void captionsFitTheirTexts()
    {
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        SegmentDetailsPanel panel;
        panel.applyTheme(false);
        panel.setSegment(sample(), 1);
        panel.resize(1200, 200);
        // Shown at a generous size so that the layout runs and width() gives real values.
        panel.show();
        for (bool translated : {false, true}) {
            if (translated)
                QCoreApplication::installTranslator(&english);
            panel.retranslate();
            QCoreApplication::removeTranslator(&english);
            // The Chinese pass looks at the end view and the English pass at the duration view, so
            // "Duration" is measured while its own box is in place.
            panel.findChild<QToolButton *>(QStringLiteral("endToggle"))->setChecked(!translated);
            int fixedCaptions = 0;
            for (QLabel *caption : panel.findChildren<QLabel *>()) {
                // Captions are recognised by their fixed width, with equal minimum and maximum.
                // Labels that can grow are skipped, since a layout may give them any width.
                if (caption->minimumWidth() != caption->maximumWidth() || caption->text().isEmpty()
                    || caption->minimumWidth() == 8) // the state dot
                    continue;
                ++fixedCaptions;
                const int needed = caption->fontMetrics().horizontalAdvance(caption->text());
                QVERIFY2(needed <= caption->contentsRect().width(),
                         qPrintable(QStringLiteral("%1: %2 > %3").arg(caption->text()).arg(needed).arg(caption->width())));
                if (!translated)
                    QCOMPARE(caption->width(), 48);
            }
            // Guards the filter above: if it matched nothing, the loop would pass without having
            // measured a caption.
            QCOMPARE(fixedCaptions, 4); // start, duration, end, note
        }
    }
};

// Supplies a main() with a QApplication, which widgets need. Slots run in the order of
// declaration, and a slot whose name ends in _data only provides the rows for its namesake.
QTEST_MAIN(TestSegmentDetailsPanel)
#include "tst_segmentdetailspanel.moc"
