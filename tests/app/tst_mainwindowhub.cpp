// The main window over an emulated 4-channel hub on a pseudo-terminal: the
// hub becomes the current device and shows in the pill, the window passes the
// sample ticks on, and its rate popup reaches the hub. (The hub side itself is
// tested without a window in tst_hubcore.)
#include "DeviceManager.h"
#include "HubCore.h"
#include "EmulatedHubFixture.h"
#include "EmulatedHubs.h"
#include "MainWindow.h"
#include "ProgramStartupChoices.h"
#include "ShellTestSupport.h"
#include "TagDatabase.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

constexpr int kWaitMs = 15000;

} // namespace

// QObject stands first among the bases because moc requires it. The fixture supplies m_dir,
// m_port, m_hub and m_log, which are used below without being declared here.
class MainWindowHubTest : public QObject, public EmulatedHubFixture
{
    Q_OBJECT

public:
    // QTEST_MAIN calls this before it constructs the application object, so choices that must
    // precede QApplication still take effect.
    static void initMain() { makeProgramStartupChoices(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void identifiedHubBecomesCurrentAndShowsInThePill();
    void sampleTicksReachTheWindow();
    void sampleRateChoiceReachesTheHub();
    void unpluggedHubGoesOffline();

private:
    QString waitForHub() const { return waitForDevice(m_window->devices(), kWaitMs); }

    MainWindow *m_window = nullptr;
};

void MainWindowHubTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    isolateSettings(m_dir);
}

void MainWindowHubTest::init()
{
    QString error;
    QVERIFY2(openHub(fourChannelHub(), &error), qPrintable(error));
    m_window = new MainWindow(optionsWithPort(m_port));
}

void MainWindowHubTest::cleanup()
{
    // The window goes before the hub, so closing the hub is not seen by a live window as an
    // unplugging. Clearing the pointer keeps a later cleanup from deleting the same window twice
    // if init() fails before making a new one.
    delete m_window;
    m_window = nullptr;
    closeHub();
}

void MainWindowHubTest::identifiedHubBecomesCurrentAndShowsInThePill()
{
    // Read before waitForHub(), since the hint is expected to be empty once the hub has been
    // identified.
    QCOMPARE(m_window->connectionHintText(), QStringLiteral("正在检测设备…"));
    // The spy has to exist before the wait, or it would miss the one change that identification
    // brings.
    QSignalSpy current(m_window, &MainWindow::currentDeviceChanged);
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    QCOMPARE(m_window->tags()->channels(key).size(), 4);
    QCOMPARE(m_window->currentDevice(), key);
    QCOMPARE(current.count(), 1);
    QVERIFY(m_window->connectionHintText().isEmpty());
    auto *pill = m_window->findChild<QToolButton *>(QStringLiteral("devicePill"));
    const QString shown = m_window->devices()->findDevice(key)->displayName();
    QCOMPARE(pill->text(), QStringLiteral("%1 ▾ 已连接").arg(shown));
}

void MainWindowHubTest::sampleTicksReachTheWindow()
{
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    QSignalSpy ticks(m_window, &MainWindow::sampleTickArrived);
    // Only ticks arriving after the spy was made count towards the ten.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 10, kWaitMs);
    QCOMPARE(ticks.last().at(0).toString(), key);
    QVERIFY(m_window->samples().samples(key, QStringLiteral("CH1")).size() >= 10);
}

void MainWindowHubTest::sampleRateChoiceReachesTheHub()
{
    QVERIFY(!waitForHub().isEmpty());
    QWidget *popup = m_window->findChild<QWidget *>(QStringLiteral("collectPopup"));
    QToolButton *hundred = nullptr;
    for (QToolButton *button : popup->findChildren<QToolButton *>()) {
        if (button->text() == QStringLiteral("100 Hz"))
            hundred = button;
    }
    // The button is found by its visible text, so a renamed rate fails here instead of
    // dereferencing null.
    QVERIFY(hundred);
    hundred->click();
    // The window's side holds the new rate as soon as click() returns, while the emulator gets it
    // over the serial link and so is polled. The quint16 cast matches the type of the emulator's
    // field, as the comparison needs.
    QCOMPARE(m_window->hub()->sampleRateHz(), 100);
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->config().sampleRateHz, quint16(100), kWaitMs);
    QVERIFY(m_log->contains(QStringLiteral("[采集] 采样率切换为 100 Hz")));
}

void MainWindowHubTest::unpluggedHubGoesOffline()
{
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    m_hub->dropLink(HubLink::Serial);
    // The device must stay registered while offline: its entry is looked up again on each try, and
    // once more below for the pill's name.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->devices()->findDevice(key)->online, kWaitMs);
    QVERIFY(!m_window->tags()->isOnline(key, QStringLiteral("CH1")));
    auto *pill = m_window->findChild<QToolButton *>(QStringLiteral("devicePill"));
    const QString shown = m_window->devices()->findDevice(key)->displayName();
    QCOMPARE(pill->text(), QStringLiteral("%1 ▾ 未连接").arg(shown));
}

QTEST_MAIN(MainWindowHubTest)
#include "tst_mainwindowhub.moc"
