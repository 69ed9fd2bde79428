// The run-overview page inside the main window, over an emulated 4-channel
// hub on a pseudo-terminal: what the user switches on the page reaches the
// wire through the window's hub side, and the page shows what the hub reports
// back, refusals and the interlock included.
#include "ConsolePageProbe.h"
#include "DeviceManager.h"
#include "EmulatedHubFixture.h"
#include "LineStatusRow.h"
#include "MainWindow.h"
#include "ProgramStartupChoices.h"
#include "ShellTestSupport.h"
#include "TagDatabase.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

namespace {

constexpr int kWaitMs = 15000;

HubConfig fourChannelHub()
{
    HubConfig config;
    config.channelCount = 4;
    config.serialNumber = QStringLiteral("EMU-CONSOLE-01");
    config.power[0] = true;
    config.channels[0] = HubChannelValues{5000, 500};
    config.channels[2] = HubChannelValues{12000, 1500};
    return config;
}

// The power switch line of the detail card.
void clickPowerLine(const ConsolePageProbe &ui)
{
    QTest::mouseClick(ui.inPanel<LineStatusRow>("powerRow"), Qt::LeftButton, {}, QPoint(20, 16));
}

QString rowState(const ConsolePageProbe &ui, const QString &id)
{
    ChannelRow *row = ui.row(id);
    return row ? row->toolTip().section(QLatin1Char('\n'), 0, 0) : QStringLiteral("no row");
}

} // namespace

class MainWindowConsoleTest : public QObject, public EmulatedHubFixture
{
    Q_OBJECT

public:
    static void initMain() { makeProgramStartupChoices(); }

private slots:
    void initTestCase();
    void cleanup();

    void identifiedHubShowsOneRowPerChannel();
    void switchInTheCardReachesTheWire();
    void rowFollowsTheHubsReadBack();
    void swallowedSwitchIsRolledBackInTheRow();
    void interlockSwitchesTheOtherRowOff();
    void allOffAsksFirst();
    void renameStaysInTheConsole();
    void keyboardSelectsARow();
    void offlineHubKeepsItsRows();
    void silentHubIsNotShownAsLive();
    void emptyStateAndARescanThatFindsNothing();

private:
    void startWith(const HubConfig &config);
    QString waitForHub();

    MainWindow *m_window = nullptr;
    ConsolePage *m_page = nullptr;
};

void MainWindowConsoleTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    isolateSettings(m_dir);
}

void MainWindowConsoleTest::startWith(const HubConfig &config)
{
    QString error;
    QVERIFY2(openHub(config, &error), qPrintable(error));
    m_window = new MainWindow(optionsWithPort(m_port));
    m_page = m_window->findChild<ConsolePage *>();
    QVERIFY(m_page);
    QCOMPARE(m_window->findChild<QStackedWidget *>()->widget(0), m_page);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void MainWindowConsoleTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
    m_page = nullptr;
    closeHub();
}

// The hub's key once the page shows it.
QString MainWindowConsoleTest::waitForHub()
{
    const ConsolePageProbe ui(m_page);
    const bool up = QTest::qWaitFor([&] { return ui.rows().size() == 4 && ui.panel(); }, kWaitMs);
    return up ? m_window->currentDevice() : QString();
}

void MainWindowConsoleTest::identifiedHubShowsOneRowPerChannel()
{
    startWith(fourChannelHub());
    const ConsolePageProbe ui(m_page);
    QVERIFY(ui.shown("consoleEmpty"));
    const QString key = waitForHub();
    QCOMPARE(key, m_port);
    QVERIFY(!ui.shown("consoleEmpty"));
    QCOMPARE(ui.label("consoleRowsCaption"), "输出通道 · 4");
    QCOMPARE(ui.currentRow(), "CH1");
    QVERIFY(ui.label("consoleDevicePillText").endsWith(" · 在线"));
    QCOMPARE(ui.label("consoleRange"), "0–20 V / 0–3 A");
    // CH1 is on at the hub: its readings reach the row's record and the summary.
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), "CH1 · 已接通", kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ui.label("consoleTotalCurrent"), "0.500 A", kWaitMs);
}

void MainWindowConsoleTest::switchInTheCardReachesTheWire()
{
    startWith(fourChannelHub());
    const ConsolePageProbe ui(m_page);
    QVERIFY(!waitForHub().isEmpty());
    ui.row("CH3")->click();
    QCOMPARE(ui.panel()->channelId(), "CH3");

    const int from = m_hub->requestCount();
    clickPowerLine(ui);
    // The hub switches data lines: the power write and a data-line write with it.
    const int power = m_hub->waitForRequest(5, 0x0002, from, kWaitMs);
    QVERIFY(power >= 0);
    QCOMPARE(m_hub->requests().at(power).values.value(0), quint16(0xFF00));
    QVERIFY(m_hub->waitForRequest(5, 0x000A, from, kWaitMs) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().power.at(2) && m_hub->config().dataLine.at(2), kWaitMs);
    // A poll answered before the write landed may show the channel off for a
    // moment; the page ends up with what the hub reports.
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH3"), "CH3 · 已接通", kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ui.inPanel<LineStatusRow>("powerRow")->isChecked(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ui.inPanel<LineStatusRow>("dataRow")->isChecked(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ui.inPanel<QLabel>("voltageValue")->text(), "12.000 V", kWaitMs);
}

void MainWindowConsoleTest::rowFollowsTheHubsReadBack()
{
    startWith(fourChannelHub());
    const ConsolePageProbe ui(m_page);
    QVERIFY(!waitForHub().isEmpty());
    m_hub->setPower(3, true);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH4"), "CH4 · 已接通", kWaitMs);
    m_hub->setPower(0, false);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), "CH1 · 已断开", kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!ui.inPanel<LineStatusRow>("powerRow")->isChecked(), kWaitMs);
}

void MainWindowConsoleTest::swallowedSwitchIsRolledBackInTheRow()
{
    startWith(fourChannelHub());
    const ConsolePageProbe ui(m_page);
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    m_hub->addFault(HubFault::noAnswer(5).at(0x0001));
    ui.row("CH2")->click();
    clickPowerLine(ui);
    QCOMPARE(rowState(ui, "CH2"), "CH2 · 已接通");

    // Three tries unanswered, then the window sets the model back, and the page follows.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("原因= timeout")), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH2"), "CH2 · 已断开", kWaitMs);
    QVERIFY(!ui.inPanel<LineStatusRow>("powerRow")->isChecked());
    QVERIFY(!m_hub->config().power.at(1));
}

void MainWindowConsoleTest::interlockSwitchesTheOtherRowOff()
{
    HubConfig config = fourChannelHub();
    config.interlock = true;
    startWith(config);
    const ConsolePageProbe ui(m_page);
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(m_window->devices()->findDevice(key)->interlock, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), "CH1 · 已接通", kWaitMs);

    ui.row("CH3")->click();
    clickPowerLine(ui);
    QCOMPARE(rowState(ui, "CH1"), "CH1 · 已断开");
    QCOMPARE(rowState(ui, "CH3"), "CH3 · 已接通");
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0) && m_hub->config().power.at(2), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!ui.button("consoleAllOn")->isEnabled(), kWaitMs);
}

void MainWindowConsoleTest::allOffAsksFirst()
{
    HubConfig config = fourChannelHub();
    config.power[1] = true;
    startWith(config);
    const ConsolePageProbe ui(m_page);
    QVERIFY(!waitForHub().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(ui.button("consoleAllOff")->isEnabled(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH2"), "CH2 · 已接通", kWaitMs);

    QString answer = QStringLiteral("取消");
    QStringList asked;
    m_page->setMessageBoxRunner([&](QMessageBox &box) -> QAbstractButton * {
        asked << box.text();
        for (QAbstractButton *button : box.buttons()) {
            if (button->text() == answer)
                return button;
        }
        return nullptr;
    });
    const int from = m_hub->requestCount();
    ui.button("consoleAllOff")->click();
    QCOMPARE(asked, QStringList{"将关断全部 2 路输出。"});
    QCOMPARE(rowState(ui, "CH1"), "CH1 · 已接通");
    QCOMPARE(m_hub->findRequest(5, 0x0000, from), -1);

    answer = QStringLiteral("全部关断");
    ui.button("consoleAllOff")->click();
    QCOMPARE(ui.feedback(), "已关断 2 路输出");
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0) && !m_hub->config().power.at(1), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH2"), "CH2 · 已断开", kWaitMs);
}

void MainWindowConsoleTest::renameStaysInTheConsole()
{
    startWith(fourChannelHub());
    const ConsolePageProbe ui(m_page);
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    ui.row("CH2")->click();
    ui.inPanel<QToolButton>("renameButton")->click();
    ui.inPanel<QLineEdit>("nameEdit")->setText(QStringLiteral("Camera"));
    const int from = m_hub->requestCount();
    ui.inPanel<QToolButton>("renameButton")->click();

    QCOMPARE(m_window->tags()->channels(key).at(1).name, "Camera");
    QCOMPARE(rowState(ui, "CH2"), "Camera · 已断开");
    QCOMPARE(ui.inPanel<QLabel>("nameLabel")->text(), "Camera");
    // Nothing of it goes to the hub: no multiple-register or coil write since.
    QVERIFY(m_hub->waitForRequests(from + 3, kWaitMs));
    QCOMPARE(m_hub->findRequest(16, 0x0110, from), -1);
    QCOMPARE(m_hub->findRequest(5, 0x0001, from), -1);
}

void MainWindowConsoleTest::keyboardSelectsARow()
{
    startWith(fourChannelHub());
    const ConsolePageProbe ui(m_page);
    QVERIFY(!waitForHub().isEmpty());
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    ChannelRow *row = ui.row("CH4");
    row->setFocus();
    QTRY_VERIFY(row->hasFocus());
    QTest::keyClick(row, Qt::Key_Space);
    QCOMPARE(ui.currentRow(), "CH4");
    QCOMPARE(ui.panel()->channelId(), "CH4");
}

void MainWindowConsoleTest::offlineHubKeepsItsRows()
{
    startWith(fourChannelHub());
    const ConsolePageProbe ui(m_page);
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    m_hub->dropLink(HubLink::Serial);
    QTRY_VERIFY_WITH_TIMEOUT(ui.label("consoleDevicePillText").endsWith(" · 离线"), kWaitMs);
    QCOMPARE(ui.rows().size(), 4);
    QCOMPARE(rowState(ui, "CH1"), "CH1 · 离线");
    // The card built for the offline hub shows its banner once it is shown itself.
    QTRY_VERIFY(ui.inPanel<QLabel>("offlineBanner")->isVisibleTo(m_page));
    QCOMPARE(ui.label("consoleTotalPower"), "— W");
    QVERIFY(!ui.button("consoleAllOn")->isEnabled());
}

void MainWindowConsoleTest::silentHubIsNotShownAsLive()
{
    // Regression: a hub that stopped answering while its port stayed open (a
    // firmware hang) kept "在线" in the pill, "在线 · 供电中" on the card and
    // its last readings on show, frozen, for as long as it was silent.
    startWith(fourChannelHub());
    const ConsolePageProbe ui(m_page);
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(ui.label("consoleTotalCurrent"), "0.500 A", kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ui.inPanel<QLabel>("voltageValue")->text(), "5.000 V", kWaitMs);

    m_hub->setSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(ui.label("consoleDevicePillText").endsWith(" · 设备无响应"), kWaitMs);
    QVERIFY(m_window->devices()->findDevice(key)->online);
    QCOMPARE(ui.label("consoleTotalPower"), "— W");
    QCOMPARE(ui.label("consoleTotalCurrent"), "— A");
    QCOMPARE(rowState(ui, "CH1"), "CH1 · 已接通 · 设备无响应");
    QCOMPARE(ui.inPanel<QLabel>("statusBadge")->text(), "设备无响应");
    QCOMPARE(ui.inPanel<QLabel>("voltageValue")->text(), "— V");
    QCOMPARE(ui.inPanel<QLabel>("currentValue")->text(), "— A");
    // So does the window's own device chip.
    auto *chip = m_window->findChild<QToolButton *>(QStringLiteral("devicePill"));
    QVERIFY(chip);
    QVERIFY2(chip->text().endsWith(QStringLiteral(" 设备无响应")), qPrintable(chip->text()));
    // The switch holds the state the hub last reported.
    QVERIFY(ui.inPanel<LineStatusRow>("powerRow")->isChecked());
    // It stays so through the page's refreshes while the polls go unanswered.
    QVERIFY(m_hub->waitForRequests(m_hub->requestCount() + 3, kWaitMs));
    QCOMPARE(ui.label("consoleTotalCurrent"), "— A");
    QCOMPARE(ui.inPanel<QLabel>("voltageValue")->text(), "— V");

    m_hub->setSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(ui.label("consoleDevicePillText").endsWith(" · 在线"), kWaitMs);
    QVERIFY2(chip->text().endsWith(QStringLiteral(" 已连接")), qPrintable(chip->text()));
    QCOMPARE(ui.label("consoleTotalCurrent"), "0.500 A");
    QCOMPARE(rowState(ui, "CH1"), "CH1 · 已接通");
    QCOMPARE(ui.inPanel<QLabel>("statusBadge")->text(), "在线 · 供电中");
    QCOMPARE(ui.inPanel<QLabel>("voltageValue")->text(), "5.000 V");
}

void MainWindowConsoleTest::emptyStateAndARescanThatFindsNothing()
{
    m_log = new MessageLog;
    m_window = new MainWindow(optionsWithPort(noSerialPort(m_dir)));
    m_page = m_window->findChild<ConsolePage *>();
    QVERIFY(m_page);
    const ConsolePageProbe ui(m_page);
    QVERIFY(ui.shown("consoleEmpty"));
    QCOMPARE(ui.label("consoleDevicePillText"), "未连接");
    ui.button("consoleRescan")->click();
    QCOMPARE(ui.feedback(), "正在重新扫描设备…");
    QTRY_COMPARE_WITH_TIMEOUT(ui.feedback(), "未发现新设备，请检查 USB 连接或供电", kWaitMs);
    QVERIFY(ui.shown("consoleEmpty"));
}

QTEST_MAIN(MainWindowConsoleTest)
#include "tst_mainwindowconsole.moc"
