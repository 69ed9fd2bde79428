/*
 * Drives the plan drawer from the outside and checks what a user would get from it. Cases feed it
 * plans, channels and a theme through its setters, or send clicks and keys, then read back
 * captions, ticked chips, signal arguments, geometry and rendered pixels. A selection can rebuild
 * the card list, so widgets are looked up again after a change instead of being held. Opening and
 * closing run on an animation that the cases jump to its end, so nothing waits for real time to
 * pass.
 */
#include "PlanCard.h"
#include "PlanLibraryDrawer.h"
#include "ThemeTokens.h"
#include "TimelineWidgetTest.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

#include "MiniWaveform.h"

using namespace TimelineWidgetTest;

namespace {

// These are compared word for word with the drawer's reason label, and the first also with the
// apply button's tooltip. They match the untranslated texts, so the cases using them must run with
// no translator installed.
const QString NoDevice = QStringLiteral("未选中在线设备，无法应用方案。");
const QString PickAPlan = QStringLiteral("先在左侧选一个方案");
const QString TickAChannel = QStringLiteral("至少勾选一个目标通道");

// A page with the drawer floating over it.
struct Page
{
    // The window is the drawer's parent and deletes it, so the raw pointer stays valid exactly as
    // long as the page. The window is not shown here; cases that need real focus, layout or
    // visibility show it themselves.
    explicit Page(QSize size = QSize(900, 700))
    {
        window.resize(size);
        drawer = new PlanLibraryDrawer(&window);
    }

    // Shown widgets only: rebuilt ones wait for the event loop to delete them.
    template<typename T>
    QList<T *> shown() const
    {
        // isVisibleTo() asks whether a widget would appear if the drawer did, so this also works
        // on a page that was never shown, where isVisible() would be false throughout.
        QList<T *> found;
        for (T *w : drawer->findChildren<T *>()) {
            if (w->isVisibleTo(drawer))
                found << w;
        }
        return found;
    }

    // Chips are told from the other tool buttons by their caption, so a button whose text starts
    // with "CH" would be counted too. Callers use the position in this list as the zero-based
    // channel index; chipRows() checks that position i carries the caption CH(i + 1).
    QList<QToolButton *> chips() const
    {
        QList<QToolButton *> found;
        for (QToolButton *b : shown<QToolButton>()) {
            if (b->text().startsWith(QLatin1String("CH")))
                found << b;
        }
        return found;
    }

    // Names come in chip order, so comparing with a list checks the order as well as the set.
    QStringList checkedChips() const
    {
        QStringList names;
        for (QToolButton *chip : chips()) {
            if (chip->isChecked())
                names << chip->text();
        }
        return names;
    }

    // Looks widgets up by object name, hidden ones included. That matters for the reason label,
    // whose visibility is itself under test.
    QToolButton *button(const char *name) const { return drawer->findChild<QToolButton *>(QLatin1String(name)); }
    QLabel *reason() const { return drawer->findChild<QLabel *>(QStringLiteral("reasonLabel")); }

    // Searches afresh on each call because selecting a card rebuilds the list: a pointer kept
    // across a selection may be the replaced card, with its old selected state.
    PlanCard *card(const QString &id) const
    {
        for (PlanCard *card : shown<PlanCard>()) {
            if (card->id() == id)
                return card;
        }
        return nullptr;
    }

    QStringList labels() const
    {
        QStringList texts;
        for (QLabel *label : shown<QLabel>())
            texts << label->text();
        return texts;
    }

    // Setting a running animation to its full duration stops it and emits its finished signal
    // within the call, so whatever the drawer does at the end of a slide is done on return. A
    // slide that is not running is left alone.
    void finishSlide() const
    {
        auto *slide = drawer->findChild<QPropertyAnimation *>();
        if (slide->state() == QAbstractAnimation::Running)
            slide->setCurrentTime(slide->duration());
    }

    QWidget window;
    PlanLibraryDrawer *drawer = nullptr;
};

} // namespace

// Qt Test runs each private slot as a case, except that a slot named with the suffix _data
// supplies the rows for the slot of the same name without it.
class TestPlanLibraryDrawer : public QObject
{
    Q_OBJECT

private slots:
    void listsTheBuiltinsAndSavedPlans()
    {
        Page page;
        QStringList ids;
        for (PlanCard *card : page.shown<PlanCard>())
            ids << card->id();
        // The list comparison fixes the order of the cards too. previews() relies on a matching
        // order when it picks built-in entries by index.
        QCOMPARE(ids, QStringList({"ColdStart", "LongCycle", "StaggeredPower", "SequentialPower"}));
        QVERIFY(page.labels().contains(QStringLiteral("还没有我的方案。保存后可以在这里再次应用。")));

        page.drawer->setUserPlans({QStringLiteral("Burn-in 8h"), QStringLiteral("<b>bold</b>")});
        QStringList labels = page.labels();
        QVERIFY(labels.contains(QStringLiteral("Burn-in 8h")));
        QVERIFY(!labels.contains(QStringLiteral("还没有我的方案。保存后可以在这里再次应用。")));
        // A saved name is shown as typed.
        for (QLabel *label : page.shown<QLabel>()) {
            // With QLabel's default automatic format this name would be taken as rich text and
            // appear bold without its tags.
            if (label->text() == QLatin1String("<b>bold</b>"))
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        for (const char *name : {"设备冷启动", "长时通断循环", "分级通电", "顺序通电", "10 s · 全通道", "内置方案", "我的方案"})
            QVERIFY2(labels.contains(QString::fromUtf8(name)), name);
    }

    void withoutAHub()
    {
        // The channel count is never set on this page, so this also covers the state a new drawer
        // starts in: no channels, which counts as no device.
        Page page;
        page.drawer->setUserPlans({QStringLiteral("Mine")});
        page.drawer->setRecentPlan(QStringLiteral("设备冷启动"));
        QVERIFY(page.chips().isEmpty());
        QVERIFY(page.labels().contains(QStringLiteral("未选中在线设备。请先在设备页连接设备。")));
        // With a plan chosen and no chip to tick, both a missing device and a missing channel
        // would explain the disabled button. The device reason must win.
        page.drawer->selectPlan(QStringLiteral("ColdStart"));
        QVERIFY(!page.button("applyButton")->isEnabled());
        QCOMPARE(page.button("applyButton")->toolTip(), NoDevice);
        QCOMPARE(page.reason()->text(), NoDevice);
        QVERIFY(page.reason()->isVisibleTo(page.drawer));
        QVERIFY(!page.button("recentApplyButton")->isEnabled());

        // A saved plan's own button stays usable without a device: click() does nothing on a
        // disabled button, so the single signal proves it. The arguments are the plan's name or
        // id, whether it is a saved plan, and the target channels, here an empty list.
        QSignalSpy apply(page.drawer, &PlanLibraryDrawer::applyRequested);
        for (QToolButton *b : page.shown<QToolButton>()) {
            if (b->objectName() == QLatin1String("userPlanApply"))
                b->click();
        }
        QCOMPARE(apply.size(), 1);
        QCOMPARE(apply.at(0).at(0).toString(), QStringLiteral("Mine"));
        QCOMPARE(apply.at(0).at(1).toBool(), true);
        QCOMPARE(apply.at(0).at(2).value<QList<int>>(), QList<int>());
    }

    void chipsFollowThePlan()
    {
        Page page;
        // The current channel counts from zero, so 2 ticks CH3. It is set before any chip exists
        // and must be remembered until the channel count creates them.
        page.drawer->setCurrentChannel(2);
        page.drawer->setChannelCount(4);
        QCOMPARE(page.chips().size(), 4);
        QCOMPARE(page.checkedChips(), QStringList{"CH3"});
        QVERIFY(!page.button("applyButton")->isEnabled());
        // CH3 is already ticked, so the missing plan is the one thing still holding back the apply
        // button.
        QCOMPARE(page.reason()->text(), PickAPlan);

        // Choosing this multi-channel plan replaces the ticks with the full set of channels and
        // clears the last reason, which also hides the label.
        page.drawer->selectPlan(QStringLiteral("StaggeredPower"));
        QCOMPARE(page.checkedChips(), QStringList({"CH1", "CH2", "CH3", "CH4"}));
        QVERIFY(page.button("applyButton")->isEnabled());
        QCOMPARE(page.button("applyButton")->toolTip(), QStringLiteral("应用到此方案"));
        QVERIFY(!page.reason()->isVisibleTo(page.drawer));
        QVERIFY(page.card(QStringLiteral("StaggeredPower"))->isSelected());

        // Going back to a single-channel plan drops the four ticks for the current channel alone,
        // not for the first one.
        page.drawer->selectPlan(QStringLiteral("ColdStart"));
        QCOMPARE(page.checkedChips(), QStringList{"CH3"});
        QVERIFY(page.card(QStringLiteral("ColdStart"))->isSelected());
        QVERIFY(!page.card(QStringLiteral("StaggeredPower"))->isSelected());

        // A single-channel plan keeps one chip: ticking CH1 unticks CH3.
        page.chips().at(0)->click();
        QCOMPARE(page.checkedChips(), QStringList{"CH1"});
        // The one ticked chip can be unticked as well, so a single-channel plan may have no
        // target. The apply button then has to be disabled with its own reason.
        page.chips().at(0)->click();
        QCOMPARE(page.checkedChips(), QStringList());
        QVERIFY(!page.button("applyButton")->isEnabled());
        QCOMPARE(page.reason()->text(), TickAChannel);

        // A multi-channel plan takes any set.
        page.drawer->selectPlan(QStringLiteral("SequentialPower"));
        // Choosing the plan ticked all four again, although nothing was ticked before. Unticking
        // CH2 therefore leaves CH1, CH3 and CH4, which the signal reports as zero-based 0, 2 and
        // 3.
        page.chips().at(1)->click();
        QCOMPARE(page.checkedChips(), QStringList({"CH1", "CH3", "CH4"}));
        QSignalSpy apply(page.drawer, &PlanLibraryDrawer::applyRequested);
        page.button("applyButton")->click();
        QCOMPARE(apply.size(), 1);
        QCOMPARE(apply.at(0).at(0).toString(), QStringLiteral("SequentialPower"));
        QCOMPARE(apply.at(0).at(1).toBool(), false);
        QCOMPARE(apply.at(0).at(2).value<QList<int>>(), QList<int>({0, 2, 3}));
    }

    void chipRows_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<QList<QPoint>>("cells"); // (column, row) per chip
        // The grid holds four chips per row: chip i sits in column i % 4 and row i / 4, so the
        // fifth of six (i = 4) starts the second row at column 0.
        QTest::newRow("four in a row") << 4 << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
        QTest::newRow("six in two rows") << 6 << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}};
    }
    void chipRows()
    {
        QFETCH(int, channels);
        QFETCH(QList<QPoint>, cells);
        Page page;
        page.drawer->setChannelCount(channels);
        const QList<QToolButton *> chips = page.chips();
        QCOMPARE(chips.size(), channels);
        // The grid is reached through the first chip's parent, so the chips must share that parent
        // and be items of its layout.
        auto *grid = qobject_cast<QGridLayout *>(chips.at(0)->parentWidget()->layout());
        QVERIFY(grid);
        for (int i = 0; i < channels; ++i) {
            int row, column, rowSpan, columnSpan;
            // Qt hands back the row before the column, while the expected points hold the column
            // as x, hence the swap in the comparison.
            grid->getItemPosition(grid->indexOf(chips.at(i)), &row, &column, &rowSpan, &columnSpan);
            QCOMPARE(QPoint(column, row), cells.at(i));
            QCOMPARE(chips.at(i)->text(), QStringLiteral("CH%1").arg(i + 1));
        }
    }

    // A saved plan ignores the ticks. The current channel is 1 and its chip is unticked first, so
    // the {1} in the signal can only come from the current channel.
    void savedPlanGoesToTheCurrentChannel()
    {
        Page page;
        page.drawer->setCurrentChannel(1);
        page.drawer->setChannelCount(4);
        page.drawer->setUserPlans({QStringLiteral("Mine")});
        page.chips().at(1)->click(); // untick: nothing is ticked now
        QCOMPARE(page.checkedChips(), QStringList());
        QSignalSpy apply(page.drawer, &PlanLibraryDrawer::applyRequested);
        for (QToolButton *b : page.shown<QToolButton>()) {
            if (b->objectName() == QLatin1String("userPlanApply"))
                b->click();
        }
        QCOMPARE(apply.size(), 1);
        QCOMPARE(apply.at(0).at(2).value<QList<int>>(), QList<int>{1});
        // Applying a saved plan selects no card.
        QVERIFY(page.drawer->selectedPlanId().isEmpty());
    }

    // The recent plan's button needs both a remembered plan and at least one channel. Two channels
    // without a plan leave it disabled, both together enable it, and dropping to zero channels
    // disables it again while the plan stays remembered.
    void recentPlan()
    {
        Page page;
        QVERIFY(page.labels().contains(QStringLiteral("还没有最近方案")));
        page.drawer->setChannelCount(2);
        QVERIFY(!page.button("recentApplyButton")->isEnabled());
        page.drawer->setRecentPlan(QStringLiteral("分级通电"));
        QVERIFY(page.labels().contains(QStringLiteral("分级通电")));
        QVERIFY(page.button("recentApplyButton")->isEnabled());
        QSignalSpy recent(page.drawer, &PlanLibraryDrawer::recentApplyRequested);
        QSignalSpy save(page.drawer, &PlanLibraryDrawer::saveRequested);
        page.button("recentApplyButton")->click();
        page.button("saveButton")->click();
        QCOMPARE(recent.size(), 1);
        QCOMPARE(save.size(), 1);
        page.drawer->setChannelCount(0);
        QVERIFY(!page.button("recentApplyButton")->isEnabled());
    }

    void cardInput()
    {
        Page page;
        PlanCard *card = page.card(QStringLiteral("LongCycle"));
        // The window is not shown, so the card gets a fixed size here. At 320 x 96 the point (20,
        // 20) lies inside and (400, 20) lies past the right edge.
        card->resize(320, 96);
        press(card, QPointF(20, 20));
        release(card, QPointF(400, 20)); // let go outside the card
        QVERIFY(page.drawer->selectedPlanId().isEmpty());
        press(card, QPointF(20, 20), Qt::RightButton);
        release(card, QPointF(20, 20), Qt::RightButton);
        QVERIFY(page.drawer->selectedPlanId().isEmpty());
        // A left press and release that both land inside is the mouse input that selects. The two
        // attempts before it each break one of these conditions.
        press(card, QPointF(20, 20));
        release(card, QPointF(20, 20));
        QCOMPARE(page.drawer->selectedPlanId(), QStringLiteral("LongCycle"));

        // Keys are sent straight to the card, so no focus is needed. Return and Space select, and
        // any selection replaces the previous one; the letter key must leave it alone.
        QTest::keyClick(page.card(QStringLiteral("ColdStart")), Qt::Key_Return);
        QCOMPARE(page.drawer->selectedPlanId(), QStringLiteral("ColdStart"));
        QTest::keyClick(page.card(QStringLiteral("SequentialPower")), Qt::Key_Space);
        QCOMPARE(page.drawer->selectedPlanId(), QStringLiteral("SequentialPower"));
        QTest::keyClick(page.card(QStringLiteral("ColdStart")), Qt::Key_A);
        QCOMPARE(page.drawer->selectedPlanId(), QStringLiteral("SequentialPower"));
    }

    // Regression: selecting a card rebuilds the list, and the keyboard focus
    // fell through to the first channel chip, where the next Space unticked it.
    void keyboardSelectionKeepsTheFocus()
    {
        Page page;
        page.drawer->setChannelCount(4);
        page.window.show();
        // QApplication::focusWidget() reports a widget only while a window of the application is
        // active, so the case cannot go on before that.
        QVERIFY(QTest::qWaitForWindowActive(&page.window));
        page.drawer->open();
        page.finishSlide();
        page.card(QStringLiteral("LongCycle"))->setFocus();
        // The first press selects the card and rebuilds the list; the second goes to whatever
        // holds the focus afterwards. If that were the first chip, Space would untick CH1 and the
        // last check would fail.
        for (int press = 0; press < 2; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            auto *focused = qobject_cast<PlanCard *>(QApplication::focusWidget());
            QVERIFY2(focused, QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
            QCOMPARE(focused->id(), QStringLiteral("LongCycle"));
            QVERIFY(focused->isSelected());
            QVERIFY(focused->isVisible());
        }
        // No current channel was set, so CH1 is the default tick, and it must have survived both
        // presses.
        QCOMPARE(page.checkedChips(), QStringList{"CH1"});
    }

    // Placement against the page: open at its resting place, closed just
    // beyond the right edge.
    void placement_data()
    {
        QTest::addColumn<QSize>("pageSize");
        QTest::addColumn<QRect>("open");
        QTest::addColumn<QRect>("closed");
        // The drawer is 360 wide and rests 24 px from the right edge: 900 - 360 - 24 = 516. On the
        // 350 px page the same sum gives -34, so x is held at 8 and the drawer reaches past the
        // edge. On the 300 px page the height stops at 240, even though that ends at y 336, below
        // the page.
        QTest::newRow("900 x 700") << QSize(900, 700) << QRect(516, 96, 360, 528) << QRect(900, 96, 360, 528);
        QTest::newRow("low page") << QSize(900, 300) << QRect(516, 96, 360, 240) << QRect(900, 96, 360, 240);
        QTest::newRow("narrow page") << QSize(350, 700) << QRect(8, 96, 360, 528) << QRect(350, 96, 360, 528);
    }
    void placement()
    {
        QFETCH(QSize, pageSize);
        QFETCH(QRect, open);
        QFETCH(QRect, closed);
        Page page(pageSize);
        // Repositioning must respect the current state: a closed drawer goes outside the page, and
        // the later call on an open one must leave it at rest.
        page.drawer->reposition();
        QCOMPARE(page.drawer->geometry(), closed);
        page.drawer->open();
        QCOMPARE(page.drawer->pos(), closed.topLeft()); // the slide starts outside
        page.finishSlide();
        QCOMPARE(page.drawer->geometry(), open);
        page.drawer->reposition();
        QCOMPARE(page.drawer->geometry(), open);
    }

    void openAndClose()
    {
        Page page;
        page.window.show();
        // The signal marks the end of the closing slide, not the call to close(), and is sent once
        // per real closing.
        QSignalSpy closed(page.drawer, &PlanLibraryDrawer::closed);
        QVERIFY(!page.drawer->isVisible());
        page.drawer->close(); // not open: nothing
        QCOMPARE(closed.size(), 0);

        page.drawer->open();
        QVERIFY(page.drawer->isVisible());
        QVERIFY(page.drawer->isOpen());
        page.finishSlide();
        page.drawer->open(); // open already: stays where it is
        QCOMPARE(page.drawer->pos(), QPoint(516, 96));

        page.drawer->close();
        QVERIFY(page.drawer->isVisible()); // sliding out
        QCOMPARE(closed.size(), 0);
        page.finishSlide();
        QVERIFY(!page.drawer->isVisible());
        QCOMPARE(page.drawer->pos(), QPoint(900, 96));
        QCOMPARE(closed.size(), 1);

        // Closing during the opening slide slides out from where it is.
        page.drawer->open();
        // One animation serves both directions, so this pointer is still good after close() and
        // shows the new start and end values. Only a position strictly between the two ends is
        // asked for, which leaves the easing curve free.
        auto *slide = page.drawer->findChild<QPropertyAnimation *>();
        slide->setCurrentTime(slide->duration() / 2);
        const QPoint midway = page.drawer->pos();
        QVERIFY(midway.x() > 516 && midway.x() < 900);
        page.drawer->close();
        QCOMPARE(slide->startValue().toPoint(), midway);
        QCOMPARE(slide->endValue().toPoint(), QPoint(900, 96));
        page.finishSlide();
        QCOMPARE(closed.size(), 2);

        // The selected plan survives closing.
        page.drawer->selectPlan(QStringLiteral("LongCycle"));
        page.drawer->open();
        page.finishSlide();
        QCOMPARE(page.drawer->selectedPlanId(), QStringLiteral("LongCycle"));
        QVERIFY(page.card(QStringLiteral("LongCycle"))->isSelected());
    }

    void escapeCloses()
    {
        Page page;
        page.window.show();
        page.drawer->open();
        page.finishSlide();
        QSignalSpy closed(page.drawer, &PlanLibraryDrawer::closed);
        QTest::keyClick(page.drawer, Qt::Key_Escape);
        page.finishSlide();
        QCOMPARE(closed.size(), 1);
        QVERIFY(!page.drawer->isVisible());
    }

    // The previews: one row half off, half on; six sevenths on and one off;
    // four rows whose off part grows by a fifth of the width per row.
    void previews()
    {
        const ThemeTokens &tokens = ThemeTokens::instance();
        const QList<PlanEntry> entries = PlanLibraryDrawer::builtinEntries();
        // Renders a preview without showing it. Empty render flags leave out the window background
        // and child widgets, so the pixels tested are what the preview paints itself; untouched
        // ones stay transparent.
        auto render = [](const PlanEntry &entry) {
            MiniWaveform preview(entry.rows, false);
            preview.resize(64, 36);
            QImage image(preview.size(), QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            preview.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
            return image;
        };
        const QColor onFill = tokens.onFill(false);
        const QColor offFill = tokens.offFill(false);

        // With 3 px margins the 64 px width leaves 58 for the bar, so the half falls at 3 + 29 =
        // 32. The samples at 15 and 48 lie well to either side.
        QImage cold = render(entries.at(0));
        QVERIFY(sameColor(cold.pixelColor(15, 18), offFill));
        QVERIFY(sameColor(cold.pixelColor(48, 18), onFill));
        // A 30 px bar from y 3.
        QVERIFY(sameColor(cold.pixelColor(48, 5), onFill));
        // The bar ends at y 33, so y 31 is still filled and y 34 already shows the sunken surface.
        QVERIFY(sameColor(cold.pixelColor(48, 31), onFill));
        QVERIFY(sameColor(cold.pixelColor(48, 34), tokens.surfaceSunken(false)));

        QImage cycle = render(entries.at(1));
        QVERIFY(sameColor(cycle.pixelColor(50, 18), onFill));  // 3 + 58 * 6/7 = 52.7
        QVERIFY(sameColor(cycle.pixelColor(57, 18), offFill));

        // Rows of 6 px every 8 px from y 3; off parts end at 3, 14.6, 26.2, 37.8.
        QImage staggered = render(entries.at(2));
        // Row centres: 3 + 3 = 6, then 8 more for each row. The off ends are the fractions above
        // rounded to whole pixels, and sampling 3 px to either side keeps clear of the blended
        // edge.
        const QList<int> rowsY{6, 14, 22, 30};
        const QList<int> offEnds{3, 15, 26, 38};
        for (int r = 0; r < 4; ++r) {
            QVERIFY2(sameColor(staggered.pixelColor(offEnds.at(r) + 3, rowsY.at(r)), onFill), QByteArray::number(r));
            // The first row has no off part: 3 px left of its start is x 0, in the margin, so it
            // is tested for the on colour alone.
            if (r > 0)
                QVERIFY2(sameColor(staggered.pixelColor(offEnds.at(r) - 3, rowsY.at(r)), offFill), QByteArray::number(r));
        }
        QVERIFY(sameColor(staggered.pixelColor(62, 18), tokens.surfaceSunken(false))); // the right margin
    }

    // Regression: the plan list kept the scroll area's own grey background,
    // so in the dark theme its captions stood grey on light grey.
    void listSharesTheDrawerBackground_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void listSharesTheDrawerBackground()
    {
        QFETCH(bool, dark);
        const ThemeTokens &tokens = ThemeTokens::instance();
        // The page sits in a window whose palette carries the theme, set
        // before the page builds its widgets.
        QWidget window;
        QPalette themed = window.palette();
        themed.setColor(QPalette::Window, tokens.surface(dark));
        themed.setColor(QPalette::Base, tokens.surface(dark));
        window.setPalette(themed);
        window.resize(900, 700);
        auto *drawer = new PlanLibraryDrawer(&window);
        drawer->applyTheme(dark);
        window.show();
        drawer->open();
        // Jumps the opening slide to its end, so the drawer is rendered at rest.
        drawer->findChild<QPropertyAnimation *>()->setCurrentTime(PlanLibraryDrawer::SlideMs);
        // The section caption serves as an anchor inside the plan list; the pixels around it show
        // the list's background rather than the drawer's frame.
        QLabel *section = nullptr;
        for (QLabel *label : drawer->findChildren<QLabel *>()) {
            if (label->isVisibleTo(drawer) && label->text() == QStringLiteral("内置方案"))
                section = label;
        }
        QVERIFY(section);
        QImage image(drawer->size(), QImage::Format_RGB32);
        // A loud colour that is no theme surface makes any pixel the drawer leaves unpainted fail
        // the comparison.
        image.fill(Qt::magenta);
        drawer->render(&image);
        // The caption's row right of its text, and the gap under it.
        const QPoint beside = section->mapTo(drawer, QPoint(section->width() - 4, section->height() / 2));
        const QPoint below = section->mapTo(drawer, QPoint(section->width() / 2, section->height() + 3));
        const QColor surface = tokens.surface(dark);
        for (const QPoint &at : {beside, below})
            QVERIFY2(sameColor(image.pixelColor(at), surface, 2), describeColor(image.pixelColor(at), surface));
    }

    // Regression: a card had room for two lines of description, and the
    // English one of the staggered power-up plan takes three at the drawer's
    // width: its last line was cut off. Every text of every card is shown
    // whole, in either language and theme, also in a low window.
    void cardTextsFit_data()
    {
        QTest::addColumn<bool>("english");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("window");
        QTest::newRow("Chinese, light") << false << false << QSize(900, 700);
        QTest::newRow("Chinese, dark, low window") << false << true << QSize(800, 300);
        QTest::newRow("English, light") << true << false << QSize(900, 700);
        QTest::newRow("English, dark, low window") << true << true << QSize(800, 300);
    }
    void cardTextsFit()
    {
        QFETCH(bool, english);
        QFETCH(bool, dark);
        QFETCH(QSize, window);
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        // The translator goes in before the page is built, so the drawer takes its first texts in
        // English. The Chinese rows load the file too but never install it.
        if (english)
            QCoreApplication::installTranslator(&translator);
        // A failing check returns from the case early. The guard takes the translator out on every
        // path, so later cases do not run in English; for the Chinese rows, removing one that was
        // not installed does nothing.
        const auto remove = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        Page page(window);
        page.drawer->applyTheme(dark);
        page.window.show();
        page.drawer->open();
        page.finishSlide();

        // Each label of a card lies inside the card, with the height its
        // wrapped text needs.
        auto cutTexts = [&page] {
            QStringList cut;
            for (PlanCard *card : page.shown<PlanCard>()) {
                const QRect inside = card->rect();
                for (QLabel *label : card->findChildren<QLabel *>()) {
                    // Labels may be nested inside the card, so their position is mapped to card
                    // coordinates before it is compared with the card's rectangle.
                    const QRect at(label->mapTo(card, QPoint(0, 0)), label->size());
                    // A wrapped label needs a height that depends on its actual width: a text
                    // needing three lines at this width fails in a label with room for two. An
                    // unwrapped one needs just its size hint.
                    const int needed = label->wordWrap() ? label->heightForWidth(label->width())
                                                         : label->sizeHint().height();
                    if (!inside.contains(at) || label->height() < needed)
                        cut << QStringLiteral("%1 (%2 of %3 px)").arg(label->text()).arg(label->height()).arg(needed);
                }
            }
            return cut;
        };
        // Without this count, a page with no cards would pass, as there would be no text to find
        // cut.
        QCOMPARE(page.shown<PlanCard>().size(), 4);
        // Layouts may settle only after some events have run, so the check is repeated until it
        // passes or times out. The message lists each cut text with its actual and needed height.
        QTRY_VERIFY2(cutTexts().isEmpty(), qPrintable(cutTexts().join(QLatin1Char('\n'))));
        // Confirms that the long English description is really on show; otherwise the English rows
        // could pass with the shorter Chinese texts.
        if (english) {
            QVERIFY(page.labels().contains(
                QStringLiteral("Spreads power-up moments per channel to avoid simultaneous startup.")));
        }
    }

    void english()
    {
        // Unlike in cardTextsFit(), the page is built before the translator is installed, so the
        // English texts must come from switching an existing drawer.
        Page page;
        page.drawer->setChannelCount(0);
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        QCoreApplication::installTranslator(&english);
        page.drawer->retranslate();
        // Removed before the first check on the texts, so a failure below cannot leave the
        // translator behind. The widgets keep the strings that retranslate() gave them.
        QCoreApplication::removeTranslator(&english);
        const QStringList labels = page.labels();
        for (const char *text : {"Plan Library", "Recent", "No recent plan", "Target channels", "Built-in plans",
                                 "My plans", "Device Cold Start", "Staggered Power-Up", "10 s · All channels",
                                 "No online device selected; cannot apply the plan."})
            QVERIFY2(labels.contains(QString::fromUtf8(text)), text);
        QCOMPARE(page.button("saveButton")->text(), QStringLiteral("Save as Plan"));
        QCOMPARE(page.button("applyButton")->text(), QStringLiteral("Apply"));
        QCOMPARE(page.button("closeButton")->toolTip(), QStringLiteral("Close"));
    }
};

// Supplies a main() with a QApplication, which widgets need. The include after it brings in the
// meta-object code, required here because the Q_OBJECT class is defined in a source file and not
// in a header.
QTEST_MAIN(TestPlanLibraryDrawer)
#include "tst_planlibrarydrawer.moc"
