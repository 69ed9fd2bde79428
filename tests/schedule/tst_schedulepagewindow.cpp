// The schedule page in the whole window against an emulated hub on a
// pseudo-terminal, on the program's own clock: a daily task planned through
// the dialog fires on the hub, and a switch the hub refuses shows as a failed
// run in the page's records.

#include "DeviceManager.h"
#include "EmulatedHubFixture.h"
#include "MainWindow.h"
#include "ProgramStartupChoices.h"
#include "SchedulePage.h"
#include "SchedulePageRig.h"
#include "ShellTestSupport.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>

namespace {

constexpr int kWaitMs = 20000;

HubConfig benchHub()
{
    HubConfig config;
    config.channelCount = 4;
    config.serialNumber = QStringLiteral("EMU-PLAN-01");
    config.name = QStringLiteral("Bench");
    return config;
}

} // namespace

class SchedulePageWindowTest : public QObject, public EmulatedHubFixture
{
    Q_OBJECT

public:
    static void initMain() { makeProgramStartupChoices(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dailyTaskFiresOnTheHub();
    void refusedSwitchIsAFailedRun();

private:
    // A window on the emulated hub, showing the schedule page once the hub is identified.
    bool start();
    // Plans a daily power-on of CH2 two seconds from now through the dialog.
    void planDailySwitchOn();
    SchedulePage *page() const { return m_window->findChild<SchedulePage *>(); }

    MainWindow *m_window = nullptr;
};

void SchedulePageWindowTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    isolateSettings(m_dir);
    isolateDataFolder(m_dir);
}

void SchedulePageWindowTest::init()
{
    removeScheduleFile();
    QString error;
    QVERIFY2(openHub(benchHub(), &error), qPrintable(error));
}

void SchedulePageWindowTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
    closeHub();
}

bool SchedulePageWindowTest::start()
{
    m_window = new MainWindow(optionsWithPort(m_port));
    m_window->show();
    m_window->goToPage(QStringLiteral("schedule"));
    // Identified, and its name read from the hub.
    return QTest::qWaitFor(
        [&] {
            const Device *hub = m_window->devices()->findDevice(m_port);
            return hub && hub->displayName() == QLatin1String("Bench")
                && !m_window->tags()->channels(m_port).isEmpty();
        },
        kWaitMs);
}

void SchedulePageWindowTest::planDailySwitchOn()
{
    // The window runs on the wall clock: a daily time two seconds ahead must
    // not wrap past midnight, and the fire must come on the day it is planned.
    while (QTime::currentTime() >= QTime(23, 59, 40))
        QTest::qWait(1000);
    QPushButton *newPlan = nullptr;
    for (QPushButton *button : page()->findChildren<QPushButton *>(QStringLiteral("primaryAction"))) {
        if (button->isVisible())
            newPlan = button;
    }
    QVERIFY(newPlan);
    QTest::mouseClick(newPlan, Qt::LeftButton);
    SchedulePlanDialog *dialog = page()->planDialog();
    QVERIFY(dialog);
    auto *channel = dialog->findChild<QComboBox *>(QStringLiteral("channelChoice"));
    channel->setCurrentIndex(channel->findText(QStringLiteral("Bench · CH2")));
    QVERIFY2(channel->currentIndex() >= 0, qPrintable(channel->currentText()));
    dialog->findChild<QListWidget *>(QStringLiteral("typeList"))->setCurrentRow(ScheduledTask::Daily);
    dialog->findChild<QTimeEdit *>(QStringLiteral("dailyTime"))->setTime(QTime::currentTime().addSecs(2));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("primaryButton")), Qt::LeftButton);
    QTRY_VERIFY(!page()->planDialog());
    QCOMPARE(page()->scheduler()->sortedTasks().size(), 1);
}

void SchedulePageWindowTest::dailyTaskFiresOnTheHub()
{
    QVERIFY(start());
    const int from = m_hub->requestCount();
    planDailySwitchOn();

    // The single-coil write of CH2 (coil 1) switches the hub's channel on.
    const int at = m_hub->waitForRequest(5, 0x0001, from, kWaitMs);
    QVERIFY(at >= 0);
    QCOMPARE(m_hub->requests().at(at).values.value(0), quint16(0xFF00));
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().power.at(1), kWaitMs);
    // A success once the hub's acknowledgement has reached the channel model.
    QTRY_VERIFY_WITH_TIMEOUT(page()->scheduler()->records().first().success, kWaitMs);
    const QList<ScheduleRecord> records = page()->scheduler()->records();
    QCOMPARE(records.size(), 1);
    // The daily task waits for tomorrow.
    const ScheduledTask task = page()->scheduler()->sortedTasks().first();
    QCOMPARE(task.state, QStringLiteral("active"));
    QCOMPARE(task.nextRun.date(), QDate::currentDate().addDays(1));
}

void SchedulePageWindowTest::refusedSwitchIsAFailedRun()
{
    QVERIFY(start());
    m_hub->addFault(HubFault::exception(4, 5).at(0x0001));
    planDailySwitchOn();

    // Not carried out: no longer waiting, nor followed.
    QTRY_VERIFY_WITH_TIMEOUT(!page()->scheduler()->records().isEmpty()
                                 && !page()->scheduler()->records().first().waiting
                                 && !page()->scheduler()->records().first().unconfirmed,
                             kWaitMs);
    for (QPushButton *button : page()->findChildren<QPushButton *>(QStringLiteral("summaryButton"))) {
        if (button->isCheckable()) // the records toggle
            QTest::mouseClick(button, Qt::LeftButton);
    }
    auto *records = page()->findChild<QTableWidget *>(QStringLiteral("recordsTable"));
    QVERIFY(records->isVisible());
    QCOMPARE(records->rowCount(), 1);
    QCOMPARE(records->item(0, 1)->text(), QStringLiteral("Bench · CH2"));
    QCOMPARE(records->item(0, 3)->text(), QStringLiteral("✕ 失败"));
    QCOMPARE(records->item(0, 3)->toolTip(), QStringLiteral("上电未被设备确认"));
    QVERIFY(!m_hub->config().power.at(1));
}

QTEST_MAIN(SchedulePageWindowTest)
#include "tst_schedulepagewindow.moc"
