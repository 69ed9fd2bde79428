// Renders the running console into PNG files for looking it over by eye: every
// page of the main window against two emulated hubs (8 channels on a
// pseudo-terminal, 4 on the network; --swap turns that round), and with
// --popups the toolbar's popup, menu and tool tip, the pages' dialogs and
// message boxes, the trial run options' drop-down lists, and the automation
// page's load dialog, the "if" block's gear pop-up, a channel drop-down and a
// flow it does not load (by name and at start);
// --empty renders the pages without hubs, --one-hub with the USB hub alone.
// --populate first adds
// schedule tasks with run records (a fired switch, the network hub gone for a
// moment), timeline segments and the automation page's sample flow, and
// records on the log page; on the timeline page it then makes a short trial
// run whose records it saves while the end's switch-off waits (-p2-records)
// and once it reached the hub (-p2-records-delivered), then one keeping its
// end state whose switch-on the hub leaves unanswered (-p2-records-switch-on),
// and one more whose end's switch-off CH1 being switched on takes the place
// of (-p2-records-replaced), and on the schedule
// page a switch-off fire as it waits, is not confirmed and is delivered
// (-p4-fire-waiting, -unconfirmed, -delivered). --silent ends with the pages once
// the USB hub has stopped answering its polls (-silent-usb-pN), and
// --not-refreshed with the pages once the USB hub's polls have been held back
// for longer than its readings count as current (-unrefreshed-usb-pN, and
// the tool tip of a figure on the monitor, -unrefreshed-usb-p1-tooltip); --long-name
// gives the USB hub a long name. --switch-offs ends with the overview while
// the USB hub leaves a switch-off of CH1 unanswered, on its way
// (-p0-underway) and kept (-p0-waiting), after its delivery (-p0-delivered),
// the report of "全部关断" with CH1 and CH2 unconfirmed (-p0-alloff-report) and
// the final words on both once the hub has them (-p0-alloff-late), then
// "全部接通" with CH3's switch-on left unanswered (-p0-allon-report) and the
// word once the hub's reads show it on (-p0-allon-late).
// --switch-off-file starts the window with a damaged switch-offs file, which
// is set aside: the overview's notice line then shows on every overview.
// --unread-settings starts with a USB hub that refuses its names read as busy
// and leaves its Wi-Fi read-back unanswered: every page then shows it so, and
// last the device page with the tool tip of its locked name field
// (-unread-p5-tooltip), a password saved with no SSID typed (-unread-p5-wifi)
// and, once the hub is well again, its settings read (-unread-p5-read).
//
//   pageshots --out DIR [--dark] [--lang en] [--size WxH|min] [--pages 0,2]
//             [--swap | --empty | --one-hub] [--populate] [--popups] [--silent]
//             [--not-refreshed] [--long-name] [--switch-offs] [--switch-off-file] [--unread-settings]
//
// The window probes for network hubs by broadcast: run it only inside a
// private network namespace (see the README), with QT_QPA_PLATFORM=offscreen.
#include "AutomationWebPage.h"
#include "ConsolePage.h"
#include "DeviceManager.h"
#include "HubCore.h"
#include "HubEmulator.h"
#include "HubRegisterMap.h"
#include "ModbusFrame.h"
#include "LineStatusRow.h"
#include "MainWindow.h"
#include "Persistence.h"
#include "SchedulePage.h"
#include "ScheduleTaskModel.h"
#include "ScheduledTask.h"
#include "Scheduler.h"
#include "SegmentPopover.h"
#include "ShownToolTip.h"
#include "TagDatabase.h"
#include "TimelineEditor.h"
#include "TimelinePage.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

namespace {

const QString kNetworkHub = QStringLiteral("EMU-NET");

HubConfig hub(int channels, const QString &serial)
{
    HubConfig config;
    config.channelCount = channels;
    config.serialNumber = serial;
    config.tcpReconnectMs = 300;
    for (int i = 0; i < channels; ++i) {
        config.power[i] = i % 3 != 2;
        config.dataLine[i] = i % 2 == 0;
        config.channels[i] = HubChannelValues{quint16(5000 + 100 * i), quint16(250 + 120 * i)};
    }
    config.waveformPeriodMs = 4000;
    config.voltageSwingMv = 300;
    config.currentSwingMa = 100;
    return config;
}

void save(QWidget *widget, const QString &file)
{
    widget->grab().save(file);
    std::printf("%s %dx%d\n", qPrintable(file), widget->width(), widget->height());
}

// The automation page has booted: channel, theme, blocks and canvas.
bool booted(QWebEngineView *view)
{
    std::optional<bool> answer;
    view->page()->runJavaScript(
        QStringLiteral("typeof booted !== 'undefined' && booted && workspace !== null && "
                       "document.documentElement.classList.contains('theme-ready')"),
        [&answer](const QVariant &value) { answer = value.toBool(); });
    return QTest::qWaitFor([&] { return answer.has_value(); }, 5000) && *answer;
}

// The first shown, enabled button under root whose text is one of texts.
QAbstractButton *findButton(QWidget *root, const QStringList &texts)
{
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (texts.contains(button->text()) && button->isVisible() && button->isEnabled())
            return button;
    }
    std::fprintf(stderr, "no button %s\n", qPrintable(texts.join(QLatin1Char('|'))));
    return nullptr;
}

// Clicks the button that findButton finds.
bool clickButton(QWidget *root, const QStringList &texts)
{
    QAbstractButton *button = findButton(root, texts);
    if (button)
        button->click();
    return button;
}

// Saves each dialog, message box, menu or popup that opens, once it has been
// shown for a while, then closes it.
class WindowCatcher : public QObject
{
public:
    WindowCatcher(QWidget *mainWindow, QString prefix)
        : m_main(mainWindow)
        , m_prefix(std::move(prefix))
    {
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &WindowCatcher::look);
        timer->start(100);
    }

    QString name; // of the next file

private:
    void look()
    {
        QWidget *found = QApplication::activePopupWidget();
        if (!found)
            found = QApplication::activeModalWidget();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!found && w != m_main && w->isVisible() && qobject_cast<QDialog *>(w))
                found = w;
        }
        if (!found || found == m_main) {
            m_seen = nullptr;
            return;
        }
        if (found != m_seen) {
            m_seen = found;
            m_since.start();
            return;
        }
        if (m_since.elapsed() < 600)
            return;
        save(found, QStringLiteral("%1-%2-%3.png").arg(m_prefix, name, found->metaObject()->className()));
        if (auto *dialog = qobject_cast<QDialog *>(found))
            dialog->reject();
        else
            found->close();
        m_seen = nullptr;
    }

    QWidget *m_main;
    QString m_prefix;
    QPointer<QWidget> m_seen;
    QElapsedTimer m_since;
};

// A trial run of 1 s of the timeline segments on the USB hub, ending with
// every channel switched off, which the hub leaves unanswered for CH1: its
// records, one of them waiting for the hub's confirmation, are saved; then
// the page shows the segment details again, and the hub answers.
void trialRun(MainWindow &window, HubEmulator &usb, const QString &usbHub, const QString &prefix)
{
    window.goToPage(QStringLiteral("timeline"));
    auto *timeline = window.findChild<TimelinePage *>();
    timeline->setDialogRunner([](QDialog &dialog) {
        dialog.findChild<QComboBox *>(QStringLiteral("loopStrategy"))->setCurrentIndex(2); // total time
        dialog.findChild<QDoubleSpinBox *>(QStringLiteral("totalSeconds"))->setValue(1.0);
        dialog.findChild<QComboBox *>(QStringLiteral("onFinish"))->setCurrentIndex(1); // all off
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        return dialog.result();
    });
    auto *records = timeline->findChild<QTableView *>(QStringLiteral("previewTable"));
    if (QAbstractButton *run = findButton(timeline, {QStringLiteral("试运行"), QStringLiteral("Test Run")})) {
        run->click();
        // The switch-ons are through; CH1's switch-off at the end is not.
        if (!QTest::qWaitFor([records] { return records->model()->rowCount() >= 3; }, 5000))
            std::fprintf(stderr, "the trial run switched nothing on\n");
        QTest::qWait(300);
        usb.addFault(HubFault::noAnswer(5).at(0x0000));
        if (!QTest::qWaitFor([run] { return run->isEnabled(); }, 20000))
            std::fprintf(stderr, "the trial run did not end\n");
        QTest::qWait(800);
        save(&window, prefix + QStringLiteral("-p2-records.png"));
        // The hub answers again and takes the switch-off: the records and the
        // status say when (-p2-records-delivered).
        usb.clearFaults();
        if (!QTest::qWaitFor([&] { return !usb.config().power.at(0); }, 10000))
            std::fprintf(stderr, "the end's switch-off did not reach the hub\n");
        QTest::qWait(800);
        save(&window, prefix + QStringLiteral("-p2-records-delivered.png"));
        // Once more keeping the end state, with CH1's switch-on unanswered:
        // the run names it (-p2-records-switch-on).
        timeline->setDialogRunner([](QDialog &dialog) {
            dialog.findChild<QComboBox *>(QStringLiteral("loopStrategy"))->setCurrentIndex(2); // total time
            dialog.findChild<QDoubleSpinBox *>(QStringLiteral("totalSeconds"))->setValue(1.0);
            dialog.findChild<QComboBox *>(QStringLiteral("onFinish"))->setCurrentIndex(0); // keep
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            return dialog.result();
        });
        usb.addFault(HubFault::noAnswer(5).at(0x0000));
        run->click();
        if (!QTest::qWaitFor([run] { return !run->isEnabled(); }, 5000)
            || !QTest::qWaitFor([run] { return run->isEnabled(); }, 20000))
            std::fprintf(stderr, "the trial run keeping its end state did not end\n");
        QTest::qWait(800);
        save(&window, prefix + QStringLiteral("-p2-records-switch-on.png"));
        // Once more switching all off at the end, CH1 still unanswered, and
        // CH1 switched on before the hub took its switch-off: it never will,
        // and the run says so (-p2-records-replaced).
        timeline->setDialogRunner([](QDialog &dialog) {
            dialog.findChild<QComboBox *>(QStringLiteral("loopStrategy"))->setCurrentIndex(2); // total time
            dialog.findChild<QDoubleSpinBox *>(QStringLiteral("totalSeconds"))->setValue(1.0);
            dialog.findChild<QComboBox *>(QStringLiteral("onFinish"))->setCurrentIndex(1); // all off
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            return dialog.result();
        });
        run->click();
        if (!QTest::qWaitFor([run] { return !run->isEnabled(); }, 5000)
            || !QTest::qWaitFor([run] { return run->isEnabled(); }, 20000))
            std::fprintf(stderr, "the trial run switching all off did not end\n");
        window.tags()->setPower(usbHub, QStringLiteral("CH1"), true);
        QTest::qWait(800);
        save(&window, prefix + QStringLiteral("-p2-records-replaced.png"));
    }
    usb.clearFaults();
    timeline->setDialogRunner({});
    timeline->findChild<QTabWidget *>(QStringLiteral("workbench"))->setCurrentIndex(0);
}

// A once task switching off the USB hub's CH5, which the hub leaves
// unanswered for a while, with the run records open: saved as its record
// waits for the hub (-p4-fire-waiting), once it is recorded as not
// confirmed (-p4-fire-unconfirmed), and once the hub took it after all
// (-p4-fire-delivered).
void scheduleOutcomes(MainWindow &window, HubEmulator &usb, const QString &usbHub, const QString &prefix)
{
    auto *schedule = window.findChild<SchedulePage *>();
    Scheduler *scheduler = schedule->scheduler();
    window.goToPage(QStringLiteral("schedule"));
    if (auto *panel = schedule->findChild<QWidget *>(QStringLiteral("recordsPanel")); panel && panel->isHidden())
        clickButton(schedule, {QStringLiteral("运行流水"), QStringLiteral("Execution Log")});
    usb.addFault(HubFault::noAnswer(5).at(0x0004));
    ScheduledTask off;
    off.deviceId = usbHub;
    off.channelId = QStringLiteral("CH5");
    off.action = ScheduledTask::Off;
    off.dateTime = QDateTime::currentDateTime().addMSecs(500);
    const qsizetype before = scheduler->records().size();
    scheduler->addTask(off);
    if (!QTest::qWaitFor([&] { return scheduler->records().size() > before; }, 5000))
        std::fprintf(stderr, "the switch-off did not fire\n");
    // The newest record, at the bottom of the table, in view.
    auto *records = schedule->findChild<QTableWidget *>(QStringLiteral("recordsTable"));
    const auto saveNewest = [&](const char *name) {
        QTest::qWait(300);
        if (records)
            records->scrollToBottom();
        QTest::qWait(300);
        save(&window, prefix + QLatin1String(name));
    };
    saveNewest("-p4-fire-waiting.png");
    if (!QTest::qWaitFor([&] { return !scheduler->records().last().waiting; }, 5000))
        std::fprintf(stderr, "the switch-off was not recorded as waiting\n");
    saveNewest("-p4-fire-unconfirmed.png");
    usb.clearFaults();
    if (!QTest::qWaitFor([&] { return scheduler->records().last().deliveredAt.isValid(); }, 10000))
        std::fprintf(stderr, "the switch-off did not reach the hub\n");
    saveNewest("-p4-fire-delivered.png");
    clickButton(schedule, {QStringLiteral("运行流水"), QStringLiteral("Execution Log")});
}

// Each drop-down of the trial run's options dialog, clicked open as a user
// does: the screen around the dialog and its list is saved (-p2-list-NAME).
void runOptionLists(MainWindow &window, const QString &prefix)
{
    window.goToPage(QStringLiteral("timeline"));
    auto *timeline = window.findChild<TimelinePage *>();
    timeline->setDialogRunner([&prefix](QDialog &dialog) {
        QTimer::singleShot(600, &dialog, [&dialog, &prefix] {
            for (QComboBox *combo : dialog.findChildren<QComboBox *>()) {
                QTest::mouseClick(combo, Qt::LeftButton);
                QTest::qWait(600);
                const QRect around = dialog.frameGeometry().united(combo->view()->window()->geometry());
                const QString file = QStringLiteral("%1-p2-list-%2.png").arg(prefix, combo->objectName());
                dialog.screen()->grabWindow(0, around.x(), around.y(), around.width(), around.height()).save(file);
                std::printf("%s %dx%d\n", qPrintable(file), around.width(), around.height());
                combo->hidePopup();
            }
            dialog.reject();
        });
        return dialog.exec();
    });
    if (QAbstractButton *run = findButton(timeline, {QStringLiteral("试运行"), QStringLiteral("Test Run")}))
        run->click();
    timeline->setDialogRunner({});
}

// The overview while the USB hub leaves CH1's switch-off unanswered and the
// outbox keeps it, then once the hub has it; then "全部关断" with CH1 and CH2
// unanswered, its report saved as soon as it is out, and its late words once
// both are in; then "全部接通" with CH3's replies lost.
void overviewSwitchOffs(MainWindow &window, HubEmulator &usb, const QString &usbHub, const QString &prefix)
{
    window.setCurrentDevice(usbHub);
    window.goToPage(QStringLiteral("console"));
    auto *page = window.findChild<ConsolePage *>();
    TagDatabase *tags = window.tags();
    const auto within = [](const std::function<bool()> &condition, const char *what) {
        if (!QTest::qWaitFor(condition, 15000))
            std::fprintf(stderr, "%s\n", what);
    };
    const auto power = [&](bool on) {
        tags->setPower(usbHub, QStringLiteral("CH1"), on);
        within([&] { return usb.config().power.at(0) == on; }, "CH1 did not switch");
    };
    if (!usb.config().power.at(0))
        power(true);
    QTest::qWait(500);

    usb.addFault(HubFault::noAnswer(5).at(0x0000));
    if (auto *line = page->findChild<LineStatusRow *>(QStringLiteral("powerRow")))
        QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(20, 16));
    // On its way: its first attempt lasts 1.5 s.
    QTest::qWait(300);
    save(&window, prefix + QStringLiteral("-p0-underway.png"));
    // Kept: the first attempt failed and the model shows the hub's state again.
    within([&] { return tags->switchOffWait(usbHub, QStringLiteral("CH1")) == SwitchOffWait::Confirmation
                        && tags->isPowerOn(usbHub, QStringLiteral("CH1")); },
           "CH1's switch-off was not kept");
    QTest::qWait(500);
    save(&window, prefix + QStringLiteral("-p0-waiting.png"));
    usb.clearFaults();
    within([&] { return tags->switchOffWait(usbHub, QStringLiteral("CH1")) == SwitchOffWait::None; },
           "CH1's switch-off was not delivered");
    QTest::qWait(500);
    save(&window, prefix + QStringLiteral("-p0-delivered.png"));

    power(true);
    usb.addFault(HubFault::noAnswer(5).at(0x0000, 0x0001));
    page->setMessageBoxRunner([](QMessageBox &box) -> QAbstractButton * {
        for (QAbstractButton *button : box.buttons()) {
            if (box.buttonRole(button) == QMessageBox::DestructiveRole)
                return button;
        }
        return nullptr;
    });
    if (clickButton(page, {QStringLiteral("全部关断"), QStringLiteral("Power All Off")})) {
        auto *feedback = page->findChild<QLabel *>(QStringLiteral("consoleFeedback"));
        // The report follows "…switching off, waiting…".
        within([feedback] { return feedback->isVisible() && !feedback->text().endsWith(QChar(0x2026)); },
               "the all-off did not report");
        QTest::qWait(200);
        save(&window, prefix + QStringLiteral("-p0-alloff-report.png"));
        // The hub answers again: the final words on CH1 and CH2 take their
        // place in the report, until none of its switch-offs waits.
        const QString report = feedback->text();
        usb.clearFaults();
        within([feedback, report] { return feedback->isVisible() && feedback->text() != report
                                           && !feedback->text().contains(QStringLiteral("自动重发"))
                                           && !feedback->text().contains(QStringLiteral("resent once")); },
               "the all-off's final words did not come");
        QTest::qWait(200);
        save(&window, prefix + QStringLiteral("-p0-alloff-late.png"));
    }
    usb.clearFaults();
    // CH3's switch-on is carried out, its replies lost: not confirmed, then
    // delivered once the hub's reads show it on.
    within([page] { return !page->findChild<QLabel *>(QStringLiteral("consoleFeedback"))->isVisible(); },
           "the all-off's words stayed");
    usb.addFault(HubFault::replyLost(5).at(0x0002).limit(3));
    if (clickButton(page, {QStringLiteral("全部接通"), QStringLiteral("Power All On")})) {
        auto *feedback = page->findChild<QLabel *>(QStringLiteral("consoleFeedback"));
        within([feedback] { return feedback->isVisible() && !feedback->text().endsWith(QChar(0x2026)); },
               "the all-on did not report");
        save(&window, prefix + QStringLiteral("-p0-allon-report.png"));
        const QString report = feedback->text();
        within([feedback, report] { return feedback->isVisible() && feedback->text() != report; },
               "the all-on's late word did not come");
        QTest::qWait(200);
        save(&window, prefix + QStringLiteral("-p0-allon-late.png"));
    }
    usb.clearFaults();
}

void populate(MainWindow &window, const QString &usbHub, HubEmulator &network, QWebEngineView *view)
{
    window.setCurrentDevice(usbHub);
    Scheduler *scheduler = window.findChild<SchedulePage *>()->scheduler();
    ScheduledTask once;
    once.deviceId = usbHub;
    once.channelId = QStringLiteral("CH1");
    once.dateTime = QDateTime::currentDateTime().addSecs(3600);
    scheduler->addTask(once);
    ScheduledTask daily = once;
    daily.type = ScheduledTask::Daily;
    daily.deviceId = kNetworkHub;
    daily.channelId = QStringLiteral("CH2");
    daily.action = ScheduledTask::Off;
    scheduler->addTask(daily);
    ScheduledTask weekly = once;
    weekly.type = ScheduledTask::Weekly;
    weekly.weekdays = {1, 3, 5};
    weekly.channelId = QStringLiteral("CH3");
    scheduler->addTask(weekly);
    ScheduledTask periodic = once;
    periodic.type = ScheduledTask::Periodic;
    periodic.channelId = QStringLiteral("CH4");
    periodic.onSeconds = 5;
    periodic.offSeconds = 5;
    periodic.repeatCount = 10;
    scheduler->addTask(periodic);
    // Run records: a switch that fires, and the network hub gone for a moment.
    ScheduledTask soon = once;
    soon.channelId = QStringLiteral("CH2");
    soon.dateTime = QDateTime::currentDateTime().addSecs(1);
    scheduler->addTask(soon);
    network.dropLink(HubLink::Tcp, 1000);
    if (!QTest::qWaitFor([scheduler] { return scheduler->records().size() >= 2; }, 10000))
        std::fprintf(stderr, "the schedule made no run records\n");

    window.goToPage(QStringLiteral("timeline"));
    QWidget *timeline = window.findChild<QStackedWidget *>()->currentWidget();
    auto *editor = timeline->findChild<TimelineEditor *>();
    for (int track = 0; track < 3; ++track) {
        emit editor->segmentAddRequested(track, 0.0);
        QTest::qWait(200);
        clickButton(timeline->findChild<SegmentPopover *>(), {QStringLiteral("插入"), QStringLiteral("Insert")});
    }

    window.goToPage(QStringLiteral("automation"));
    if (QTest::qWaitFor([view] { return booted(view); }, 20000))
        view->page()->runJavaScript(QStringLiteral("loadSample()"));
    QTest::qWait(2000);
}

// The automation page's load dialog with no named flow, the "if" block's
// gear pop-up open beside a boolean block, a channel drop-down open, the
// emergency off's notice naming a switch-off that waits and one a later
// switch replaced, then one whose waiting switch-offs have ended, and a flow holding a channel the blocks do not offer, refused by the load dialog
// and as the working flow at start.
void automationViews(MainWindow &window, const QString &prefix)
{
    auto *view = window.findChild<QWebEngineView *>();
    window.goToPage(QStringLiteral("automation"));
    if (!QTest::qWaitFor([view] { return booted(view); }, 20000))
        return;
    const auto run = [view](const QString &script) {
        view->page()->runJavaScript(script);
        QTest::qWait(1500);
    };
    run(QStringLiteral("openLoad()"));
    save(&window, prefix + QStringLiteral("-p3-load.png"));
    run(QStringLiteral("closeDialog('loadModal'); workspace.clear(); "
                       "Blockly.serialization.blocks.append({type: 'controls_if', x: 40, y: 40, inputs: "
                       "{IF0: {block: {type: 'logic_boolean', fields: {BOOL: 'FALSE'}}}}}, workspace)"
                       ".getIcon(Blockly.icons.IconType.MUTATOR).setBubbleVisible(true); "
                       "insertBlock('logic_boolean'); scheduleDecorate(); refreshEmptyCanvas()"));
    save(&window, prefix + QStringLiteral("-p3-mutator.png"));
    // Amid the canvas, where the list has room neither below nor above.
    run(QStringLiteral("Blockly.hideChaff(); workspace.clear(); insertBlock('hub_power'); "
                       "workspace.getTopBlocks(false)[0].setFieldValue('CH4', 'CHANNEL'); "
                       "workspace.getTopBlocks(false)[0].getField('CHANNEL').showEditor()"));
    save(&window, prefix + QStringLiteral("-p3-channels.png"));
    run(QStringLiteral("Blockly.hideChaff(); onSafetyOffSettled(true, [], ['CH2'], ['CH1']); clearTimeout(toastTimer)"));
    save(&window, prefix + QStringLiteral("-p3-emergency-off.png"));
    // Its switch-offs that waited, ended: replaced, never to be sent, delivered.
    run(QStringLiteral("onSafetyOffSettled(true, ['CH3'], ['CH2', 'CH4'], []); onSwitchOffEnded('CH2', 'replaced', "
                       "'09:05:06'); onSwitchOffEnded('CH3', 'abandoned', ''); onSwitchOffEnded('CH4', 'delivered', "
                       "'09:05:08'); clearTimeout(toastTimer)"));
    save(&window, prefix + QStringLiteral("-p3-emergency-off-ended.png"));
    const QString refused = QStringLiteral(
        "JSON.stringify({blocks: {languageVersion: 0, blocks: [{type: 'hub_start', x: 40, y: 40, next: {block: "
        "{type: 'hub_power', fields: {CHANNEL: 'CH5', MODE: 'on'}}}}]}})");
    run(QStringLiteral("Blockly.hideChaff(); bridge.saveFlowNamed(%1, 'Bench 5', () => openLoad())").arg(refused));
    run(QStringLiteral("document.querySelector('#loadList .load-item').click()"));
    save(&window, prefix + QStringLiteral("-p3-load-refused.png"));
    run(QStringLiteral("closeDialog('loadModal'); bridge.saveFlow(%1, 'Bench 5', () => {})").arg(refused));
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    view->reload();
    if (loaded.wait(20000) && QTest::qWaitFor([view] { return booted(view); }, 20000)) {
        QTest::qWait(1000);
        save(&window, prefix + QStringLiteral("-p3-restore-refused.png"));
    }
}

void popups(MainWindow &window, const QString &prefix)
{
    WindowCatcher catcher(&window, prefix);
    auto page = [&window](int index) { return window.findChild<QStackedWidget *>()->widget(index); };
    // Opens what the button with one of texts on the page opens; the catcher saves it.
    auto open = [&](const QString &name, int index, const QStringList &texts) {
        window.goToPage(QString::number(index));
        catcher.name = name;
        if (clickButton(page(index), texts))
            QTest::qWait(1500);
    };
    auto popUp = [&catcher](const QString &name, const std::function<void()> &show) {
        catcher.name = name;
        QTimer::singleShot(0, show);
        QTest::qWait(1500);
    };

    window.goToPage(QStringLiteral("0"));
    for (QToolButton *button : window.findChildren<QToolButton *>()) {
        if (button->text().startsWith(QStringLiteral("采集设置")) || button->text().startsWith(QStringLiteral("Capture"))) {
            popUp(QStringLiteral("rate"), [button] { button->click(); });
            break;
        }
    }
    auto *pill = window.findChild<QToolButton *>(QStringLiteral("devicePill"));
    popUp(QStringLiteral("devicemenu"), [pill] { pill->showMenu(); });
    QToolTip::showText(pill->mapToGlobal(QPoint(10, 10)), QStringLiteral("切换语言 / Switch language"), pill);
    QTest::qWait(800);
    if (QWidget *tip = shownToolTip())
        save(tip, prefix + QStringLiteral("-tooltip.png"));
    QToolTip::hideText();

    open(QStringLiteral("p0-alloff"), 0, {QStringLiteral("全部关断"), QStringLiteral("Power All Off")});
    window.goToPage(QStringLiteral("1"));
    if (auto *combo = page(1)->findChild<QComboBox *>())
        popUp(QStringLiteral("p1-combo"), [combo] { QTest::mouseClick(combo, Qt::LeftButton); });
    open(QStringLiteral("p2-testrun"), 2, {QStringLiteral("试运行"), QStringLiteral("Test Run")});
    runOptionLists(window, prefix);
    if (clickButton(page(2), {QStringLiteral("检查"), QStringLiteral("Check")})) {
        auto *collapse = page(2)->findChild<QToolButton *>(QStringLiteral("collapseButton"));
        if (collapse->text() == QStringLiteral("展开") || collapse->text() == QStringLiteral("Expand"))
            collapse->click();
        QTest::qWait(800);
        save(&window, prefix + QStringLiteral("-p2-problems.png"));
    }
    if (clickButton(page(2), {QStringLiteral("方案库"), QStringLiteral("Plan Library")})) {
        QTest::qWait(1200);
        save(&window, prefix + QStringLiteral("-p2-library.png"));
        catcher.name = QStringLiteral("p2-saveplan");
        if (clickButton(page(2), {QStringLiteral("存为方案"), QStringLiteral("Save as Plan")}))
            QTest::qWait(1500);
        clickButton(page(2), {QStringLiteral("方案库"), QStringLiteral("Plan Library")});
    }
    // The insert popover over the first track.
    emit page(2)->findChild<TimelineEditor *>()->segmentAddRequested(0, 0.0);
    QTest::qWait(800);
    save(&window, prefix + QStringLiteral("-p2-popover.png"));
    if (auto *popover = page(2)->findChild<SegmentPopover *>())
        popover->hide();
    open(QStringLiteral("p4-newplan"), 4, {QStringLiteral("＋ 新建计划"), QStringLiteral("＋ New Plan")});
    if (clickButton(page(4), {QStringLiteral("运行流水"), QStringLiteral("Execution Log")})) {
        QTest::qWait(1000);
        save(&window, prefix + QStringLiteral("-p4-records.png"));
    }
    open(QStringLiteral("p4-delete"), 4, {QStringLiteral("删除"), QStringLiteral("Delete")});
    // The edit of a task deleted while its dialog was open asks what to do,
    // then the dialog stays open.
    catcher.name = QStringLiteral("p4-editgone");
    QTimer::singleShot(0, [schedule = qobject_cast<SchedulePage *>(page(4))] {
        if (!clickButton(schedule, {QStringLiteral("编辑"), QStringLiteral("Edit")}) || !schedule->planDialog())
            return;
        auto *table = schedule->findChild<QTableView *>(QStringLiteral("taskTable"));
        const auto *model = qobject_cast<const ScheduleTaskModel *>(table->model());
        schedule->scheduler()->removeTask(model->rows().at(table->currentIndex().row()).task.id);
        clickButton(schedule->planDialog(), {QStringLiteral("保存计划"), QStringLiteral("Save Plan")});
    });
    QTest::qWait(3000);
    window.goToPage(QStringLiteral("0"));
    if (clickButton(page(0), {QStringLiteral("重命名"), QStringLiteral("Rename")})) {
        QTest::qWait(800);
        save(&window, prefix + QStringLiteral("-p0-rename.png"));
        for (QLineEdit *edit : page(0)->findChildren<QLineEdit *>()) {
            if (edit->isVisible())
                QTest::keyClick(edit, Qt::Key_Escape);
        }
    }
    open(QStringLiteral("p5-reset"), 5, {QStringLiteral("出厂重置"), QStringLiteral("Factory Reset")});
    if (auto *combo = page(5)->findChild<QComboBox *>())
        popUp(QStringLiteral("p5-combo"), [combo] { combo->showPopup(); });
    open(QStringLiteral("p6-settings"), 6, {QStringLiteral("采集设置"), QStringLiteral("Capture Settings")});
    open(QStringLiteral("p7-agreement"), 7, {QStringLiteral("阅读 →"), QStringLiteral("Read →")});
    automationViews(window, prefix);
}

// The pages while no poll goes out to the USB hub (as while switches keep its
// line busy) for longer than its readings count as current, and the tool
// tip of CH1's mean voltage on the monitor. The polls go out again after.
void unrefreshed(MainWindow &window, const QString &port, const QStringList &pages, const QString &prefix)
{
    window.setCurrentDevice(port);
    auto *polls = window.hub()->master()->findChild<QTimer *>(QStringLiteral("pollTimer"));
    polls->stop();
    if (!QTest::qWaitFor([&] { return window.tags()->measurementsNotRefreshed(port); }, 10000))
        std::fprintf(stderr, "the USB hub's readings were not taken as not refreshed\n");
    for (const QString &page : pages) {
        window.goToPage(page);
        QTest::qWait(1000);
        save(&window, QStringLiteral("%1-p%2.png").arg(prefix, page));
    }
    window.goToPage(QStringLiteral("1"));
    QTest::qWait(500);
    auto *grid = static_cast<QGridLayout *>(window.findChild<QWidget *>(QStringLiteral("statsTable"))->layout());
    auto *figure = static_cast<QLabel *>(grid->itemAtPosition(1, 2)->widget());
    QToolTip::showText(figure->mapToGlobal(QPoint(4, figure->height() / 2)), figure->toolTip(), figure);
    QTest::qWait(800);
    save(&window, prefix + QStringLiteral("-p1-tooltip.png"));
    if (QWidget *tip = shownToolTip())
        save(tip, prefix + QStringLiteral("-p1-tooltip-label.png"));
    QToolTip::hideText();
    polls->start();
}

// The device page of a USB hub whose names and Wi-Fi settings are not read
// yet: the tool tip of the locked name field, a password saved before the
// hub's SSID is known, then the page once the hub has been read after all.
void unreadSettings(MainWindow &window, HubEmulator &usb, const QString &port, const QString &prefix)
{
    window.setCurrentDevice(port);
    window.goToPage(QStringLiteral("5"));
    auto *deviceCombo = window.findChild<QComboBox *>(QStringLiteral("deviceCombo"));
    deviceCombo->setCurrentIndex(deviceCombo->findData(port));
    auto *nameField = window.findChild<QLineEdit *>(QStringLiteral("nameField"));
    QTest::qWait(1500);
    QToolTip::showText(nameField->mapToGlobal(QPoint(20, nameField->height() / 2)), nameField->toolTip(), nameField);
    QTest::qWait(800);
    save(&window, prefix + QStringLiteral("-p5-tooltip.png"));
    if (QWidget *tip = shownToolTip())
        save(tip, prefix + QStringLiteral("-p5-tooltip-label.png"));
    QToolTip::hideText();

    auto *passwordField = window.findChild<QLineEdit *>(QStringLiteral("passwordField"));
    passwordField->setFocus();
    QTest::keyClicks(passwordField, QStringLiteral("newpass1"));
    QTest::mouseClick(window.findChild<QAbstractButton *>(QStringLiteral("wifiSave")), Qt::LeftButton);
    QTest::qWait(300);
    save(&window, prefix + QStringLiteral("-p5-wifi.png"));

    usb.clearFaults();
    if (!QTest::qWaitFor([nameField] { return nameField->isEnabled(); }, 60000))
        std::fprintf(stderr, "the USB hub's settings were not read once it was well\n");
    QTest::qWait(1500);
    save(&window, prefix + QStringLiteral("-p5-read.png"));
}

} // namespace

int main(int argc, char *argv[])
{
    // Schedules, flows, recordings and settings go to a folder of this run,
    // not to the user's own.
    QTemporaryDir home;
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.filePath(QLatin1String(name)).toLocal8Bit());
    AutomationWebPage::useSoftwareRendering(); // as main() chooses for the process
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"out", "Folder of the PNG files.", "dir", "/tmp/pageshots"});
    parser.addOption({"dark", "Dark theme."});
    parser.addOption({"lang", "Language, zh or en.", "lang", "zh"});
    parser.addOption({"size", "Window size WxH, or min for the smallest it allows.", "size", "1280x820"});
    parser.addOption({"pages", "Pages to render, by number or key.", "list", "0,1,2,3,4,5,6,7"});
    parser.addOption({"swap", "4 channels on USB, 8 on the network."});
    parser.addOption({"empty", "No hubs: the pages' empty states."});
    parser.addOption({"one-hub", "Only the USB hub: the device page shows its chip."});
    parser.addOption({"populate", "Schedule tasks, timeline segments, the sample flow and a recording, and "
                                  "a timeline trial run whose records are saved."});
    parser.addOption({"popups", "Also the popup, menu, tool tip, dialogs and message boxes."});
    parser.addOption({"long-name", "The USB hub named with a long name, in the language shown."});
    parser.addOption({"silent", "Last, the pages once the USB hub has stopped answering its polls (-silent)."});
    parser.addOption({"not-refreshed", "Last, the pages once the USB hub's polls have been held back for longer "
                                       "than its readings count as current (-unrefreshed)."});
    parser.addOption({"switch-offs", "Last, the overview with a switch-off waiting for the hub, after its "
                                     "delivery, and the all-off's report with one unconfirmed."});
    parser.addOption({"switch-off-file", "Start with a damaged switch-offs file: the overview's notice."});
    parser.addOption({"unread-settings", "The USB hub refuses its names read and leaves its Wi-Fi read-back "
                                         "unanswered; last, the device page before and after it is well."});
    parser.addHelpOption();
    parser.process(app);

    QSettings(QStringLiteral("HalvoUSBHub"), QStringLiteral("halvoHub"))
        .setValue(QStringLiteral("language"), parser.value("lang"));

    const bool swap = parser.isSet("swap");
    const bool empty = parser.isSet("empty");
    const bool oneHub = parser.isSet("one-hub");
    const QString port = home.filePath(QStringLiteral("ttyHUB0"));
    HubConfig usbConfig = hub(swap ? 4 : 8, QStringLiteral("EMU-USB"));
    if (parser.isSet("long-name"))
        usbConfig.name = parser.value("lang") == QLatin1String("en")
            ? QStringLiteral("Bench rack A, lab 3, left shelf (hub under test)")
            : QStringLiteral("三号实验室左侧机架被测集线器备用");
    HubEmulator usb(usbConfig);
    const bool unread = parser.isSet("unread-settings");
    if (unread) {
        usb.addFault(HubFault::exception(6, ModbusFunction::ReadHoldingRegisters).at(HubRegisterMap::Names));
        usb.addFault(HubFault::noAnswer(ModbusFunction::ReadHoldingRegisters)
                         .at(HubRegisterMap::WifiSsid, HubRegisterMap::WifiPasswordHigh));
    }
    HubEmulator network(hub(swap ? 8 : 4, kNetworkHub));
    QString error;
    if (!empty && (!usb.openSerial(port, &error)
                   || (!oneHub && !network.listenUdp(5001, QStringLiteral("127.0.0.2"), &error)))) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    if (parser.isSet("switch-off-file")) {
        QFile damaged(Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile)));
        if (!QDir().mkpath(QFileInfo(damaged).absolutePath()) || !damaged.open(QIODevice::WriteOnly)
            || damaged.write("{\"switchOffs\": [") < 0)
            std::fprintf(stderr, "the switch-offs file could not be written\n");
    }

    StartupOptions options;
    options.dark = parser.isSet("dark");
    options.serialPortOverride = port;
    MainWindow window(options);
    window.show();
    const QString size = parser.value("size");
    const QStringList wh = size.split(QLatin1Char('x'));
    // The window does not shrink below its minimum size.
    window.resize(size == QLatin1String("min") ? QSize(1, 1) : QSize(wh.value(0).toInt(), wh.value(1).toInt()));
    auto online = [&window](const QString &key) {
        const Device *device = window.devices()->findDevice(key);
        return device && device->online;
    };
    if (!empty && !QTest::qWaitFor([&] { return online(port) && (oneHub || online(kNetworkHub)); }, 30000)) {
        std::fprintf(stderr, "the hubs did not come online\n");
        return 1;
    }

    const QString prefix = QStringLiteral("%1/%2-%3-%4%5")
                               .arg(parser.value("out"), options.dark ? "dark" : "light", parser.value("lang"),
                                    size, empty ? "-empty" : swap ? "-swap" : oneHub ? "-one" : "");
    QDir().mkpath(parser.value("out"));
    auto *view = window.findChild<QWebEngineView *>();
    if (parser.isSet("populate") && !empty) {
        populate(window, port, network, view);
        trialRun(window, usb, port, prefix);
        scheduleOutcomes(window, usb, port, prefix);
    }
    const QStringList hubs = empty ? QStringList{QString()} : oneHub ? QStringList{port} : QStringList{port, kNetworkHub};
    for (const QString &hubKey : hubs) {
        window.setCurrentDevice(hubKey);
        for (const QString &page : parser.value("pages").split(QLatin1Char(','))) {
            window.goToPage(page);
            if ((page == QLatin1String("3") || page == QLatin1String("automation"))
                && !QTest::qWaitFor([view] { return booted(view); }, 20000))
                std::fprintf(stderr, "the automation page did not boot\n");
            if ((page == QLatin1String("6") || page == QLatin1String("log")) && parser.isSet("populate")) {
                if (auto *record = window.findChild<QAbstractButton *>(QStringLiteral("recordToggle")))
                    record->click(); // a change of hub stops a recording
                QTest::qWait(3000);
            }
            QTest::qWait(1500);
            save(&window, QStringLiteral("%1-%2-p%3.png")
                              .arg(prefix, hubKey.isEmpty() ? "none" : hubKey == port ? "usb" : "net", page));
        }
    }
    if (parser.isSet("popups") && !empty) {
        window.setCurrentDevice(port);
        popups(window, prefix + QStringLiteral("-popup"));
    }
    if (parser.isSet("silent") && !empty) {
        window.setCurrentDevice(port);
        // The device page has a selector of its own.
        auto *deviceCombo = window.findChild<QComboBox *>(QStringLiteral("deviceCombo"));
        deviceCombo->setCurrentIndex(deviceCombo->findData(port));
        usb.setSilent(true);
        if (!QTest::qWaitFor([&] { return window.tags()->measurementsStale(port); }, 10000))
            std::fprintf(stderr, "the USB hub was not taken as silent\n");
        for (const QString &page : parser.value("pages").split(QLatin1Char(','))) {
            window.goToPage(page);
            QTest::qWait(1500);
            save(&window, QStringLiteral("%1-silent-usb-p%2.png").arg(prefix, page));
        }
        usb.setSilent(false);
    }
    if (parser.isSet("not-refreshed") && !empty)
        unrefreshed(window, port, parser.value("pages").split(QLatin1Char(',')), prefix + QStringLiteral("-unrefreshed-usb"));
    if (parser.isSet("switch-offs") && !empty)
        overviewSwitchOffs(window, usb, port, prefix);
    if (unread && !empty)
        unreadSettings(window, usb, port, prefix + QStringLiteral("-unread"));
    return 0;
}
