#include "DeviceManager.h"
#include "MonitorPage.h"
#include "MonitorPanel.h"
#include "SampleBuffer.h"
#include "TagDatabase.h"
#include "ThemeTokens.h"
#include "WaveformView.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QWheelEvent>

#include <memory>

namespace {

const QString kHubA = QStringLiteral("/dev/ttyACM0");
const QString kHubB = QStringLiteral("/dev/ttyACM1");

Device hub(const QString &id, bool online = true)
{
    Device device;
    device.id = id;
    device.supportsMeasurement = true;
    device.channelCount = 4;
    device.online = online;
    return device;
}

QList<ChannelTag> channels(const QStringList &names)
{
    QList<ChannelTag> list;
    for (int i = 0; i < names.size(); ++i) {
        ChannelTag tag;
        tag.id = QStringLiteral("CH%1").arg(i + 1);
        tag.name = names.at(i);
        list.append(tag);
    }
    return list;
}

// The registry, channel model and store the main window would hand over, a
// page over them with a clock the test moves, and its timers fired by hand.
struct PageRig
{
    PageRig()
        : buffer(6000)
    {
        devices.addDevice(hub(kHubA));
        devices.addDevice(hub(kHubB));
        tags.setChannels(kHubA, channels({QStringLiteral("Fan"), QString(), QString()}));
        tags.setChannels(kHubB, channels({QString(), QStringLiteral("Pump")}));
        for (int k = 0; k < 100; ++k) {
            for (const QString &ch : {QStringLiteral("CH1"), QStringLiteral("CH2"), QStringLiteral("CH3")})
                buffer.append(kHubA, ch, k, k % 2 ? 4.9 : 5.1, 0.25, 1, k * 0.02);
        }
        make(&devices, &tags, &buffer, 50);
    }

    void make(DeviceManager *d, TagDatabase *t, SampleBuffer *b, int rate, bool dark = false)
    {
        page = std::make_unique<MonitorPage>(d, t, b, rate, dark);
        page->setClock([this] { return now; });
        page->resize(1000, 900);
        page->show();
        exposed = QTest::qWaitForWindowExposed(page.get());
        rateTimer = page->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
        const QList<MonitorPanel *> panels = page->findChildren<MonitorPanel *>();
        voltage = panels.value(0);
        current = panels.value(1);
    }

    QString status() const { return page->findChild<QLabel *>(QStringLiteral("monitorStatus"))->text(); }
    void refreshRate() { QMetaObject::invokeMethod(rateTimer, "timeout"); }
    void refreshStats(MonitorPanel *panel)
    {
        for (QTimer *timer : panel->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (timer->interval() == 250)
                QMetaObject::invokeMethod(timer, "timeout");
        }
    }
    QComboBox *combo(const char *name) const { return page->findChild<QComboBox *>(QLatin1String(name)); }
    WaveformView *view(MonitorPanel *panel) const { return panel->findChild<WaveformView *>(); }

    // The texts of the statistics table's shown rows, one joined line per row.
    QStringList rows() const
    {
        auto *grid = static_cast<QGridLayout *>(page->findChild<QWidget *>(QStringLiteral("statsTable"))->layout());
        QStringList lines;
        for (int r = 1; r < grid->rowCount(); ++r) {
            QLayoutItem *first = grid->itemAtPosition(r, 0);
            if (!first || first->widget()->isHidden())
                continue;
            QStringList cells;
            for (int c = 0; c < 5; ++c)
                cells.append(static_cast<QLabel *>(grid->itemAtPosition(r, c)->widget())->text());
            lines.append(cells.join(QLatin1Char('|')));
        }
        return lines;
    }

    DeviceManager devices;
    TagDatabase tags;
    SampleBuffer buffer;
    qint64 now = 1'000'000;
    std::unique_ptr<MonitorPage> page;
    bool exposed = false;
    QTimer *rateTimer = nullptr;
    MonitorPanel *voltage = nullptr;
    MonitorPanel *current = nullptr;
};

// A row for the light and one for the dark theme.
void addThemeRows()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

} // namespace

class TestMonitorPage : public QObject
{
    Q_OBJECT

private slots:
    void construction()
    {
        PageRig rig;
        QVERIFY(rig.exposed && rig.rateTimer && rig.voltage && rig.current);
        QCOMPARE(rig.rateTimer->interval(), 250);
        QVERIFY(rig.rateTimer->isActive());
        QCOMPARE(rig.page->currentDevice(), kHubA);
        QCOMPARE(rig.combo("voltageRangeCombo")->count(), 12);
        QCOMPARE(rig.combo("voltageRangeCombo")->itemText(0), QStringLiteral("2 mV/div"));
        QCOMPARE(rig.combo("voltageRangeCombo")->itemText(8), QStringLiteral("1 V/div"));
        QCOMPARE(rig.combo("currentRangeCombo")->itemText(0), QStringLiteral("500 mA/div"));
        QCOMPARE(rig.combo("currentRangeCombo")->itemText(4), QStringLiteral("10 A/div"));
        QCOMPARE(rig.combo("timeBaseCombo")->count(), 25);
        QCOMPARE(rig.combo("timeBaseCombo")->currentText(), QStringLiteral("1 s/div"));
        QCOMPARE(rig.combo("timeBaseCombo")->toolTip(), QStringLiteral("时基"));
        QCOMPARE(rig.voltage->rangeIndex(), 8);
        QCOMPARE(rig.current->rangeIndex(), 1);
        // Filled at once from both panels' first reports.
        QCOMPARE(rig.rows(), (QStringList{QStringLiteral("Fan|200 mV|5 V|0 A|250 mA"),
                                          QStringLiteral("CH2|200 mV|5 V|0 A|250 mA"),
                                          QStringLiteral("CH3|200 mV|5 V|0 A|250 mA")}));

        QCOMPARE(rig.page->sampleRate(), 50);
        rig.page->setSampleRate(0);
        QCOMPARE(rig.page->sampleRate(), 50);
        rig.page->setSampleRate(100);
        QCOMPARE(rig.page->sampleRate(), 100);
        MonitorPage slow(nullptr, nullptr, nullptr, 0, true);
        QCOMPARE(slow.sampleRate(), 50);
    }

    void nothingKnown()
    {
        MonitorPage page(nullptr, nullptr, nullptr, 20, false);
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("monitorStatus"))->text(),
                 QStringLiteral("未连接 · 0 Hz"));
        QCOMPARE(page.currentDevice(), QString());
        // The table holds its five header labels and nothing else.
        auto *table = page.findChild<QWidget *>(QStringLiteral("statsTable"));
        QCOMPARE(table->findChildren<QLabel *>().size(), 5);
        QCOMPARE(table->findChildren<QLabel *>(QStringLiteral("statsHeader")).size(), 5);

        DeviceManager devices;
        MonitorPage empty(&devices, nullptr, nullptr, 50, false);
        QCOMPARE(empty.currentDevice(), QString());
    }

    void nearestRangeIndex_data()
    {
        QTest::addColumn<QList<double>>("table");
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("index");
        QTest::newRow("tie goes to the lower") << MonitorPage::currentRanges() << 0.75 << 0;
        QTest::newRow("beyond the top") << MonitorPage::voltageRanges() << 20.0 << 11;
        QTest::newRow("below the bottom") << MonitorPage::voltageRanges() << 1e-6 << 0;
        QTest::newRow("nearest inside") << MonitorPage::voltageRanges() << 0.04 << 4;
        QTest::newRow("empty table") << QList<double>{} << 1.0 << -1;
    }
    void nearestRangeIndex()
    {
        QFETCH(QList<double>, table);
        QFETCH(double, x);
        QFETCH(int, index);
        QCOMPARE(MonitorPage::nearestRangeIndex(table, x), index);
    }

    void tickRate()
    {
        PageRig rig;
        QCOMPARE(rig.status(), QStringLiteral("已连接 · 0 Hz"));
        // Fifty new ticks within the last second, each reported twice; another hub's ignored.
        for (int i = 0; i < 50; ++i) {
            rig.now += 20;
            rig.page->onTickArrived(kHubA, 100 + i);
            rig.page->onTickArrived(kHubA, 100 + i);
            rig.page->onTickArrived(kHubB, 100 + i);
        }
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("已连接 · 50 Hz"));

        // An arrival exactly 1000 ms old still counts; older ones drop out.
        rig.now += 1000 - 20 * 49;
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("已连接 · 50 Hz"));
        rig.now += 1;
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("已连接 · 49 Hz"));

        rig.devices.setOnline(kHubA, false);
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("未连接 · 49 Hz"));
        rig.devices.setOnline(kHubA, true);

        // The same id again keeps the count; another hub starts from zero with its own channels.
        rig.page->setCurrentDevice(kHubA);
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("已连接 · 49 Hz"));
        rig.page->setCurrentDevice(kHubB);
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("已连接 · 0 Hz"));
        QCOMPARE(rig.rows(), (QStringList{QStringLiteral("CH1|—|—|—|—"), QStringLiteral("Pump|—|—|—|—")}));
        rig.page->onTickArrived(kHubB, 7);
        rig.page->onTickArrived(kHubB, 7);
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("已连接 · 1 Hz"));
        // The last tick of every hub is kept across switches: A's 149 again is not new.
        rig.page->setCurrentDevice(kHubA);
        rig.page->onTickArrived(kHubA, 149);
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("已连接 · 0 Hz"));
        rig.page->onTickArrived(kHubA, 150);
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("已连接 · 1 Hz"));
        rig.page->setCurrentDevice(QStringLiteral("unknown"));
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("未连接 · 0 Hz"));
        QVERIFY(rig.rows().isEmpty());
    }

    // Regression: a hub that stopped answering while its link stayed up kept
    // "已连接" in the status for as long as it was silent. While its
    // measurements are stale the status says it does not answer, in the
    // warning colour, at once and through the rate refreshes; another hub's
    // silence is not this page's, and an offline hub is not connected.
    void silentHub()
    {
        PageRig rig;
        auto *status = rig.page->findChild<QLabel *>(QStringLiteral("monitorStatus"));
        const ThemeTokens &tokens = ThemeTokens::instance();
        rig.page->onTickArrived(kHubA, 1);
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("已连接 · 1 Hz"));

        rig.tags.setMeasurementsStale(kHubB, true);
        QCOMPARE(rig.status(), QStringLiteral("已连接 · 1 Hz"));

        rig.tags.setMeasurementsStale(kHubA, true);
        QCOMPARE(rig.status(), QStringLiteral("设备无响应 · 1 Hz"));
        QVERIFY(status->styleSheet().contains(tokens.warningText(false).name()));
        rig.now += 1001;
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("设备无响应 · 0 Hz"));
        // The waveforms are history and stay.
        QVERIFY(rig.voltage->hasData());

        rig.devices.setOnline(kHubA, false);
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("未连接 · 0 Hz"));
        QVERIFY(status->styleSheet().contains(tokens.textSecondary(false).name()));
        rig.devices.setOnline(kHubA, true);
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("设备无响应 · 0 Hz"));

        rig.tags.setMeasurementsStale(kHubA, false);
        QCOMPARE(rig.status(), QStringLiteral("已连接 · 0 Hz"));
        QVERIFY(status->styleSheet().contains(tokens.textSecondary(false).name()));

        // The silent hub becomes the current one.
        rig.page->setCurrentDevice(kHubB);
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("设备无响应 · 0 Hz"));
    }

    // Regression: a range or time-base list clicked open came up cut short,
    // its first or last entry behind a scroll arrow: the click focuses the
    // box, and its focused look gave the list less height than its entries
    // need. Clicked open as a user does, each list shows all its entries, or
    // the twelve it shows at most, whole and with no scroll arrow.
    void selectorListsOpenWhole_data()
    {
        addThemeRows();
    }
    void selectorListsOpenWhole()
    {
        QFETCH(bool, dark);
        DeviceManager devices;
        devices.addDevice(hub(kHubA));
        MonitorPage page(&devices, nullptr, nullptr, 50, dark);
        page.resize(1280, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        for (const char *name : {"voltageRangeCombo", "currentRangeCombo", "timeBaseCombo"}) {
            auto *combo = page.findChild<QComboBox *>(QLatin1String(name));
            QTest::mouseClick(combo, Qt::LeftButton);
            QAbstractItemView *list = combo->view();
            QVERIFY2(QTest::qWaitFor([list] { return list->isVisible(); }, 2000), name);
            const QRect visible = list->viewport()->rect();
            QStringList whole;
            for (int row = 0; row < combo->count(); ++row) {
                const QRect item = list->visualRect(combo->model()->index(row, 0));
                if (visible.contains(QRect(0, item.y(), 1, item.height())))
                    whole << combo->itemText(row);
            }
            QVERIFY2(whole.size() == std::min(combo->count(), 12),
                     qPrintable(QStringLiteral("%1: %2").arg(name, whole.join(QStringLiteral(", ")))));
            QVERIFY2(whole.contains(combo->currentText()), name);
            for (QWidget *child : list->window()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                QVERIFY2(child == list || !child->isVisible(), qPrintable(QStringLiteral("%1: %2 shown").arg(name, QLatin1String(child->metaObject()->className()))));
            combo->hidePopup();
        }
    }

    // Regression: a channel whose window holds no sample showed "0 V" and
    // "0 A", as if its port were dead; with the hub unplugged before its
    // first poll every channel did. Such a window has no figures: "—", beside
    // the figures of the channels that have samples.
    void emptyWindowsShowNoFigures_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("store");
        QTest::newRow("hub online, channel without samples") << true << true;
        QTest::newRow("hub unplugged before any sample") << false << true;
        QTest::newRow("no sample store") << true << false;
    }
    void emptyWindowsShowNoFigures()
    {
        QFETCH(bool, online);
        QFETCH(bool, store);
        PageRig rig;
        QStringList names{QStringLiteral("Fan"), QString(), QString(), QStringLiteral("Lamp")};
        rig.tags.setChannels(kHubA, channels(names));
        rig.devices.setOnline(kHubA, online);
        rig.make(&rig.devices, &rig.tags, store ? &rig.buffer : nullptr, 50);
        rig.refreshStats(rig.voltage);
        rig.refreshStats(rig.current);
        const QString sampled = store ? QStringLiteral("200 mV|5 V|0 A|250 mA") : QStringLiteral("—|—|—|—");
        QCOMPARE(rig.rows(), (QStringList{QStringLiteral("Fan|") + sampled, QStringLiteral("CH2|") + sampled,
                                          QStringLiteral("CH3|") + sampled, QStringLiteral("Lamp|—|—|—|—")}));
    }

    // Regression: while a hub did not answer its polls, the table kept its
    // last figures with no sign that they were old. The figures stay, as the
    // waveforms do, but in the warning colour with the reason in their tool
    // tips, at once when the hub falls silent and until it answers again;
    // an unplugged hub's are marked alike, and a cell without figures is not.
    // Those of a hub whose readings are not refreshed keep their colour and
    // say so in their tool tips.
    void figuresOfAHubThatDoesNotAnswerAreMarked_data()
    {
        addThemeRows();
    }
    void figuresOfAHubThatDoesNotAnswerAreMarked()
    {
        QFETCH(bool, dark);
        const ThemeTokens &tokens = ThemeTokens::instance();
        PageRig rig;
        rig.tags.setChannels(kHubA, channels({QStringLiteral("Fan"), QString(), QString(), QStringLiteral("Lamp")}));
        rig.make(&rig.devices, &rig.tags, &rig.buffer, 50, dark);
        QVERIFY(rig.exposed);
        auto *grid = static_cast<QGridLayout *>(rig.page->findChild<QWidget *>(QStringLiteral("statsTable"))->layout());
        const auto cell = [grid](int row, int column) {
            return static_cast<QLabel *>(grid->itemAtPosition(row, column)->widget());
        };
        // Pixels of the colour in the cell as drawn.
        const auto inColour = [](QLabel *label, const QColor &colour) {
            const QImage image = label->grab().toImage();
            int n = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x)
                    n += image.pixelColor(x, y) == colour ? 1 : 0;
            }
            return n;
        };
        const QString silent = QStringLiteral("设备无响应：数值来自此前的采样");
        const QString gone = QStringLiteral("未连接：数值来自断开前的采样");
        const QString unrefreshed = QStringLiteral("测量值未刷新：数值来自此前的采样");
        const QStringList figures{QStringLiteral("Fan|200 mV|5 V|0 A|250 mA"), QStringLiteral("CH2|200 mV|5 V|0 A|250 mA"),
                                  QStringLiteral("CH3|200 mV|5 V|0 A|250 mA"), QStringLiteral("Lamp|—|—|—|—")};
        // warn: the figures are drawn in the warning colour, not in the text colour.
        const auto marked = [&](const QString &reason, bool warn) {
            for (int column = 1; column <= 4; ++column) {
                QLabel *figure = cell(1, column);
                QLabel *empty = cell(4, column);
                if (figure->toolTip() != reason || !empty->toolTip().isEmpty())
                    return false;
                if ((inColour(figure, tokens.warningText(dark)) > 0) != warn
                    || (inColour(figure, tokens.text(dark)) > 0) == warn
                    || inColour(empty, tokens.warningText(dark)) > 0)
                    return false;
            }
            return true;
        };
        QCOMPARE(rig.rows(), figures);
        QVERIFY(marked(QString(), false));

        rig.tags.setMeasurementsStale(kHubB, true);
        QVERIFY(marked(QString(), false));
        rig.tags.setMeasurementsStale(kHubA, true);
        QCOMPARE(rig.rows(), figures);
        QVERIFY(marked(silent, true));
        // Through the panels' refreshes.
        rig.refreshStats(rig.voltage);
        rig.refreshStats(rig.current);
        QCOMPARE(rig.rows(), figures);
        QVERIFY(marked(silent, true));

        rig.devices.setOnline(kHubA, false);
        rig.refreshStats(rig.voltage);
        QVERIFY(marked(gone, true));
        rig.devices.setOnline(kHubA, true);
        rig.tags.setMeasurementsStale(kHubA, false);
        QCOMPARE(rig.rows(), figures);
        QVERIFY(marked(QString(), false));

        // Readings not refreshed: the figures keep their colour and say why
        // they are old; a hub that does not answer says that instead.
        rig.tags.setMeasurementsNotRefreshed(kHubB, true);
        QVERIFY(marked(QString(), false));
        rig.tags.setMeasurementsNotRefreshed(kHubA, true);
        QCOMPARE(rig.rows(), figures);
        QVERIFY(marked(unrefreshed, false));
        rig.refreshStats(rig.voltage);
        rig.refreshStats(rig.current);
        QVERIFY(marked(unrefreshed, false));
        rig.tags.setMeasurementsStale(kHubA, true);
        QVERIFY(marked(silent, true));
        rig.tags.setMeasurementsStale(kHubA, false);
        rig.tags.setMeasurementsNotRefreshed(kHubA, false);
        QVERIFY(marked(QString(), false));

        // The silent hub becomes the current one: its empty windows show no figures to mark.
        rig.page->setCurrentDevice(kHubB);
        QCOMPARE(rig.rows(), (QStringList{QStringLiteral("CH1|—|—|—|—"), QStringLiteral("Pump|—|—|—|—")}));
        for (int column = 1; column <= 4; ++column)
            QVERIFY(cell(1, column)->toolTip().isEmpty());
    }

    void rangeSelectors()
    {
        PageRig rig;
        QComboBox *voltageCombo = rig.combo("voltageRangeCombo");
        QComboBox *currentCombo = rig.combo("currentRangeCombo");
        // Auto range follows the data: 4.9 .. 5.1 V around the mean in 50 mV steps.
        rig.refreshRate();
        QCOMPARE(voltageCombo->currentText(), QStringLiteral("50 mV/div"));
        QVERIFY(rig.voltage->isAutoRange());

        voltageCombo->setCurrentIndex(9);   // 2 V/div, as the user picks it
        QVERIFY(!rig.voltage->isAutoRange());
        QCOMPARE(rig.voltage->unitsPerDivision(), 2.0);
        QVERIFY(!rig.voltage->findChild<QToolButton *>(QStringLiteral("adaptiveButton"))->isChecked());
        QVERIFY(rig.current->isAutoRange());
        rig.refreshRate();
        QCOMPARE(voltageCombo->currentIndex(), 9);   // manual: not followed

        currentCombo->setCurrentIndex(3);
        QCOMPARE(rig.current->unitsPerDivision(), 5.0);
        // Auto range back on with the panel's own button: followed again.
        QTest::mouseClick(rig.voltage->findChild<QToolButton *>(QStringLiteral("adaptiveButton")),
                          Qt::LeftButton);
        rig.refreshRate();
        QCOMPARE(voltageCombo->currentText(), QStringLiteral("50 mV/div"));
        QVERIFY(rig.voltage->isAutoRange());
    }

    void timeBaseInStep()
    {
        PageRig rig;
        QComboBox *timeBase = rig.combo("timeBaseCombo");
        timeBase->setCurrentIndex(9);
        QCOMPARE(rig.view(rig.voltage)->secondsPerDivision(), 10.0);
        QCOMPARE(rig.view(rig.current)->secondsPerDivision(), 10.0);

        // The wheel in the current plot halves both and moves the selector.
        QSignalSpy selected(timeBase, &QComboBox::currentIndexChanged);
        WaveformView *plot = rig.view(rig.current);
        QWheelEvent wheel(QPointF(5, 5), plot->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(plot, &wheel);
        QCOMPARE(rig.view(rig.current)->secondsPerDivision(), 5.0);
        QCOMPARE(rig.view(rig.voltage)->secondsPerDivision(), 5.0);
        QCOMPARE(timeBase->currentIndex(), 8);
        QCOMPARE(selected.size(), 0);

        // A time base off the table: the nearest entry, the lower on a tie.
        rig.voltage->setTimeBase(150.0);
        QCOMPARE(rig.view(rig.current)->secondsPerDivision(), 150.0);
        QCOMPARE(timeBase->currentText(), QStringLiteral("1.67 min/div"));
    }

    void panelsInStep()
    {
        PageRig rig;
        QToolButton *zeroInCurrent = rig.current->findChildren<QToolButton *>(QStringLiteral("segmentButton")).value(1);
        QTest::mouseClick(zeroInCurrent, Qt::LeftButton);
        const QList<QToolButton *> voltageAnchors =
            rig.voltage->findChildren<QToolButton *>(QStringLiteral("segmentButton"));
        QVERIFY(voltageAnchors.at(1)->isChecked());
        QVERIFY(!voltageAnchors.at(0)->isChecked());
        // Zero-based: 5.1 V from the bottom edge needs at least 1 V per division.
        QVERIFY(rig.voltage->unitsPerDivision() >= 1.0);

        // Hiding CH2 in the voltage legend hides it in the current legend; its
        // row shows dashes until the other panel reports, then disappears.
        QToolButton *ch2 = rig.voltage->findChildren<QToolButton *>(QStringLiteral("legendButton")).value(1);
        QTest::mouseClick(ch2, Qt::LeftButton);
        QVERIFY(!rig.current->findChildren<QToolButton *>(QStringLiteral("legendButton")).value(1)->isChecked());
        rig.refreshStats(rig.voltage);
        QCOMPARE(rig.rows().value(1), QStringLiteral("CH2|—|—|0 A|250 mA"));
        rig.refreshStats(rig.current);
        QCOMPARE(rig.rows().size(), 2);
        QCOMPARE(rig.rows().value(1).section(QLatin1Char('|'), 0, 0), QStringLiteral("CH3"));

        // A device switch shows every channel again.
        rig.page->setCurrentDevice(kHubB);
        rig.page->setCurrentDevice(kHubA);
        QCOMPARE(rig.rows().size(), 3);
    }

    // Regression: a channel renamed on the overview kept its old name in the
    // monitor's legends and statistics table until the next change of hub.
    // The overview stores the new name in the channel model, which announces
    // the new list; the page follows at once, with no refresh in between.
    void followsChannelRenames()
    {
        PageRig rig;
        auto legend = [](MonitorPanel *panel) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return panel->findChildren<QToolButton *>(QStringLiteral("legendButton"));
        };
        QTest::mouseClick(legend(rig.voltage).value(2), Qt::LeftButton);
        rig.refreshStats(rig.voltage);
        rig.refreshStats(rig.current);
        const int samplesShown = rig.view(rig.current)->visibleStats(1).count;
        QVERIFY(samplesShown > 0);

        rig.tags.setChannels(kHubA, channels({QString(), QStringLiteral("Probe"), QString()}));
        for (MonitorPanel *panel : {rig.voltage, rig.current}) {
            const QList<QToolButton *> buttons = legend(panel);
            QCOMPARE(buttons.size(), 3);
            QCOMPARE(buttons.at(0)->text(), QStringLiteral("CH1"));
            QCOMPARE(buttons.at(1)->text(), QStringLiteral("Probe"));
            QCOMPARE(buttons.at(1)->toolTip(), QStringLiteral("隐藏 Probe"));
            // The rename keeps what the user hid and what the plot holds.
            QVERIFY(!buttons.at(2)->isChecked());
            QCOMPARE(buttons.at(2)->toolTip(), QStringLiteral("显示 CH3"));
        }
        QCOMPARE(rig.view(rig.current)->visibleStats(1).count, samplesShown);
        QCOMPARE(rig.rows(), (QStringList{QStringLiteral("CH1|200 mV|5 V|0 A|250 mA"),
                                          QStringLiteral("Probe|200 mV|5 V|0 A|250 mA")}));

        // Another hub's renames are not this page's.
        rig.tags.setChannels(kHubB, channels({QStringLiteral("Other")}));
        QCOMPARE(legend(rig.voltage).at(0)->text(), QStringLiteral("CH1"));
    }

    // The page draws its own background and title colours from the theme: in
    // the window nothing above it does, and in the dark theme its titles and
    // the legend's light texts stood on a light grey page.
    void themeColoursInBothThemes_data()
    {
        addThemeRows();
    }
    void themeColoursInBothThemes()
    {
        QFETCH(bool, dark);
        const ThemeTokens &tokens = ThemeTokens::instance();
        MonitorPage page(nullptr, nullptr, nullptr, 50, dark);
        page.resize(1000, 800);
        const QImage image = page.grab().toImage();
        QCOMPARE(image.pixelColor(4, 4), tokens.background(dark));

        // Both the page title and a panel title are drawn in the theme's text colour.
        const QList<QLabel *> titles{page.findChildren<QLabel *>().value(0),
                                     page.findChild<MonitorPanel *>()->findChild<QLabel *>()};
        for (QLabel *title : titles) {
            QVERIFY(!title->text().isEmpty());
            const QRect area(title->mapTo(&page, QPoint(0, 0)), title->size());
            bool inTextColour = false;
            for (int y = area.top(); y <= area.bottom() && !inTextColour; ++y) {
                for (int x = area.left(); x <= area.right() && !inTextColour; ++x)
                    inTextColour = image.pixelColor(x, y) == tokens.text(dark);
            }
            QVERIFY2(inTextColour, qPrintable(title->text()));
        }
    }

    // Regression: long channel names widened the legends and the statistics
    // table until Auto, Zero, the time base and the statistics columns went
    // behind a horizontal scroll bar at 1280 px. In either language, at
    // 1280 px and in the smallest window (792 px), the page fits the scroll
    // area the window holds it in: every control is in view, names are cut
    // with an ellipsis where the room ends but keep a few characters, and the
    // tool tips have them whole.
    void longNamesFitTheWidth_data()
    {
        QTest::addColumn<bool>("english");
        QTest::addColumn<int>("width");
        for (const bool english : {false, true}) {
            for (const int width : {1280, 792})
                QTest::addRow("%s, %d px", english ? "English" : "Chinese", width) << english << width;
        }
    }
    void longNamesFitTheWidth()
    {
        QFETCH(bool, english);
        QFETCH(int, width);
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        if (english)
            QVERIFY(QCoreApplication::installTranslator(&translator));
        const auto remove = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        const QStringList names = english
            ? QStringList{QStringLiteral("Main controller board supply"), QStringLiteral("External disk array power supply, rack 2, left side"),
                          QStringLiteral("Camera"), QStringLiteral("Temperature sensor module one"),
                          QStringLiteral("Pump & valve driver board"), QStringLiteral("Fan"),
                          QStringLiteral("Network switch backup supply"), QStringLiteral("Test fixture <12 V>")}
            : QStringList{QStringLiteral("主控板电源输入通道"), QStringLiteral("外接硬盘阵列供电（二号机架左侧备用线路）"),
                          QStringLiteral("摄像头"), QStringLiteral("温湿度传感器模块一号"),
                          QStringLiteral("水泵与阀门驱动板 & 备用"), QStringLiteral("风扇"),
                          QStringLiteral("网络交换机备用电源"), QStringLiteral("测试工装 <12 V>")};
        DeviceManager devices;
        Device device = hub(kHubA);
        device.channelCount = 8;
        devices.addDevice(device);
        TagDatabase tags;
        tags.setChannels(kHubA, channels(names));
        QScrollArea area;
        area.setWidgetResizable(true);
        area.setFrameShape(QFrame::NoFrame);
        auto *page = new MonitorPage(&devices, &tags, nullptr, 50, false);
        area.setWidget(page);
        area.resize(width, 760);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

        QVERIFY2(!area.horizontalScrollBar()->isVisible(),
                 qPrintable(QStringLiteral("page %1 px wide at least").arg(page->minimumSizeHint().width())));
        const QWidget *viewport = area.viewport();
        auto inView = [viewport](const QWidget *widget) {
            const QRect at(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
            return at.left() >= 0 && at.right() < viewport->width();
        };
        QList<const QWidget *> controls{page->findChild<QLabel *>(QStringLiteral("monitorStatus"))};
        for (const QComboBox *combo : page->findChildren<QComboBox *>())
            controls << combo;
        for (const QToolButton *button : page->findChildren<QToolButton *>())
            controls << button;
        for (const QLabel *header : page->findChildren<QLabel *>(QStringLiteral("statsHeader")))
            controls << header;
        for (const QWidget *control : std::as_const(controls)) {
            const auto *button = qobject_cast<const QToolButton *>(control);
            QVERIFY2(inView(control), qPrintable(button ? button->text() : control->objectName()));
        }

        // Shown as written, cut at the end, three characters at least.
        auto checkShown = [](const QString &shown, const QString &name) {
            if (shown == name)
                return true;
            const QString kept = shown.chopped(1);
            return shown.endsWith(QChar(0x2026)) && name.startsWith(kept) && kept.size() >= 3;
        };
        int cut = 0;
        for (MonitorPanel *panel : page->findChildren<MonitorPanel *>()) {
            const QList<QToolButton *> legend = panel->findChildren<QToolButton *>(QStringLiteral("legendButton"));
            QCOMPARE(legend.size(), 8);
            const QRect autoAt = panel->findChild<QToolButton *>(QStringLiteral("adaptiveButton"))->geometry();
            for (int i = 0; i < 8; ++i) {
                const QString shown = legend.at(i)->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
                QVERIFY2(checkShown(shown, names.at(i)), qPrintable(shown));
                cut += shown == names.at(i) ? 0 : 1;
                QCOMPARE(legend.at(i)->toolTip(), (english ? QStringLiteral("Hide %1") : QStringLiteral("隐藏 %1")).arg(names.at(i)));
                QCOMPARE(legend.at(i)->accessibleName(), names.at(i));
                // Side by side or in rows, apart from each other and left of Auto.
                const QRect at(legend.at(i)->mapTo(panel, QPoint(0, 0)), legend.at(i)->size());
                QVERIFY2(at.right() < autoAt.left(), qPrintable(shown));
                for (int j = 0; j < i; ++j) {
                    const QRect other(legend.at(j)->mapTo(panel, QPoint(0, 0)), legend.at(j)->size());
                    QVERIFY2(!at.intersects(other), qPrintable(shown));
                }
            }
        }
        QVERIFY(cut > 0);

        auto *grid = static_cast<QGridLayout *>(page->findChild<QWidget *>(QStringLiteral("statsTable"))->layout());
        for (int row = 1; row <= 8; ++row) {
            const auto *label = static_cast<QLabel *>(grid->itemAtPosition(row, 0)->widget());
            QVERIFY(label->isVisible());
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QVERIFY2(checkShown(label->text(), names.at(row - 1)), qPrintable(label->text()));
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width(),
                     qPrintable(label->text()));
            QCOMPARE(label->toolTip(), names.at(row - 1));
        }
    }

    void retranslates()
    {
        PageRig rig;
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        QCoreApplication::installTranslator(&english);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        auto *title = rig.page->findChildren<QLabel *>().value(0);
        QCOMPARE(title->text(), QStringLiteral("Live Monitor"));
        QCOMPARE(rig.combo("voltageRangeCombo")->accessibleName(), QStringLiteral("Voltage range"));
        rig.refreshRate();
        QCOMPARE(rig.status(), QStringLiteral("Connected · 0 Hz"));
        rig.tags.setMeasurementsStale(kHubA, true);
        QCOMPARE(rig.status(), QStringLiteral("Device not responding · 0 Hz"));
        auto *grid = static_cast<QGridLayout *>(rig.page->findChild<QWidget *>(QStringLiteral("statsTable"))->layout());
        QCOMPARE(grid->itemAtPosition(1, 1)->widget()->toolTip(),
                 QStringLiteral("Device not responding: figures from the samples before it fell silent"));
        rig.devices.setOnline(kHubA, false);
        rig.refreshStats(rig.voltage);
        QCOMPARE(grid->itemAtPosition(1, 1)->widget()->toolTip(),
                 QStringLiteral("Not connected: figures from the samples before it went away"));
        QCOMPARE(rig.voltage->findChild<QToolButton *>(QStringLiteral("adaptiveButton"))->text(),
                 QStringLiteral("Auto"));
        QCoreApplication::removeTranslator(&english);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        QCOMPARE(title->text(), QStringLiteral("实时监测"));
    }
};

QTEST_MAIN(TestMonitorPage)
#include "tst_monitorpage.moc"
