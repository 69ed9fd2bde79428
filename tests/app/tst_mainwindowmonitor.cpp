// The monitor page in the main window, over two emulated hubs (one on a
// pseudo-terminal, one attached over the network): the page follows the
// window's current hub, counts each new tick of that hub once and none of the
// other's, and takes the rate chosen in the toolbar; a hub that stops
// answering is not shown as connected. Binds UDP 5001 and TCP 5000.
#include "DeviceManager.h"
#include "EmulatedHubFixture.h"
#include "HubCore.h"
#include "HubEmulator.h"
#include "MainWindow.h"
#include "MonitorPage.h"
#include "ProgramStartupChoices.h"
#include "ShellTestSupport.h"
#include "ThemeTokens.h"

#include <QGridLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kWaitMs = 20000;
const QString kNetworkHub = QStringLiteral("NET-MON");

HubConfig usbHub()
{
    HubConfig config;
    config.channelCount = 4;
    config.serialNumber = QStringLiteral("EMU-MON-USB");
    config.power[0] = true;
    config.channels[0] = HubChannelValues{5000, 500};
    return config;
}

HubConfig networkHub()
{
    HubConfig config;
    config.channelCount = 2;
    config.serialNumber = kNetworkHub;
    config.tcpReconnectMs = 300;
    config.power[1] = true;
    config.channels[1] = HubChannelValues{12000, 250};
    return config;
}

// The names of the statistics table's shown rows.
QStringList rowNames(MonitorPage *page)
{
    auto *grid = static_cast<QGridLayout *>(
        page->findChild<QWidget *>(QStringLiteral("statsTable"))->layout());
    QStringList names;
    for (int r = 1; r < grid->rowCount(); ++r) {
        QLayoutItem *item = grid->itemAtPosition(r, 0);
        if (item && !item->widget()->isHidden())
            names.append(static_cast<QLabel *>(item->widget())->text());
    }
    return names;
}

} // namespace

class MainWindowMonitorTest : public QObject
{
    Q_OBJECT

public:
    static void initMain() { makeProgramStartupChoices(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        isolateSettings(m_dir);
    }

    void pageFollowsTheCurrentHubAndCountsItsTicks();
    void silentHubIsNotShownAsConnected();
    void readingsNotRefreshedAreMarkedButNotAsSilent();

private:
    QTemporaryDir m_dir;
};

void MainWindowMonitorTest::pageFollowsTheCurrentHubAndCountsItsTicks()
{
    MessageLog log;
    const QString port = m_dir.filePath(QStringLiteral("ttyMON0"));
    HubEmulator usb(usbHub());
    QString error;
    QVERIFY2(usb.openSerial(port, &error), qPrintable(error));
    HubEmulator network(networkHub());
    QVERIFY2(network.listenUdp(5001, QStringLiteral("127.0.0.2"), &error), qPrintable(error));
    MainWindow window(optionsWithPort(port));
    QSignalSpy everyTick(&window, &MainWindow::sampleTickArrived);
    auto newestTick = [&everyTick](const QString &key) {
        qlonglong newest = -1;
        for (const QList<QVariant> &tick : std::as_const(everyTick)) {
            if (tick.at(0).toString() == key)
                newest = std::max(newest, tick.at(1).toLongLong());
        }
        return newest;
    };

    auto *page = window.findChild<MonitorPage *>();
    QVERIFY(page);
    window.goToPage(QStringLiteral("monitor"));
    QCOMPARE(window.findChild<QStackedWidget *>()->currentWidget(), page);

    auto online = [&window](const QString &key) {
        const Device *device = window.devices()->findDevice(key);
        return device && device->online;
    };
    QTRY_VERIFY_WITH_TIMEOUT(online(port) && online(kNetworkHub), kWaitMs);
    window.setCurrentDevice(port);
    QCOMPARE(page->currentDevice(), port);
    // The network hub may have been current before: once its ticks have moved
    // past every one the page may have kept for it, each tick after the switch
    // back is new to the page.
    const qlonglong keptAtMost = newestTick(kNetworkHub);
    QTRY_VERIFY_WITH_TIMEOUT(newestTick(kNetworkHub) > keptAtMost, kWaitMs);
    QCOMPARE(rowNames(page), (QStringList{QStringLiteral("CH1"), QStringLiteral("CH2"),
                                          QStringLiteral("CH3"), QStringLiteral("CH4")}));

    // From here the page's clock stands still, so no arrival ages out and the
    // rate shows every tick it counted since the switch.
    qint64 now = 5'000'000;
    page->setClock([&now] { return now; });
    auto *rateTimer = page->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(rateTimer);
    auto status = [page] {
        return page->findChild<QLabel *>(QStringLiteral("monitorStatus"))->text();
    };

    window.setCurrentDevice(kNetworkHub);
    QSignalSpy ticks(&window, &MainWindow::sampleTickArrived);
    QCOMPARE(page->currentDevice(), kNetworkHub);
    QCOMPARE(rowNames(page), (QStringList{QStringLiteral("CH1"), QStringLiteral("CH2")}));
    QMetaObject::invokeMethod(rateTimer, "timeout");
    QCOMPARE(status(), QStringLiteral("已连接 · 0 Hz"));

    auto countOf = [&ticks](const QString &key) {
        int n = 0;
        for (const QList<QVariant> &tick : std::as_const(ticks))
            n += tick.at(0).toString() == key ? 1 : 0;
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(countOf(kNetworkHub) >= 10 && countOf(port) >= 10, kWaitMs);
    // The same poll reported again.
    qlonglong lastTick = -1;
    for (const QList<QVariant> &tick : std::as_const(ticks)) {
        if (tick.at(0).toString() == kNetworkHub)
            lastTick = tick.at(1).toLongLong();
    }
    emit window.hub()->sampleTickArrived(kNetworkHub, lastTick);

    // Each new tick of the current hub once; the USB hub's none.
    int expected = 0;
    qlonglong previous = -1;
    for (const QList<QVariant> &tick : std::as_const(ticks)) {
        if (tick.at(0).toString() != kNetworkHub)
            continue;
        expected += tick.at(1).toLongLong() != previous ? 1 : 0;
        previous = tick.at(1).toLongLong();
    }
    QVERIFY(expected < countOf(kNetworkHub));
    QMetaObject::invokeMethod(rateTimer, "timeout");
    QCOMPARE(status(), QStringLiteral("已连接 · %1 Hz").arg(expected));

    // A second later with nothing counted meanwhile the rate is back at zero.
    now += 1001;
    QMetaObject::invokeMethod(rateTimer, "timeout");
    QCOMPARE(status(), QStringLiteral("已连接 · 0 Hz"));

    // The rate chosen in the toolbar reaches the page.
    QToolButton *hundred = nullptr;
    for (QToolButton *button : window.findChild<QWidget *>(QStringLiteral("collectPopup"))
                                   ->findChildren<QToolButton *>()) {
        if (button->text() == QStringLiteral("100 Hz"))
            hundred = button;
    }
    QVERIFY(hundred);
    hundred->click();
    QCOMPARE(page->sampleRate(), 100);
}

void MainWindowMonitorTest::silentHubIsNotShownAsConnected()
{
    // Regression: a hub that stopped answering while its port stayed open (a
    // firmware hang) kept "已连接" in the status for as long as it was silent,
    // and its last figures in the statistics table with no sign that they
    // were old.
    MessageLog log;
    const QString port = m_dir.filePath(QStringLiteral("ttyMON1"));
    HubEmulator usb(usbHub());
    QString error;
    QVERIFY2(usb.openSerial(port, &error), qPrintable(error));
    MainWindow window(optionsWithPort(port));
    auto *page = window.findChild<MonitorPage *>();
    QVERIFY(page);
    window.goToPage(QStringLiteral("monitor"));
    auto status = [page] {
        return page->findChild<QLabel *>(QStringLiteral("monitorStatus"))->text();
    };
    QTRY_VERIFY_WITH_TIMEOUT(page->currentDevice() == port && status() != QStringLiteral("已连接 · 0 Hz")
                                 && status().startsWith(QStringLiteral("已连接 · ")),
                             kWaitMs);

    // CH1's mean voltage in the statistics table.
    auto *grid = static_cast<QGridLayout *>(page->findChild<QWidget *>(QStringLiteral("statsTable"))->layout());
    auto figure = [grid] { return static_cast<QLabel *>(grid->itemAtPosition(1, 2)->widget()); };
    QTRY_COMPARE_WITH_TIMEOUT(figure()->text(), QStringLiteral("5 V"), kWaitMs);
    QVERIFY(figure()->toolTip().isEmpty());

    usb.setSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(status().startsWith(QStringLiteral("设备无响应 · ")), kWaitMs);
    QVERIFY(window.devices()->findDevice(port)->online);
    // The figures stay, marked as the silent hub's.
    QCOMPARE(figure()->text(), QStringLiteral("5 V"));
    QCOMPARE(figure()->toolTip(), QStringLiteral("设备无响应：数值来自此前的采样"));
    // The rate refreshes while the polls go unanswered keep it so, at no rate.
    QVERIFY(usb.waitForRequests(usb.requestCount() + 3, kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("设备无响应 · 0 Hz"), kWaitMs);
    QCOMPARE(figure()->toolTip(), QStringLiteral("设备无响应：数值来自此前的采样"));

    usb.setSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(status().startsWith(QStringLiteral("已连接 · ")), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(status() != QStringLiteral("已连接 · 0 Hz"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(figure()->toolTip().isEmpty(), kWaitMs);
}

void MainWindowMonitorTest::readingsNotRefreshedAreMarkedButNotAsSilent()
{
    // Regression: while switches kept the hub's line busy no poll went out,
    // and the statistics gave figures of the samples before as current ones.
    // Now they say so in their tool tip, without calling the hub silent.
    MessageLog log;
    const QString port = m_dir.filePath(QStringLiteral("ttyMON2"));
    HubEmulator usb(usbHub());
    QString error;
    QVERIFY2(usb.openSerial(port, &error), qPrintable(error));
    MovableHubClock hubClock;
    MainWindow window(optionsWithPort(port), nullptr, hubClock.clock());
    auto *page = window.findChild<MonitorPage *>();
    QVERIFY(page);
    window.goToPage(QStringLiteral("monitor"));
    auto *status = page->findChild<QLabel *>(QStringLiteral("monitorStatus"));
    QTRY_VERIFY_WITH_TIMEOUT(page->currentDevice() == port && status->text() != QStringLiteral("已连接 · 0 Hz")
                                 && status->text().startsWith(QStringLiteral("已连接 · ")),
                             kWaitMs);
    // CH1's mean voltage in the statistics table.
    auto *grid = static_cast<QGridLayout *>(page->findChild<QWidget *>(QStringLiteral("statsTable"))->layout());
    auto *figure = static_cast<QLabel *>(grid->itemAtPosition(1, 2)->widget());
    QTRY_COMPARE_WITH_TIMEOUT(figure->text(), QStringLiteral("5 V"), kWaitMs);
    const QString textColour = ThemeTokens::instance().text(false).name();
    QVERIFY(figure->styleSheet().contains(textColour));

    QVERIFY(holdBackPolls(usb, *window.hub(), kWaitMs));
    hubClock.moveOn(HubCore::ReadingsCurrentMs + 1);
    const QString note = QStringLiteral("测量值未刷新：数值来自此前的采样");
    QTRY_COMPARE_WITH_TIMEOUT(figure->toolTip(), note, kWaitMs);
    QCOMPARE(figure->text(), QStringLiteral("5 V"));
    QVERIFY(figure->styleSheet().contains(textColour));
    // The rate runs down; the hub stays connected.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("已连接 · 0 Hz"), kWaitMs);
    QVERIFY(status->styleSheet().contains(ThemeTokens::instance().textSecondary(false).name()));
    QCOMPARE(figure->toolTip(), note);

    letPollsGo(*window.hub());
    QTRY_VERIFY_WITH_TIMEOUT(figure->toolTip().isEmpty(), kWaitMs);
    QVERIFY(!window.tags()->measurementsStale(port));
}

QTEST_MAIN(MainWindowMonitorTest)
#include "tst_mainwindowmonitor.moc"
