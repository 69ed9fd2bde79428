#include "ThemeTokens.h"
#include "TimelineTestSupport.h"
#include "TimelineWidgetTest.h"
#include "TrackRail.h"

#include <QTest>
#include <QTranslator>

using namespace TimelineTest;
using namespace TimelineWidgetTest;

namespace {

constexpr int Header = 24;
constexpr int Lane = 36;

// The centre of row i's state dot, for a given scroll position.
QPoint dotOf(int row, int scroll = 0)
{
    return QPoint(16, Header + row * Lane - scroll + Lane / 2);
}

Plan twoTracks()
{
    return makePlan({track(QStringLiteral("CH1"), {on(0, 5), off(5, 10)}), track(QStringLiteral("CH2"))});
}

} // namespace

class TestTrackRail : public QObject
{
    Q_OBJECT

private slots:
    void shape()
    {
        TrackRail rail;
        QCOMPARE(rail.sizeHint(), QSize(200, 320));
        QCOMPARE(rail.minimumWidth(), 160);
        QCOMPARE(rail.maximumWidth(), 260);
        QCOMPARE(rail.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(rail.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        QVERIFY(!rail.autoFillBackground());
    }

    // Before a run every row shows the state at its track's start.
    void stateAtThePlayhead_data()
    {
        QTest::addColumn<double>("playhead");
        QTest::addColumn<int>("segment");
        QTest::newRow("no playhead") << -1.0 << 0;
        QTest::newRow("inside the first") << 2.0 << 0;
        QTest::newRow("a boundary belongs to the later") << 5.0 << 1;
        QTest::newRow("inside the second") << 7.0 << 1;
        QTest::newRow("past the end: the first again") << 12.0 << 0;
    }
    void stateAtThePlayhead()
    {
        QFETCH(double, playhead);
        QFETCH(int, segment);
        const ThemeTokens &tokens = ThemeTokens::instance();
        TrackRail rail;
        rail.resize(200, 200);
        rail.setPlan(twoTracks());
        rail.setPlayhead(playhead);
        QCOMPARE(rail.currentSegment(0), segment);
        QCOMPARE(rail.currentSegment(1), -1);

        const QImage image = renderOpaque(rail);
        const QColor dot = segment == 0 ? tokens.onBorder(false) : tokens.offBorder(false);
        QVERIFY(sameColor(image.pixelColor(dotOf(0)), dot));
        // The empty track's dot is in the border colour, on a sunken row.
        QVERIFY(sameColor(image.pixelColor(dotOf(1)), tokens.border(false)));
        QVERIFY(sameColor(image.pixelColor(dotOf(1) + QPoint(10, 0)), tokens.surfaceSunken(false)));
    }

    void rowsFollowTheScrollUnderTheHeader()
    {
        const ThemeTokens &tokens = ThemeTokens::instance();
        TrackRail rail;
        rail.resize(200, 200);
        rail.setPlan(twoTracks());
        rail.setScrollOffset(Lane);
        const QImage image = renderOpaque(rail);
        // Row 1 now sits right under the header; row 0 is hidden behind it.
        QVERIFY(sameColor(image.pixelColor(dotOf(1, Lane)), tokens.border(false)));
        QVERIFY(sameColor(image.pixelColor(QPoint(16, 6)), tokens.surfaceSunken(false)));
        QVERIFY(sameColor(image.pixelColor(QPoint(100, Header)), tokens.border(false)));
        // Below the last row the rail is the plain surface.
        QVERIFY(sameColor(image.pixelColor(QPoint(100, 120)), tokens.surface(false)));
        // The right edge is a border line.
        QVERIFY(sameColor(image.pixelColor(QPoint(199, 150)), tokens.border(false)));
    }

    // The no-device text had a fixed three-line box: in English it takes four
    // lines at the rail's default width, and the last one was cut off.
    void noDeviceTextKeepsItsLastLine()
    {
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        QCoreApplication::installTranslator(&english);
        TrackRail rail;
        rail.resize(200, 200);
        const QImage image = renderOpaque(rail);
        QCoreApplication::removeTranslator(&english);
        const QColor surface = ThemeTokens::instance().surface(false);
        int lowest = -1;
        for (int y = 40; y < 200; ++y) {
            for (int x = 12; x < 188; ++x) {
                if (!sameColor(image.pixelColor(x, y), surface))
                    lowest = y;
            }
        }
        // Four lines of 14 px reach well below the old box's end at 100.
        QVERIFY2(lowest > 104, qPrintable(QString::number(lowest)));
    }

    void darkPalette()
    {
        const ThemeTokens &tokens = ThemeTokens::instance();
        TrackRail rail;
        rail.resize(200, 200);
        rail.setDark(true);
        rail.setPlan(twoTracks());
        const QImage image = renderOpaque(rail);
        QVERIFY(sameColor(image.pixelColor(dotOf(0)), tokens.onBorder(true)));
        QVERIFY(sameColor(image.pixelColor(QPoint(100, 150)), tokens.surface(true)));
        QVERIFY(sameColor(image.pixelColor(QPoint(16, 6)), tokens.surfaceSunken(true)));
    }

    void noTracksDrawsNoRows()
    {
        const ThemeTokens &tokens = ThemeTokens::instance();
        TrackRail rail;
        rail.resize(200, 200);
        const QImage image = renderOpaque(rail);
        // Neither a sunken second row beside the hint nor a dot below it.
        QVERIFY(sameColor(image.pixelColor(QPoint(192, 70)), tokens.surface(false)));
        QVERIFY(sameColor(image.pixelColor(dotOf(2)), tokens.surface(false)));
    }

    void longDeviceNameGoesIntoTheTooltip()
    {
        TrackRail rail;
        rail.resize(160, 200);
        rail.setPlan(twoTracks());
        const QString longName = QStringLiteral("Bench hub in the climate chamber, third shelf from the top");
        rail.setDeviceName(longName);
        renderOpaque(rail);
        QCOMPARE(rail.toolTip(), longName);
        rail.setDeviceName(QStringLiteral("Bench A"));
        renderOpaque(rail);
        QCOMPARE(rail.toolTip(), QString());
    }
};

QTEST_MAIN(TestTrackRail)
#include "tst_trackrail.moc"
