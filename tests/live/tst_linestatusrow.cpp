/*
 * Drives one status row widget from the outside: properties, label texts and colours, user input
 * and rendered pixels. The labels and the switch are found among the row's children, so the checks
 * look at what is shown rather than at internal state. Input tests build a Fixture, which shows
 * the row as its own window and records the handler's calls; the expected outcome is that list
 * together with the checked state of both row and switch. Painting tests render the row and
 * compare single pixels with theme colours. Slots ending in _data supply the rows for the slot of
 * the same name without the suffix.
 */
#include "LineStatusRow.h"
#include "PaintProbe.h"
#include "SwitchToggle.h"
#include "ThemeTokens.h"

#include <QLabel>
#include <QTest>

namespace {

const ThemeTokens &tokens()
{
    // The theme tokens are one shared instance; the callers here pass false to its colour getters,
    // matching rows built with false as second argument.
    return ThemeTokens::instance();
}

// The state label is the one between the stretch and the switch.
QLabel *stateLabel(LineStatusRow &row)
{
    // findChildren lists children in object tree order, so index 1 depends on the title label
    // being added first. With more or fewer than two labels the result is null, and the callers
    // dereference it directly, so the row has to hold exactly two QLabels.
    const QList<QLabel *> labels = row.findChildren<QLabel *>();
    return labels.size() == 2 ? labels.at(1) : nullptr;
}

QLabel *titleLabel(LineStatusRow &row)
{
    const QList<QLabel *> labels = row.findChildren<QLabel *>();
    return labels.size() == 2 ? labels.at(0) : nullptr;
}

// A row in a window of its own, shown and focusable, with a handler that
// records every state it is called with.
struct Fixture
{
    // The row starts unchecked, so a recorded true means one toggle away from the start state.
    Fixture(bool enabled = true)
        : row("供电回路", false)
    {
        row.resize(300, 32);
        // The lambda holds this, so a Fixture must stay where it was built; its QObject member
        // already rules out copying.
        row.setToggleHandler([this](bool on) { calls << on; });
        row.setEnabled(enabled);
        // Runs after setEnabled because the text and colours depend on the enabled state, as the
        // table in text_data() shows.
        row.updateText();
        row.show();
    }
    LineStatusRow row;
    QList<bool> calls;
    SwitchToggle *toggle() { return row.findChild<SwitchToggle *>(); }
};

} // namespace

class TestLineStatusRow : public QObject
{
    Q_OBJECT

private slots:
    void construction()
    {
        // The state label is expected to read 已断开 although the second argument is true, so that
        // argument does not set the checked state.
        LineStatusRow row("数据链路", true);
        QCOMPARE(row.height(), 32);
        QCOMPARE(row.focusPolicy(), Qt::StrongFocus);
        QCOMPARE(row.cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(row.testAttribute(Qt::WA_Hover));
        QCOMPARE(row.accessibleName(), "数据链路");
        QCOMPARE(row.findChild<SwitchToggle *>()->accessibleName(), "数据链路");
        QCOMPARE(titleLabel(row)->text(), "数据链路");
        QCOMPARE(stateLabel(row)->text(), "已断开");
        // Both labels must let mouse events through to the row beneath them; otherwise a press on
        // the text would not reach the row's own handling.
        QVERIFY(titleLabel(row)->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(stateLabel(row)->testAttribute(Qt::WA_TransparentForMouseEvents));

        // One setTitle call has to change the visible label and the accessible name together.
        row.setTitle("Data link");
        QCOMPARE(titleLabel(row)->text(), "Data link");
        QCOMPARE(row.accessibleName(), "Data link");
    }

    void text_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QColor>("stateColor");
        QTest::addColumn<QColor>("titleColor");

        const QColor success = tokens().successText(false);
        const QColor secondary = tokens().textSecondary(false);
        const QColor disabled = tokens().textDisabled(false);
        const QColor text = tokens().text(false);
        QTest::newRow("on") << true << true << "" << "已接通" << success << text;
        QTest::newRow("off") << false << true << "" << "已断开" << secondary << text;
        // Same hint text as the next row, but enabled: the hint is left out here, while the
        // disabled row appends it after " · ".
        QTest::newRow("off, enabled hides the hint") << false << true << "需先接通供电" << "已断开"
                                                     << secondary << text;
        QTest::newRow("off, disabled with hint") << false << false << "需先接通供电"
                                                 << "已断开 · 需先接通供电" << disabled << disabled;
        QTest::newRow("off, disabled without hint") << false << false << "" << "已断开" << disabled
                                                    << disabled;
        // Disabling affects the two labels differently when the row is checked: the title takes
        // the disabled colour, the state keeps the success colour.
        QTest::newRow("on, disabled stays green") << true << false << "x" << "已接通 · x" << success
                                                  << disabled;
    }

    void text()
    {
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        QFETCH(QString, hint);
        QFETCH(QString, state);
        QFETCH(QColor, stateColor);
        QFETCH(QColor, titleColor);

        LineStatusRow row("供电回路", false);
        // Checked state, enabled state and hint are all set before updateText, which then composes
        // the state from the three of them.
        row.setCheckedSilently(checked);
        row.setEnabled(enabled);
        row.setDisabledHint(hint);
        row.updateText();
        QCOMPARE(stateLabel(row)->text(), state);
        // QColor::name() gives "#rrggbb", so the check finds the colour anywhere in the style
        // sheet and does not depend on the rest of the sheet.
        QVERIFY(stateLabel(row)->styleSheet().contains(stateColor.name()));
        QVERIFY(titleLabel(row)->styleSheet().contains(titleColor.name()));
        QCOMPARE(row.accessibleDescription(), state);
        QCOMPARE(row.findChild<SwitchToggle *>()->accessibleDescription(), state);
    }

    void silentStateNeverCallsTheHandler()
    {
        Fixture f;
        f.row.setCheckedSilently(true);
        QVERIFY(f.row.isChecked());
        QVERIFY(f.toggle()->isChecked());
        // updateText is not called here: setCheckedSilently has to refresh the label and the
        // switch by itself.
        QCOMPARE(stateLabel(f.row)->text(), "已接通");
        f.row.setCheckedSilently(false);
        QVERIFY(!f.toggle()->isChecked());
        QCOMPARE(f.calls, QList<bool>());
    }

    void userToggles_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QList<bool>>("calls");

        const QList<bool> once{true};
        const QList<bool> never;
        // Six actions, once enabled and once disabled, give twelve rows with names such as "space,
        // disabled". The four rows after the loop are presses that must not toggle even an enabled
        // row.
        for (const char *action : {"switch", "row", "title", "space", "return", "enter"}) {
            QTest::newRow(QByteArray(action).append(", enabled").constData()) << action << true << once;
            QTest::newRow(QByteArray(action).append(", disabled").constData()) << action << false << never;
        }
        QTest::newRow("release outside") << "release outside" << true << never;
        QTest::newRow("leave during press") << "leave during press" << true << never;
        QTest::newRow("focus lost during press") << "focus lost during press" << true << never;
        QTest::newRow("right button") << "right button" << true << never;
    }

    // Every user action reaches the handler exactly once; a disabled row and
    // a press that does not end on the row reach it never.
    void userToggles()
    {
        QFETCH(QString, action);
        QFETCH(bool, enabled);
        QFETCH(QList<bool>, calls);

        Fixture f(enabled);
        // Key and focus handling need an active window, so the test waits for activation before it
        // sets the focus.
        QVERIFY(QTest::qWaitForWindowActive(&f.row));
        f.row.setFocus();
        const QPoint onRow(40, 16);
        if (action == "switch") {
            // Sent to the switch itself, in the switch's own coordinates. The row must follow the
            // switch and still report a single call.
            QTest::mouseClick(f.toggle(), Qt::LeftButton, {}, QPoint(30, 11));
        } else if (action == "row") {
            QTest::mouseClick(&f.row, Qt::LeftButton, {}, onRow);
        } else if (action == "title") {
            QTest::mouseClick(&f.row, Qt::LeftButton, {}, titleLabel(f.row)->geometry().center());
        } else if (action == "space") {
            QTest::keyClick(&f.row, Qt::Key_Space);
        } else if (action == "return") {
            QTest::keyClick(&f.row, Qt::Key_Return);
        } else if (action == "enter") {
            QTest::keyClick(&f.row, Qt::Key_Enter);
        } else if (action == "release outside") {
            QTest::mousePress(&f.row, Qt::LeftButton, {}, onRow);
            // The row is 32 px high, so y = 60 is below it and the press ends outside.
            QTest::mouseRelease(&f.row, Qt::LeftButton, {}, QPoint(40, 60));
        } else if (action == "leave during press") {
            QTest::mousePress(&f.row, Qt::LeftButton, {}, onRow);
            QEvent leave(QEvent::Leave);
            // The Leave event is delivered directly, without moving the pointer. The release that
            // follows is back on the row, so the press must have been dropped by the Leave itself.
            QCoreApplication::sendEvent(&f.row, &leave);
            QTest::mouseRelease(&f.row, Qt::LeftButton, {}, onRow);
        } else if (action == "focus lost during press") {
            QTest::mousePress(&f.row, Qt::LeftButton, {}, onRow);
            // As with Leave, the release lands on the row, so losing the focus has to be what
            // cancels the press.
            QFocusEvent focusOut(QEvent::FocusOut);
            QCoreApplication::sendEvent(&f.row, &focusOut);
            QTest::mouseRelease(&f.row, Qt::LeftButton, {}, onRow);
        } else if (action == "right button") {
            QTest::mouseClick(&f.row, Qt::RightButton, {}, onRow);
        }
        QCOMPARE(f.calls, calls);
        // With a start state of unchecked, one call leaves row and switch checked and no call
        // leaves both unchecked; the two must never disagree.
        QCOMPARE(f.row.isChecked(), !calls.isEmpty());
        QCOMPARE(f.toggle()->isChecked(), !calls.isEmpty());
    }

    void background_data()
    {
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<int>("alpha");

        QTest::newRow("idle") << false << false << true << QColor(Qt::transparent) << 0;
        QTest::newRow("hovered") << true << false << true << tokens().surfaceSunken(false) << 255;
        // Hovered and pressed at once: the pressed colour wins over the hover colour.
        QTest::newRow("pressed") << true << true << true << tokens().selection(false) << 255;
        QTest::newRow("disabled, hovered") << true << false << false << QColor(Qt::transparent) << 0;
    }

    void background()
    {
        QFETCH(bool, hovered);
        QFETCH(bool, pressed);
        QFETCH(bool, enabled);
        QFETCH(QColor, color);
        QFETCH(int, alpha);

        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.row));
        // Losing the focus ends a press: take it away first.
        f.row.clearFocus();
        if (pressed)
            QTest::mousePress(&f.row, Qt::LeftButton, {}, QPoint(40, 16));
        // The attribute is set by hand so that the result does not depend on where the real
        // pointer is.
        f.row.setAttribute(Qt::WA_UnderMouse, hovered);
        f.row.setEnabled(enabled);
        // The point lies near the lower left corner of the 300 x 32 px row. For an expected alpha
        // of 0 the colour is not compared, since a fully transparent pixel has no meaningful one.
        const QColor pixel = renderAlone(f.row).pixelColor(8, 26);
        if (alpha == 0)
            QCOMPARE(pixel.alpha(), 0);
        else
            QVERIFY2(nearColor(pixel, color, alpha), describeColor(pixel, color));
        if (pressed)
            QTest::mouseRelease(&f.row, Qt::LeftButton, {}, QPoint(40, 60));
    }

    void disabledOpacityAndFocusRing()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.row));
        f.row.setCheckedSilently(true);
        // Clears the hover state so that no hover background adds to the alpha of the sampled
        // pixel.
        f.row.setAttribute(Qt::WA_UnderMouse, false);
        // The switch's track, drawn at full strength while enabled.
        const QPoint track = f.toggle()->geometry().topLeft() + QPoint(6, 11);
        QCOMPARE(renderAlone(f.row).pixelColor(track).alpha(), 255);
        f.row.setEnabled(false);
        // 97 of 255 is about 0.38 of full strength; with the tolerance of 3, alpha values from 94
        // to 100 pass.
        QVERIFY(qAbs(renderAlone(f.row).pixelColor(track).alpha() - 97) <= 3);

        f.row.setEnabled(true);
        f.row.setFocus();
        // Focus may arrive only once the event loop has run, so this polls instead of checking
        // once.
        QTRY_VERIFY(f.row.hasFocus());
        // One pixel in from the left edge and halfway down the 32 px height, where the ring is
        // expected.
        const QColor ring = renderAlone(f.row).pixelColor(1, 16);
        QVERIFY2(nearColor(ring, tokens().accent(false)), describeColor(ring, tokens().accent(false)));
    }
};

QTEST_MAIN(TestLineStatusRow)
#include "tst_linestatusrow.moc"
