/*
 * Checks one channel's detail card from the outside: tests feed it channel records, USB data,
 * switch-off states or samples, then read back texts, visibility, geometry, painted pixels and
 * emitted signals. The helpers find inner widgets by object name, so those names are a contract
 * between the card and these tests. No model is attached: a click comes out as a signal, and the
 * test plays the model's answer itself through updateFromTag. Tests that measure places or pixels
 * show the card and process events first, because layouts settle through the event loop. Expected
 * texts are the Chinese ones; a Language object switches to English where a longer text is needed.
 */
#include "ChannelDetailPanel.h"
#include "LineStatusRow.h"
#include "PaintProbe.h"
#include "SampleBuffer.h"
#include "ThemeTokens.h"
#include "WaveformView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

#include <memory>

namespace {

// Both the card and the samples appended to a buffer are keyed by this path, and the signal checks
// expect it as the first argument.
const QString kDevice = QStringLiteral("/dev/ttyACM0");

// The readings are filled in even for a channel that is off, offline or without measurement, so
// dashes in the readouts must come from the card's own decision and not from missing values. The
// name stays empty, which leaves the id CH3 as the name to show.
ChannelTag channel(bool online, bool power, bool measures = true, bool dataLine = false)
{
    ChannelTag tag;
    tag.id = QStringLiteral("CH3");
    tag.online = online;
    tag.power = power;
    tag.dataLine = dataLine;
    tag.supportsMeasurement = measures;
    tag.voltage = 5.05;
    tag.current = 0.4219;
    tag.powerWatts = 2.1306;
    tag.energy = 12.345;
    return tag;
}

// Most checks pass false for the light theme; the argument has to match the dark flag the Panel
// was built with, or the colours compared belong to the other theme.
const ThemeTokens &tokens()
{
    return ThemeTokens::instance();
}

// Finds a descendant by object name and type. A wrong type counts as missing too, and qFatal then
// ends the whole test program with the name, so callers use the result without a null check.
template<typename T>
T *child(QWidget &panel, const char *name)
{
    T *widget = panel.findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no child %s", name);
    return widget;
}

// Works for labels only; a tool button such as energyButton has to be read through its own text().
QString text(QWidget &panel, const char *name)
{
    return child<QLabel>(panel, name)->text();
}

// isVisibleTo asks whether the widget would show if the card were shown, so this also works in
// tests that never call show(). A widget inside a hidden section counts as hidden.
bool shown(QWidget &panel, const char *name)
{
    return child<QWidget>(panel, name)->isVisibleTo(&panel);
}

// The state text of a line, from its label next to the switch.
QString lineState(LineStatusRow *row)
{
    // Read from the row's accessible description, so the tests need no access to the label inside
    // the row.
    return row->accessibleDescription();
}

// Builds the card for kDevice and CH3 and offers its inner widgets by role. The card gets a plain
// pointer to the sample buffer, so a test declares the buffer before its Panel: locals are
// destroyed in reverse order and the buffer outlives the card.
struct Panel
{
    explicit Panel(bool supportsDataLine = true, SampleBuffer *samples = nullptr, bool dark = false)
        : panel(kDevice, QStringLiteral("CH3"), samples, 50, dark, supportsDataLine)
    {
    }
    ChannelDetailPanel panel;
    LineStatusRow *powerRow() { return child<LineStatusRow>(panel, "powerRow"); }
    LineStatusRow *dataRow() { return child<LineStatusRow>(panel, "dataRow"); }
    QLabel *note() { return child<QLabel>(panel, "switchOffNote"); }
    QToolButton *button(const char *name) { return child<QToolButton>(panel, name); }
    // The voltage lane, then the current lane.
    WaveformView *lane(int i) { return panel.findChildren<WaveformView *>().at(i); }
    // Joins both lanes' statistics so that one comparison covers them, for example "pp 2.000 V ·
    // avg 5.000 V | pp 0.200 A · avg 0.200 A".
    QString stats() { return text(panel, "voltageStats") + " | " + text(panel, "currentStats"); }
};

// A widget's place in the card.
QRect placeIn(QWidget &panel, const QWidget *widget)
{
    // Mapping to the card's coordinates makes widgets nested at different depths comparable; their
    // own geometry is relative to their direct parent.
    return QRect(widget->mapTo(&panel, QPoint(0, 0)), widget->size());
}

// The switch of a line: what a click on the switch lands on.
QAbstractButton *switchOf(LineStatusRow *row)
{
    // Gives null when the row holds no button. The callers pass the result on to placeIn, which
    // dereferences it, so the row must contain one.
    return row->findChild<QAbstractButton *>();
}

// Every widget shown in the card, by its class and name, with its place.
QMap<QString, QList<QRect>> layoutOf(QWidget &panel)
{
    // The value is a list because widgets without an object name share a key: two unnamed labels
    // both land under "QLabel/", in the order findChildren returns them. Two layouts are equal
    // only if the same widgets are visible at the same places.
    QMap<QString, QList<QRect>> places;
    for (const QWidget *widget : panel.findChildren<QWidget *>()) {
        // Hidden widgets are left out, since the geometry they keep from an earlier layout would
        // make equal cards look different.
        if (widget->isVisibleTo(&panel))
            places[QLatin1String(widget->metaObject()->className()) + QLatin1Char('/') + widget->objectName()]
                << placeIn(panel, widget);
    }
    return places;
}

// The card at its smallest height, the tightest the page gives it, shown.
void showCompact(ChannelDetailPanel &panel, int width)
{
    // The height comes from the hint at the time of the call, so the record and any note that
    // belong to the starting layout must be set before this helper runs.
    panel.resize(width, panel.minimumSizeHint().height());
    panel.show();
    // On failure QVERIFY returns from this helper only, not from the test that called it. That is
    // why the callers check QTest::currentTestFailed() right afterwards.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCoreApplication::processEvents();
}

// The English texts while it lives, for the longest note.
class Language
{
public:
    // With false nothing is installed and the destructor has nothing to undo, so a data-driven
    // test can create the object for each row. Tests declare it before the Panel: the card is then
    // built with the English texts and destroyed before the translator is removed.
    explicit Language(bool english)
    {
        if (!english)
            return;
        translator = std::make_unique<QTranslator>();
        // Without the translation the tests would go on with Chinese texts, and the two-line notes
        // they expect would be measured on the wrong text, so a failed load ends the program.
        if (!translator->load(QStringLiteral(":/i18n/halvohub_en.qm")))
            qFatal("no English translation");
        QCoreApplication::installTranslator(translator.get());
    }
    ~Language()
    {
        // The destructor body runs before the members are destroyed, so the application lets go of
        // the translator while it still exists.
        if (translator)
            QCoreApplication::removeTranslator(translator.get());
    }

private:
    std::unique_ptr<QTranslator> translator;
};

// The first argument is the power line and the second the data line. Both have the same type, so
// swapping them compiles without a warning.
ChannelSwitchOffs kept(SwitchOffShown power, SwitchOffShown dataLine)
{
    ChannelSwitchOffs waits;
    waits.power = power;
    waits.dataLine = dataLine;
    return waits;
}

// Lanes full height in units of a division: the span set by the page.
double laneSpan(WaveformView *lane)
{
    // Turns the scale per division back into the span of the full lane. A lane 200 pixels high has
    // 200 / 50 = 4 divisions, so 5 units per division give 20. The division is whole-numbered, and
    // max() keeps a lane under 50 pixels at one division instead of zero.
    return lane->unitsPerDivision() * std::max(1, lane->height() / 50);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot X with a partner X_data once per row of
// that table. Each test builds its own Panel, so no card state passes from one test or row to the
// next.
class TestChannelDetailPanel : public QObject
{
    Q_OBJECT

private slots:
    // Each row describes one kind of channel with the sections, badge, colours and switch states
    // that must follow from it.
    void sections_data()
    {
        QTest::addColumn<ChannelTag>("tag");
        QTest::addColumn<bool>("supportsDataLine");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QColor>("badgeColor");
        QTest::addColumn<QColor>("dotColor");
        QTest::addColumn<bool>("powerEnabled");
        QTest::addColumn<bool>("dataEnabled");
        QTest::addColumn<QString>("dataState");

        // Lists what a working channel shows. offlineBanner is left out on purpose: the test
        // checks it too and takes a name missing from the list as one that must be hidden.
        const QStringList all{"readouts", "lineRule", "lineSection", "signalRule", "signalSection", "dataRow"};
        QTest::newRow("online, powered")
            << channel(true, true, true, true) << true << all << "在线 · 供电中"
            << tokens().successText(false) << tokens().success(false) << true << true << "已接通";
        // With the power off the data switch is disabled and its state text adds the reason, that
        // the power has to be switched on first.
        QTest::newRow("online, off")
            << channel(true, false) << true << all << "在线 · 已断开" << tokens().textSecondary(false)
            << tokens().textDisabled(false) << true << false << "已断开 · 需先接通供电";
        // Without measurement the signal section disappears together with its rule and the
        // readouts, while both line switches stay usable.
        QTest::newRow("no measurement")
            << channel(true, true, false) << true << QStringList{"lineRule", "lineSection", "dataRow"}
            << "在线 · 供电中" << tokens().successText(false) << tokens().success(false) << true
            << true << "已断开";
        // The data row is hidden here but still expected to be enabled: a missing data line is
        // expressed by visibility alone, and the test reads the enabled flag of hidden rows as
        // well.
        QTest::newRow("no data line")
            << channel(true, true) << false
            << QStringList{"readouts", "lineRule", "lineSection", "signalRule", "signalSection"}
            << "在线 · 供电中" << tokens().successText(false) << tokens().success(false) << true
            << true << "已断开";
        // Offline: banner, header and USB block only, without the rules of the
        // hidden sections; the data line shows no hint.
        QTest::newRow("offline")
            << channel(false, true) << true << QStringList{"offlineBanner"} << "离线"
            << tokens().errorText(false) << tokens().error(false) << false << false << "已断开";
    }

    void sections()
    {
        QFETCH(ChannelTag, tag);
        QFETCH(bool, supportsDataLine);
        QFETCH(QStringList, visible);
        QFETCH(QString, badge);
        QFETCH(QColor, badgeColor);
        QFETCH(QColor, dotColor);
        QFETCH(bool, powerEnabled);
        QFETCH(bool, dataEnabled);
        QFETCH(QString, dataState);

        // The card is never shown in this test. Visibility is asked relative to the card, and
        // enabled flags, cursors and style sheets can be read without a window.
        Panel p(supportsDataLine);
        p.panel.setChannelInfo(tag);
        // Compares in both directions: a listed section must be visible and an unlisted one
        // hidden. The section's name is the failure message, which tells which one was wrong.
        for (const char *name : {"readouts", "lineRule", "lineSection", "signalRule", "signalSection",
                                 "offlineBanner", "dataRow"})
            QVERIFY2(shown(p.panel, name) == visible.contains(QLatin1String(name)), name);
        QVERIFY(shown(p.panel, "usbFoldButton"));
        QVERIFY(shown(p.panel, "nameLabel"));
        QCOMPARE(text(p.panel, "statusBadge"), badge);
        // The colour is looked up as its "#rrggbb" name inside the style sheet, so the card has to
        // write its colours in that form for this check to pass.
        QVERIFY(child<QLabel>(p.panel, "statusBadge")->styleSheet().contains(badgeColor.name()));
        QVERIFY(child<QLabel>(p.panel, "statusDot")->styleSheet().contains(dotColor.name()));
        QCOMPARE(p.powerRow()->isEnabled(), powerEnabled);
        QCOMPARE(p.dataRow()->isEnabled(), dataEnabled);
        QCOMPARE(p.powerRow()->cursor().shape(), powerEnabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        QCOMPARE(p.dataRow()->cursor().shape(), dataEnabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        QCOMPARE(lineState(p.dataRow()), dataState);
        // Holds offline too: that row's record says the power is on, and the disabled switch keeps
        // showing it.
        QCOMPARE(p.powerRow()->isChecked(), tag.power);
    }

    // Without the signal section nothing in the card asked for the spare
    // height: an offline card spread its header, banner and USB line over the
    // whole card.
    void contentStaysAtTheTop_data()
    {
        // The first two rows hide the signal section and the last one shows it, so the card is
        // stretched both without and with a section that can take the extra height.
        QTest::addColumn<ChannelTag>("tag");
        QTest::newRow("offline") << channel(false, true);
        QTest::newRow("no measurement") << channel(true, true, false);
        QTest::newRow("measuring") << channel(true, true);
    }
    void contentStaysAtTheTop()
    {
        QFETCH(ChannelTag, tag);
        Panel p;
        p.panel.setChannelInfo(tag);
        p.panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.panel));
        // Gives the top edge of four widgets from different parts of the card. A hidden one counts
        // as -1, so a widget that appears or vanishes on resizing also breaks the comparison.
        auto tops = [&p] {
            QList<int> y;
            for (const char *name : {"statusBadge", "offlineBanner", "usbFoldButton", "powerRow"}) {
                auto *widget = child<QWidget>(p.panel, name);
                y << (widget->isVisibleTo(&p.panel) ? widget->mapTo(&p.panel, QPoint(0, 0)).y() : -1);
            }
            return y;
        };
        p.panel.resize(900, p.panel.minimumSizeHint().height());
        QCoreApplication::processEvents();
        const QList<int> compact = tops();
        // The 600 extra pixels must all end up below or inside the signal section: every top edge
        // has to stay where it was at the smallest height.
        p.panel.resize(900, p.panel.minimumSizeHint().height() + 600);
        QCoreApplication::processEvents();
        QCOMPARE(tops(), compact);
    }

    void readouts_data()
    {
        QTest::addColumn<ChannelTag>("tag");
        QTest::addColumn<QStringList>("texts");
        // The units stay beside the dashes, so a readout without a value still tells what it
        // measures.
        const QStringList dashes{"— V", "— A", "— W", "— mAh"};
        // The record's values have more digits than the card shows, which checks the rounding:
        // 0.4219 becomes 0.422, 2.1306 becomes 2.131 and 12.345 becomes 12.35.
        QTest::newRow("live") << channel(true, true)
                              << QStringList{"5.050 V", "0.422 A", "2.131 W", "12.35 mAh"};
        QTest::newRow("off") << channel(true, false) << dashes;
        QTest::newRow("no measurement") << channel(true, true, false) << dashes;
        QTest::newRow("offline") << channel(false, true) << dashes;
    }

    void readouts()
    {
        QFETCH(ChannelTag, tag);
        QFETCH(QStringList, texts);
        Panel p;
        p.panel.setChannelInfo(tag);
        // The extra parentheses keep the commas of the braced list from being taken as separate
        // arguments of the QCOMPARE macro.
        QCOMPARE((QStringList{text(p.panel, "voltageValue"), text(p.panel, "currentValue"),
                              text(p.panel, "powerValue"), p.button("energyButton")->text()}),
                 texts);
    }

    void readoutsFollowTheRefresh()
    {
        Panel p;
        p.panel.setChannelInfo(channel(true, true));
        // The last value is zero on purpose: a real zero must read "0.00 mAh", since dashes are
        // kept for readings that do not count.
        p.panel.setReadouts(12.0, 1.5, 18.0, 0.0);
        QCOMPARE(text(p.panel, "voltageValue"), "12.000 V");
        QCOMPARE(p.button("energyButton")->text(), "0.00 mAh");

        // A state change keeps the stored values until the next refresh.
        ChannelTag off = channel(true, false);
        p.panel.updateFromTag(off);
        QCOMPARE(text(p.panel, "voltageValue"), "12.000 V");
        // The same numbers as before now give dashes, because setReadouts goes by the channel
        // state set last and not by the values it receives.
        p.panel.setReadouts(12.0, 1.5, 18.0, 0.0);
        QCOMPARE(text(p.panel, "voltageValue"), "— V");
    }

    // A hub that stops answering its measurement polls keeps its link, so its
    // channel stays online. Regression: the card went on saying "在线 · 供电中"
    // with the last readings as if they were current. Now the badge and the
    // dot warn and the readouts show no numbers; the lines keep the states
    // the hub last reported. Its answer brings everything back at once.
    void silentHub_data()
    {
        // The columns ending in After hold what must be back once the hub answers; what shows
        // during the silence is the same for both rows.
        QTest::addColumn<bool>("power");
        QTest::addColumn<QString>("badgeAfter");
        QTest::addColumn<QColor>("dotAfter");
        QTest::addColumn<QString>("voltageAfter");
        QTest::newRow("powered") << true << "在线 · 供电中" << tokens().success(false) << "5.050 V";
        QTest::newRow("off") << false << "在线 · 已断开" << tokens().textDisabled(false) << "— V";
    }
    void silentHub()
    {
        QFETCH(bool, power);
        QFETCH(QString, badgeAfter);
        QFETCH(QColor, dotAfter);
        QFETCH(QString, voltageAfter);
        Panel p;
        // The last argument follows the power, because a data line that is on while the power is
        // off would not be a consistent record.
        p.panel.setChannelInfo(channel(true, power, true, power));
        auto readouts = [&p] {
            return QStringList{text(p.panel, "voltageValue"), text(p.panel, "currentValue"),
                               text(p.panel, "powerValue"), p.button("energyButton")->text()};
        };

        p.panel.setMeasurementsStale(true);
        QCOMPARE(text(p.panel, "statusBadge"), "设备无响应");
        QVERIFY(child<QLabel>(p.panel, "statusBadge")->styleSheet().contains(tokens().warningText(false).name()));
        QVERIFY(child<QLabel>(p.panel, "statusDot")->styleSheet().contains(tokens().warning(false).name()));
        const QStringList dashes{"— V", "— A", "— W", "— mAh"};
        QCOMPARE(readouts(), dashes);
        // The page's refresh hands over the held values: still no numbers.
        p.panel.setReadouts(5.05, 0.4219, 2.1306, 12.345);
        QCOMPARE(readouts(), dashes);
        // Silence must not be read as off: the switch keeps its last state and, as the next check
        // shows, stays usable.
        QCOMPARE(p.powerRow()->isChecked(), power);
        QVERIFY(p.powerRow()->isEnabled());
        QVERIFY(shown(p.panel, "readouts"));
        QVERIFY(!shown(p.panel, "offlineBanner"));

        p.panel.setMeasurementsStale(false);
        QCOMPARE(text(p.panel, "statusBadge"), badgeAfter);
        QVERIFY(child<QLabel>(p.panel, "statusDot")->styleSheet().contains(dotAfter.name()));
        // No setReadouts call comes between the end of the silence and this line, so the 5.050 V
        // must come from values the card kept while it showed dashes.
        QCOMPARE(text(p.panel, "voltageValue"), voltageAfter);

        // Offline says offline, whatever the flag.
        p.panel.setMeasurementsStale(true);
        // The flag is still set when the record goes offline, which checks the order of
        // precedence: offline wins over not responding.
        p.panel.updateFromTag(channel(false, power));
        QCOMPARE(text(p.panel, "statusBadge"), "离线");
    }

    // A hub whose last measurement batch is too old to count as current
    // answers all the same: badge, dot and lines stay as they are, and only
    // the readouts show no numbers, in the disabled text colour. A hub that
    // does not answer says so, whatever the other flag.
    void readingsNotRefreshed_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void readingsNotRefreshed()
    {
        QFETCH(bool, dark);
        Panel p(true, nullptr, dark);
        p.panel.setChannelInfo(channel(true, true, true, true));
        showCompact(p.panel, 900);
        if (QTest::currentTestFailed())
            return;
        // pensIn gives each well-covered pixel to the nearest of these colours and drops it if the
        // summed channel difference exceeds 24. A colour missing from the list could be credited
        // to a neighbour, so the list also names pens that are not the point of the test.
        const QList<QPair<QString, QColor>> pens{
            {"secondary", tokens().textSecondary(dark)}, {"disabled", tokens().textDisabled(dark)},
            {"trace1", tokens().trace(0, dark)},         {"trace3", tokens().trace(2, dark)},
            {"text", tokens().text(dark)},               {"border", tokens().border(dark)}};
        // Processes pending events first so that the new style and layout are in place, then
        // renders the card and looks at the readouts area alone.
        const auto readoutPens = [&] {
            QCoreApplication::processEvents();
            return pensIn(renderAlone(p.panel), placeIn(p.panel, child<QWidget>(p.panel, "readouts")), pens);
        };
        const auto readouts = [&p] {
            return QStringList{text(p.panel, "voltageValue"), text(p.panel, "currentValue"),
                               text(p.panel, "powerValue"), p.button("energyButton")->text()};
        };
        const QStringList dashes{"— V", "— A", "— W", "— mAh"};
        QCOMPARE(readoutPens(), (QSet<QString>{"secondary", "trace1", "trace3", "text", "border"}));

        p.panel.setMeasurementsNotRefreshed(true);
        QCOMPARE(readouts(), dashes);
        // The page's refresh hands over the held values: still no numbers.
        p.panel.setReadouts(5.05, 0.4219, 2.1306, 12.345);
        QCOMPARE(readouts(), dashes);
        // The trace colours and the normal text colour belonged to the numbers and are gone;
        // secondary and border remain, and the dashes bring in the disabled colour.
        QCOMPARE(readoutPens(), (QSet<QString>{"secondary", "disabled", "border"}));
        QCOMPARE(text(p.panel, "statusBadge"), "在线 · 供电中");
        QVERIFY(child<QLabel>(p.panel, "statusBadge")->styleSheet().contains(tokens().successText(dark).name()));
        QVERIFY(child<QLabel>(p.panel, "statusDot")->styleSheet().contains(tokens().success(dark).name()));
        QVERIFY(p.powerRow()->isChecked());
        QVERIFY(p.powerRow()->isEnabled());

        p.panel.setMeasurementsStale(true);
        QCOMPARE(text(p.panel, "statusBadge"), "设备无响应");
        p.panel.setMeasurementsStale(false);
        QCOMPARE(text(p.panel, "statusBadge"), "在线 · 供电中");
        // The two flags are independent: clearing the silence brings the badge back, but the
        // dashes stay because the readings are still marked as not refreshed.
        QCOMPARE(readouts(), dashes);

        p.panel.setMeasurementsNotRefreshed(false);
        QCOMPARE(text(p.panel, "voltageValue"), "5.050 V");
        QCOMPARE(readoutPens(), (QSet<QString>{"secondary", "trace1", "trace3", "text", "border"}));
    }

    // The switch shows the user's state at once; the model's answer, pushed
    // back silently, decides what stays.
    void powerSwitchRoundTrip()
    {
        Panel p;
        p.panel.setChannelInfo(channel(true, false));
        // Both spies exist before the first click and live to the end, so their counts also show
        // signals that should not have been sent.
        QSignalSpy power(&p.panel, &ChannelDetailPanel::powerToggled);
        QSignalSpy data(&p.panel, &ChannelDetailPanel::dataLineToggled);

        p.panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.panel));
        // The click goes to the row itself, at a point near its left edge, so the row as a whole
        // has to act as the switch.
        QTest::mouseClick(p.powerRow(), Qt::LeftButton, {}, QPoint(20, 16));
        QCOMPARE(power.size(), 1);
        QCOMPARE(power.at(0), (QVariantList{kDevice, "CH3", true}));
        QCOMPARE(lineState(p.powerRow()), "已接通");
        // The click alone does not unlock the data line. It waits for the model to report the
        // power as on, which the next updateFromTag does.
        QVERIFY(!p.dataRow()->isEnabled());

        // The model switched both on.
        p.panel.updateFromTag(channel(true, true, true, true));
        QVERIFY(p.dataRow()->isEnabled());
        QCOMPARE(lineState(p.dataRow()), "已接通");
        QVERIFY(p.dataRow()->isChecked());

        QTest::mouseClick(p.dataRow(), Qt::LeftButton, {}, QPoint(20, 16));
        QCOMPARE(data.size(), 1);
        QCOMPARE(data.at(0), (QVariantList{kDevice, "CH3", false}));

        // The hub refused the power: the model rolls back and so does the switch,
        // without another signal.
        p.panel.updateFromTag(channel(true, false));
        // updateFromTag moves the switch from code. If that sent powerToggled, the model's
        // rollback would come back as a new user command; the unchanged counts below rule this
        // out.
        QVERIFY(!p.powerRow()->isChecked());
        QCOMPARE(lineState(p.powerRow()), "已断开");
        QCOMPARE(power.size(), 1);
        QCOMPARE(data.size(), 1);
    }

    // Regression: the note of a switch-off the hub did not confirm came
    // above the lines, about 1.5 s after the click on the switch, and pushed
    // both lines down by its height: the next click at the switch hit the
    // line's title or nothing. Now the switches stay where they were, a click
    // there switches, and the note shows whole below the lines.
    void noteKeepsTheSwitchesInPlace_data()
    {
        // The last column is the number of text lines the note must take. Only the English note
        // for both lines on the narrowest card is expected to wrap to two.
        QTest::addColumn<ChannelSwitchOffs>("waits");
        QTest::addColumn<bool>("english");
        QTest::addColumn<int>("width"); // 0: the narrowest the card gets
        QTest::addColumn<int>("lines");
        const SwitchOffShown none = SwitchOffShown::None;
        const SwitchOffShown unconfirmed = SwitchOffShown::Unconfirmed;
        QTest::newRow("power") << kept(unconfirmed, none) << false << 900 << 1;
        QTest::newRow("data line") << kept(none, unconfirmed) << false << 900 << 1;
        QTest::newRow("awaiting another hub") << kept(SwitchOffShown::AwaitingHub, none) << false << 900 << 1;
        QTest::newRow("both, English, narrowest card") << kept(unconfirmed, unconfirmed) << true << 0 << 2;
    }
    void noteKeepsTheSwitchesInPlace()
    {
        QFETCH(ChannelSwitchOffs, waits);
        QFETCH(bool, english);
        QFETCH(int, width);
        QFETCH(int, lines);
        // Created before the card, so its texts and its minimum width already come from the chosen
        // language.
        const Language language(english);
        Panel p;
        // The model holds what the hub reports: both lines still on.
        p.panel.setChannelInfo(channel(true, true, true, true));
        showCompact(p.panel, width > 0 ? width : p.panel.minimumSizeHint().width());
        if (QTest::currentTestFailed())
            return;
        const QSize size = p.panel.size();
        // Taken before the note exists; the end of the test compares against it to show that the
        // note leaves no trace in the layout.
        const QMap<QString, QList<QRect>> noteless = layoutOf(p.panel);
        const QRect powerSwitch = placeIn(p.panel, switchOf(p.powerRow()));
        const QRect dataSwitch = placeIn(p.panel, switchOf(p.dataRow()));
        const QList<QRect> lineRows{placeIn(p.panel, p.powerRow()), placeIn(p.panel, p.dataRow())};

        p.panel.setSwitchOffs(waits);
        QCoreApplication::processEvents();
        QLabel *note = p.note();
        QVERIFY(note->isVisible());
        QCOMPARE(placeIn(p.panel, switchOf(p.powerRow())), powerSwitch);
        QCOMPARE(placeIn(p.panel, switchOf(p.dataRow())), dataSwitch);
        QCOMPARE((QList<QRect>{placeIn(p.panel, p.powerRow()), placeIn(p.panel, p.dataRow())}), lineRows);

        // Whole: inside the card's margins, as tall as its lines need, between
        // the lines and the signal section.
        const QRect noteRect = placeIn(p.panel, note);
        // The 24 pixels taken off each side stand for the card's margins, so a note cut off at an
        // edge or pushed into the margin fails. The note's own text is the failure message.
        QVERIFY2(p.panel.rect().adjusted(24, 24, -24, -24).contains(noteRect), qPrintable(note->text()));
        QVERIFY(note->height() >= note->heightForWidth(note->width()));
        // Counts lines by dividing the text height by the line spacing and rounding: 35 pixels at
        // a spacing of 17 give 2.06, which counts as 2.
        QCOMPARE(qRound(double(note->contentsRect().height()) / note->fontMetrics().lineSpacing()), lines);
        QVERIFY(noteRect.top() > lineRows.last().bottom());
        QVERIFY(placeIn(p.panel, child<QWidget>(p.panel, "signalRule")).top() > noteRect.bottom());

        // Clicked where they were before the note came, the switches switch.
        QSignalSpy power(&p.panel, &ChannelDetailPanel::powerToggled);
        QSignalSpy data(&p.panel, &ChannelDetailPanel::dataLineToggled);
        for (const QRect &place : {powerSwitch, dataSwitch}) {
            // childAt returns whatever lies on top at that point. A note that covered or displaced
            // the switch would take the click here, as it would from a user.
            QWidget *hit = p.panel.childAt(place.center());
            QVERIFY(hit);
            QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&p.panel, place.center()));
        }
        QCOMPARE(power.size(), 1);
        QCOMPARE(power.at(0), (QVariantList{kDevice, "CH3", false}));
        QCOMPARE(data.size(), 1);
        // The data line still sends its signal after the power was clicked off, because the model
        // has not answered and the card keeps the row enabled until then.
        QCOMPARE(data.at(0), (QVariantList{kDevice, "CH3", false}));

        // Gone again, it leaves the card as it was.
        p.panel.setSwitchOffs({});
        QCoreApplication::processEvents();
        // The window may have grown to fit the note, and it does not shrink by itself. The layouts
        // can be compared only at the size the snapshot was taken at.
        p.panel.resize(size);
        QCoreApplication::processEvents();
        QCOMPARE(layoutOf(p.panel), noteless);
    }

    // The note as painted: below the lines, every line of it, and nowhere
    // above them or over the signal section.
    void notePaintsBelowTheLines_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("english");
        QTest::addColumn<int>("lines");
        QTest::newRow("light") << false << false << 1;
        QTest::newRow("dark, English") << true << true << 2;
    }
    void notePaintsBelowTheLines()
    {
        QFETCH(bool, dark);
        QFETCH(bool, english);
        QFETCH(int, lines);
        const Language language(english);
        Panel p(true, nullptr, dark);
        p.panel.setChannelInfo(channel(true, true, true, true));
        // The narrowest width makes the English note wrap, so that the painting of a second line
        // is covered too.
        showCompact(p.panel, p.panel.minimumSizeHint().width());
        if (QTest::currentTestFailed())
            return;
        p.panel.setSwitchOffs(kept(SwitchOffShown::Unconfirmed, SwitchOffShown::Unconfirmed));
        QCoreApplication::processEvents();
        const QImage image = renderAlone(p.panel);

        const QList<QPair<QString, QColor>> pens{
            {"warning", tokens().warningText(dark)}, {"text", tokens().text(dark)},
            {"secondary", tokens().textSecondary(dark)}, {"success", tokens().successText(dark)},
            {"accent", tokens().accent(dark)}, {"trace1", tokens().trace(0, dark)},
            {"trace3", tokens().trace(2, dark)}, {"border", tokens().border(dark)},
            {"disabled", tokens().textDisabled(dark)}};
        const int width = image.width();
        const int headerBottom = placeIn(p.panel, child<QWidget>(p.panel, "statusBadge")).bottom();
        const int linesTop = placeIn(p.panel, child<QWidget>(p.panel, "lineSection")).top();
        const int signalTop = placeIn(p.panel, child<QWidget>(p.panel, "signalRule")).top();
        // The area starts one pixel below the badge and ends just above the lines. With a badge
        // bottom of 60 and lines starting at 100, it begins at 61 and is 39 high, covering 61 to
        // 99.
        QVERIFY(!pensIn(image, QRect(0, headerBottom + 1, width, linesTop - headerBottom - 1), pens)
                     .contains("warning"));
        QVERIFY(!pensIn(image, QRect(0, signalTop, width, image.height() - signalTop), pens).contains("warning"));

        QLabel *note = p.note();
        // The note's top margin is cut off so that the bands below line up with the lines of text;
        // otherwise each band would hold parts of two lines.
        const QRect text = placeIn(p.panel, note).adjusted(0, note->contentsMargins().top(), 0, 0);
        const int lineHeight = note->fontMetrics().lineSpacing();
        QCOMPARE(qRound(double(text.height()) / lineHeight), lines);
        // Each line is checked in a band of its own, since a single check over the whole note
        // would still pass if the second line were clipped away.
        for (int line = 0; line < lines; ++line) {
            const QRect band(text.left(), text.top() + line * lineHeight, text.width(), lineHeight);
            QVERIFY2(pensIn(image, band, pens).contains("warning"), qPrintable(QString::number(line)));
        }
    }

    // Offline no lines are shown: the note stays with the offline banner, and
    // goes below the lines once the hub is back.
    void noteFollowsTheLines()
    {
        // One card goes through offline, back online and delivered, because the note has to move
        // between two places of the same layout and not just start in the right one.
        Panel p;
        p.panel.setChannelInfo(channel(false, false));
        p.panel.setSwitchOffs(kept(SwitchOffShown::AwaitingHub, SwitchOffShown::None));
        showCompact(p.panel, 900);
        if (QTest::currentTestFailed())
            return;
        QRect note = placeIn(p.panel, p.note());
        QVERIFY(p.note()->isVisible());
        QVERIFY(note.top() > placeIn(p.panel, child<QWidget>(p.panel, "offlineBanner")).bottom());
        QVERIFY(note.bottom() < placeIn(p.panel, child<QWidget>(p.panel, "usbFoldButton")).top());

        p.panel.updateFromTag(channel(true, true, true, true));
        QCoreApplication::processEvents();
        note = placeIn(p.panel, p.note());
        QVERIFY(p.note()->isVisible());
        QVERIFY(note.top() > placeIn(p.panel, p.dataRow()).bottom());
        QVERIFY(note.bottom() < placeIn(p.panel, child<QWidget>(p.panel, "signalRule")).top());

        // Delivered: laid out as a card that never had a note.
        p.panel.setSwitchOffs({});
        QCoreApplication::processEvents();
        Panel fresh;
        fresh.panel.setChannelInfo(channel(true, true, true, true));
        showCompact(fresh.panel, 900);
        // Places depend on the size, so the old card takes the size of the fresh one before the
        // two are compared.
        p.panel.resize(fresh.panel.size());
        QCoreApplication::processEvents();
        QCOMPARE(layoutOf(p.panel), layoutOf(fresh.panel));
    }

    // click() works on a card that is not shown. The card only reports the request with device and
    // channel; resetting the counter is up to the receiver.
    void energyReset()
    {
        Panel p;
        p.panel.setChannelInfo(channel(true, true));
        QSignalSpy reset(&p.panel, &ChannelDetailPanel::energyReset);
        p.button("energyButton")->click();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(reset.at(0), (QVariantList{kDevice, "CH3"}));
    }

    void rename_data()
    {
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("emitted");
        QTest::addColumn<QString>("shown");
        // The spaces around the typed name are removed before it is sent and shown: "  Camera "
        // becomes "Camera".
        QTest::newRow("new name, trimmed") << "" << "  Camera " << "Camera" << "Camera";
        // Text that is empty after trimming means no name of its own, so the card sends and shows
        // the channel id.
        QTest::newRow("empty text") << "Camera" << "   " << "CH3" << "CH3";
        QTest::newRow("the channel id") << "Camera" << "CH3" << "CH3" << "CH3";
    }

    void rename()
    {
        QFETCH(QString, storedName);
        QFETCH(QString, typed);
        QFETCH(QString, emitted);
        QFETCH(QString, shown);

        Panel p;
        ChannelTag tag = channel(true, true);
        tag.name = storedName;
        p.panel.setChannelInfo(tag);
        p.panel.show();
        // Keyboard focus needs an active window, not just a visible one; the focus checks and key
        // presses below depend on it.
        QVERIFY(QTest::qWaitForWindowActive(&p.panel));
        QSignalSpy edited(&p.panel, &ChannelDetailPanel::nameEdited);
        auto *edit = child<QLineEdit>(p.panel, "nameEdit");

        p.button("renameButton")->click();
        QVERIFY(edit->isVisible());
        QVERIFY(!child<QLabel>(p.panel, "nameLabel")->isVisible());
        // The edit starts with the name on display, which for an unnamed channel is what
        // displayName() falls back to.
        QCOMPARE(edit->text(), tag.displayName());
        QCOMPARE(p.button("renameButton")->text(), "保存");
        QTRY_VERIFY(edit->hasFocus());

        edit->setText(typed);
        // "保存" commits once, although the edit's focus loss finishes it too.
        p.button("renameButton")->click();
        // A second commit caused by the lost focus could arrive through the event loop, so pending
        // events are handled before the signals are counted.
        QCoreApplication::processEvents();
        QCOMPARE(edited.size(), 1);
        QCOMPARE(edited.at(0), (QVariantList{kDevice, "CH3", emitted}));
        QCOMPARE(text(p.panel, "nameLabel"), shown);
        QVERIFY(!edit->isVisible());
        QCOMPARE(p.button("renameButton")->text(), "重命名");

        // Return in the edit commits as well, once.
        p.button("renameButton")->click();
        QTRY_VERIFY(edit->hasFocus());
        edit->setText("Probe");
        QTest::keyClick(edit, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCOMPARE(edited.size(), 2);
        // Entry 1 is the second commit and argument 2 is the name, after device and channel id.
        QCOMPARE(edited.at(1).at(2).toString(), "Probe");
    }

    void escapeCancelsTheRename()
    {
        Panel p;
        ChannelTag tag = channel(true, true);
        tag.name = "Camera";
        p.panel.setChannelInfo(tag);
        p.panel.show();
        QVERIFY(QTest::qWaitForWindowActive(&p.panel));
        QSignalSpy edited(&p.panel, &ChannelDetailPanel::nameEdited);
        auto *edit = child<QLineEdit>(p.panel, "nameEdit");

        p.button("renameButton")->click();
        QTRY_VERIFY(edit->hasFocus());
        edit->setText("Something else");
        // A record arriving while editing leaves the edit alone.
        ChannelTag renamed = tag;
        renamed.name = "Renamed elsewhere";
        // The new name goes into the card's record while the edit keeps the user's text, so an
        // update from the hub cannot wipe out what is being typed.
        p.panel.updateFromTag(renamed);
        QCOMPARE(edit->text(), "Something else");

        QTest::keyClick(edit, Qt::Key_Escape);
        QCoreApplication::processEvents();
        QCOMPARE(edited.size(), 0);
        QCOMPARE(text(p.panel, "nameLabel"), "Renamed elsewhere");
        // Cancelling restores the newest record's name and not the "Camera" the edit was opened
        // with, so the next rename starts from the current name.
        QCOMPARE(edit->text(), "Renamed elsewhere");
        QVERIFY(!edit->isVisible());
    }

    void usbBlock()
    {
        Panel p;
        p.panel.setChannelInfo(channel(true, true));
        auto *fold = p.button("usbFoldButton");
        // Without a device there is nothing to unfold, so the button is disabled and the detail
        // values show dashes.
        QVERIFY(!fold->isEnabled());
        QCOMPARE(text(p.panel, "usbSummaryLabel"), "未枚举");
        QCOMPARE(text(p.panel, "vidPidValue"), "—");

        // The braces hold, in order, whether a device is present, the vendor id, the product id,
        // the product name and the serial number. The empty serial must show as a dash.
        p.panel.setUsbInfo({true, "046D", "0825", "Webcam", ""});
        QVERIFY(fold->isEnabled());
        QCOMPARE(text(p.panel, "usbSummaryLabel"), "Webcam · 046D:0825");
        QCOMPARE(text(p.panel, "vidPidValue"), "046D:0825");
        QCOMPARE(text(p.panel, "productValue"), "Webcam");
        QCOMPARE(text(p.panel, "serialValue"), "—");
        QVERIFY(!shown(p.panel, "usbDetails"));

        fold->click();
        QVERIFY(shown(p.panel, "usbDetails"));
        QCOMPARE(fold->text(), "▾ 下游 USB");

        // Another device while open: its details at once.
        p.panel.setUsbInfo({true, "", "", "", "S1"});
        // Missing parts get placeholders one by one, so a device that reports only a serial number
        // still gives a complete summary line.
        QCOMPARE(text(p.panel, "usbSummaryLabel"), "— · ----:----");
        QCOMPARE(text(p.panel, "serialValue"), "S1");
        QVERIFY(shown(p.panel, "usbDetails"));

        // Gone: the fold closes and stays closed when a device comes back.
        p.panel.setUsbInfo({});
        // Closing the fold is part of losing the device. If it stayed checked, the next device
        // would open its details without a click.
        QVERIFY(!fold->isChecked());
        QVERIFY(!fold->isEnabled());
        QCOMPARE(fold->text(), "▸ 下游 USB");
        QVERIFY(!shown(p.panel, "usbDetails"));
        QCOMPARE(text(p.panel, "productValue"), "—");
        p.panel.setUsbInfo({true, "046D", "0825", "Webcam", ""});
        QVERIFY(!fold->isChecked());
        QVERIFY(!shown(p.panel, "usbDetails"));
    }

    void usbFoldKeys()
    {
        Panel p;
        p.panel.setChannelInfo(channel(true, true));
        p.panel.show();
        QVERIFY(QTest::qWaitForWindowActive(&p.panel));
        auto *fold = p.button("usbFoldButton");
        // Disabled: Return is swallowed and nothing opens.
        QTest::keyClick(fold, Qt::Key_Return);
        QVERIFY(!fold->isChecked());

        p.panel.setUsbInfo({true, "046D", "0825", "Webcam", ""});
        // Enabling the button does not give it the keyboard focus, so the test sets it before the
        // next key.
        fold->setFocus();
        QTest::keyClick(fold, Qt::Key_Return);
        QVERIFY(fold->isChecked());
        // Key_Enter is the key on the number pad and is a different key code from Key_Return; both
        // have to toggle the fold.
        QTest::keyClick(fold, Qt::Key_Enter);
        QVERIFY(!fold->isChecked());
    }

    void lanesPlotTheChannel()
    {
        SampleBuffer samples(100);
        samples.append(kDevice, "CH3", 1, 4.0, 0.1, 1, 0.0);
        samples.append(kDevice, "CH3", 2, 6.0, 0.3, 1, 1.0);
        samples.append(kDevice, "CH3", 3, 5.0, 0.2, 1, 2.0);
        // A sample of another channel on the same device. If the lanes did not filter by channel,
        // its 9 V would raise the peak-to-peak value from 2 to 5 V.
        samples.append(kDevice, "CH1", 1, 9.0, 0.9, 1, 2.0);
        Panel p(true, &samples);
        p.panel.setChannelInfo(channel(true, true));
        QCOMPARE(p.lane(0)->height(), ThemeTokens::instance().consoleWaveLaneHeight());
        // The statistics come with the card's own refresh, so the check is repeated until they
        // appear. The voltages 4, 6 and 5 give a span of 2 and a mean of 5; the currents 0.1, 0.3
        // and 0.2 give 0.2 for both.
        QTRY_COMPARE(p.stats(), "pp 2.000 V · avg 5.000 V | pp 0.200 A · avg 0.200 A");
        // The current lane's trace sits in its third slot, the only one shown.
        QCOMPARE(p.lane(1)->visibleStats(2).count, 3);
        QCOMPARE(p.lane(1)->visibleStats(0).count, 0);

        // setScales takes the span of a whole lane, volts first and then amperes, while a lane
        // stores units per division; laneSpan converts back for the comparison.
        p.panel.setScales(20.0, 4.0);
        QCOMPARE(laneSpan(p.lane(0)), 20.0);
        QCOMPARE(laneSpan(p.lane(1)), 4.0);
    }

    void freezeAndClear()
    {
        SampleBuffer samples(100);
        samples.append(kDevice, "CH3", 1, 4.0, 0.1, 1, 0.0);
        samples.append(kDevice, "CH3", 2, 6.0, 0.3, 1, 1.0);
        samples.append(kDevice, "CH1", 1, 5.0, 0.5, 1, 0.0);
        Panel p(true, &samples);
        p.panel.setChannelInfo(channel(true, true));
        const QString before = "pp 2.000 V · avg 5.000 V | pp 0.200 A · avg 0.200 A";
        QTRY_COMPARE(p.stats(), before);

        auto *freeze = p.button("freezeButton");
        freeze->click();
        QCOMPARE(freeze->text(), "恢复波形");
        // Far outside the earlier range, so a frozen lane that still took it in would show it
        // clearly in the statistics.
        samples.append(kDevice, "CH3", 3, 14.0, 1.1, 1, 2.0);
        // Nothing is expected to change, so there is no condition to wait for. The pause gives the
        // refresh time to run and show a mistake.
        QTest::qWait(150);
        QCOMPARE(p.stats(), before);
        freeze->click();
        QCOMPARE(freeze->text(), "冻结波形");
        // The sample stored during the freeze counts after resuming: 4, 6 and 14 V give a span of
        // 10 and a mean of 24 / 3 = 8, and 0.1, 0.3 and 1.1 A give 1.0 and 0.5.
        QTRY_COMPARE(p.stats(), "pp 10.000 V · avg 8.000 V | pp 1.000 A · avg 0.500 A");

        // Clearing while frozen empties the frozen picture and this channel's store.
        freeze->click();
        p.button("clearButton")->click();
        QVERIFY(samples.samples(kDevice, "CH3").isEmpty());
        // The buffer is shared between channels, so clearing one card must leave the samples of
        // the others in place.
        QCOMPARE(samples.samples(kDevice, "CH1").size(), 1);
        QVERIFY(!p.lane(0)->hasData());
        QVERIFY(!p.lane(1)->hasData());
        QCOMPARE(p.stats(), "pp — · avg — | pp — · avg —");
    }

    // Offline, without measurement or without a store, the refresh leaves the lanes alone.
    void lanesStayEmpty_data()
    {
        QTest::addColumn<bool>("withStore");
        QTest::addColumn<ChannelTag>("tag");
        QTest::newRow("offline") << true << channel(false, true);
        QTest::newRow("no measurement") << true << channel(true, true, false);
        QTest::newRow("no store") << false << channel(true, true);
    }

    void lanesStayEmpty()
    {
        QFETCH(bool, withStore);
        QFETCH(ChannelTag, tag);
        SampleBuffer samples(100);
        samples.append(kDevice, "CH3", 1, 4.0, 0.1, 1, 0.0);
        samples.append(kDevice, "CH3", 2, 5.0, 0.1, 1, 1.0);
        // Without a store the card gets a null pointer and must cope with it, both in its refresh
        // and when the clear button is pressed.
        Panel p(true, withStore ? &samples : nullptr);
        p.panel.setChannelInfo(tag);
        // Clearing empties the lanes, and the store only when there is one.
        p.button("clearButton")->click();
        // In the row without a store the buffer exists but the card does not know it, so its two
        // samples must survive the click.
        QCOMPARE(samples.samples(kDevice, "CH3").size(), withStore ? 0 : 2);
        // Added after the clearing so that the store has something to plot again; lanes that stay
        // empty then show that the refresh passed them over.
        samples.append(kDevice, "CH3", 3, 4.0, 0.1, 1, 2.0);
        QTest::qWait(100);
        QVERIFY(!p.lane(0)->hasData());
        QVERIFY(!p.lane(1)->hasData());
    }
};

// Generates a main() that creates the QApplication widgets need and runs the test slots. The moc
// file is included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(TestChannelDetailPanel)
#include "tst_channeldetailpanel.moc"
