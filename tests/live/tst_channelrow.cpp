/*
 * Checks the ChannelRow widget from outside: the texts it gives to tool tip and accessibility, its
 * clicks, and the pixels it paints. A test fills a channel record and perhaps a USB record, hands
 * them to a fresh row through its setters, then compares strings or renders the row to an image
 * and looks for theme colours at fixed places. Those places assume a row 92 pixels high, so a
 * layout change has to move them too. The row and the theme lookups are both given false, and must
 * agree for the colours to match.
 */
#include "ChannelRow.h"
#include "PaintProbe.h"
#include "ThemeTokens.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The name is left unset, so the texts fall back to the id. The readings are non-zero even for an
// offline or switched-off channel, which lets the tests show that the state, not missing values,
// keeps them undrawn.
ChannelTag channel(const QString &id, bool online, bool power, bool measures = true)
{
    ChannelTag tag;
    tag.id = id;
    tag.online = online;
    tag.power = power;
    tag.supportsMeasurement = measures;
    tag.voltage = 5.05;
    tag.current = 0.42;
    tag.powerWatts = 2.12;
    tag.energy = 12.5;
    return tag;
}

UsbChannelInfo usbDevice(const QString &product, const QString &vid, const QString &pid,
                         const QString &serial)
{
    // Aggregate initialisation goes by position: present, vid, pid, product, serial. The product
    // comes first among the parameters but fourth here, and since the last four are strings, a
    // swapped pair would still compile.
    return {true, vid, pid, product, serial};
}

const ThemeTokens &tokens()
{
    return ThemeTokens::instance();
}

// A pixel of the row's background, clear of every text line.
constexpr QPoint kBackground(200, 87);
// The middle of the status dot: content left 14, top 8; the dot is 8 x 8 at (14, 15).
constexpr QPoint kStatusDot(18, 19);

// The pens the second line (the readings) may be drawn in: its labels, the
// voltage and current figures, or all of it disabled.
QList<QPair<QString, QColor>> readingPens()
{
    // The names are what pensIn hands back and what the expected sets are written in. They count
    // traces from one while trace() counts from zero, so "trace3" is trace(2).
    return {{"label", tokens().textSecondary(false)},
            {"trace1", tokens().trace(0, false)},
            {"trace3", tokens().trace(2, false)},
            {"disabled", tokens().textDisabled(false)}};
}

QRect readingsLine(const QWidget &row)
{
    // Covers y 28 to 42, around the text baseline at 40. The width is read at the time of the
    // call, so resize the row first.
    return QRect(0, 28, row.width(), 15);
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per table row. Every test builds its own ChannelRow, so none
// depends on the order of the others.
class TestChannelRow : public QObject
{
    Q_OBJECT

private slots:
    void construction()
    {
        ChannelRow row(false);
        // The height is 92 before any layout or resize; the sample points at y 46 used further
        // down are the middle of it.
        QCOMPARE(row.height(), 92);
        QCOMPARE(row.sizeHint(), QSize(220, 92));
        QCOMPARE(row.focusPolicy(), Qt::StrongFocus);
        QCOMPARE(row.cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(row.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(row.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QVERIFY(!row.isCurrent());
    }

    void tooltip_data()
    {
        QTest::addColumn<ChannelTag>("tag");
        QTest::addColumn<UsbChannelInfo>("usb");
        QTest::addColumn<QString>("expected");

        ChannelTag named = channel("CH2", true, false);
        named.name = "Camera";
        // A default record stands for a channel without a USB device.
        const UsbChannelInfo none;
        QTest::newRow("on, no device") << channel("CH1", true, true) << none
                                       << "CH1 · 已接通\nUSB 未枚举";
        QTest::newRow("off, named") << named << none << "Camera · 已断开\nUSB 未枚举";
        QTest::newRow("offline wins over power") << channel("CH1", false, true) << none
                                                 << "CH1 · 离线\nUSB 未枚举";
        QTest::newRow("device with serial")
            << channel("CH1", true, true) << usbDevice("Webcam", "046D", "0825", "ABC")
            << "CH1 · 已接通\nUSB 已枚举 · Webcam · 046D:0825\n序列号：ABC";
        // An empty product shows as a dash and empty ids as four hyphens each, while an empty
        // serial drops its whole line instead of leaving a label with nothing after it.
        QTest::newRow("device with empty fields")
            << channel("CH1", true, true) << usbDevice("", "", "", "")
            << "CH1 · 已接通\nUSB 已枚举 · — · ----:----";
        UsbChannelInfo gone = usbDevice("Webcam", "046D", "0825", "ABC");
        // Only the flag changes; product, ids and serial stay filled in. The expected text
        // therefore proves that the flag alone decides whether they are shown.
        gone.present = false;
        QTest::newRow("absent device keeps no serial line") << channel("CH1", true, true) << gone
                                                            << "CH1 · 已接通\nUSB 未枚举";
        // The three fields are substituted in one pass: a product text that
        // looks like a placeholder stays as it is.
        QTest::newRow("placeholder-like product")
            << channel("CH1", true, true) << usbDevice("%2 dongle", "046D", "0825", "")
            << "CH1 · 已接通\nUSB 已枚举 · %2 dongle · 046D:0825";
    }

    void tooltip()
    {
        QFETCH(ChannelTag, tag);
        QFETCH(UsbChannelInfo, usb);
        QFETCH(QString, expected);

        ChannelRow row(false);
        row.setChannelInfo(tag);
        row.setUsbInfo(usb);
        QCOMPARE(row.toolTip(), expected);
        QCOMPARE(row.accessibleName(), tag.displayName());
    }

    void updateFromTagTakesOnlyTheStateFields()
    {
        ChannelRow row(false);
        row.setChannelInfo(channel("CH2", true, false));

        // Id, name and power all differ from the row's own record, so the checks below can tell
        // which of them were taken over.
        ChannelTag other = channel("CH9", true, true);
        other.name = "Probe";
        row.updateFromTag(other);
        QCOMPARE(row.toolTip(), "Probe · 已接通\nUSB 未枚举");
        // The accessible name still is the one setChannelInfo gave, although the tool tip already
        // shows the new name.
        QCOMPARE(row.accessibleName(), "CH2");

        // The id stayed: an emptied name shows the row's own id again.
        other.name.clear();
        row.updateFromTag(other);
        QCOMPARE(row.toolTip(), "CH2 · 已接通\nUSB 未枚举");
    }

    void unchangedDataLeavesTheTooltip()
    {
        ChannelRow row(false);
        const ChannelTag tag = channel("CH1", true, true);
        const UsbChannelInfo usb = usbDevice("Webcam", "046D", "0825", "ABC");
        row.setChannelInfo(tag);
        row.setUsbInfo(usb);
        // A text the row would not compose itself. If a setter rebuilds the tool tip, the marker
        // is overwritten, so its survival shows that unchanged data was recognised and skipped.
        row.setToolTip("marker");

        ChannelTag sameState = tag;
        sameState.voltage = 9.0; // readings are not part of the comparison
        row.updateFromTag(sameState);
        row.setUsbInfo(usb);
        QCOMPARE(row.toolTip(), "marker");

        // Only the serial differs here. A comparison that left it out would take the device for
        // unchanged and keep the marker.
        UsbChannelInfo otherSerial = usb;
        otherSerial.serial = "XYZ";
        row.setUsbInfo(otherSerial);
        QVERIFY(row.toolTip().endsWith("序列号：XYZ"));
    }

    // The row of a silent hub says why its readings are gone, keeps the
    // switch state the hub last reported, and is itself again, readings
    // drawn, as soon as the hub answers.
    void silentHubAndBack()
    {
        ChannelRow row(false);
        row.resize(260, 92);
        row.setChannelInfo(channel("CH1", true, true));
        const QList<QPair<QString, QColor>> pens = readingPens();
        const QRect readings = readingsLine(row);

        row.setMeasurementsStale(true);
        QCOMPARE(row.toolTip(), "CH1 · 已接通 · 设备无响应\nUSB 未枚举");
        // Comparing the whole set also proves absence: neither the label colour nor a trace colour
        // may turn up in the line.
        QCOMPARE(pensIn(renderAlone(row), readings, pens), QSet<QString>{"disabled"});
        // A refresh brings the held values again; they stay undrawn.
        row.setReadouts(5.05, 0.42, 2.12, 12.5);
        QCOMPARE(pensIn(renderAlone(row), readings, pens), QSet<QString>{"disabled"});

        row.setMeasurementsStale(false);
        QCOMPARE(row.toolTip(), "CH1 · 已接通\nUSB 未枚举");
        // No readouts are sent after the flag clears, so what is drawn now comes from values the
        // row held while it was stale.
        QCOMPARE(pensIn(renderAlone(row), readings, pens), (QSet<QString>{"label", "trace1", "trace3"}));
        const QColor pixel = renderAlone(row).pixelColor(kStatusDot);
        QVERIFY2(nearColor(pixel, tokens().success(false)), describeColor(pixel, tokens().success(false)));

        // An offline hub is offline, whatever the flag.
        row.setMeasurementsStale(true);
        row.updateFromTag(channel("CH1", false, true));
        QCOMPARE(row.toolTip(), "CH1 · 离线\nUSB 未枚举");
    }

    // A hub whose last measurement batch is too old to count as current
    // answers all the same: the row keeps its state, dot and tool tip, and
    // draws no readings. A hub that does not answer says so, whatever the
    // other flag.
    void readingsNotRefreshedAndBack()
    {
        ChannelRow row(false);
        row.resize(260, 92);
        row.setChannelInfo(channel("CH1", true, true));
        const QList<QPair<QString, QColor>> pens = readingPens();
        const QRect readings = readingsLine(row);
        // Renders anew at each call, so the colour belongs to the flags as they are at that
        // moment.
        const auto dot = [&row] { return renderAlone(row).pixelColor(kStatusDot); };

        row.setMeasurementsNotRefreshed(true);
        row.setReadouts(5.05, 0.42, 2.12, 12.5);
        QCOMPARE(pensIn(renderAlone(row), readings, pens), QSet<QString>{"disabled"});
        QCOMPARE(row.toolTip(), "CH1 · 已接通\nUSB 未枚举");
        QVERIFY2(nearColor(dot(), tokens().success(false)), describeColor(dot(), tokens().success(false)));

        // Both flags are set now. The silent hub prevails: the tool tip gains its note and the dot
        // turns from the success to the warning colour.
        row.setMeasurementsStale(true);
        QCOMPARE(row.toolTip(), "CH1 · 已接通 · 设备无响应\nUSB 未枚举");
        QVERIFY2(nearColor(dot(), tokens().warning(false)), describeColor(dot(), tokens().warning(false)));
        // Clearing one flag does not clear the other. Readings come back only when both are off,
        // which is why the line stays disabled until the next step.
        row.setMeasurementsStale(false);
        QCOMPARE(pensIn(renderAlone(row), readings, pens), QSet<QString>{"disabled"});

        row.setMeasurementsNotRefreshed(false);
        QCOMPARE(pensIn(renderAlone(row), readings, pens), (QSet<QString>{"label", "trace1", "trace3"}));
    }

    void setCurrentRepaintsOnlyOnChange()
    {
        ChannelRow row(false);
        row.resize(240, 92);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QCoreApplication::processEvents();
        // Created after the window is exposed and pending events are handled, so that the paints
        // of first showing the row are not counted.
        PaintCounter counter(&row);

        row.setCurrent(false);
        // Repaints requested with update() are carried out by the event loop. Without this wait
        // the count would be zero even if the row had asked for one.
        QTest::qWait(50);
        QCOMPARE(counter.paints, 0);
        QCOMPARE(row.accessibleDescription(), QString());

        row.setCurrent(true);
        QTRY_VERIFY(counter.paints > 0);
        QVERIFY(row.isCurrent());
        QCOMPARE(row.accessibleDescription(), "当前选中通道");
        row.setCurrent(false);
        QCOMPARE(row.accessibleDescription(), QString());
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("clicks");
        QTest::newRow("space") << int(Qt::Key_Space) << 1;
        QTest::newRow("return") << int(Qt::Key_Return) << 1;
        QTest::newRow("enter") << int(Qt::Key_Enter) << 1;
        QTest::newRow("other key") << int(Qt::Key_A) << 0;
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, clicks);
        ChannelRow row(false);
        row.show();
        // A widget gets keyboard focus only in an active window; being exposed, enough for the
        // mouse test, is not enough here.
        QVERIFY(QTest::qWaitForWindowActive(&row));
        row.setFocus();
        QTRY_VERIFY(row.hasFocus());
        QSignalSpy clicked(&row, &QAbstractButton::clicked);
        // A whole key stroke, press and release, is one click.
        QTest::keyClick(&row, Qt::Key(key));
        QCOMPARE(clicked.size(), clicks);
    }

    void mouseClick()
    {
        ChannelRow row(false);
        row.resize(240, 92);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QSignalSpy clicked(&row, &QAbstractButton::clicked);
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(100, 40));
        QCOMPARE(clicked.size(), 1);

        row.setEnabled(false);
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(100, 40));
        QTest::keyClick(&row, Qt::Key_Space);
        // The spy still holds the click from before. A total of one means that the disabled row
        // ignored both the mouse and the key.
        QCOMPARE(clicked.size(), 1);
    }

    void background_data()
    {
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("down");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("color");
        // From 0, nothing painted, to 255, opaque. The disabled row's opacity gives 0.38 x 255 =
        // 96.9, rounded to 97.
        QTest::addColumn<int>("alpha");

        const QColor soft = tokens().accentSoft(false);
        QTest::newRow("idle") << false << false << false << true << QColor(Qt::transparent) << 0;
        QTest::newRow("current") << true << false << false << true << soft << 255;
        QTest::newRow("hovered") << false << true << false << true << tokens().surfaceSunken(false) << 255;
        // QColor::darker divides the brightness by the factor over 100: 104 leaves about 96
        // percent and 108 about 93, so pressing shades a current row more than hovering.
        QTest::newRow("current, hovered") << true << true << false << true << soft.darker(104) << 255;
        // Hovered is set as well, as it would be under a real press; the pressed colour has to
        // win.
        QTest::newRow("held down") << false << true << true << true << tokens().selection(false) << 255;
        QTest::newRow("current, held down") << true << true << true << true << soft.darker(108) << 255;
        // Disabled: no hover or press shades, everything at opacity 0.38.
        QTest::newRow("disabled current, hovered, down") << true << true << true << false << soft << 97;
    }

    void background()
    {
        QFETCH(bool, current);
        QFETCH(bool, hovered);
        QFETCH(bool, down);
        QFETCH(bool, enabled);
        QFETCH(QColor, color);
        QFETCH(int, alpha);

        ChannelRow row(false);
        row.resize(240, 92);
        row.setChannelInfo(channel("CH1", true, true));
        row.setCurrent(current);
        row.setEnabled(enabled);
        // Sets Qt's hover attribute directly, so no real pointer is needed and its position cannot
        // disturb the result.
        row.setAttribute(Qt::WA_UnderMouse, hovered);
        // Has to follow setEnabled: a QAbstractButton that is disabled while down is released, and
        // the disabled case would then no longer test a pressed row.
        row.setDown(down);
        const QImage image = renderAlone(row);
        const QColor pixel = image.pixelColor(kBackground);
        // A fully transparent pixel has no meaningful colour, so only its alpha is compared.
        if (alpha == 0)
            QCOMPARE(pixel.alpha(), 0);
        else
            QVERIFY2(nearColor(pixel, color, alpha), describeColor(pixel, color));

        // The selection bar of the current row, in the accent colour.
        const QColor bar = image.pixelColor(2, 46);
        if (current && enabled)
            QVERIFY2(nearColor(bar, tokens().accent(false), alpha), describeColor(bar, tokens().accent(false)));
        else if (alpha == 0)
            QCOMPARE(bar.alpha(), 0);
    }

    // The dot and the pens of the readings follow the record; offline wins
    // over whatever values it holds. A hub that does not answer its
    // measurement polls (stale) holds its last readings: they are not drawn
    // as current, and the dot warns.
    void state_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("power");
        QTest::addColumn<bool>("measures");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<QColor>("dot");
        QTest::addColumn<QStringList>("readingPens");

        const QStringList live{"label", "trace1", "trace3"};
        const QStringList dashed{"disabled"};
        // The rows below fix an order for the dot: offline beats a silent hub, which beats off,
        // which beats on. Missing measurement support changes the pens of the readings but not the
        // dot.
        QTest::newRow("on, measuring") << true << true << true << false << tokens().success(false) << live;
        QTest::newRow("off") << true << false << true << false << tokens().textDisabled(false) << dashed;
        QTest::newRow("on, no measurement") << true << true << false << false << tokens().success(false)
                                            << dashed;
        QTest::newRow("offline") << false << true << true << false << tokens().error(false) << dashed;
        QTest::newRow("on, silent hub") << true << true << true << true << tokens().warning(false) << dashed;
        QTest::newRow("off, silent hub") << true << false << true << true << tokens().warning(false)
                                         << dashed;
        QTest::newRow("offline wins over silent") << false << true << true << true << tokens().error(false)
                                                  << dashed;
    }

    void state()
    {
        QFETCH(bool, online);
        QFETCH(bool, power);
        QFETCH(bool, measures);
        QFETCH(bool, stale);
        QFETCH(QColor, dot);
        // This local variable hides the helper function of the same name, so the pens are listed
        // again further down.
        QFETCH(QStringList, readingPens);

        ChannelRow row(false);
        row.resize(260, 92);
        row.setChannelInfo(channel("CH1", online, power, measures));
        row.setMeasurementsStale(stale);
        const QImage image = renderAlone(row);
        const QColor pixel = image.pixelColor(kStatusDot);
        QVERIFY2(nearColor(pixel, dot), describeColor(pixel, dot));

        // Has the main text colour in addition. It is in no expected set, so a reading drawn in it
        // fails the comparison.
        const QList<QPair<QString, QColor>> pens{{"label", tokens().textSecondary(false)},
                                                 {"trace1", tokens().trace(0, false)},
                                                 {"trace3", tokens().trace(2, false)},
                                                 {"disabled", tokens().textDisabled(false)},
                                                 {"text", tokens().text(false)}};
        // The second line (voltage and current), baseline 40.
        const QSet<QString> found = pensIn(image, QRect(0, 28, row.width(), 15), pens);
        // Compared as sets, so the order in which the table lists the pens does not matter.
        QCOMPARE(QSet<QString>(readingPens.cbegin(), readingPens.cend()), found);
    }

    void usbLineColour()
    {
        ChannelRow row(false);
        row.resize(260, 92);
        row.setChannelInfo(channel("CH1", true, true));
        const QList<QPair<QString, QColor>> pens{{"accent", tokens().accent(false)},
                                                 {"disabled", tokens().textDisabled(false)}};
        // The fourth line, baseline 78.
        const QRect usbLine(0, 66, row.width(), 15);
        QCOMPARE(pensIn(renderAlone(row), usbLine, pens), QSet<QString>{"disabled"});
        // A device without a serial still counts as present and turns the line to the accent
        // colour.
        row.setUsbInfo(usbDevice("Webcam", "046D", "0825", ""));
        QCOMPARE(pensIn(renderAlone(row), usbLine, pens), QSet<QString>{"accent"});
    }

    void focusRing()
    {
        ChannelRow row(false);
        row.resize(240, 92);
        row.show();
        QVERIFY(QTest::qWaitForWindowActive(&row));
        // Showing the window may already have given the row the focus, as it is the only widget
        // there; the first sample needs it without.
        row.clearFocus();
        QVERIFY(!row.hasFocus());
        // The row is not current, so no selection bar is painted and accent colour at this edge
        // can only come from the focus ring.
        QColor pixel = renderAlone(row).pixelColor(1, 46);
        QVERIFY2(!nearColor(pixel, tokens().accent(false)), describeColor(pixel, tokens().accent(false)));

        row.setFocus();
        QTRY_VERIFY(row.hasFocus());
        pixel = renderAlone(row).pixelColor(1, 46);
        QVERIFY2(nearColor(pixel, tokens().accent(false)), describeColor(pixel, tokens().accent(false)));
    }
};

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestChannelRow)
#include "tst_channelrow.moc"
