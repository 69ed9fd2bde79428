// The run-overview page inside the main window, over an emulated 4-channel
// hub on a pseudo-terminal: what the user switches on the page reaches the
// wire through the window's hub side, and the page shows what the hub reports
// back, refusals and the interlock included.
#include "ConsolePageProbe.h"
#include "DeviceManager.h"
#include "EmulatedHubFixture.h"
#include "HubBackOnANewLink.h"
#include "LineStatusRow.h"
#include "MainWindow.h"
#include "PaintProbe.h"
#include "ProgramStartupChoices.h"
#include "RefusingDataFolder.h"
#include "ShellTestSupport.h"
#include "TagDatabase.h"
#include "ThemeTokens.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <optional>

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

// The pens that drew the state text at the right end of a row's first line.
QSet<QString> rowStatePens(ChannelRow *row)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QImage image = renderAlone(*row);
    return pensIn(image, QRect(row->width() / 2, 8, row->width() / 2 - 12, 18),
                  {{"warning", tokens.warning(false)},
                   {"success", tokens.success(false)},
                   {"accent", tokens.accent(false)},
                   {"error", tokens.error(false)},
                   {"disabled", tokens.textDisabled(false)},
                   {"text", tokens.text(false)}});
}

// Whether a label's style sheet draws it in the colour.
bool drawnIn(const QLabel *label, const QColor &color)
{
    return label->styleSheet().contains(color.name());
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
    void switchOffWaitingForTheHubIsShown_data();
    void switchOffWaitingForTheHubIsShown();
    void switchOffAskedAgainIsShownUnderWay_data();
    void switchOffAskedAgainIsShownUnderWay();
    void allOffReportsWhatTheHubsConfirmed();
    void allOnReportsWhatTheHubsConfirmed();
    void lateWordsOfEveryChannelAreShown();
    void allOffTellsOnlyTheSwitchOffTheHubMissed_data();
    void allOffTellsOnlyTheSwitchOffTheHubMissed();
    void allOffOnAHubBackOnANewLinkTellsOnlyItsMiss_data();
    void allOffOnAHubBackOnANewLinkTellsOnlyItsMiss();
    void switchOnLeftUnansweredIsToldDeliveredOnceTheHubHasIt_data();
    void switchOnLeftUnansweredIsToldDeliveredOnceTheHubHasIt();
    void allOnTellsALateWordInsideItsReport();
    void switchOffFileSetAsideIsToldOnTheOverview_data();
    void switchOffFileSetAsideIsToldOnTheOverview();
    void unwritableSwitchOffFileIsToldUntilASaveSucceeds();
    void failedSaveWithNothingWaitingIsToldAsItIs_data();
    void failedSaveWithNothingWaitingIsToldAsItIs();
    void renameStaysInTheConsole();
    void keyboardSelectsARow();
    void offlineHubKeepsItsRows();
    void silentHubIsNotShownAsLive();
    void readingsNotRefreshedAreNotShownAsCurrent();
    void emptyStateAndARescanThatFindsNothing();

private:
    // hubClock: the hub side's clock (default: the steady clock).
    void startWith(const HubConfig &config, std::function<qint64()> hubClock = {});
    // The window on the emulated hub's port, opened on the page as the
    // command line's page option does.
    void openWindow(const QString &firstPage = QString(), std::function<qint64()> hubClock = {});
    QString waitForHub();
    // The window on the four-channel hub, CH1 shown in the card with its
    // power and data line on and its current read; the hub's key, or empty.
    QString startWithCh1Live();
    // CH1's switch-off on the line's row (powerRow or dataRow) is under way
    // and stays so through the page's refreshes: the row, the card and the
    // totals show the hub's readings, nothing is told as waiting.
    void verifyCh1SwitchOffUnderWay(const QString &key, const QString &line, const QString &underWay,
                                    const QString &online);
    // Holds the page's clock still and has "全部关断" confirmed.
    void readyForBulkSwitches(qint64 &now);
    // The window on the four-channel hub once its CH1 shows on, ready for
    // the bulk switches.
    void startForBulkSwitches(qint64 &now);
    // "全部接通", then "全部关断" of the four channels of the hub under the
    // key, whose switch-off of `missed` the hub refuses or leaves unanswered
    // and whose others it answers once the page has looked with the miss
    // known: only the missed one is told, and the others are waited for.
    void checkAllOffMisses(HubEmulator &hub, const QString &key, const QString &missed, bool refused);

    MainWindow *m_window = nullptr;
    ConsolePage *m_page = nullptr;
};

void MainWindowConsoleTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    isolateSettings(m_dir);
}

void MainWindowConsoleTest::startWith(const HubConfig &config, std::function<qint64()> hubClock)
{
    QString error;
    QVERIFY2(openHub(config, &error), qPrintable(error));
    openWindow(QString(), std::move(hubClock));
}

void MainWindowConsoleTest::openWindow(const QString &firstPage, std::function<qint64()> hubClock)
{
    m_window = new MainWindow(optionsWithPort(m_port), nullptr, std::move(hubClock));
    m_page = m_window->findChild<ConsolePage *>();
    QVERIFY(m_page);
    QCOMPARE(m_window->findChild<QStackedWidget *>()->widget(0), m_page);
    if (!firstPage.isEmpty())
        QVERIFY(m_window->goToPage(firstPage));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void MainWindowConsoleTest::readyForBulkSwitches(qint64 &now)
{
    m_page->setClock([&now] { return now; });
    m_page->setMessageBoxRunner([](QMessageBox &box) -> QAbstractButton * {
        for (QAbstractButton *button : box.buttons()) {
            if (button->text() == QStringLiteral("全部关断"))
                return button;
        }
        return nullptr;
    });
}

void MainWindowConsoleTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
    m_page = nullptr;
    closeHub();
}

void MainWindowConsoleTest::startForBulkSwitches(qint64 &now)
{
    startWith(fourChannelHub());
    const ConsolePageProbe ui(m_page);
    QVERIFY(!waitForHub().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), "CH1 · 已接通", kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ui.button("consoleAllOn")->isEnabled(), kWaitMs);
    readyForBulkSwitches(now);
}

// The hub's key once the page shows it.
QString MainWindowConsoleTest::waitForHub()
{
    const ConsolePageProbe ui(m_page);
    const bool up = QTest::qWaitFor([&] { return ui.rows().size() == 4 && ui.panel(); }, kWaitMs);
    return up ? m_window->currentDevice() : QString();
}

QString MainWindowConsoleTest::startWithCh1Live()
{
    HubConfig config = fourChannelHub();
    config.dataLine[0] = true;
    startWith(config);
    const ConsolePageProbe ui(m_page);
    const QString key = waitForHub();
    const bool live = !key.isEmpty() && ui.panel()->channelId() == QLatin1String("CH1")
                      && QTest::qWaitFor(
                          [&] {
                              return ui.inPanel<LineStatusRow>("dataRow")->isChecked()
                                     && ui.label("consoleTotalCurrent") == QLatin1String("0.500 A");
                          },
                          kWaitMs);
    return live ? key : QString();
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
    // CH1's switch-off is on its way until the hub confirms it.
    QCOMPARE(rowState(ui, "CH1"), "CH1 · 关断中…");
    QCOMPARE(rowState(ui, "CH3"), "CH3 · 已接通");
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0) && m_hub->config().power.at(2), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), "CH1 · 已断开", kWaitMs);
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
    QCOMPARE(ui.feedback(), "正在关断 2 路输出，等待设备确认…");
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0) && !m_hub->config().power.at(1), kWaitMs);
    // Every switch-off confirmed: said without waiting out the time.
    QTRY_COMPARE_WITH_TIMEOUT(ui.feedback(), "已关断 2 路输出", kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH2"), "CH2 · 已断开", kWaitMs);
}

void MainWindowConsoleTest::verifyCh1SwitchOffUnderWay(const QString &key, const QString &line,
                                                       const QString &underWay, const QString &online)
{
    const bool power = line == QLatin1String("powerRow");
    const ConsolePageProbe ui(m_page);
    auto *lineRow = ui.inPanel<LineStatusRow>(qPrintable(line));
    QCOMPARE(rowState(ui, "CH1"), underWay);
    QCOMPARE(lineRow->accessibleDescription(), "正在关断…");
    QVERIFY(!lineRow->isChecked());
    QVERIFY(rowStatePens(ui.row("CH1")).contains("accent"));
    if (power) {
        QCOMPARE(ui.inPanel<QLabel>("statusBadge")->text(), "在线 · 正在关断…");
        // The hub still holds the data line on.
        QCOMPARE(ui.inPanel<LineStatusRow>("dataRow")->accessibleDescription(), "已接通");
    }
    QVERIFY(!ui.inPanel<QLabel>("switchOffNote")->isVisibleTo(m_page));
    QCOMPARE(ui.label("consoleDevicePillText"), online);
    // The page's refreshes keep it so.
    for (int i = 0; i < 3; ++i)
        QVERIFY(QMetaObject::invokeMethod(m_page, "onRefresh"));
    QCOMPARE(m_window->tags()->switchOutcome(key, "CH1", power ? WriteKind::Power : WriteKind::DataLine).state,
             SwitchState::OnItsWay);
    QCOMPARE(rowState(ui, "CH1"), underWay);
    QCOMPARE(ui.inPanel<QLabel>("voltageValue")->text(), "5.000 V");
    QCOMPARE(ui.inPanel<QLabel>("currentValue")->text(), "0.500 A");
    QCOMPARE(ui.inPanel<QLabel>("powerValue")->text(), "2.500 W");
    QCOMPARE(ui.label("consoleTotalPower"), "2.500 W");
    QCOMPARE(ui.label("consoleTotalCurrent"), "0.500 A");
    QVERIFY(!ui.inPanel<QLabel>("switchOffNote")->isVisibleTo(m_page));
}

// Regression: a switch-off the hub left unanswered showed as a plain "Off",
// with its readings blanked and 0.000 W in the totals, while the hub still
// powered the channel; once the first attempt failed the switch flipped back
// to On and nothing on the overview said that the switch-off waited and
// would go out again by itself. From the request until the hub confirms,
// the row and the card show it under way with the hub's readings; kept by
// the outbox, the row, the card and the pill say so in the warning colour
// beside the state the hub reports; delivered, all is as before at once.
void MainWindowConsoleTest::switchOffWaitingForTheHubIsShown_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("coil");
    QTest::addColumn<QString>("underWay");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("delivered");
    QTest::newRow("power") << "powerRow" << 0x0000 << "CH1 · 关断中…" << "CH1 · 已接通 · 待关断"
                           << "在线 · 断电未确认" << "断电未被设备确认，设备应答后自动重发"
                           << "CH1 · 已断开";
    QTest::newRow("data line") << "dataRow" << 0x0008 << "CH1 · 数据线关断中…" << "CH1 · 数据线待关断"
                               << "在线 · 数据线断开未确认" << "数据线断开未被设备确认，设备应答后自动重发"
                               << "CH1 · 已接通";
}

void MainWindowConsoleTest::switchOffWaitingForTheHubIsShown()
{
    QFETCH(QString, line);
    QFETCH(int, coil);
    QFETCH(QString, underWay);
    QFETCH(QString, kept);
    QFETCH(QString, badge);
    QFETCH(QString, note);
    QFETCH(QString, delivered);
    const bool power = line == QLatin1String("powerRow");
    const ThemeTokens &tokens = ThemeTokens::instance();

    const QString key = startWithCh1Live();
    QVERIFY(!key.isEmpty());
    const ConsolePageProbe ui(m_page);
    const QString online = ui.label("consoleDevicePillText");
    QVERIFY(online.endsWith(" · 在线"));
    auto *pillText = m_page->findChild<QLabel *>(QStringLiteral("consoleDevicePillText"));
    auto *pillDot = m_page->findChild<QLabel *>(QStringLiteral("consoleDevicePillDot"));
    auto *lineRow = ui.inPanel<LineStatusRow>(qPrintable(line));
    auto *noteLabel = ui.inPanel<QLabel>("switchOffNote");

    m_hub->addFault(HubFault::noAnswer(5).at(coil));
    QTest::mouseClick(lineRow, Qt::LeftButton, {}, QPoint(20, 16));

    // On its way: under way, and the hub's readings still count. Looked at
    // before control returns to the event loop, where the hub side would
    // give the first attempt up on a machine slow enough.
    verifyCh1SwitchOffUnderWay(key, line, underWay, online);
    if (QTest::currentTestFailed())
        return;

    // The first attempt is given up: the outbox keeps it, and the page says
    // so beside what the hub reports (the channel still on).
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("关断未被设备确认，稍后重发")), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), kept, kWaitMs);
    QCOMPARE(m_window->tags()->switchOutcome(key, "CH1", power ? WriteKind::Power : WriteKind::DataLine).state,
             SwitchState::NotConfirmed);
    QVERIFY(lineRow->isChecked());
    QCOMPARE(lineRow->accessibleDescription(), "已接通 · 待关断");
    QCOMPARE(ui.inPanel<QLabel>("statusBadge")->text(), badge);
    QVERIFY(drawnIn(ui.inPanel<QLabel>("statusBadge"), tokens.warningText(false)));
    QVERIFY(noteLabel->isVisibleTo(m_page));
    QCOMPARE(noteLabel->text(), note);
    QCOMPARE(ui.row("CH1")->toolTip().section(QLatin1Char('\n'), 1, 1), note);
    const QSet<QString> pens = rowStatePens(ui.row("CH1"));
    QVERIFY2(pens.contains("warning") && !pens.contains("success"), qPrintable(QStringList(pens.values()).join(',')));
    QCOMPARE(ui.label("consoleDevicePillText"), online + " · 1 路关断未确认");
    QVERIFY(drawnIn(pillText, tokens.warningText(false)));
    QVERIFY(drawnIn(pillDot, tokens.warning(false)));
    // The hub's readings, once a poll between the attempts has brought them
    // afresh (an attempt holds the polls back).
    QTRY_COMPARE_WITH_TIMEOUT(ui.inPanel<QLabel>("voltageValue")->text(), "5.000 V", kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ui.label("consoleTotalCurrent"), "0.500 A", kWaitMs);

    // The hub answers again: the next attempt is confirmed, and all is as
    // before at once.
    m_hub->clearFaults();
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), delivered, kWaitMs);
    QCOMPARE(m_window->tags()->switchOutcome(key, "CH1", power ? WriteKind::Power : WriteKind::DataLine).state,
             SwitchState::Delivered);
    QVERIFY(power ? !m_hub->config().power.at(0) : !m_hub->config().dataLine.at(0));
    QVERIFY(!lineRow->isChecked());
    QVERIFY(!noteLabel->isVisibleTo(m_page));
    QCOMPARE(ui.label("consoleDevicePillText"), online);
    QVERIFY(drawnIn(pillText, tokens.textSecondary(false)));
    QVERIFY(drawnIn(pillDot, tokens.success(false)));
    QVERIFY(!rowStatePens(ui.row("CH1")).contains("warning"));
    if (power) {
        QCOMPARE(lineRow->accessibleDescription(), "已断开");
        QCOMPARE(ui.inPanel<QLabel>("statusBadge")->text(), "在线 · 已断开");
        QCOMPARE(ui.inPanel<QLabel>("voltageValue")->text(), "— V");
        QCOMPARE(ui.label("consoleTotalCurrent"), "0.000 A");
    } else {
        QCOMPARE(ui.inPanel<QLabel>("statusBadge")->text(), "在线 · 供电中");
        QVERIFY(ui.inPanel<LineStatusRow>("powerRow")->isChecked());
    }
}

// Regression: a switch-off the hub left unanswered, asked again with the
// switch while it waited, read "已断开 · 待关断" with "— V / — A / — W" on the
// card and 0.000 W in the totals until that attempt failed too, while the
// hub still powered the channel; the data line's read "已断开 · 待关断" as
// well. The waiting entry kept its count of failed attempts, and any of them
// read as the new request's. Asked again, it is under way with the hub's
// readings, as when first asked, until its own attempt fails.
void MainWindowConsoleTest::switchOffAskedAgainIsShownUnderWay_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("coil");
    QTest::addColumn<QString>("underWay");
    QTest::addColumn<QString>("kept");
    QTest::newRow("power") << "powerRow" << 0x0000 << "CH1 · 关断中…" << "CH1 · 已接通 · 待关断";
    QTest::newRow("data line") << "dataRow" << 0x0008 << "CH1 · 数据线关断中…" << "CH1 · 数据线待关断";
}

void MainWindowConsoleTest::switchOffAskedAgainIsShownUnderWay()
{
    QFETCH(QString, line);
    QFETCH(int, coil);
    QFETCH(QString, underWay);
    QFETCH(QString, kept);
    const bool power = line == QLatin1String("powerRow");
    const WriteKind kind = power ? WriteKind::Power : WriteKind::DataLine;

    const QString key = startWithCh1Live();
    QVERIFY(!key.isEmpty());
    const ConsolePageProbe ui(m_page);
    const QString online = ui.label("consoleDevicePillText");
    auto *lineRow = ui.inPanel<LineStatusRow>(qPrintable(line));
    auto *noteLabel = ui.inPanel<QLabel>("switchOffNote");

    // The hub leaves every switch-off of the line unanswered: the first one
    // waits, with the channel shown as the hub holds it.
    m_hub->addFault(HubFault::noAnswer(5).at(coil));
    QTest::mouseClick(lineRow, Qt::LeftButton, {}, QPoint(20, 16));
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), kept, kWaitMs);
    QVERIFY(lineRow->isChecked());
    // The hub answers its polls between the attempts: its readings come
    // afresh before the switch-off is asked again (an attempt holds the
    // polls back).
    QSignalSpy batches(m_window, &MainWindow::sampleTickArrived);
    QTRY_VERIFY_WITH_TIMEOUT(!batches.isEmpty(), kWaitMs);

    // Asked again: under way, and the hub's readings still count.
    QTest::mouseClick(lineRow, Qt::LeftButton, {}, QPoint(20, 16));
    verifyCh1SwitchOffUnderWay(key, line, underWay, online);
    if (QTest::currentTestFailed())
        return;

    // Its own attempt fails in turn: not confirmed, beside what the hub holds.
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), kept, kWaitMs);
    QCOMPARE(m_window->tags()->switchOutcome(key, "CH1", kind).state, SwitchState::NotConfirmed);
    QVERIFY(lineRow->isChecked());
    QCOMPARE(lineRow->accessibleDescription(), "已接通 · 待关断");
    QVERIFY(noteLabel->isVisibleTo(m_page));
    QCOMPARE(ui.label("consoleDevicePillText"), online + " · 1 路关断未确认");
    QTRY_COMPARE_WITH_TIMEOUT(ui.inPanel<QLabel>("voltageValue")->text(), "5.000 V", kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ui.label("consoleTotalCurrent"), "0.500 A", kWaitMs);
}

// Regression: "全部关断" said "已关断 %1 路输出" at once, from the model; with
// CH1 unanswered the message was still on screen while the page showed CH1
// powered again. It says that it is switching off, and once the hub side has
// given its word on each switch-off how many the hubs confirmed and which
// wait. The page's clock stands still here: a switch-off the hub leaves
// unanswered is told once the hub side gives its attempt up, not at the end
// of a wait. It is the last one asked, so that the others have their
// outcomes by then.
void MainWindowConsoleTest::allOffReportsWhatTheHubsConfirmed()
{
    HubConfig config = fourChannelHub();
    config.power[1] = true;
    config.power[3] = true;
    startWith(config);
    const ConsolePageProbe ui(m_page);
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH4"), "CH4 · 已接通", kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ui.button("consoleAllOff")->isEnabled(), kWaitMs);
    qint64 now = 0;
    readyForBulkSwitches(now);
    m_hub->addFault(HubFault::noAnswer(5).at(0x0003));
    ui.button("consoleAllOff")->click();
    QCOMPARE(ui.feedback(), "正在关断 3 路输出，等待设备确认…");

    // The hub carries out CH1's and CH2's (and the idle channel's) and
    // leaves CH4's unanswered.
    QTRY_COMPARE_WITH_TIMEOUT(ui.feedback(), "已关断 2 路输出；CH4 断电未被设备确认，设备应答后自动重发", kWaitMs);
    QVERIFY(m_log->contains(QStringLiteral("关断未被设备确认，稍后重发")));
    for (const char *channel : {"CH1", "CH2", "CH3"})
        QCOMPARE(m_window->tags()->switchOutcome(key, channel, WriteKind::Power).state, SwitchState::Delivered);
    QCOMPARE(m_window->tags()->switchOutcome(key, "CH4", WriteKind::Power).state, SwitchState::NotConfirmed);
    QVERIFY(!m_hub->config().power.at(0));
    QVERIFY(!m_hub->config().power.at(1));
    QVERIFY(m_hub->config().power.at(3));
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH4"), "CH4 · 已接通 · 待关断", kWaitMs);
    QVERIFY(drawnIn(m_page->findChild<QLabel *>(QStringLiteral("consoleFeedback")),
                    ThemeTokens::instance().warningText(false)));
}

// "全部接通" likewise: a switch-on the hub leaves unanswered is not counted as
// done, however the model's flag reads.
void MainWindowConsoleTest::allOnReportsWhatTheHubsConfirmed()
{
    startWith(fourChannelHub());
    const ConsolePageProbe ui(m_page);
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), "CH1 · 已接通", kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ui.button("consoleAllOn")->isEnabled(), kWaitMs);
    qint64 now = 0;
    m_page->setClock([&now] { return now; });
    m_hub->addFault(HubFault::noAnswer(5).at(0x0001));
    ui.button("consoleAllOn")->click();
    QCOMPARE(ui.feedback(), "正在接通 3 路输出，等待设备确认…");
    // Every switch-on has its outcome before the time is up: said then.
    QTRY_COMPARE_WITH_TIMEOUT(ui.feedback(), "已接通 2 路输出；CH2 上电未被设备确认", kWaitMs);
    QVERIFY(m_hub->config().power.at(2) && m_hub->config().power.at(3));
    QVERIFY(!m_hub->config().power.at(1));
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH2"), "CH2 · 已断开", kWaitMs);
}

// Regression: of the late words on a bulk press each took the place of the
// one before, so that only the last channel the hub answered was told. Here
// every switch-off of "全部关断" goes unanswered, and the hub answers them
// one by one once it answers again: every channel's word is in the report,
// each in place of what the report said of it.
// The report comes on the hub side's word, with the page's clock standing
// still: once the first attempt is given up, the others, queued on the same
// hub, are told unconfirmed with it.
void MainWindowConsoleTest::lateWordsOfEveryChannelAreShown()
{
    qint64 now = 0;
    startForBulkSwitches(now);
    if (QTest::currentTestFailed())
        return;
    const ConsolePageProbe ui(m_page);
    ui.button("consoleAllOn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui.feedback(), "已接通 3 路输出", kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ui.button("consoleAllOff")->isEnabled(), kWaitMs);

    m_hub->addFault(HubFault::noAnswer(5).at(0x0000, 0x0003));
    ui.button("consoleAllOff")->click();
    QCOMPARE(ui.feedback(), "正在关断 4 路输出，等待设备确认…");
    QTRY_COMPARE_WITH_TIMEOUT(ui.feedback(), "已关断 0 路输出；CH1、CH2、CH3、CH4 断电未被设备确认，设备应答后自动重发",
                              kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count(QStringLiteral("关断未被设备确认，稍后重发")) >= 4, 2 * kWaitMs);

    m_hub->clearFaults();
    const QMap<QString, QString> delivered{{"", "已关断 0 路输出"},
                                           {"CH1", "断电已送达设备"},
                                           {"CH2", "断电已送达设备"},
                                           {"CH3", "断电已送达设备"},
                                           {"CH4", "断电已送达设备"}};
    QTRY_COMPARE_WITH_TIMEOUT(ConsolePageProbe::reportWords(ui.feedback()), delivered, 3 * kWaitMs);
    for (int i = 0; i < 4; ++i)
        QVERIFY(!m_hub->config().power.at(i));
}

// Regression: "全部关断" on a hub that refused CH2's switch-off went at once to
// the late words "CH3、CH4 断电已送达设备…", and with CH1's left unanswered
// it never named CH1 at all: the miss of one switch-off was taken for the
// others', which the hub carried out. A hub that refuses one write, or leaves
// it unanswered and answers the next, is alive: each of the others is waited
// for, and only the one it missed is told. The replies to the switch-offs
// asked after it are held until the page has looked with the miss known.
void MainWindowConsoleTest::allOffTellsOnlyTheSwitchOffTheHubMissed_data()
{
    QTest::addColumn<QString>("missed");
    QTest::addColumn<bool>("refused"); // else never answered
    QTest::newRow("CH2's switch-off refused") << "CH2" << true;
    QTest::newRow("CH1's switch-off never answered") << "CH1" << false;
}

void MainWindowConsoleTest::allOffTellsOnlyTheSwitchOffTheHubMissed()
{
    QFETCH(QString, missed);
    QFETCH(bool, refused);
    qint64 now = 0;
    startForBulkSwitches(now);
    if (QTest::currentTestFailed())
        return;
    checkAllOffMisses(*m_hub, m_window->currentDevice(), missed, refused);
}

void MainWindowConsoleTest::allOffOnAHubBackOnANewLinkTellsOnlyItsMiss_data()
{
    HubBackOnANewLink::addRows();
}

// Regression: a network hub that had stopped answering and dialled in
// again while its old link was still open was taken for silent for the
// whole life of its new link: "全部关断" with CH2's switch-off refused said
// "已关断 1 路输出；CH2、CH3、CH4 断电未被设备确认…", although the hub
// carried out the other three. The new link is heard afresh, however the
// old one ended. So was one that dialled in again beside its network link
// parked while USB served it: the parked link's unanswered probes spoke for
// the hub on its new link.
void MainWindowConsoleTest::allOffOnAHubBackOnANewLinkTellsOnlyItsMiss()
{
    QFETCH(HubBackOnANewLink::Way, way);
    QString error;
    QVERIFY2(openHub(fourChannelHub(), &error), qPrintable(error));
    HubBackOnANewLink back(way, *m_hub, m_port, noSerialPort(m_dir));
    StartupOptions options = optionsWithPort(back.serialPort());
    if (back.tcpPort() != 0)
        options.tcpPort = back.tcpPort();
    m_window = new MainWindow(options, nullptr, {}, back.masterClock());
    m_page = m_window->findChild<ConsolePage *>();
    QVERIFY(m_page);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QVERIFY(back.up(*m_window->hub(), kWaitMs));
    QVERIFY(back.silentThenBack(*m_window->hub(), kWaitMs));

    qint64 now = 0;
    readyForBulkSwitches(now);
    checkAllOffMisses(back.hub(), back.key(), QStringLiteral("CH2"), true);
}

void MainWindowConsoleTest::checkAllOffMisses(HubEmulator &hub, const QString &key, const QString &missed,
                                              bool refused)
{
    const ConsolePageProbe ui(m_page);
    QTRY_VERIFY_WITH_TIMEOUT(ui.button("consoleAllOn")->isEnabled(), kWaitMs);
    ui.button("consoleAllOn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui.feedback(), "已接通 3 路输出", kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ui.button("consoleAllOff")->isEnabled(), kWaitMs);
    const auto state = [&](const QString &channel) {
        return m_window->tags()->switchOutcome(key, channel, WriteKind::Power).state;
    };

    const int coil = ChannelTag::indexOf(missed);
    hub.addFault(refused ? HubFault::exception(4, 5).at(coil) : HubFault::noAnswer(5).at(coil));
    hub.addFault(HubFault::held(5).at(coil + 1, 3));
    ui.button("consoleAllOff")->click();
    QCOMPARE(ui.feedback(), "正在关断 4 路输出，等待设备确认…");
    QTRY_COMPARE_WITH_TIMEOUT(state(missed), SwitchState::NotConfirmed, kWaitMs);
    // The page looks again on the model's word (queued): the switch-offs
    // behind the missed one are on their way still, and waited for.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(state("CH4"), SwitchState::OnItsWay);
    QCOMPARE(ui.feedback(), "正在关断 4 路输出，等待设备确认…");

    // The hub answers the others, each as it gets to it.
    const auto othersDelivered = [&] {
        hub.releaseLateReplies();
        for (const char *channel : {"CH1", "CH2", "CH3", "CH4"}) {
            if (channel != missed && state(channel) != SwitchState::Delivered)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(othersDelivered(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ui.feedback(),
                              QStringLiteral("已关断 3 路输出；%1 断电未被设备确认，设备应答后自动重发").arg(missed),
                              kWaitMs);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(bool(hub.config().power.at(i)), i == coil);
}

// A switch-on of "全部接通" reported not confirmed after its time-out is
// followed on: the hub carried it out but its replies were lost, and once its
// reads show the channel on, the overview says so. One the hub refused is
// not, even when the channel is switched on at the hub itself later.
void MainWindowConsoleTest::switchOnLeftUnansweredIsToldDeliveredOnceTheHubHasIt_data()
{
    QTest::addColumn<bool>("carriedOut"); // else refused
    QTest::newRow("carried out, its replies lost") << true;
    QTest::newRow("refused") << false;
}

void MainWindowConsoleTest::switchOnLeftUnansweredIsToldDeliveredOnceTheHubHasIt()
{
    QFETCH(bool, carriedOut);
    qint64 now = 0;
    startForBulkSwitches(now);
    if (QTest::currentTestFailed())
        return;
    const ConsolePageProbe ui(m_page);
    // Every transmission of CH2's switch-on.
    m_hub->addFault(carriedOut ? HubFault::replyLost(5).at(0x0001).limit(3) : HubFault::exception(4, 5).at(0x0001));
    ui.button("consoleAllOn")->click();
    if (carriedOut) {
        // The report says "已接通 2 路输出；CH2 上电未被设备确认" until the
        // hub's next read: a late word comes only for a switch it said was
        // not carried out, and takes the place of that in the report.
        QTRY_COMPARE_WITH_TIMEOUT(ConsolePageProbe::reportWords(ui.feedback()),
                                  (QMap<QString, QString>{{"", "已接通 2 路输出"}, {"CH2", "上电已送达设备"}}),
                                  kWaitMs);
        QVERIFY(m_log->contains(QStringLiteral("原因= timeout")));
        QVERIFY(m_hub->config().power.at(1));
        QVERIFY(!drawnIn(m_page->findChild<QLabel *>(QStringLiteral("consoleFeedback")),
                         ThemeTokens::instance().warningText(false)));
        QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH2"), "CH2 · 已接通", kWaitMs);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(ui.feedback(), "已接通 2 路输出；CH2 上电未被设备确认", kWaitMs);
    QVERIFY(!m_hub->config().power.at(1));
    // Switched on at the hub: its reads show CH2 on, which says nothing of
    // the switch-on it refused.
    m_hub->setPower(1, true);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH2"), "CH2 · 已接通", kWaitMs);
    const int from = m_hub->requestCount();
    QStringList seen;
    QVERIFY(QTest::qWaitFor(
        [&] {
            seen << ui.feedback();
            return m_hub->requestCount() >= from + 20;
        },
        kWaitMs));
    QVERIFY2(!seen.join('|').contains("上电已送达设备"), qPrintable(seen.join('|')));
}

// Regression: "全部接通" with every output off, the hub carrying out CH1's
// switch-on but its replies lost: "正在接通 4 路输出，等待设备确认…" went
// straight to "CH1 上电已送达设备（…）" once the hub's reads showed CH1 on,
// and "已接通 3 路输出" was never seen, although the hub had confirmed CH2 to
// CH4. The report comes, and the late word is told inside it. The hub's
// polls are held back until the report is out, so that its read of CH1
// comes only then; the page's clock stands still, and the report comes on
// the hub side's word.
void MainWindowConsoleTest::allOnTellsALateWordInsideItsReport()
{
    HubConfig config = fourChannelHub();
    config.power[0] = false;
    startWith(config);
    const ConsolePageProbe ui(m_page);
    QVERIFY(!waitForHub().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(ui.button("consoleAllOn")->isEnabled(), kWaitMs);
    qint64 now = 0;
    readyForBulkSwitches(now);
    QVERIFY(holdBackPolls(*m_hub, *m_window->hub(), kWaitMs));
    // Every transmission of CH1's switch-on.
    m_hub->addFault(HubFault::replyLost(5).at(0x0000).limit(3));

    // Each text the feedback line goes through, as often as the test looks.
    QStringList seen;
    const auto look = [&] {
        const QString text = ui.feedback();
        if (seen.isEmpty() || seen.last() != text)
            seen << text;
        return text;
    };
    ui.button("consoleAllOn")->click();
    QCOMPARE(look(), "正在接通 4 路输出，等待设备确认…");
    const QString report = QStringLiteral("已接通 3 路输出；CH1 上电未被设备确认");
    QVERIFY2(QTest::qWaitFor([&] { return look() == report; }, kWaitMs), qPrintable(seen.join('|')));
    QVERIFY(m_hub->config().power.at(0));

    // The hub's reads show CH1 on.
    letPollsGo(*m_window->hub());
    const QRegularExpression joined(QStringLiteral("^已接通 3 路输出；CH1 上电已送达设备（\\d\\d:\\d\\d:\\d\\d）$"));
    QVERIFY2(QTest::qWaitFor([&] { return joined.match(look()).hasMatch(); }, kWaitMs), qPrintable(seen.join('|')));
    QVERIFY(!drawnIn(m_page->findChild<QLabel *>(QStringLiteral("consoleFeedback")),
                     ThemeTokens::instance().warningText(false)));
    // Nothing in between: at most the line empty, had the report's time run
    // out before the read.
    seen.removeAll(QString());
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen.at(1), report);
}

// Regression: a switch-offs file set aside at the start was told as a toast
// on the device page only: nothing was seen on the overview, and with the
// device page first the toast was gone before the window had painted. The
// overview holds a notice line until the user dismisses it, whichever page
// the window opened on.
void MainWindowConsoleTest::switchOffFileSetAsideIsToldOnTheOverview_data()
{
    QTest::addColumn<QString>("firstPage");
    QTest::newRow("overview first") << "console";
    QTest::newRow("device page first") << "devices";
}

void MainWindowConsoleTest::switchOffFileSetAsideIsToldOnTheOverview()
{
    QFETCH(QString, firstPage);
    QString error;
    QVERIFY2(openHub(fourChannelHub(), &error), qPrintable(error));
    const QString file = Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile));
    const QString aside = file + QStringLiteral(".corrupt");
    QFile::remove(aside);
    const auto removeAside = qScopeGuard([aside] { QFile::remove(aside); });
    {
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("{\"switchOffs\": [ {\"device\": ");
    }
    openWindow(firstPage);
    const ConsolePageProbe ui(m_page);
    auto *notice = m_page->findChild<QWidget *>(QStringLiteral("consoleFileNotice"));
    QVERIFY(notice);
    QCOMPARE(notice->isVisible(), firstPage == QLatin1String("console"));
    QVERIFY(!waitForHub().isEmpty());
    QVERIFY(m_window->goToPage(QStringLiteral("console")));
    QVERIFY(notice->isVisible());
    QCOMPARE(ui.label("consoleFileNoticeText"),
             QStringLiteral("待确认关断记录无法读取，已另存为 %1：其中的关断不会补发").arg(QDir::toNativeSeparators(aside)));
    QVERIFY(m_log->contains(QStringLiteral("[Modbus] 待确认关断记录无法读取，已另存为")));

    // It stays through the pages; dismissed, it is gone for the run.
    QVERIFY(m_window->goToPage(QStringLiteral("devices")));
    QVERIFY(m_window->goToPage(QStringLiteral("console")));
    QVERIFY(notice->isVisible());
    ui.button("consoleFileNoticeDismiss")->click();
    QVERIFY(!notice->isVisible());
    QVERIFY(m_window->goToPage(QStringLiteral("devices")));
    QVERIFY(m_window->goToPage(QStringLiteral("console")));
    QVERIFY(!notice->isVisible());
}

// A switch-offs file that a save cannot write (a folder in its place) is
// told on the overview while the user stays there, and no longer once a
// save succeeds again.
void MainWindowConsoleTest::unwritableSwitchOffFileIsToldUntilASaveSucceeds()
{
    startWith(fourChannelHub());
    const ConsolePageProbe ui(m_page);
    QVERIFY(!waitForHub().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), "CH1 · 已接通", kWaitMs);
    const QString file = Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile));
    QFile::remove(file);
    const auto unblock = qScopeGuard([file] { QDir(file).removeRecursively(); });
    QVERIFY(QDir().mkdir(file));
    QVERIFY(!ui.shown("consoleFileNotice"));

    // CH1's switch-off goes unanswered: the outbox keeps it, and cannot save it.
    m_hub->addFault(HubFault::noAnswer(5).at(0x0000));
    clickPowerLine(ui);
    QTRY_VERIFY_WITH_TIMEOUT(ui.shown("consoleFileNotice"), kWaitMs);
    const QString text = ui.label("consoleFileNoticeText");
    QVERIFY2(text.startsWith(QStringLiteral("待确认关断记录写入失败（"))
                 && text.endsWith(QStringLiteral("）：未被设备确认的关断，程序重启后不会补发")),
             qPrintable(text));

    // The folder goes: the next save writes the file. It may come while the
    // switch-off's first attempt is still on its way (its write left for the
    // hub after the save that failed): the row reads it kept once the hub
    // has left that attempt unanswered.
    QVERIFY(QDir(file).removeRecursively());
    QTRY_VERIFY_WITH_TIMEOUT(!ui.shown("consoleFileNotice"), kWaitMs);
    QCOMPARE(Persistence::readJsonObject(file).value(QStringLiteral("switchOffs")).toArray().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), "CH1 · 已接通 · 待关断", kWaitMs);
    m_hub->clearFaults();
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), "CH1 · 已断开", kWaitMs);
    QVERIFY(!ui.shown("consoleFileNotice"));
}

// Regression: CH1 switched off while the hub did not answer (kept, and
// saved), the data folder turned read-only, CH1 switched on again: the save
// failed, and the overview said that switch-offs the hubs had not confirmed
// would not be sent after a restart, with none waiting, while the file kept
// CH1's switch-off for the restart. The file is emptied where it stands,
// and nothing is told; a file that cannot be emptied either is told for what
// a restart sends of it, until a save succeeds again.
void MainWindowConsoleTest::failedSaveWithNothingWaitingIsToldAsItIs_data()
{
    QTest::addColumn<bool>("fileReadOnly");
    QTest::newRow("read-only folder") << false;
    QTest::newRow("read-only folder and file") << true;
}

void MainWindowConsoleTest::failedSaveWithNothingWaitingIsToldAsItIs()
{
    QFETCH(bool, fileReadOnly);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const DataFolderIn dataFolder(home.path());
    startWith(fourChannelHub());
    const ConsolePageProbe ui(m_page);
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), "CH1 · 已接通", kWaitMs);
    const QString file = Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile));

    m_hub->addFault(HubFault::noAnswer(5).at(0x0000));
    clickPowerLine(ui);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), "CH1 · 已接通 · 待关断", kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        Persistence::readJsonObject(file).value(QStringLiteral("switchOffs")).toArray().size(), 1, kWaitMs);

    std::optional<ImmutableFlag> readOnlyFile;
    if (fileReadOnly)
        readOnlyFile.emplace(file);
    ImmutableFlag readOnlyFolder(QFileInfo(file).absolutePath());
    if (!readOnlyFolder.ok() || (readOnlyFile && !readOnlyFile->ok()))
        QSKIP("the data folder cannot be made to refuse writes here");
    // Switched on again, as a plan or a flow does; the hub takes it.
    m_hub->clearFaults();
    QVERIFY(m_window->tags()->setPower(key, QStringLiteral("CH1"), true));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[Modbus] 待确认关断记录写入失败")), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(ui, "CH1"), "CH1 · 已接通", kWaitMs);
    QVERIFY(m_hub->config().power.at(0));
    if (!fileReadOnly) {
        QVERIFY(!ui.shown("consoleFileNotice"));
        return;
    }
    QVERIFY(ui.shown("consoleFileNotice"));
    const QString text = ui.label("consoleFileNoticeText");
    QVERIFY2(text.startsWith(QStringLiteral("待确认关断记录写入失败（"))
                 && text.endsWith(QStringLiteral("），旧记录也无法删除或清空：程序重启后会补发其中已作废或已送达的关断 "
                                                 "CH1（%1）")
                                      .arg(key)),
             qPrintable(text));

    // Writable again: the next save (of CH2's switch-off here) takes the notice away.
    readOnlyFolder.lift();
    readOnlyFile->lift();
    ui.row("CH2")->click();
    clickPowerLine(ui); // on
    clickPowerLine(ui); // and off again
    QTRY_VERIFY_WITH_TIMEOUT(!ui.shown("consoleFileNotice"), kWaitMs);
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

void MainWindowConsoleTest::readingsNotRefreshedAreNotShownAsCurrent()
{
    // Regression: while switches kept the hub's line busy its polls were
    // skipped, none went out to fail, and the overview went on showing the
    // last readings as live, "在线" in the pill, for as long as that lasted.
    // Now they show no numbers once they are older than readings count as
    // current; the hub is not said to be silent, and its switch-offs are
    // still sent again.
    HubConfig config = fourChannelHub();
    config.power[2] = true;
    // Standing still, the hub side sends no switch-off again before the test moves it on.
    MovableHubClock hubClock;
    hubClock.standStill();
    startWith(config, hubClock.clock());
    const auto closeWindow = qScopeGuard([this] { cleanup(); });
    const ConsolePageProbe ui(m_page);
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(ui.inPanel<QLabel>("voltageValue")->text(), "5.000 V", kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ui.label("consoleTotalCurrent"), "2.000 A", kWaitMs);
    // CH3's switch-off, refused once, is kept to be sent again.
    m_hub->addFault(HubFault::exception(4, 5).at(2).limit(1));
    QVERIFY(m_window->tags()->setPower(key, QStringLiteral("CH3"), false));
    QTRY_VERIFY_WITH_TIMEOUT(ui.label("consoleDevicePillText").endsWith(" · 在线 · 1 路关断未确认"), kWaitMs);

    QVERIFY(holdBackPolls(*m_hub, *m_window->hub(), kWaitMs));
    const int from = m_hub->requestCount();
    hubClock.moveOn(HubCore::ReadingsCurrentMs + 1);
    QTRY_COMPARE_WITH_TIMEOUT(ui.inPanel<QLabel>("voltageValue")->text(), "— V", kWaitMs);
    QVERIFY(m_window->tags()->measurementsNotRefreshed(key));
    const ThemeTokens &tokens = ThemeTokens::instance();
    for (const char *readout : {"voltageValue", "currentValue", "powerValue"})
        QVERIFY2(drawnIn(ui.inPanel<QLabel>(readout), tokens.textDisabled(false)), readout);
    QCOMPARE(ui.inPanel<QLabel>("currentValue")->text(), "— A");
    QCOMPARE(ui.label("consoleTotalPower"), "— W");
    QCOMPARE(ui.label("consoleTotalCurrent"), "— A");
    const QList<QPair<QString, QColor>> pens{{"label", tokens.textSecondary(false)},
                                             {"trace1", tokens.trace(0, false)},
                                             {"trace3", tokens.trace(2, false)},
                                             {"disabled", tokens.textDisabled(false)},
                                             {"selected", tokens.accentSoft(false)},
                                             {"accent", tokens.accent(false)}};
    // CH1's row, the selected one: voltage and current on its second line,
    // over the selection's background (whose blend with the text comes
    // close to the disabled colour) and beside its bar.
    const auto readingPens = [&] {
        ChannelRow *row = ui.row("CH1");
        QSet<QString> found = pensIn(renderAlone(*row), QRect(0, 28, row->width(), 15), pens);
        found.remove(QStringLiteral("selected"));
        found.remove(QStringLiteral("accent"));
        return found;
    };
    QCOMPARE(readingPens(), QSet<QString>{"disabled"});
    // Nothing says the hub does not answer, and nothing warns of it.
    QCOMPARE(rowState(ui, "CH1"), "CH1 · 已接通");
    QCOMPARE(rowStatePens(ui.row("CH1")), QSet<QString>{"success"});
    QCOMPARE(ui.inPanel<QLabel>("statusBadge")->text(), "在线 · 供电中");
    QVERIFY(drawnIn(ui.inPanel<QLabel>("statusBadge"), tokens.successText(false)));
    auto *chip = m_window->findChild<QToolButton *>(QStringLiteral("devicePill"));
    QVERIFY2(chip->text().endsWith(QStringLiteral(" 已连接")), qPrintable(chip->text()));
    QVERIFY(ui.label("consoleDevicePillText").contains(" · 在线"));
    QVERIFY(!ui.label("consoleDevicePillText").contains("设备无响应"));
    // CH3's switch-off goes out again, and the hub takes it.
    QTRY_VERIFY_WITH_TIMEOUT(coilWrite(*m_hub, 2, false, from) >= 0, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ui.label("consoleDevicePillText").endsWith(" · 在线"), kWaitMs);
    QVERIFY(m_window->tags()->measurementsNotRefreshed(key));
    QCOMPARE(ui.inPanel<QLabel>("voltageValue")->text(), "— V");

    // The next batch: current again.
    letPollsGo(*m_window->hub());
    QTRY_COMPARE_WITH_TIMEOUT(ui.inPanel<QLabel>("voltageValue")->text(), "5.000 V", kWaitMs);
    QVERIFY(drawnIn(ui.inPanel<QLabel>("voltageValue"), tokens.trace(0, false)));
    QTRY_COMPARE_WITH_TIMEOUT(ui.label("consoleTotalCurrent"), "0.500 A", kWaitMs);
    const QSet<QString> live = readingPens();
    QVERIFY2(live.contains("trace1") && live.contains("trace3"), qPrintable(live.values().join(' ')));
    QVERIFY(!m_window->tags()->measurementsStale(key));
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
