#include "StyleHelpers.h"

#include <QTest>

class TestStyleHelpers : public QObject
{
    Q_OBJECT

private slots:
    void rgbaText_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<QString>("expected");
        QTest::newRow("accent") << QColor(0x0F, 0x76, 0x6E) << 40 << "rgba(15,118,110,40)";
        QTest::newRow("white, alpha 0") << QColor(Qt::white) << 0 << "rgba(255,255,255,0)";
        QTest::newRow("own alpha ignored") << QColor(1, 2, 3, 10) << 150 << "rgba(1,2,3,150)";
    }

    void rgbaText()
    {
        QFETCH(QColor, color);
        QFETCH(int, alpha);
        QFETCH(QString, expected);
        QCOMPARE(rgba(color, alpha), expected);
    }

    void secondaryToolButton()
    {
        const QString light = secondaryToolButtonStyle(false);
        QCOMPARE(light,
                 QStringLiteral(
                     "QToolButton { color:#1f2430; background:#ffffff; border:1px solid #aeb5c1; border-radius:6px; padding:0 12px; font-size:14px; font-weight:500; }"
                     "QToolButton:hover { background:#eef0f3; border-color:#9ea6b4; }"
                     "QToolButton:pressed { background:#e6f0ff; }"
                     "QToolButton:focus { border:2px solid #0f766e; padding:0 11px; }"
                     "QToolButton:disabled { color:#9aa0ae; background:#eef0f3; border-color:#aeb5c1; }"));
        const QString dark = secondaryToolButtonStyle(true);
        QVERIFY(dark.startsWith("QToolButton { color:#e7eaf0; background:#1e222b; border:1px solid #5a6478;"));
        QVERIFY(dark.contains("QToolButton:focus { border:2px solid #2dd4bf;"));
    }
};

QTEST_GUILESS_MAIN(TestStyleHelpers)
#include "tst_stylehelpers.moc"
