/*
 * Checks a two-level table header by its getters and by the pixels it paints. Table builds a real
 * QTableWidget with fixed column widths, so a pixel position can be worked out from a section
 * number. The painting tests grab the header as an image and compare points in the group band, the
 * bar below it and the metric row with theme colours. The hover test sends mouse moves to the
 * header's viewport and follows the tinted section.
 */
#include "LogHeaderView.h"
#include "ThemeTokens.h"

#include <QImage>
#include <QTableWidget>
#include <QTest>

namespace {

// A preview-like table of 1 + 4 x channels columns, time column 180 px wide
// and every value column 60 px wide.
struct Table
{
    // Declared before the header because the header is created with this table as its parent,
    // which also makes the table its owner.
    QTableWidget table;
    LogHeaderView *header;

    Table(int channels, int groups, bool dark = false)
        : header(new LogHeaderView(dark, &table))
    {
        table.setHorizontalHeader(header);
        // One time column plus four per channel: 3 channels give 13 columns, and channel k starts
        // at column 1 + 4k.
        table.setColumnCount(1 + 4 * channels);
        header->setSectionResizeMode(QHeaderView::Fixed);
        header->resizeSection(0, 180);
        for (int i = 1; i < table.columnCount(); ++i)
            header->resizeSection(i, 60);
        header->setChannelGroups(groups);
        // Leaves 40 px beyond the summed section widths, so that there is header area to the right
        // of the last section; the hover test points into it.
        table.resize(180 + 60 * 4 * channels + 40, 200);
        table.show();
    }

    QImage image() const { return header->grab().toImage(); }
    int x(int section) const { return header->sectionViewportPosition(section); }
};

// The band colour of a group: its trace colour at alpha 0.12 over the surface.
QColor bandOver(const QColor &trace, const QColor &surface)
{
    // For a trace component of 200 over a surface of 255 this is 24 + 224.4 = 248.4, rounded to
    // 248.
    const auto mix = [](int a, int b) { return qRound(a * 0.12 + b * 0.88); };
    return QColor(mix(trace.red(), surface.red()), mix(trace.green(), surface.green()),
                  mix(trace.blue(), surface.blue()));
}

// Allows a difference of 2 in each component, because blending in the painter may round
// differently from bandOver().
bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2
        && qAbs(a.blue() - b.blue()) <= 2;
}

} // namespace

class TestLogHeaderView : public QObject
{
    Q_OBJECT

private slots:
    void setUp();
    void groupsPainted_data();
    void groupsPainted();
    void traceColoursRepeatEveryFourChannels();
    void hoverTintsOneSectionAtATime();
};

void TestLogHeaderView::setUp()
{
    // setUp is not one of the names QTest treats specially, so it runs once as an ordinary test
    // and prepares nothing for the others.
    const ThemeTokens &tokens = ThemeTokens::instance();
    QTableWidget table;
    auto *header = new LogHeaderView(false, &table);
    QVERIFY(!header->sectionsClickable());
    QVERIFY(!header->sectionsMovable());
    QVERIFY(!header->highlightSections());
    QVERIFY(header->hasMouseTracking());
    QCOMPARE(header->height(), tokens.logHeaderGroupHeight() + tokens.logHeaderMetricHeight());
    QCOMPARE(header->minimumSectionSize(), tokens.logValueColumnMinWidth());
    QCOMPARE(header->channelGroups(), 0);
    QCOMPARE(header->hoveredSection(), -1);
    // A negative group count is taken as zero.
    header->setChannelGroups(-3);
    QCOMPARE(header->channelGroups(), 0);
}

void TestLogHeaderView::groupsPainted_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("groups");
    QTest::addColumn<int>("painted");
    QTest::addColumn<bool>("dark");

    // The painted count is the smaller of groups and channels: 8 groups over 3 channels paint 3,
    // and 2 groups leave the third channel bare.
    QTest::newRow("more groups than columns") << 3 << 8 << 3 << false;
    QTest::newRow("fewer groups than columns") << 3 << 2 << 2 << false;
    QTest::newRow("no groups") << 2 << 0 << 0 << false;
    QTest::newRow("dark theme") << 3 << 3 << 3 << true;
}

void TestLogHeaderView::groupsPainted()
{
    QFETCH(int, channels);
    QFETCH(int, groups);
    QFETCH(int, painted);
    QFETCH(bool, dark);
    const ThemeTokens &tokens = ThemeTokens::instance();
    const int g = tokens.logHeaderGroupHeight();
    Table t(channels, groups, dark);
    const QImage image = t.image();
    const QColor surface = tokens.surface(dark);
    for (int k = 0; k < channels; ++k) {
        // Inside the band, clear of its label (which sits at the left).
        const int x = t.x(1 + 4 * k) + 4 * 60 - 10;
        // For channel 0, x is 180 + 240 - 10 = 410, 10 px short of the end of its four 60 px
        // columns.
        const QColor band = image.pixelColor(x, 4);
        // Two pixels above the end of the group level, where a painted group shows its trace
        // colour at full strength instead of the diluted band.
        const QColor bar = image.pixelColor(x, g - 2);
        const QColor trace = tokens.trace(k, dark);
        if (k < painted) {
            QVERIFY2(near(band, bandOver(trace, surface)), qPrintable(band.name()));
            QVERIFY2(near(bar, trace), qPrintable(bar.name()));
        } else {
            QVERIFY2(near(band, surface), qPrintable(band.name()));
            QVERIFY2(near(bar, surface), qPrintable(bar.name()));
        }
    }
    // The time column is surface over both levels, closed by a gridline.
    QVERIFY(near(image.pixelColor(170, 4), surface));
    // The time column is 180 px wide, so offset 179 is its last pixel and carries the closing
    // line.
    QVERIFY(near(image.pixelColor(t.x(0) + 179, 4), tokens.tableGridline(dark)));
    QVERIFY(near(image.pixelColor(170, t.header->height() - 1), tokens.tableGridline(dark)));
}

void TestLogHeaderView::traceColoursRepeatEveryFourChannels()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const int g = tokens.logHeaderGroupHeight();
    Table t(5, 5);
    const QImage image = t.image();
    const QColor first = image.pixelColor(t.x(1) + 200, g - 2);
    // Column 17 is 1 + 4 * 4, the start of the fifth group; its colour must match the first
    // group's exactly. Column 5 below starts the second group and must differ.
    const QColor fifth = image.pixelColor(t.x(17) + 200, g - 2);
    QCOMPARE(fifth, first);
    QVERIFY(near(first, tokens.trace(0, false)));
    QVERIFY(image.pixelColor(t.x(5) + 200, g - 2) != first);
}

void TestLogHeaderView::hoverTintsOneSectionAtATime()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const int g = tokens.logHeaderGroupHeight();
    Table t(2, 2);
    QVERIFY(QTest::qWaitForWindowExposed(&t.table));
    QWidget *viewport = t.header->viewport();
    const int y = g + 4; // the metric row, below the bands

    // A header view receives mouse input through its viewport, so the moves go there and not to
    // the header.
    QTest::mouseMove(viewport, QPoint(t.x(2) + 5, y));
    QTRY_COMPARE(t.header->hoveredSection(), 2);
    QImage image = t.image();
    QVERIFY(near(image.pixelColor(t.x(2) + 5, y), tokens.surfaceSunken(false)));
    QVERIFY(near(image.pixelColor(t.x(3) + 5, y), tokens.surface(false)));

    QTest::mouseMove(viewport, QPoint(t.x(3) + 5, y));
    QTRY_COMPARE(t.header->hoveredSection(), 3);
    image = t.image();
    // The section left behind must be repainted too, not just the newly hovered one.
    QVERIFY(near(image.pixelColor(t.x(2) + 5, y), tokens.surface(false)));
    QVERIFY(near(image.pixelColor(t.x(3) + 5, y), tokens.surfaceSunken(false)));

    // Past the last section: no section.
    QTest::mouseMove(viewport, QPoint(viewport->width() - 2, y));
    // Two pixels from the right edge is inside the 40 px that no section covers.
    QTRY_COMPARE(t.header->hoveredSection(), -1);

    QTest::mouseMove(viewport, QPoint(t.x(1) + 5, y));
    QTRY_COMPARE(t.header->hoveredSection(), 1);
    QEvent leave(QEvent::Leave);
    // sendEvent delivers at once, so the next line can compare without polling.
    QCoreApplication::sendEvent(t.header, &leave);
    QCOMPARE(t.header->hoveredSection(), -1);
    image = t.image();
    QVERIFY(near(image.pixelColor(t.x(1) + 5, y), tokens.surface(false)));
}

QTEST_MAIN(TestLogHeaderView)
#include "tst_logheaderview.moc"
