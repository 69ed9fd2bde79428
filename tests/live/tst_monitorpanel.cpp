#include "MonitorPanel.h"
#include "SampleBuffer.h"
#include "WaveformView.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

const QString kDev = QStringLiteral("/dev/ttyACM0");
const QList<double> kVoltageRanges{0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10};

// A panel of a known width whose timers the test fires by hand.
struct PanelRig
{
    explicit PanelRig(SampleBuffer *buffer, const QString &unit = QStringLiteral("V"))
        : panel(QStringLiteral("电压"), unit, kVoltageRanges, 8, buffer)
    {
        panel.resize(600, 400);
        panel.show();
        exposed = QTest::qWaitForWindowExposed(&panel);
        view = panel.findChild<WaveformView *>();
        for (QTimer *timer : panel.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
            running = running && timer->isActive();
            timer->stop();
            (timer->interval() == 33 ? dataTimer : statsTimer) = timer;
        }
    }
    // Shown, with a 600 px view, and both timers were running from the start.
    bool ready() const
    {
        return exposed && running && view && view->width() == 600 && dataTimer && statsTimer
            && statsTimer->interval() == 250;
    }

    void refreshData() { QMetaObject::invokeMethod(dataTimer, "timeout"); }
    QList<MonitorChannelStats> refreshStats()
    {
        QSignalSpy spy(&panel, &MonitorPanel::statsUpdated);
        QMetaObject::invokeMethod(statsTimer, "timeout");
        if (spy.size() != 1)
            return {};
        return spy.first().first().value<QList<MonitorChannelStats>>();
    }
    // In slot order, the creation order; replaced buttons are deleted first.
    QList<QToolButton *> legendButtons() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return panel.findChildren<QToolButton *>(QStringLiteral("legendButton"));
    }
    QToolButton *button(const char *name, int which = 0) const
    {
        return panel.findChildren<QToolButton *>(QLatin1String(name)).value(which);
    }

    MonitorPanel panel;
    WaveformView *view = nullptr;
    bool exposed = false;
    bool running = true;
    QTimer *dataTimer = nullptr;
    QTimer *statsTimer = nullptr;
};

// 50 Hz samples from t = 0 on: voltage 1 V for the first 20 s, then 5 V; current 0.5 A.
void feed(SampleBuffer &buffer, const QString &channel, int from, int count)
{
    for (int k = from; k < from + count; ++k) {
        const double t = k * 0.02;
        buffer.append(kDev, channel, k, t < 20.0 ? 1.0 : 5.0, 0.5, 1, t);
    }
}

} // namespace

class TestMonitorPanel : public QObject
{
    Q_OBJECT

private slots:
    void timeBaseTable_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("label");
        QTest::newRow("first") << 0 << 0.01 << "10 ms/div";
        QTest::newRow("500 ms") << 5 << 0.5 << "500 ms/div";
        QTest::newRow("1 s") << 6 << 1.0 << "1 s/div";
        QTest::newRow("50 s") << 11 << 50.0 << "50 s/div";
        QTest::newRow("100 s") << 12 << 100.0 << "1.67 min/div";
        QTest::newRow("200 s") << 13 << 200.0 << "3.33 min/div";
        QTest::newRow("5000 s") << 17 << 5000.0 << "1.39 h/div";
        QTest::newRow("a day") << 21 << 86400.0 << "1 d/div";
        QTest::newRow("last") << 24 << 864000.0 << "10 d/div";
        QTest::newRow("below") << -1 << 0.01 << "";
        QTest::newRow("beyond") << 25 << 0.01 << "";
    }
    void timeBaseTable()
    {
        QFETCH(int, index);
        QFETCH(double, seconds);
        QFETCH(QString, label);
        QCOMPARE(MonitorPanel::timeBaseCount(), 25);
        QCOMPARE(MonitorPanel::timeBaseAt(index), seconds);
        QCOMPARE(MonitorPanel::timeBaseLabel(index), label);
    }

    void construction()
    {
        SampleBuffer buffer(6000);
        PanelRig rig(&buffer);
        QVERIFY(rig.ready());
        QCOMPARE(rig.panel.rangeIndex(), 8);
        QVERIFY(rig.panel.isAutoRange());
        QCOMPARE(rig.view->secondsPerDivision(), 1.0);
        QToolButton *autoButton = rig.button("adaptiveButton");
        QToolButton *relative = rig.button("segmentButton", 0);
        QToolButton *zero = rig.button("segmentButton", 1);
        QVERIFY(autoButton && relative && zero);
        QVERIFY(autoButton->isChecked());
        QCOMPARE(autoButton->text(), QStringLiteral("自适应"));
        QCOMPARE(relative->text(), QStringLiteral("相对"));
        QVERIFY(relative->isChecked());
        QVERIFY(!zero->isChecked());
        QVERIFY(rig.legendButtons().isEmpty());
        // No source yet: an empty report, every time.
        QSignalSpy spy(&rig.panel, &MonitorPanel::statsUpdated);
        QMetaObject::invokeMethod(rig.statsTimer, "timeout");
        QCOMPARE(spy.size(), 1);

        MonitorPanel clamped(QString(), QStringLiteral("A"), {0.5, 1.0}, 7, nullptr);
        QCOMPARE(clamped.rangeIndex(), 1);
        MonitorPanel empty(QString(), QStringLiteral("A"), {}, 3, nullptr);
        QCOMPARE(empty.rangeIndex(), 0);
        QSignalSpy autoRange(&empty, &MonitorPanel::autoRangeChanged);
        empty.setRangeIndex(2);
        QVERIFY(empty.isAutoRange());
        QCOMPARE(autoRange.size(), 0);
    }

    // At 50 Hz the store keeps 120 s raw: a 600 px view at 5 s/div (65 s) is
    // fed raw samples every 33 ms; at 10 s/div (130 s) the 33 ms refresh does
    // nothing and the 250 ms refresh feeds the history.
    void rawOrHistory()
    {
        SampleBuffer buffer(6000);
        buffer.setSampleRate(50);
        feed(buffer, QStringLiteral("CH1"), 0, 7000);   // 140 s: the first 20 s only in history
        PanelRig rig(&buffer);
        QVERIFY(rig.ready());
        rig.panel.setSource(kDev, {QStringLiteral("CH1")}, {QString()});
        // 13 s at 50 Hz
        QVERIFY(qAbs(rig.view->visibleStats(0).count - 651) <= 1);

        rig.panel.setTimeBase(5.0);
        QList<MonitorChannelStats> stats = rig.refreshStats();
        QCOMPARE(stats.size(), 1);
        QCOMPARE(stats.first().peakToPeak, 0.0);
        QCOMPARE(stats.first().mean, 5.0);

        rig.panel.setTimeBase(10.0);
        buffer.append(kDev, QStringLiteral("CH1"), 7000, 9.0, 0.5, 1, 140.0);
        rig.refreshData();
        QCOMPARE(rig.view->visibleStats(0).max, 5.0);      // not fed
        stats = rig.refreshStats();
        // The history reaches back to the 1 V of the first 20 s and up to the new 9 V.
        QCOMPARE(stats.first().peakToPeak, 8.0);
        QVERIFY(stats.first().mean < 5.0);

        // Back within the raw span: the 33 ms refresh feeds raw samples again.
        rig.panel.setTimeBase(5.0);
        rig.refreshData();
        QVERIFY(qAbs(rig.view->visibleStats(0).count - 3251) <= 1);
        QCOMPARE(rig.refreshStats().first().peakToPeak, 4.0);
    }

    void rawOrHistoryHoldsUnderJitteredArrivals_data()
    {
        QTest::addColumn<int>("hz");
        QTest::addColumn<double>("windowSec");
        QTest::addColumn<bool>("raw");
        QTest::newRow("50 Hz, 125 s") << 50 << 125.0 << false;
        QTest::newRow("50 Hz, 115 s") << 50 << 115.0 << true;
        QTest::newRow("100 Hz, 55 s") << 100 << 55.0 << true;
        QTest::newRow("100 Hz, 65 s") << 100 << 65.0 << false;
        QTest::newRow("20 Hz, 290 s") << 20 << 290.0 << true;
        QTest::newRow("20 Hz, 310 s") << 20 << 310.0 << false;
    }

    // Regression: samples arriving 10-64 ms apart at 50 Hz (1 ms after a late
    // poll) made a panel near the raw span switch between raw samples and
    // history from one sample to the next; each switch changed how much of
    // the trace was drawn and which refresh fed it.
    void rawOrHistoryHoldsUnderJitteredArrivals()
    {
        QFETCH(int, hz);
        QFETCH(double, windowSec);
        QFETCH(bool, raw);
        SampleBuffer buffer(6000);
        buffer.setSampleRate(hz);
        const double nominal = 1.0 / hz;
        const QList<double> steps{nominal, 0.010, 0.064, 0.001, 0.25, 0.001, 0.002, 0.040};
        double t = 0.0;
        int k = 0;
        // Rising values: the newest sample is always the largest one shown.
        auto arrive = [&] {
            buffer.append(kDev, QStringLiteral("CH1"), k, double(k), 0.5, 1, t);
            t += steps.at(k % steps.size());
            ++k;
        };
        for (int i = 0; i < 20; ++i)
            arrive();
        PanelRig rig(&buffer);
        QVERIFY(rig.ready());
        rig.panel.setTimeBase(windowSec / 13.0);
        rig.panel.setSource(kDev, {QStringLiteral("CH1")}, {QString()});
        QCOMPARE(rig.view->visibleStats(0).max, 19.0);

        // Raw: every 33 ms refresh brings the newest sample. History: only the
        // 250 ms refresh feeds the view, so the 33 ms one leaves it as it was.
        for (int i = 0; i < 200; ++i) {
            arrive();
            rig.refreshData();
            QCOMPARE(rig.view->visibleStats(0).max, raw ? double(k - 1) : 19.0);
        }
    }

    void currentPanelReadsCurrent()
    {
        SampleBuffer buffer(6000);
        feed(buffer, QStringLiteral("CH2"), 0, 100);
        PanelRig rig(&buffer, QStringLiteral("A"));
        QVERIFY(rig.ready());
        rig.panel.setSource(kDev, {QStringLiteral("CH1"), QStringLiteral("CH2")}, {});
        const QList<MonitorChannelStats> stats = rig.refreshStats();
        QCOMPARE(stats.size(), 2);
        QCOMPARE(stats.at(0).channel, 0);
        QCOMPARE(stats.at(0).mean, 0.0);          // unknown channel: no samples
        QCOMPARE(stats.at(1).mean, 0.5);
        QCOMPARE(rig.panel.formatValue(0.5), QStringLiteral("500 mA"));
    }

    void legendHidesAndMirrors()
    {
        SampleBuffer buffer(6000);
        for (const char *ch : {"CH1", "CH2", "CH3"})
            feed(buffer, QLatin1String(ch), 0, 100);
        PanelRig rig(&buffer);
        QVERIFY(rig.ready());
        const QStringList ids{QStringLiteral("CH1"), QStringLiteral("CH2"), QStringLiteral("CH3")};
        rig.panel.setSource(kDev, ids, {QStringLiteral("Fan"), QString()});
        QList<QToolButton *> buttons = rig.legendButtons();
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(buttons.at(0)->text(), QStringLiteral("Fan"));
        QCOMPARE(buttons.at(1)->text(), QStringLiteral("CH2"));
        QCOMPARE(buttons.at(2)->text(), QStringLiteral("CH3"));
        QCOMPARE(buttons.at(1)->toolTip(), QStringLiteral("隐藏 CH2"));

        QSignalSpy visibility(&rig.panel, &MonitorPanel::channelVisibilityChanged);
        QTest::mouseClick(buttons.at(1), Qt::LeftButton);
        QCOMPARE(visibility.size(), 1);
        QCOMPARE(visibility.first().at(0).toInt(), 1);
        QCOMPARE(visibility.first().at(1).toBool(), false);
        QCOMPARE(buttons.at(1)->toolTip(), QStringLiteral("显示 CH2"));
        QList<MonitorChannelStats> stats = rig.refreshStats();
        QCOMPARE(stats.size(), 2);
        QCOMPARE(stats.at(0).name, QStringLiteral("Fan"));
        QCOMPARE(stats.at(1).channel, 2);
        QCOMPARE(stats.at(1).name, QStringLiteral("CH3"));
        QVERIFY(stats.at(1).valid);

        // Mirrored from the other panel: silent, and only within the legend.
        rig.panel.setChannelChecked(1, true);
        rig.panel.setChannelChecked(0, false);
        rig.panel.setChannelChecked(7, false);
        QCOMPARE(visibility.size(), 1);
        QVERIFY(buttons.at(1)->isChecked());
        QVERIFY(!buttons.at(0)->isChecked());
        QCOMPARE(buttons.at(0)->toolTip(), QStringLiteral("显示 Fan"));
        stats = rig.refreshStats();
        QCOMPARE(stats.size(), 2);
        QCOMPARE(stats.at(0).channel, 1);

        // A new source shows every channel again.
        rig.panel.setSource(kDev, ids.mid(0, 2), {});
        buttons = rig.legendButtons();
        QCOMPARE(buttons.size(), 2);
        QVERIFY(buttons.at(0)->isChecked());
        QCOMPARE(rig.refreshStats().size(), 2);
    }

    void manualRange()
    {
        SampleBuffer buffer(6000);
        PanelRig rig(&buffer);
        QVERIFY(rig.ready());
        QToolButton *autoButton = rig.button("adaptiveButton");
        QSignalSpy toggled(autoButton, &QToolButton::toggled);
        QSignalSpy autoRange(&rig.panel, &MonitorPanel::autoRangeChanged);
        rig.panel.setRangeIndex(99);
        QCOMPARE(rig.panel.rangeIndex(), 11);
        QVERIFY(!rig.panel.isAutoRange());
        QCOMPARE(rig.panel.unitsPerDivision(), 10.0);
        QVERIFY(!autoButton->isChecked());
        QCOMPARE(toggled.size(), 0);
        QCOMPARE(autoRange.size(), 1);
        QCOMPARE(autoRange.first().first().toBool(), false);
        rig.panel.setRangeIndex(-4);
        QCOMPARE(rig.panel.unitsPerDivision(), 0.002);

        QTest::mouseClick(autoButton, Qt::LeftButton);
        QVERIFY(rig.panel.isAutoRange());
        QCOMPARE(autoRange.size(), 3);
        QCOMPARE(autoRange.last().first().toBool(), true);
    }

    void centring()
    {
        SampleBuffer buffer(6000);
        for (int k = 0; k < 100; ++k)
            buffer.append(kDev, QStringLiteral("CH1"), k, k % 2 ? 4.9 : 5.1, 0.0, 1, k * 0.02);
        PanelRig rig(&buffer);
        QVERIFY(rig.ready());
        rig.panel.setSource(kDev, {QStringLiteral("CH1")}, {});
        QToolButton *relative = rig.button("segmentButton", 0);
        QToolButton *zero = rig.button("segmentButton", 1);
        QSignalSpy centred(&rig.panel, &MonitorPanel::centerOnMeanChanged);
        // Around the mean: 0.2 V of swing fill the height in 50 mV steps.
        QCOMPARE(rig.panel.unitsPerDivision(), 0.05);

        QTest::mouseClick(zero, Qt::LeftButton);
        QCOMPARE(centred.size(), 1);
        QCOMPARE(centred.last().first().toBool(), false);
        QVERIFY(zero->isChecked());
        QVERIFY(!relative->isChecked());
        QVERIFY(rig.panel.unitsPerDivision() >= 1.0);   // from zero up to 5.1 V

        rig.panel.setCenterOnMean(true);
        rig.panel.setCenterOnMean(true);
        QCOMPARE(centred.size(), 3);   // also when nothing changed
        QVERIFY(relative->isChecked());
        QVERIFY(!zero->isChecked());
        QCOMPARE(rig.panel.unitsPerDivision(), 0.05);
    }

    void timeBaseEcho()
    {
        PanelRig rig(nullptr);
        QVERIFY(rig.ready());
        QSignalSpy changed(&rig.panel, &MonitorPanel::timeBaseChanged);
        rig.panel.setTimeBase(1.0);
        QCOMPARE(changed.size(), 0);
        rig.panel.setTimeBase(1e7);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toDouble(), 864000.0);
        // Without a store nothing is fed and the figures are zeros.
        rig.panel.setSource(kDev, {QStringLiteral("CH1")}, {});
        QCOMPARE(rig.refreshStats().first().peakToPeak, 0.0);
        QVERIFY(!rig.panel.hasData());
    }
};

QTEST_MAIN(TestMonitorPanel)
#include "tst_monitorpanel.moc"
