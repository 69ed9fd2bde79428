/*
 * Checks a table model of switch events: its cell texts and headers, its limit of 500 rows, and
 * how a row's action text changes once the fate of its switch is known. Rows enter through append,
 * and setOutcome later finds a row by channel and kind of switch. Appending a switch can also
 * settle an earlier opposite one that was still said to wait. The helpers record and item build
 * the two kinds of input, and they meet in the channel text, "CH1" to "CH8". Where a
 * QAbstractItemModelTester is attached, it checks the model's indexes and signals as rows change.
 */
#include "PreviewEventModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

// Lets Qt Test keep a Verdict in a data column, so it has to come before the first addColumn or
// QFETCH of that type. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(SwitchWatch::Verdict)

namespace {

using Verdict = SwitchWatch::Verdict;

// One number gives both time and channel: the second is n % 60 and the channel n % 8 + 1. So
// record(8) is CH1 at 10:00:08, and record(500) is CH5 at 10:00:20. Numbers that differ by 8 share
// a channel, which the tests use to switch one channel several times.
PreviewEvent record(int n, double elapsed = 1.5, bool on = true, Verdict outcome = Verdict::Confirmed)
{
    PreviewEvent event;
    // Pads to two digits, so 7 gives "10:00:07.000".
    event.time = QStringLiteral("10:00:%1.000").arg(n % 60, 2, 10, QLatin1Char('0'));
    event.elapsedSeconds = elapsed;
    event.channelId = QStringLiteral("CH%1").arg(n % 8 + 1);
    event.on = on;
    event.source = QStringLiteral("演练");
    event.outcome = outcome;
    return event;
}

// Builds the word on a switch that setOutcome takes. Channel and on must match a row made by
// record for it to have an effect. Callers leave out the time where the expected text shows none.
SwitchWatch::Item item(const QString &channelId, bool on, Verdict verdict, const QTime &at = {})
{
    SwitchWatch::Item item;
    item.ask = SwitchAsk{QStringLiteral("hub"), channelId, WriteKind::Power, on, 1, {}};
    item.verdict = verdict;
    item.at = QDateTime(QDate(2026, 1, 5), at);
    // For a replaced switch-off (on is false) this gives true, and the action text then says the
    // channel was switched on.
    item.byOn = verdict == Verdict::Replaced ? !on : false; // always by the opposite switch
    return item;
}

} // namespace

class TestPreviewEventModel : public QObject
{
    Q_OBJECT

private slots:
    void cells_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<bool>("on");
        QTest::addColumn<Verdict>("outcome");
        QTest::addColumn<QStringList>("texts");
        // The expected time and channel come from record(7): second 7, and 7 % 8 + 1 = 8.
        QTest::newRow("on") << 1.5 << true << Verdict::Confirmed
                            << QStringList{"10:00:07.000", "+1.50 s", "CH8", QStringLiteral("通电"), QStringLiteral("演练")};
        // 0.004 rounds down to 0.00 and still gets its plus sign.
        QTest::newRow("off, rounded to 2 decimals") << 0.004 << false << Verdict::Confirmed
                                                    << QStringList{"10:00:07.000", "+0.00 s", "CH8", QStringLiteral("断电"), QStringLiteral("演练")};
        // 123456.789 must be written out in full as 123456.79, with neither an exponent nor group
        // separators.
        QTest::newRow("long run") << 123456.789 << true << Verdict::Confirmed
                                  << QStringList{"10:00:07.000", "+123456.79 s", "CH8", QStringLiteral("通电"), QStringLiteral("演练")};
        // A switch-off the hub gets when it returns, or has not confirmed, is
        // not shown as done.
        QTest::newRow("off, waiting for the hub")
            << 2.0 << false << Verdict::WaitsHubReturn
            << QStringList{"10:00:07.000", "+2.00 s", "CH8", QStringLiteral("断电（等待设备恢复）"), QStringLiteral("演练")};
        QTest::newRow("off, not confirmed")
            << 2.0 << false << Verdict::WaitsConfirmation
            << QStringList{"10:00:07.000", "+2.00 s", "CH8", QStringLiteral("断电（等待设备确认）"), QStringLiteral("演练")};
        // Nor is a switch-on the hub did not carry out, or not in time.
        for (const Verdict verdict : {Verdict::WaitsConfirmation, Verdict::NotCarriedOut, Verdict::Abandoned}) {
            // The verdict's number goes into the row name, so the three rows of this loop can be
            // told apart in the test output.
            QTest::addRow("on, not carried out (%d)", int(verdict))
                << 2.0 << true << verdict
                << QStringList{"10:00:07.000", "+2.00 s", "CH8", QStringLiteral("通电（未被设备确认）"), QStringLiteral("演练")};
        }
    }
    void cells()
    {
        QFETCH(double, elapsed);
        QFETCH(bool, on);
        QFETCH(Verdict, outcome);
        QFETCH(QStringList, texts);
        PreviewEventModel model;
        // In this mode a broken model rule is reported as a failure of the running test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.append(record(7, elapsed, on, outcome));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.columnCount(), 5);
        QStringList got;
        for (int column = 0; column < 5; ++column)
            got << model.index(0, column).data().toString();
        QCOMPARE(got, texts);
        // Times and offsets are right-aligned, channel and action centred, and the source
        // left-aligned, in column order.
        const QList<int> alignments{int(Qt::AlignRight | Qt::AlignVCenter), int(Qt::AlignRight | Qt::AlignVCenter),
                                    int(Qt::AlignHCenter | Qt::AlignVCenter), int(Qt::AlignHCenter | Qt::AlignVCenter),
                                    int(Qt::AlignLeft | Qt::AlignVCenter)};
        for (int column = 0; column < 5; ++column) {
            QCOMPARE(model.index(0, column).data(Qt::TextAlignmentRole).toInt(), alignments.at(column));
            // Each cell has the same tooltip, the whole row joined by two spaces, so it does not
            // matter which column the mouse is over.
            QCOMPARE(model.index(0, column).data(Qt::ToolTipRole).toString(), texts.join(QStringLiteral("  ")));
        }
        QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).isValid());
        // Row 1 is just past the only row, and asking for its data must give an invalid variant.
        QVERIFY(!model.data(model.index(1, 0)).isValid());
        // A table: no children anywhere.
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);
        QCOMPARE(model.columnCount(model.index(0, 0)), 0);
    }

    void headers()
    {
        PreviewEventModel model;
        QStringList titles;
        for (int section = 0; section < 5; ++section)
            titles << model.headerData(section, Qt::Horizontal).toString();
        QCOMPARE(titles, QStringList({QStringLiteral("时间"), QStringLiteral("偏移"), QStringLiteral("通道"),
                                      QStringLiteral("动作"), QStringLiteral("来源")}));
        // The columns end at 4, so 5 is the first section without a title.
        QVERIFY(!model.headerData(5, Qt::Horizontal).isValid());
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
        // Row headers count from 1. The model is still empty here, so the number depends on the
        // section alone and not on existing rows.
        QCOMPARE(model.headerData(0, Qt::Vertical).toInt(), 1);
        QCOMPARE(model.headerData(41, Qt::Vertical).toInt(), 42);

        QTranslator english;
        // The file is read from the resources built into the test, so this fails when the
        // translations are not linked in.
        QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        QCoreApplication::installTranslator(&english);
        titles.clear();
        // The same model is asked again after the translator is installed. The English titles show
        // that headerData translates at each call and does not keep the earlier texts.
        for (int section = 0; section < 5; ++section)
            titles << model.headerData(section, Qt::Horizontal).toString();
        model.append(record(1, 1, false));
        model.append(record(2, 1, false, Verdict::WaitsHubReturn));
        model.append(record(3, 1, false, Verdict::WaitsConfirmation));
        model.append(record(4, 1, true, Verdict::NotCarriedOut));
        model.append(record(5, 1, false, Verdict::Abandoned));
        // record(6) is on CH7, as 6 % 8 + 1 = 7, so the item below finds this row.
        model.append(record(6, 1, true, Verdict::WaitsConfirmation));
        // The row was said to be unconfirmed and the word comes late, so the text names the
        // opposite switch and its time.
        model.setOutcome(item("CH7", true, Verdict::Replaced, QTime(12, 17, 30)), true);
        const QString action = model.index(0, 3).data().toString();
        const QString waiting = model.index(1, 3).data().toString();
        const QString unconfirmed = model.index(2, 3).data().toString();
        const QString notCarriedOut = model.index(3, 3).data().toString();
        const QString neverSent = model.index(4, 3).data().toString();
        const QString replaced = model.index(5, 3).data().toString();
        // The texts were fetched while the translator was installed. It goes before the first
        // comparison because a failing QCOMPARE leaves the function at once.
        QCoreApplication::removeTranslator(&english);
        QCOMPARE(titles, QStringList({"Time", "Offset", "Channel", "Action", "Source"}));
        QCOMPARE(action, QStringLiteral("Off"));
        QCOMPARE(waiting, QStringLiteral("Off (waiting for the device)"));
        QCOMPARE(unconfirmed, QStringLiteral("Off (not confirmed)"));
        QCOMPARE(notCarriedOut, QStringLiteral("On (not confirmed)"));
        QCOMPARE(neverSent, QStringLiteral("Off (not delivered; invalid channel)"));
        QCOMPARE(replaced, QStringLiteral("On (not delivered; off again at 12:17:30)"));
    }

    // The 501st event pushes the oldest out: one removal and one insertion,
    // never a reset, and never more than 500 rows.
    void keepsTheNewest500()
    {
        PreviewEventModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Fills the model exactly to its limit, so nothing has been pushed out yet.
        for (int n = 0; n < 500; ++n)
            model.append(record(n));
        QCOMPARE(model.rowCount(), 500);
        // Time and channel together identify the row made from n = 1, "10:00:01.000" and "CH2". It
        // must move up to row 0 later.
        const QString second = model.index(1, 0).data().toString() + model.index(1, 2).data().toString();

        // The spies are created after the filling, so they count the signals of one append only.
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // An offset of 9 seconds marks the new event, since the other rows all have 1.5.
        model.append(record(500, 9.0));
        QCOMPARE(model.rowCount(), 500);
        QCOMPARE(removed.size(), 1);
        // Argument 0 of these signals is the parent, and 1 and 2 are the first and last row. Here
        // only row 0 goes.
        QCOMPARE(removed.at(0).at(1).toInt(), 0);
        QCOMPARE(removed.at(0).at(2).toInt(), 0);
        QCOMPARE(inserted.size(), 1);
        // The removal has to come first: 500 rows become 499, and the new one goes in at 499.
        // Inserted first, it would be reported at 500 and the model would briefly hold 501 rows.
        QCOMPARE(inserted.at(0).at(1).toInt(), 499);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(model.index(0, 0).data().toString() + model.index(0, 2).data().toString(), second);
        QCOMPARE(model.index(499, 1).data().toString(), QStringLiteral("+9.00 s"));
    }

    // The end of a run marks the switch it found unconfirmed: the channel's
    // newest row, and only when that one is the same kind of switch.
    void endMarksTheChannelsNewestSwitch()
    {
        PreviewEventModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.append(record(0, 1.0, false)); // CH1 off
        model.append(record(1, 1.0, true));  // CH2 on
        model.append(record(8, 2.0, false)); // CH1 off again
        model.append(record(9, 2.0, false)); // CH2 off
        model.append(record(17, 3.0, true)); // CH2 on
        model.append(record(2, 3.0, true));  // CH3 on
        // Created after the appends, so it sees only the changes made by setOutcome.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // CH1 was switched off in rows 0 and 2. Only row 2, the newer one, may change.
        model.setOutcome(item("CH1", false, Verdict::WaitsConfirmation), false);
        // Row 3 is an earlier switch-off of CH2, but row 4 is newer and a switch-on, so neither is
        // touched.
        model.setOutcome(item("CH2", false, Verdict::WaitsHubReturn), false); // its newest is a switch-on
        model.setOutcome(item("CH3", true, Verdict::NotCarriedOut), false);
        model.setOutcome(item("CH5", false, Verdict::WaitsHubReturn), false); // none
        QStringList actions;
        for (int row = 0; row < model.rowCount(); ++row)
            actions << model.index(row, PreviewEventModel::ActionColumn).data().toString();
        QCOMPARE(actions, (QStringList{QStringLiteral("断电"), QStringLiteral("通电"), QStringLiteral("断电（等待设备确认）"),
                                       QStringLiteral("断电"), QStringLiteral("通电"), QStringLiteral("通电（未被设备确认）")}));
        // Only CH1 and CH3 had a matching row. The calls for CH2 and CH5 must not report a change
        // either.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 2);
        QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 5);
    }

    // What a switch's record says once its outcome is known, at the run's
    // end or later: its final word. A replaced switch is never shown
    // delivered (a switch is replaced only by the opposite one, and never
    // sent), and one that went out plainly is not said to have missed the
    // hub: it may have reached it before a later request took its place.
    void switchOutcomes_data()
    {
        // A row is appended with the outcome in "announced" and then gets "verdict". "late" is
        // true when that word comes after the end of the run, and it decides whether a delivery
        // time is shown.
        QTest::addColumn<bool>("on");
        QTest::addColumn<Verdict>("announced");
        QTest::addColumn<bool>("late");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("action");

        // The record said it was waiting, so a late confirmation adds when it was delivered.
        QTest::newRow("delivered later") << false << Verdict::WaitsConfirmation << true << Verdict::Confirmed
                                         << QStringLiteral("断电（12:17:30 已送达）");
        QTest::newRow("hub's return, delivered later") << false << Verdict::WaitsHubReturn << true
                                                       << Verdict::Confirmed << QStringLiteral("断电（12:17:30 已送达）");
        QTest::newRow("replaced by a switch-on later") << false << Verdict::WaitsConfirmation << true
                                                       << Verdict::Replaced
                                                       << QStringLiteral("断电（未送达，12:17:30 已通电）");
        // The record said the hub was away, so the switch never got there, and the text names the
        // switch-on that took its place even though the word is not late.
        QTest::newRow("sent to a hub away, replaced by the end")
            << false << Verdict::WaitsHubReturn << false << Verdict::Replaced
            << QStringLiteral("断电（未送达，12:17:30 已通电）");
        QTest::newRow("sent plainly, replaced by the end")
            << false << Verdict::Confirmed << false << Verdict::Replaced << QStringLiteral("断电");
        // By the end of the run, confirmation simply takes the waiting remark away. No time is
        // added, unlike in the late case above.
        QTest::newRow("hub's return, confirmed by the end")
            << false << Verdict::WaitsHubReturn << false << Verdict::Confirmed << QStringLiteral("断电");
        // There was no waiting remark to settle, so the late confirmation leaves the plain text as
        // it was.
        QTest::newRow("late word on a record not said to wait")
            << false << Verdict::Confirmed << true << Verdict::Confirmed << QStringLiteral("断电");
        // Regression: a switch-off the hub can never take read a plain "断电",
        // as if it had been done.
        QTest::newRow("no such channel, by the end")
            << false << Verdict::Confirmed << false << Verdict::Abandoned << QStringLiteral("断电（未送达，通道无效）");
        QTest::newRow("no such channel, later")
            << false << Verdict::WaitsConfirmation << true << Verdict::Abandoned
            << QStringLiteral("断电（未送达，通道无效）");
        // Regression: a switch-on said not confirmed kept saying so when the
        // hub carried it out later or a switch-off took its place.
        QTest::newRow("on: carried out later") << true << Verdict::WaitsConfirmation << true << Verdict::Confirmed
                                               << QStringLiteral("通电（12:17:30 已送达）");
        QTest::newRow("on: replaced by a switch-off later")
            << true << Verdict::WaitsConfirmation << true << Verdict::Replaced
            << QStringLiteral("通电（未送达，12:17:30 已断电）");
        // The late word only repeats what the row says already, so the text stays the same.
        QTest::newRow("on: not carried out later") << true << Verdict::WaitsConfirmation << true
                                                   << Verdict::NotCarriedOut << QStringLiteral("通电（未被设备确认）");
        QTest::newRow("on: sent plainly, replaced by the end")
            << true << Verdict::Confirmed << false << Verdict::Replaced << QStringLiteral("通电");
    }
    void switchOutcomes()
    {
        QFETCH(bool, on);
        QFETCH(Verdict, announced);
        QFETCH(bool, late);
        QFETCH(Verdict, verdict);
        QFETCH(QString, action);
        PreviewEventModel model;
        model.append(record(0, 1.0, on, announced));
        // record(0) is on CH1 and both sides use the same "on", so the item always matches the
        // single row.
        model.setOutcome(item("CH1", on, verdict, QTime(12, 17, 30)), late);
        QCOMPARE(model.index(0, PreviewEventModel::ActionColumn).data().toString(), action);
    }

    // Regression: a switch-off sent to a hub that was away, then the channel
    // switched on again in the run: only the channel's newest record was
    // ever given an outcome, and the first one waited for good, though the
    // switch-on had taken its place.
    void switchOnReplacesTheSwitchOffSaidToWaitBeforeIt()
    {
        PreviewEventModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.append(record(0, 1.0, false, Verdict::WaitsHubReturn)); // CH1 off, 10:00:00
        model.append(record(1, 1.0, false, Verdict::WaitsHubReturn)); // CH2 off
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // record(8) is CH1 again, as 8 % 8 + 1 = 1. This append alone must settle row 0, without a
        // call to setOutcome.
        model.append(record(8, 2.0, true));                           // CH1 on, 10:00:08
        QCOMPARE(changed.size(), 1);
        // Row 1 waits too, but it belongs to CH2, so the switch-on of CH1 leaves it waiting.
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        model.append(record(16, 3.0, false, Verdict::WaitsHubReturn)); // CH1 off, 10:00:16
        // CH1 now has switch-offs in rows 0 and 3. The confirmation belongs to row 3, and row 0
        // must keep saying that it was replaced.
        model.setOutcome(item("CH1", false, Verdict::Confirmed, QTime(12, 17, 30)), true);
        QStringList actions;
        for (int row = 0; row < model.rowCount(); ++row)
            actions << model.index(row, PreviewEventModel::ActionColumn).data().toString();
        // The 10:00:08 in the first text is the time of the switch-on that replaced it, cut to
        // whole seconds. The 12:17:30 in the last one comes from the item.
        QCOMPARE(actions, (QStringList{QStringLiteral("断电（未送达，10:00:08 已通电）"), QStringLiteral("断电（等待设备恢复）"),
                                       QStringLiteral("通电"), QStringLiteral("断电（12:17:30 已送达）")}));
    }

    void clear()
    {
        PreviewEventModel model;
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // Clearing an empty model changes nothing and must not signal a reset. With two rows there
        // is one reset, not one for each row.
        model.clear();
        QCOMPARE(reset.size(), 0);
        model.append(record(1));
        model.append(record(2));
        model.clear();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 0);
    }
};

// Creates the application object before the tests run, which installing a translator in headers()
// relies on.
QTEST_MAIN(TestPreviewEventModel)
#include "tst_previeweventmodel.moc"
