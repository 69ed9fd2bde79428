#include "PreviewEventModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

namespace {

PreviewEvent record(int n, double elapsed = 1.5, bool on = true, bool awaiting = false)
{
    return {QStringLiteral("10:00:%1.000").arg(n % 60, 2, 10, QLatin1Char('0')), elapsed,
            QStringLiteral("CH%1").arg(n % 8 + 1), on, QStringLiteral("演练"), awaiting};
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
        QTest::addColumn<bool>("awaiting");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("on") << 1.5 << true << false
                            << QStringList{"10:00:07.000", "+1.50 s", "CH8", QStringLiteral("通电"), QStringLiteral("演练")};
        QTest::newRow("off, rounded to 2 decimals") << 0.004 << false << false
                                                    << QStringList{"10:00:07.000", "+0.00 s", "CH8", QStringLiteral("断电"), QStringLiteral("演练")};
        QTest::newRow("long run") << 123456.789 << true << false
                                  << QStringList{"10:00:07.000", "+123456.79 s", "CH8", QStringLiteral("通电"), QStringLiteral("演练")};
        // A switch-off the hub gets when it returns is not shown as done.
        QTest::newRow("off, waiting for the hub")
            << 2.0 << false << true
            << QStringList{"10:00:07.000", "+2.00 s", "CH8", QStringLiteral("断电（等待设备恢复）"), QStringLiteral("演练")};
    }
    void cells()
    {
        QFETCH(double, elapsed);
        QFETCH(bool, on);
        QFETCH(bool, awaiting);
        QFETCH(QStringList, texts);
        PreviewEventModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.append(record(7, elapsed, on, awaiting));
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
        model.append(record(2, 1, false, true));
        const QString action = model.index(0, 3).data().toString();
        const QString waiting = model.index(1, 3).data().toString();
        QCoreApplication::removeTranslator(&english);
        QCOMPARE(titles, QStringList({"Time", "Offset", "Channel", "Action", "Source"}));
        QCOMPARE(action, QStringLiteral("Off"));
        QCOMPARE(waiting, QStringLiteral("Off (waiting for the device)"));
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
