/*
 * Opens the insert form over a page of known size and works it as a user would, with clicks,
 * typing and presses elsewhere. popup() receives the position, the channel's index and name and
 * the start time; Insert answers with a signal carrying the index, the chosen state and the
 * length, and closes the form. Cancel, Escape and a press outside close it too. Each test has its
 * own page, so a half-filled form does not reach the next one. Buttons are looked up by their
 * Chinese text, which holds only while no translator is installed.
 */
#include "SegmentPopover.h"
#include "SwitchToggle.h"
#include "TimelineWidgetTest.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

using namespace TimelineWidgetTest;

namespace {

// A 1000 x 800 page with the popover and a field beside it.
struct Page
{
    // Activation is only requested here, not awaited. Tests that depend on the focus must call
    // qWaitForWindowActive() themselves.
    Page()
    {
        window.resize(1000, 800);
        popover = new SegmentPopover(&window);
        field = new QLineEdit(&window);
        field->setGeometry(20, 740, 200, 30);
        window.show();
        window.activateWindow();
    }

    // A missing button ends the program through qFatal(), which does not return, so no value is
    // needed after the loop.
    QToolButton *button(const QString &text) const
    {
        for (QToolButton *b : popover->findChildren<QToolButton *>()) {
            if (b->text() == text)
                return b;
        }
        qFatal("no button %s", qPrintable(text));
    }

    // Takes hidden labels too, so the texts can be read before the popover has been opened.
    QStringList labels() const
    {
        QStringList texts;
        for (QLabel *label : popover->findChildren<QLabel *>())
            texts << label->text();
        return texts;
    }

    QWidget window;
    SegmentPopover *popover = nullptr;
    QLineEdit *field = nullptr;
};

// Sees the key presses that reach a widget.
class KeyCounter : public QObject
{
public:
    // Counts only what actually arrives: an event that an earlier filter swallows never gets here,
    // and that is how the Escape test tells the two cases apart.
    explicit KeyCounter(QWidget *widget) { widget->installEventFilter(this); }
    int keys = 0;
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            ++keys;
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        // Returning false passes the event on, so watching a widget does not change how it
        // behaves.
        return false;
    }
};

} // namespace

class TestSegmentPopover : public QObject
{
    Q_OBJECT

private slots:
    void startsHidden()
    {
        Page page;
        QVERIFY(!page.popover->isVisible());
        QCOMPARE(page.popover->width(), 280);
        QCOMPARE(page.popover->objectName(), QStringLiteral("segmentPopover"));
        QVERIFY(page.labels().contains(QStringLiteral("-")));
        auto *spin = page.popover->findChild<QDoubleSpinBox *>();
        QCOMPARE(spin->minimum(), 0.1);
        QCOMPARE(spin->maximum(), 2592000.0);
        QCOMPARE(spin->value(), 1.0);
        // Below the minimum, so the box raises it to 0.1: a segment of no length cannot be
        // entered.
        spin->setValue(0.05);
        QCOMPARE(spin->value(), 0.1);
    }

    // The popover opens at the position when it fits, else it is pushed left
    // or up to keep 8 px from the page's edges, and never closer than 8 px
    // to the left and top edges.
    void placement_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QPoint>("placed"); // -1 stands for "page size - popover size - 8"
        QTest::newRow("fits") << QPoint(100, 200) << QPoint(100, 200);
        // With a width of 280 the furthest left edge is 1000 - 280 - 8 = 712. The height depends
        // on the contents, so the matching y is worked out in the test.
        QTest::newRow("bottom right corner") << QPoint(900, 700) << QPoint(712, -1);
        QTest::newRow("beyond the top left") << QPoint(-20, 3) << QPoint(8, 8);
        // The two axes are handled separately: x is pushed from 990 to 712 while y stays at 30.
        QTest::newRow("right edge only") << QPoint(990, 30) << QPoint(712, 30);
    }
    void placement()
    {
        QFETCH(QPoint, at);
        QFETCH(QPoint, placed);
        Page page;
        page.popover->popup(at, 1, QStringLiteral("CH2"), 12.5, false);
        QVERIFY(page.popover->isVisible());
        QCOMPARE(page.popover->width(), 280);
        // The height is read only after popup(), once the form has been laid out.
        if (placed.y() < 0)
            placed.setY(800 - page.popover->height() - 8);
        QCOMPARE(page.popover->pos(), placed);
    }

    void insertsTheChosenSegment_data()
    {
        QTest::addColumn<bool>("switchOff");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("on");
        QTest::addColumn<double>("duration");
        QTest::newRow("defaults") << false << QString() << true << 1.0;
        QTest::newRow("typed length, off") << true << QStringLiteral("2.5") << false << 2.5;
    }
    void insertsTheChosenSegment()
    {
        QFETCH(bool, switchOff);
        QFETCH(QString, typed);
        QFETCH(bool, on);
        QFETCH(double, duration);
        Page page;
        QVERIFY(QTest::qWaitForWindowActive(&page.window));
        QSignalSpy insert(page.popover, &SegmentPopover::insertRequested);
        // The index is 3 while the name says CH4, so the check on the signal shows that the index
        // is what is sent, not a number taken from the name.
        page.popover->popup(QPoint(100, 100), 3, QStringLiteral("CH4"), 12.5, false);
        const QStringList labels = page.labels();
        QVERIFY(labels.contains(QStringLiteral("CH4")));
        QVERIFY(labels.contains(QStringLiteral("12.50 s")));
        QVERIFY(labels.contains(QStringLiteral("通电")));

        if (switchOff) {
            page.popover->findChild<SwitchToggle *>()->click();
            QVERIFY(page.labels().contains(QStringLiteral("断电")));
        }
        // The duration box has the focus with its text selected: typing replaces it.
        auto *spin = page.popover->findChild<QDoubleSpinBox *>();
        // Checked after the switch was clicked, so operating it must leave the focus in the
        // duration box.
        QVERIFY(spin->hasFocus());
        if (!typed.isEmpty())
            QTest::keyClicks(QApplication::focusWidget(), typed);
        // The typed text has not been confirmed with Return at this point, and the signal must
        // still carry 2.5.
        page.button(QStringLiteral("插入"))->click();

        QCOMPARE(insert.size(), 1);
        QCOMPARE(insert.at(0).at(0).toInt(), 3);
        QCOMPARE(insert.at(0).at(1).toBool(), on);
        QCOMPARE(insert.at(0).at(2).toDouble(), duration);
        QVERIFY(!page.popover->isVisible());
    }

    void reopeningResetsTheForm()
    {
        Page page;
        page.popover->popup(QPoint(100, 100), 0, QStringLiteral("CH1"), 0, false);
        // Leaves the switch off and 7 s in the box, both different from the defaults, so that a
        // value carried over would show after reopening.
        page.popover->findChild<SwitchToggle *>()->click();
        page.popover->findChild<QDoubleSpinBox *>()->setValue(7);
        page.button(QStringLiteral("取消"))->click();
        QVERIFY(!page.popover->isVisible());

        page.popover->popup(QPoint(100, 100), 0, QStringLiteral("CH1"), 0, false);
        QVERIFY(page.popover->findChild<SwitchToggle *>()->isChecked());
        QCOMPARE(page.popover->findChild<QDoubleSpinBox *>()->text(), QStringLiteral("1.00 s"));
        QVERIFY(page.labels().contains(QStringLiteral("通电")));
        QVERIFY(page.labels().contains(QStringLiteral("0.00 s")));
    }

    void noChannelNoInsert()
    {
        Page page;
        QSignalSpy insert(page.popover, &SegmentPopover::insertRequested);
        // An index of -1 means no channel. Insert then sends nothing, and the form stays open.
        page.popover->popup(QPoint(100, 100), -1, QStringLiteral("-"), 0, false);
        page.button(QStringLiteral("插入"))->click();
        QCOMPARE(insert.size(), 0);
        QVERIFY(page.popover->isVisible());
    }

    void escapeClosesWithoutReachingOthers()
    {
        Page page;
        QVERIFY(QTest::qWaitForWindowActive(&page.window));
        page.field->setFocus();
        page.popover->popup(QPoint(100, 100), 0, QStringLiteral("CH1"), 0, false);
        KeyCounter field(page.field);
        // The key goes straight to the field, not to the popover, which has to catch it on the
        // way: it closes, and the field sees no key press.
        QTest::keyClick(page.field, Qt::Key_Escape);
        QVERIFY(!page.popover->isVisible());
        QCOMPARE(field.keys, 0);
        // Closed, it no longer watches: Escape reaches the field again.
        QTest::keyClick(page.field, Qt::Key_Escape);
        QCOMPARE(field.keys, 1);
    }

    void pressOutsideClosesAndStillReachesItsTarget()
    {
        Page page;
        page.popover->popup(QPoint(100, 100), 0, QStringLiteral("CH1"), 0, false);
        KeyCounter field(page.field);
        // A press inside leaves it open.
        QTest::mousePress(page.popover->findChild<QDoubleSpinBox *>(), Qt::LeftButton);
        QVERIFY(page.popover->isVisible());
        QTest::mouseRelease(page.popover->findChild<QDoubleSpinBox *>(), Qt::LeftButton);
        // The point is at x = 20 + 10 = 30 on the page, left of the popover, which starts at x =
        // 100. The press must do both things: close the popover and arrive at the field.
        QTest::mousePress(page.field, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QVERIFY(!page.popover->isVisible());
        QCOMPARE(field.presses, 1);
        QTest::mouseRelease(page.field, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    }

    void englishFollowsTheSwitch()
    {
        Page page;
        page.popover->popup(QPoint(100, 100), 0, QStringLiteral("CH1"), 0, false);
        // Switched off first, so that "Off" below shows the action text following the current
        // state and not the default.
        page.popover->findChild<SwitchToggle *>()->click();
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        QCoreApplication::installTranslator(&english);
        page.popover->retranslate();
        const QStringList labels = page.labels();
        // Takes the last tool button in the popover, which is Insert. It is read before the
        // translator is removed.
        const QString insertText = page.popover->findChildren<QToolButton *>().last()->text();
        QCoreApplication::removeTranslator(&english);
        for (const char *text : {"Insert segment", "Channel", "Action", "Start", "Duration", "Off"})
            QVERIFY2(labels.contains(QLatin1String(text)), qPrintable(labels.join(QLatin1Char('|'))));
        QCOMPARE(insertText, QStringLiteral("Insert"));
    }

    // Regression: the captions were cut to 48 px, so "Duration" lost its last
    // letters in English. They stay 48 px wide in Chinese and grow together
    // (the values keep one column) when a translation needs more.
    void captionsFitTheirTexts()
    {
        Page page;
        page.popover->popup(QPoint(100, 100), 0, QStringLiteral("CH1"), 0, false);
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        // The third pass goes back to Chinese, so a caption column widened for English must also
        // shrink to 48 px again.
        for (bool translated : {false, true, false}) {
            if (translated)
                QCoreApplication::installTranslator(&english);
            page.popover->retranslate();
            QCoreApplication::removeTranslator(&english);
            QList<int> widths;
            for (const char *name : {"channelCaption", "actionCaption", "startCaption", "durationCaption"}) {
                auto *caption = page.popover->findChild<QLabel *>(QLatin1String(name));
                const int needed = caption->fontMetrics().horizontalAdvance(caption->text());
                QVERIFY2(needed <= caption->contentsRect().width(),
                         qPrintable(QStringLiteral("%1: %2 > %3").arg(caption->text()).arg(needed).arg(caption->width())));
                widths << caption->width();
            }
            // Compares the four widths with four copies of the first, so one caption growing alone
            // fails even if every text fits.
            QCOMPARE(widths, QList<int>(4, widths.first()));
            if (!translated)
                QCOMPARE(widths.first(), 48);
        }
    }
};

QTEST_MAIN(TestSegmentPopover)
#include "tst_segmentpopover.moc"
