#include "PreviewEventModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

namespace {

PreviewEvent record(int n, double elapsed = 1.5, bool on = true, SwitchOffWait wait = SwitchOffWait::None)
{
    return {QStringLiteral("10:00:%1.000").arg(n % 60, 2, 10, QLatin1Char('0')), elapsed,
            QStringLiteral("CH%1").arg(n % 8 + 1), on, QStringLiteral("演练"), wait};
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
        QTest::addColumn<SwitchOffWait>("wait");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("on") << 1.5 << true << SwitchOffWait::None
                            << QStringList{"10:00:07.000", "+1.50 s", "CH8", QStringLiteral("通电"), QStringLiteral("演练")};
        QTest::newRow("off, rounded to 2 decimals") << 0.004 << false << SwitchOffWait::None
                                                    << QStringList{"10:00:07.000", "+0.00 s", "CH8", QStringLiteral("断电"), QStringLiteral("演练")};
        QTest::newRow("long run") << 123456.789 << true << SwitchOffWait::None
                                  << QStringList{"10:00:07.000", "+123456.79 s", "CH8", QStringLiteral("通电"), QStringLiteral("演练")};
        // A switch-off the hub gets when it returns, or has not confirmed, is
        // not shown as done.
        QTest::newRow("off, waiting for the hub")
            << 2.0 << false << SwitchOffWait::HubReturn
            << QStringList{"10:00:07.000", "+2.00 s", "CH8", QStringLiteral("断电（等待设备恢复）"), QStringLiteral("演练")};
        QTest::newRow("off, not confirmed")
            << 2.0 << false << SwitchOffWait::Confirmation
            << QStringList{"10:00:07.000", "+2.00 s", "CH8", QStringLiteral("断电（等待设备确认）"), QStringLiteral("演练")};
    }
    void cells()
    {
        QFETCH(double, elapsed);
        QFETCH(bool, on);
        QFETCH(SwitchOffWait, wait);
        QFETCH(QStringList, texts);
        PreviewEventModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.append(record(7, elapsed, on, wait));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.columnCount(), 5);
        QStringList got;
        for (int column = 0; column < 5; ++column)
            got << model.index(0, column).data().toString();
        QCOMPARE(got, texts);
        const QList<int> alignments{int(Qt::AlignRight | Qt::AlignVCenter), int(Qt::AlignRight | Qt::AlignVCenter),
                                    int(Qt::AlignHCenter | Qt::AlignVCenter), int(Qt::AlignHCenter | Qt::AlignVCenter),
                                    int(Qt::AlignLeft | Qt::AlignVCenter)};
        for (int column = 0; column < 5; ++column) {
            QCOMPARE(model.index(0, column).data(Qt::TextAlignmentRole).toInt(), alignments.at(column));
            QCOMPARE(model.index(0, column).data(Qt::ToolTipRole).toString(), texts.join(QStringLiteral("  ")));
        }
        QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).isValid());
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
        QVERIFY(!model.headerData(5, Qt::Horizontal).isValid());
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
        QCOMPARE(model.headerData(0, Qt::Vertical).toInt(), 1);
        QCOMPARE(model.headerData(41, Qt::Vertical).toInt(), 42);

        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        QCoreApplication::installTranslator(&english);
        titles.clear();
        for (int section = 0; section < 5; ++section)
            titles << model.headerData(section, Qt::Horizontal).toString();
        model.append(record(1, 1, false));
        model.append(record(2, 1, false, SwitchOffWait::HubReturn));
        model.append(record(3, 1, false, SwitchOffWait::Confirmation));
        const QString action = model.index(0, 3).data().toString();
        const QString waiting = model.index(1, 3).data().toString();
        const QString unconfirmed = model.index(2, 3).data().toString();
        QCoreApplication::removeTranslator(&english);
        QCOMPARE(titles, QStringList({"Time", "Offset", "Channel", "Action", "Source"}));
        QCOMPARE(action, QStringLiteral("Off"));
        QCOMPARE(waiting, QStringLiteral("Off (waiting for the device)"));
        QCOMPARE(unconfirmed, QStringLiteral("Off (not confirmed)"));
    }

    // The 501st event pushes the oldest out: one removal and one insertion,
    // never a reset, and never more than 500 rows.
    void keepsTheNewest500()
    {
        PreviewEventModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int n = 0; n < 500; ++n)
            model.append(record(n));
        QCOMPARE(model.rowCount(), 500);
        const QString second = model.index(1, 0).data().toString() + model.index(1, 2).data().toString();

        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.append(record(500, 9.0));
        QCOMPARE(model.rowCount(), 500);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.at(0).at(1).toInt(), 0);
        QCOMPARE(removed.at(0).at(2).toInt(), 0);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 499);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(model.index(0, 0).data().toString() + model.index(0, 2).data().toString(), second);
        QCOMPARE(model.index(499, 1).data().toString(), QStringLiteral("+9.00 s"));
    }

    // The end of a run marks the switch-off it found unconfirmed: the
    // channel's newest row, and only when that one is a switch-off.
    void switchOffWaitMarksTheChannelsNewestSwitchOff()
    {
        PreviewEventModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.append(record(0, 1.0, false)); // CH1 off
        model.append(record(1, 1.0, true));  // CH2 on
        model.append(record(8, 2.0, false)); // CH1 off again
        model.append(record(9, 2.0, false)); // CH2 off
        model.append(record(17, 3.0, true)); // CH2 on
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        model.setSwitchOffWait(QStringLiteral("CH1"), SwitchOffWait::Confirmation);
        model.setSwitchOffWait(QStringLiteral("CH2"), SwitchOffWait::HubReturn); // its newest is a switch-on
        model.setSwitchOffWait(QStringLiteral("CH5"), SwitchOffWait::HubReturn); // none
        QStringList actions;
        for (int row = 0; row < model.rowCount(); ++row)
            actions << model.index(row, PreviewEventModel::ActionColumn).data().toString();
        QCOMPARE(actions, (QStringList{QStringLiteral("断电"), QStringLiteral("通电"), QStringLiteral("断电（等待设备确认）"),
                                       QStringLiteral("断电"), QStringLiteral("通电")}));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 2);
    }

    void clear()
    {
        PreviewEventModel model;
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.clear();
        QCOMPARE(reset.size(), 0);
        model.append(record(1));
        model.append(record(2));
        model.clear();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 0);
    }
};

QTEST_MAIN(TestPreviewEventModel)
#include "tst_previeweventmodel.moc"
