#include "ConsolePageProbe.h"
#include "ConsoleScales.h"
#include "DeviceManager.h"
#include "FakeHubSide.h"
#include "HubIdentity.h"
#include "LineStatusRow.h"
#include "PaintProbe.h"
#include "SampleBuffer.h"
#include "TagDatabase.h"
#include "SwitchOffFileState.h"
#include "ThemeTokens.h"
#include "WaveformView.h"

#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

#include <optional>

namespace {

const QString kHub = QStringLiteral("/dev/ttyACM0");
const QString kOtherHub = QStringLiteral("SN-0002");

struct HubSetup
{
    QString id;
    int channels = 4;
    bool online = true;
    bool dataLine = true;
    bool interlock = false;
    double voltageRange = 20.0;
    double currentRange = 5.0;
};

// The registry, channel model and sample store a page is built on, with the
// page itself; hubs enter the model before the registry, as they do in the
// main window.
// The English translation, installed while it lives; the widgets have been
// sent the language change that the application posts them.
class InEnglish
{
public:
    InEnglish()
        : m_installed(m_translator.load(QStringLiteral(":/i18n/halvohub_en.qm"))
                      && QCoreApplication::installTranslator(&m_translator))
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    }
    ~InEnglish() { remove(); }
    InEnglish(const InEnglish &) = delete;
    InEnglish &operator=(const InEnglish &) = delete;

    bool installed() const { return m_installed; }
    void remove() { QCoreApplication::removeTranslator(&m_translator); }

private:
    QTranslator m_translator;
    bool m_installed;
};

struct Fixture
{
    explicit Fixture(bool dark = false)
        : page(&devices, &tags, &samples, 50, dark)
    {
        page.resize(1200, 800);
        page.setClock([this] { return now; });
        page.setMessageBoxRunner([this](QMessageBox &box) -> QAbstractButton * {
            boxes << QStringList{box.windowTitle(), box.text(), box.informativeText(),
                                 box.defaultButton() ? box.defaultButton()->text() : QString()};
            for (QAbstractButton *button : box.buttons()) {
                if (button->text() == answer)
                    return button;
            }
            return nullptr;
        });
    }

    void addHub(const HubSetup &hub)
    {
        tags.setChannels(hub.id, ChannelTag::defaultChannels(hub.channels));
        tags.setInterlock(hub.id, hub.interlock);
        Device device;
        device.id = hub.id;
        device.name = QStringLiteral("Hub %1").arg(hub.id);
        device.channelCount = hub.channels;
        device.online = hub.online;
        device.supportsMeasurement = true;
        device.supportsDataLine = hub.dataLine;
        device.interlock = hub.interlock;
        device.voltageRange = hub.voltageRange;
        device.currentRange = hub.currentRange;
        devices.addDevice(device);
    }

    // Switch-offs enter the outbox from now on, the hubs' links taking
    // switches as given: what the hub core does for the running program.
    void trackSwitchOffs(const QStringList &linked)
    {
        tags.setSwitchOffTracking(true);
        QHash<QString, QStringList> links;
        for (const Device &device : devices.devices()) {
            const HubIdentity hub = HubIdentity::of(device.id, "SN-" + device.id, device.channelCount, "HW1");
            tags.setHubIdentity(device.id, hub);
            if (linked.contains(device.id))
                links[hub.key()].append(device.id);
        }
        tags.setSwitchLinks(links);
    }

    // The switch-off of the channel leaves the outbox as the hub side settles it.
    void settle(const QString &hub, const QString &channelId, SwitchOffOutcome outcome)
    {
        tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
            for (SwitchOffOutbox::Id id : outbox.askedUnder(hub)) {
                if (outbox.entry(id)->channel == ChannelTag::indexOf(channelId))
                    outbox.settle(id, outcome);
            }
        });
    }

    // The four-channel hub with CH1 powered and its data line on, its
    // switch-offs followed from then on.
    void addHubWithCH1On()
    {
        addHub({kHub, 4});
        tags.setPower(kHub, "CH1", true);
        tags.setDataLine(kHub, "CH1", true);
        trackSwitchOffs({kHub});
    }

    // An attempt at the channel's switch-off was not confirmed: the hub side
    // keeps it to send again, and says the outcome reads otherwise.
    void failAttempt(const QString &hub, const QString &channelId)
    {
        tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
            for (SwitchOffOutbox::Id id : outbox.askedUnder(hub)) {
                if (outbox.entry(id)->channel == ChannelTag::indexOf(channelId))
                    ++outbox.entry(id)->failures;
            }
            outbox.noteKeyChanged(hub);
        });
    }

    // A hub side that answers every switch as it is asked (see FakeHubSide);
    // before the hubs are added, so that it knows them.
    FakeHubSide &followSwitches()
    {
        hubSide.emplace(tags);
        return *hubSide;
    }

    // Presses "全部关断" and confirms the question.
    void allOff()
    {
        answer = QStringLiteral("全部关断");
        ui.button("consoleAllOff")->click();
    }

    // The feedback is drawn in the warning colour.
    bool feedbackWarns() const
    {
        return page.findChild<QLabel *>("consoleFeedback")
            ->styleSheet()
            .contains(ThemeTokens::instance().warningText(false).name());
    }

    // The feedback's time is up, as its timer has it: the line is free.
    void feedbackTimeUp()
    {
        auto *timer = page.findChild<QTimer *>("consoleFeedbackTimer");
        QVERIFY(timer->isActive());
        timer->stop();
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
    }

    // The feedback shows for its time (else until another text comes).
    bool feedbackTimed() const { return page.findChild<QTimer *>("consoleFeedbackTimer")->isActive(); }

    // The report of the bulk switch pressed at `pressed` (on the page's
    // clock): `pending` until a moment before the bounded wait is over,
    // `report` once it is.
    void reportAfterTheWait(qint64 pressed, const QString &pending, const QString &report)
    {
        now = pressed + SwitchUnconfirmedAfterMs - 1;
        QTest::qWait(150);
        QCOMPARE(ui.feedback(), pending);
        now = pressed + SwitchUnconfirmedAfterMs;
        QTRY_COMPARE(ui.feedback(), report);
    }

    // The notice of a switch-offs file that could not be saved, as the hub
    // side found it: shown, in Chinese and in English.
    void checkFileNotice(SwitchOffFileState state, const QString &text, const QString &english)
    {
        state.unwritable = true;
        state.writeError = QStringLiteral("Permission denied");
        state.fileKept = true;
        page.setSwitchOffFileState(state);
        QVERIFY(ui.shown("consoleFileNotice"));
        QCOMPARE(ui.label("consoleFileNoticeText"), text);

        InEnglish translation;
        QVERIFY(translation.installed());
        QCOMPARE(ui.label("consoleFileNoticeText"), english);
    }

    QStringList poweredChannels(const QString &hub)
    {
        QStringList on;
        for (const ChannelTag &tag : tags.channels(hub)) {
            if (tag.power)
                on << tag.id + (tag.dataLine ? "+data" : "");
        }
        return on;
    }

    DeviceManager devices;
    TagDatabase tags;
    std::optional<FakeHubSide> hubSide;
    SampleBuffer samples{6000};
    ConsolePage page;
    ConsolePageProbe ui{&page};
    QList<QStringList> boxes;
    QString answer;
    qint64 now = 0; // the page's clock
};

// A four-channel hub whose switches are followed, all channels off for
// a bulk switch-on, all on for a bulk switch-off.
FakeHubSide &readyForBulkSwitch(Fixture &f, bool on)
{
    FakeHubSide &hub = f.followSwitches();
    f.addHub({kHub, 4});
    if (!on) {
        for (const char *ch : {"CH1", "CH2", "CH3", "CH4"})
            f.tags.setPower(kHub, ch, true);
    }
    f.page.setCurrentDevice(kHub);
    return hub;
}

} // namespace

class TestConsolePage : public QObject
{
    Q_OBJECT

private slots:
    void emptyState()
    {
        Fixture f;
        QVERIFY(f.ui.shown("consoleEmpty"));
        QVERIFY(!f.ui.shown("consoleBody"));
        QCOMPARE(f.ui.label("consoleDevicePillText"), "未连接");
        QVERIFY(f.page.findChild<QLabel *>("consoleDevicePillDot")
                    ->styleSheet()
                    .contains(ThemeTokens::instance().textDisabled(false).name()));
        QCOMPARE(f.ui.label("consoleRowsCaption"), "输出通道 · 0");
        QCOMPARE(f.ui.label("consoleTotalPower"), "— W");
        QCOMPARE(f.ui.label("consoleTotalCurrent"), "— A");
        QCOMPARE(f.ui.label("consoleRange"), "—");
        QVERIFY(!f.ui.button("consoleAllOn")->isEnabled());
        QVERIFY(!f.ui.button("consoleAllOff")->isEnabled());

        // A device the registry does not know is no better.
        f.page.setCurrentDevice("unknown");
        QVERIFY(f.ui.shown("consoleEmpty"));
        QVERIFY(f.ui.rows().isEmpty());
    }

    void withoutModels()
    {
        ConsolePage page(nullptr, nullptr, nullptr, 0, true);
        page.setCurrentDevice(kHub);
        QVERIFY(page.findChild<QWidget *>("consoleEmpty")->isVisibleTo(&page));
        QVERIFY(!page.findChild<QToolButton *>("consoleAllOn")->isEnabled());
        page.findChild<QToolButton *>("consoleRescan")->click();
        QCOMPARE(page.findChild<QLabel *>("consoleFeedback")->text(), "正在重新扫描设备…");
    }

    void rescanThatFindsNothing()
    {
        Fixture f;
        QSignalSpy listChanged(&f.devices, &DeviceManager::deviceListChanged);
        f.ui.button("consoleRescan")->click();
        QCOMPARE(listChanged.size(), 1);
        QCOMPARE(f.ui.feedback(), "正在重新扫描设备…");
        QTRY_COMPARE_WITH_TIMEOUT(f.ui.feedback(), "未发现新设备，请检查 USB 连接或供电", 5000);
    }

    void selection()
    {
        Fixture f;
        f.addHub({kHub, 4});
        f.addHub({kOtherHub, 2});
        f.page.setCurrentDevice(kHub);
        QVERIFY(f.ui.shown("consoleBody"));
        QVERIFY(!f.ui.shown("consoleEmpty"));
        QCOMPARE(f.ui.rows().size(), 4);
        QCOMPARE(f.ui.label("consoleRowsCaption"), "输出通道 · 4");
        QCOMPARE(f.ui.currentRow(), "CH1");
        QCOMPARE(f.ui.panel()->channelId(), "CH1");

        f.ui.row("CH3")->click();
        QCOMPARE(f.ui.currentRow(), "CH3");
        QCOMPARE(f.ui.panel()->channelId(), "CH3");

        // A registry change rebuilds and keeps the selection.
        f.devices.rescan();
        QCOMPARE(f.ui.rows().size(), 4);
        QCOMPARE(f.ui.currentRow(), "CH3");
        QCOMPARE(f.ui.panel()->channelId(), "CH3");

        f.page.setCurrentDevice(kOtherHub);
        QCOMPARE(f.ui.rows().size(), 2);
        QCOMPARE(f.ui.currentRow(), "CH1");
        f.page.setCurrentDevice(kHub);
        QCOMPARE(f.ui.currentRow(), "CH1");
        QCOMPARE(f.ui.panel()->channelId(), "CH1");
    }

    void keyboardSelectsARow()
    {
        Fixture f;
        f.addHub({kHub, 4});
        f.page.setCurrentDevice(kHub);
        f.page.show();
        QVERIFY(QTest::qWaitForWindowActive(&f.page));
        ChannelRow *row = f.ui.row("CH2");
        row->setFocus();
        QTRY_VERIFY(row->hasFocus());
        QTest::keyClick(row, Qt::Key_Return);
        QCOMPARE(f.ui.currentRow(), "CH2");
        QCOMPARE(f.ui.panel()->channelId(), "CH2");
    }

    void modelChangesReachRowAndPanel()
    {
        Fixture f;
        f.addHub({kHub, 4});
        f.page.setCurrentDevice(kHub);
        f.tags.applyPowerState(kHub, "CH1", true);
        QCOMPARE(f.ui.row("CH1")->toolTip(), "CH1 · 已接通\nUSB 未枚举");
        QVERIFY(f.ui.inPanel<LineStatusRow>("powerRow")->isChecked());

        f.tags.setUsbInfo(kHub, "CH1", {true, "046D", "0825", "Webcam", ""});
        QCOMPARE(f.ui.row("CH1")->toolTip(), "CH1 · 已接通\nUSB 已枚举 · Webcam · 046D:0825");
        QCOMPARE(f.ui.inPanel<QLabel>("usbSummaryLabel")->text(), "Webcam · 046D:0825");

        // Another hub's changes are not this page's.
        f.addHub({kOtherHub, 4});
        f.tags.applyPowerState(kOtherHub, "CH2", true);
        QCOMPARE(f.ui.row("CH2")->toolTip(), "CH2 · 已断开\nUSB 未枚举");
    }

    void detailSwitches_data()
    {
        QTest::addColumn<bool>("hubSwitchesData");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QStringList>("powered");
        QTest::newRow("power on with data line") << true << "powerRow" << QStringList{"CH2+data"};
        QTest::newRow("power on without data line") << false << "powerRow" << QStringList{"CH2"};
    }

    void detailSwitches()
    {
        QFETCH(bool, hubSwitchesData);
        QFETCH(QString, row);
        QFETCH(QStringList, powered);

        Fixture f;
        f.addHub({kHub, 4, true, hubSwitchesData});
        f.page.setCurrentDevice(kHub);
        f.ui.row("CH2")->click();
        f.page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.page));
        auto *power = f.ui.inPanel<LineStatusRow>("powerRow");
        QTest::mouseClick(power, Qt::LeftButton, {}, QPoint(20, 16));
        QCOMPARE(f.poweredChannels(kHub), powered);
        QVERIFY(power->isChecked());

        // Off is one power call; the model drops the data line by itself.
        QSignalSpy dataChanged(&f.tags, &TagDatabase::dataLineChanged);
        QTest::mouseClick(power, Qt::LeftButton, {}, QPoint(20, 16));
        QCOMPARE(f.poweredChannels(kHub), QStringList());
        QCOMPARE(dataChanged.size(), 0);
        QVERIFY(!power->isChecked());
    }

    void dataLineAndEnergy()
    {
        Fixture f;
        f.addHub({kHub, 4});
        f.page.setCurrentDevice(kHub);
        f.tags.setPower(kHub, "CH1", true);
        f.tags.setMeasurement(kHub, "CH1", 5.0, 0.5, 2.5, 42.0);
        f.page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.page));

        auto *data = f.ui.inPanel<LineStatusRow>("dataRow");
        QVERIFY(data->isEnabled());
        QTest::mouseClick(data, Qt::LeftButton, {}, QPoint(20, 16));
        QCOMPARE(f.poweredChannels(kHub), QStringList{"CH1+data"});
        QVERIFY(data->isChecked());

        QSignalSpy reset(&f.tags, &TagDatabase::energyReset);
        f.ui.inPanel<QToolButton>("energyButton")->click();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(f.tags.value(kHub, "CH1", "energy"), 0.0);
    }

    // With the interlock on, switching one channel on switches the other off,
    // and its row follows.
    void interlock()
    {
        Fixture f;
        f.addHub({kHub, 4, true, true, true});
        f.page.setCurrentDevice(kHub);
        f.tags.setPower(kHub, "CH1", true);
        f.ui.row("CH3")->click();
        f.page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.page));
        QTest::mouseClick(f.ui.inPanel<LineStatusRow>("powerRow"), Qt::LeftButton, {},
                          QPoint(20, 16));
        QCOMPARE(f.poweredChannels(kHub), QStringList{"CH3+data"});
        QCOMPARE(f.ui.row("CH1")->toolTip(), "CH1 · 已断开\nUSB 未枚举");
        QCOMPARE(f.ui.row("CH3")->toolTip(), "CH3 · 已接通\nUSB 未枚举");
        // All-on is off limits while a hub has its interlock on.
        QVERIFY(!f.ui.button("consoleAllOn")->isEnabled());
        QCOMPARE(f.ui.button("consoleAllOn")->toolTip(), "设备已启用互锁，无法一次接通全部通道");
    }

    void rename_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("a name") << "Camera" << "Camera" << "Camera · 已断开\nUSB 未枚举";
        QTest::newRow("the channel id") << "CH2" << "" << "CH2 · 已断开\nUSB 未枚举";
    }

    void rename()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, tooltip);

        Fixture f;
        f.addHub({kHub, 4});
        f.page.setCurrentDevice(kHub);
        QList<ChannelTag> named = f.tags.channels(kHub);
        named[1].name = "Old";
        f.tags.setChannels(kHub, named);
        f.ui.row("CH2")->click();
        ChannelDetailPanel *panel = f.ui.panel();
        panel->findChild<QToolButton *>("renameButton")->click();
        panel->findChild<QLineEdit *>("nameEdit")->setText(typed);
        panel->findChild<QToolButton *>("renameButton")->click();

        QCOMPARE(f.tags.channels(kHub).at(1).name, stored);
        QCOMPARE(f.ui.row("CH2")->toolTip(), tooltip);
        QCOMPARE(panel->findChild<QLabel *>("nameLabel")->text(), typed);
    }

    void summary_data()
    {
        QTest::addColumn<double>("voltageRange");
        QTest::addColumn<double>("currentRange");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("power");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("range");
        // CH1 and CH2 on and measuring, CH3 on without measurement, CH4 off.
        QTest::newRow("both ranges") << 20.0 << 5.0 << true << "3.500 W" << "0.700 A"
                                     << "0–20 V / 0–5 A";
        QTest::newRow("current range only") << 0.0 << 5.0 << true << "3.500 W" << "0.700 A" << "0–5 A";
        QTest::newRow("no range") << 0.0 << 0.0 << true << "3.500 W" << "0.700 A" << "—";
        QTest::newRow("four digits") << 30.25 << 0.0 << true << "3.500 W" << "0.700 A" << "0–30.25 V";
        QTest::newRow("offline") << 20.0 << 5.0 << false << "— W" << "— A" << "0–20 V / 0–5 A";
    }

    void summary()
    {
        QFETCH(double, voltageRange);
        QFETCH(double, currentRange);
        QFETCH(bool, online);
        QFETCH(QString, power);
        QFETCH(QString, current);
        QFETCH(QString, range);

        Fixture f;
        f.addHub({kHub, 4, online, true, false, voltageRange, currentRange});
        for (const char *ch : {"CH1", "CH2", "CH3"})
            f.tags.setPower(kHub, ch, true);
        f.tags.setMeasurement(kHub, "CH1", 5.0, 0.5, 2.5, 0.0);
        f.tags.setMeasurement(kHub, "CH2", 5.0, 0.2, 1.0, 0.0);
        f.tags.setMeasurement(kHub, "CH4", 5.0, 9.0, 45.0, 0.0);
        QList<ChannelTag> list = f.tags.channels(kHub);
        list[2].supportsMeasurement = false;
        list[2].current = 7.0;
        list[2].powerWatts = 35.0;
        f.tags.setChannels(kHub, list);
        f.page.setCurrentDevice(kHub);

        QTRY_COMPARE(f.ui.label("consoleTotalPower"), power);
        QCOMPARE(f.ui.label("consoleTotalCurrent"), current);
        QCOMPARE(f.ui.label("consoleRange"), range);
        QCOMPARE(f.ui.label("consoleDevicePillText"),
                 QStringLiteral("Hub %1 · %2").arg(kHub, online ? "在线" : "离线"));
        // An offline hub keeps its rows.
        QCOMPARE(f.ui.rows().size(), 4);
    }

    // Regression: a hub that stopped answering while its link stayed up kept
    // "在线" in the pill and its last totals and readings on show, frozen, for
    // as long as it was silent. While its measurements are stale the pill
    // says it does not answer and no reading is shown as current; its answer
    // brings it all back at once. Another hub's silence is not this page's.
    void silentHub()
    {
        Fixture f;
        f.addHub({kHub, 4});
        f.addHub({kOtherHub, 2});
        f.tags.setPower(kHub, "CH1", true);
        f.tags.setMeasurement(kHub, "CH1", 5.0, 0.5, 2.5, 0.0);
        f.page.setCurrentDevice(kHub);
        QTRY_COMPARE(f.ui.label("consoleTotalPower"), "2.500 W");
        auto pillDot = [&f] {
            return f.page.findChild<QLabel *>("consoleDevicePillDot")->styleSheet();
        };
        const QString pillName = QStringLiteral("Hub %1").arg(kHub);

        f.tags.setMeasurementsStale(kOtherHub, true);
        QCoreApplication::processEvents();
        QCOMPARE(f.ui.label("consoleDevicePillText"), pillName + " · 在线");

        f.tags.setMeasurementsStale(kHub, true);
        QTRY_COMPARE(f.ui.label("consoleDevicePillText"), pillName + " · 设备无响应");
        QVERIFY(pillDot().contains(ThemeTokens::instance().warning(false).name()));
        QCOMPARE(f.ui.label("consoleTotalPower"), "— W");
        QCOMPARE(f.ui.label("consoleTotalCurrent"), "— A");
        QCOMPARE(f.ui.label("consoleRange"), "0–20 V / 0–5 A");
        QCOMPARE(f.ui.row("CH1")->toolTip(), "CH1 · 已接通 · 设备无响应\nUSB 未枚举");
        ChannelDetailPanel *panel = f.ui.panel();
        QCOMPARE(panel->findChild<QLabel *>("statusBadge")->text(), "设备无响应");
        QCOMPARE(panel->findChild<QLabel *>("voltageValue")->text(), "— V");
        QVERIFY(f.ui.inPanel<LineStatusRow>("powerRow")->isChecked());
        // The 100 ms refreshes that follow keep it so.
        QTest::qWait(250);
        QCOMPARE(f.ui.label("consoleTotalPower"), "— W");
        QCOMPARE(panel->findChild<QLabel *>("voltageValue")->text(), "— V");

        // Rows and cards built while it is silent, after a rebuild or another
        // selection, say so from the start.
        f.devices.rescan();
        f.ui.row("CH2")->click();
        QCOMPARE(f.ui.row("CH1")->toolTip(), "CH1 · 已接通 · 设备无响应\nUSB 未枚举");
        QCOMPARE(f.ui.inPanel<QLabel>("statusBadge")->text(), "设备无响应");
        f.ui.row("CH1")->click();
        QCOMPARE(f.ui.inPanel<QLabel>("voltageValue")->text(), "— V");

        // The hub answers: the flag clears just before the answer's values
        // reach the model, and the page shows those at once, not at its next
        // refresh (stopped here).
        for (QTimer *timer : f.page.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (timer->interval() == 100)
                timer->stop();
        }
        f.tags.setMeasurementsStale(kHub, false);
        f.tags.setMeasurement(kHub, "CH1", 5.0, 0.6, 3.0, 0.0);
        QCoreApplication::processEvents();
        QCOMPARE(f.ui.label("consoleDevicePillText"), pillName + " · 在线");
        QVERIFY(pillDot().contains(ThemeTokens::instance().success(false).name()));
        QCOMPARE(f.ui.label("consoleTotalPower"), "3.000 W");
        QCOMPARE(f.ui.label("consoleTotalCurrent"), "0.600 A");
        QCOMPARE(f.ui.row("CH1")->toolTip(), "CH1 · 已接通\nUSB 未枚举");
        QCOMPARE(f.ui.inPanel<QLabel>("statusBadge")->text(), "在线 · 供电中");
        QCOMPARE(f.ui.inPanel<QLabel>("voltageValue")->text(), "5.000 V");
        QCOMPARE(f.ui.inPanel<QLabel>("currentValue")->text(), "0.600 A");

        // Another hub that is silent when it becomes the current one.
        f.page.setCurrentDevice(kOtherHub);
        QCOMPARE(f.ui.label("consoleDevicePillText"), QStringLiteral("Hub %1 · 设备无响应").arg(kOtherHub));
        QCOMPARE(f.ui.inPanel<QLabel>("statusBadge")->text(), "设备无响应");
    }

    // "全部接通" asks every channel of every online hub, data lines as they
    // were; its report counts the outputs the press was about (those that
    // were off) that the hub confirmed.
    void allOn()
    {
        Fixture f;
        f.followSwitches();
        f.addHub({kHub, 4});
        f.addHub({kOtherHub, 2, false});
        f.tags.setPower(kHub, "CH1", true);
        f.tags.setDataLine(kHub, "CH1", true);
        f.tags.setPower(kHub, "CH2", true);
        f.page.setCurrentDevice(kHub);
        QTRY_VERIFY(f.ui.button("consoleAllOn")->isEnabled());
        QCOMPARE(f.ui.button("consoleAllOn")->toolTip(), "接通所有在线设备的输出通道");

        f.hubSide->setSilentOn("CH4");
        f.now = 100;
        f.ui.button("consoleAllOn")->click();
        QCOMPARE(f.ui.feedback(), "正在接通 2 路输出，等待设备确认…");
        QCOMPARE(f.poweredChannels(kHub), (QStringList{"CH1+data", "CH2", "CH3", "CH4"}));
        QCOMPARE(f.poweredChannels(kOtherHub), QStringList());
        // CH1 and CH2, asked again and confirmed, are not counted.
        f.hubSide->confirmOn(kHub, "CH4");
        QTRY_COMPARE(f.ui.feedback(), "已接通 2 路输出");
        QVERIFY(!f.feedbackWarns());

        f.ui.button("consoleAllOn")->click();
        QCOMPARE(f.ui.feedback(), "当前没有可接通的输出");
    }

    // Regression: the bulk switches judged their switch-ons from the hub
    // link's write reports and their switch-offs from the outbox, each with
    // its own deadline and sorting, and reported "设备已确认接通/关断 N 路
    // 输出". They now hand the switches they asked to the one watch over the
    // channel model's outcomes, and say "已接通/已关断 %1 路输出" with what
    // the hub confirmed, and what failed, waits or was replaced only when
    // there is any; on the page's clock.
    void bulkReport_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("fault"); // what becomes of CH2's switch
        QTest::addColumn<bool>("atDeadline");
        QTest::addColumn<QString>("report");
        QTest::addColumn<bool>("warning");
        QTest::newRow("on, all confirmed") << true << "" << false << "已接通 4 路输出" << false;
        QTest::newRow("on, one not carried out")
            << true << "refused" << false << "已接通 3 路输出；CH2 上电未被设备确认" << true;
        QTest::newRow("on, one waits for confirmation")
            << true << "unanswered" << true << "已接通 3 路输出；CH2 尚未得到设备应答" << true;
        QTest::newRow("on, one replaced")
            << true << "replaced" << false << "已接通 3 路输出；CH2 已被之后的切换取代" << false;
        QTest::newRow("off, all confirmed") << false << "" << false << "已关断 4 路输出" << false;
        QTest::newRow("off, one waits for confirmation")
            << false << "unanswered" << true << "已关断 3 路输出；CH2 断电未被设备确认，设备应答后自动重发" << true;
        // Not confirmed at its attempt: the hub side said so, and the report
        // does not wait for the time to pass.
        QTest::newRow("off, one refused waits for confirmation")
            << false << "refused" << false << "已关断 3 路输出；CH2 断电未被设备确认，设备应答后自动重发" << true;
        QTest::newRow("off, one waits for the hub's return")
            << false << "away" << false << "已关断 3 路输出；CH2 将在设备重新连接后断电" << true;
        QTest::newRow("off, one replaced")
            << false << "replaced" << false << "已关断 3 路输出；CH2 已被之后的切换取代" << false;
    }

    void bulkReport()
    {
        QFETCH(bool, on);
        QFETCH(QString, fault);
        QFETCH(bool, atDeadline);
        QFETCH(QString, report);
        QFETCH(bool, warning);

        Fixture f;
        FakeHubSide &hub = readyForBulkSwitch(f, on);
        QTRY_VERIFY(f.ui.button(on ? "consoleAllOn" : "consoleAllOff")->isEnabled());
        if (fault == "refused")
            hub.setRefusing("CH2");
        else if (on)
            hub.setSilentOn("CH2", !fault.isEmpty());
        else
            hub.setSilent("CH2", !fault.isEmpty());

        f.now = 1000;
        if (on)
            f.ui.button("consoleAllOn")->click();
        else
            f.allOff();
        const QString pending = on ? "正在接通 4 路输出，等待设备确认…" : "正在关断 4 路输出，等待设备确认…";
        if (fault == "replaced") {
            QCoreApplication::processEvents();
            QCOMPARE(f.ui.feedback(), pending);
            f.tags.setPower(kHub, "CH2", !on);
        } else if (fault == "away") {
            QCoreApplication::processEvents();
            QCOMPARE(f.ui.feedback(), pending);
            f.tags.setDeviceOnline(kHub, false);
        }
        if (atDeadline)
            f.reportAfterTheWait(1000, pending, report);
        else
            QTRY_COMPARE(f.ui.feedback(), report);
        QCOMPARE(f.feedbackWarns(), warning);
    }

    // Hub by hub, named by the hub, and once only: what is told after the
    // report takes the place of what the report said of it, named alike.
    void bulkReportNamesTheHubs()
    {
        Fixture f;
        FakeHubSide &hub = f.followSwitches();
        f.addHub({kHub, 4});
        f.addHub({kOtherHub, 2});
        f.page.setCurrentDevice(kHub);
        QTRY_VERIFY(f.ui.button("consoleAllOn")->isEnabled());
        hub.setRefusing("CH3");
        hub.setSilentOn("CH4");
        hub.setSilentOn("CH2");
        f.now = 1000;
        f.ui.button("consoleAllOn")->click();
        QCOMPARE(f.ui.feedback(), "正在接通 6 路输出，等待设备确认…");
        hub.confirmOn(kHub, "CH2");
        f.tags.setPower(kOtherHub, "CH2", false);
        f.reportAfterTheWait(1000, "正在接通 6 路输出，等待设备确认…",
                             QStringLiteral("已接通 3 路输出；Hub %1 CH3 上电未被设备确认；Hub %1 CH4 尚未得到设备应答；"
                                            "Hub %2 CH2 已被之后的切换取代")
                                 .arg(kHub, kOtherHub));
        if (QTest::currentTestFailed())
            return;
        hub.confirmOn(kHub, "CH4");
        const QRegularExpression late(
            QStringLiteral("^已接通 3 路输出；Hub %1 CH3 上电未被设备确认；Hub %2 CH2 已被之后的切换取代；"
                           "Hub %1 CH4 上电已送达设备（\\d\\d:\\d\\d:\\d\\d）$")
                .arg(QRegularExpression::escape(kHub), QRegularExpression::escape(kOtherHub)));
        QTRY_VERIFY2(late.match(f.ui.feedback()).hasMatch(), qPrintable(f.ui.feedback()));
    }

    // Regression: the report was the last word on the switches it said
    // wait: a switch-off promised to be sent again that reached the hub
    // later, or that the opposite switch replaced, was never told. The
    // final word on each takes the place of what the report said of it, the
    // count as reported (a failure joins the report's list of them); the
    // report is not held open for it.
    void bulkLateWord_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("then"); // what becomes of CH2's switch after the report
        QTest::addColumn<QString>("word"); // a regular expression
        QTest::addColumn<bool>("warning");
        QTest::newRow("off, delivered")
            << false << "confirm" << "^已关断 3 路输出；CH2 断电已送达设备（\\d\\d:\\d\\d:\\d\\d）$" << false;
        QTest::newRow("off, replaced by a switch-on")
            << false << "switch" << "^已关断 3 路输出；CH2 断电已被之后的切换取代，不再重发$" << false;
        QTest::newRow("off, never to be sent") << false << "give up" << "^已关断 3 路输出；CH2 断电未被设备执行$" << true;
        QTest::newRow("on, delivered")
            << true << "confirm" << "^已接通 3 路输出；CH2 上电已送达设备（\\d\\d:\\d\\d:\\d\\d）$" << false;
        QTest::newRow("on, replaced by a switch-off")
            << true << "switch" << "^已接通 3 路输出；CH2 上电已被之后的切换取代$" << false;
        QTest::newRow("on, not carried out") << true << "give up" << "^已接通 3 路输出；CH2 上电未被设备确认$" << true;
    }

    void bulkLateWord()
    {
        QFETCH(bool, on);
        QFETCH(QString, then);
        QFETCH(QString, word);
        QFETCH(bool, warning);

        Fixture f;
        FakeHubSide &hub = readyForBulkSwitch(f, on);
        QTRY_VERIFY(f.ui.button(on ? "consoleAllOn" : "consoleAllOff")->isEnabled());
        if (on)
            hub.setSilentOn("CH2");
        else
            hub.setSilent("CH2");
        f.now = 1000;
        if (on)
            f.ui.button("consoleAllOn")->click();
        else
            f.allOff();
        f.reportAfterTheWait(1000, on ? "正在接通 4 路输出，等待设备确认…" : "正在关断 4 路输出，等待设备确认…",
                             on ? "已接通 3 路输出；CH2 尚未得到设备应答"
                                : "已关断 3 路输出；CH2 断电未被设备确认，设备应答后自动重发");
        if (QTest::currentTestFailed())
            return;

        if (then == "confirm") {
            if (on)
                hub.confirmOn(kHub, "CH2");
            else
                hub.confirm(kHub, "CH2");
        } else if (then == "switch") {
            f.tags.setPower(kHub, "CH2", !on);
        } else if (on) {
            f.tags.noteSwitchNotCarriedOut(kHub, "CH2", WriteKind::Power, SwitchState::NotCarriedOut, true, false);
        } else {
            f.settle(kHub, "CH2", SwitchOffOutcome::Abandoned);
        }
        QTRY_VERIFY2(QRegularExpression(word).match(f.ui.feedback()).hasMatch(), qPrintable(f.ui.feedback()));
        QCOMPARE(f.feedbackWarns(), warning);
    }

    // A later press asks the channels again: its report is the word on
    // them, and the earlier press says nothing more of them.
    void aLaterBulkPressTakesOverTheSwitchesThatWait()
    {
        Fixture f;
        FakeHubSide &hub = f.followSwitches();
        f.addHub({kHub, 4});
        for (const char *ch : {"CH1", "CH2"})
            f.tags.setPower(kHub, ch, true);
        f.page.setCurrentDevice(kHub);
        QTRY_VERIFY(f.ui.button("consoleAllOff")->isEnabled());
        hub.setSilent("CH2");
        f.now = 1000;
        f.allOff();
        f.reportAfterTheWait(1000, "正在关断 2 路输出，等待设备确认…",
                             "已关断 1 路输出；CH2 断电未被设备确认，设备应答后自动重发");
        if (QTest::currentTestFailed())
            return;

        f.ui.button("consoleAllOn")->click();
        QCOMPARE(f.ui.feedback(), "已接通 4 路输出");
        QTest::qWait(100);
        QCOMPARE(f.ui.feedback(), "已接通 4 路输出");
    }

    // Regression: each late word of a bulk press took the place of the one
    // before: of four switch-offs the hub answered one after the other,
    // only the last was told, and the others never were. Each takes the
    // place of what the press's report said of its channel, and the whole
    // report is shown again; a newer word on a channel takes the place of
    // its older one. It warns while a channel still waits or failed.
    void lateWordsOfAPressAddUp()
    {
        Fixture f;
        FakeHubSide &hub = readyForBulkSwitch(f, false);
        QTRY_VERIFY(f.ui.button("consoleAllOff")->isEnabled());
        for (const char *ch : {"CH1", "CH2", "CH3", "CH4"})
            hub.setSilent(ch);
        f.now = 1000;
        f.allOff();
        f.reportAfterTheWait(1000, "正在关断 4 路输出，等待设备确认…",
                             "已关断 0 路输出；CH1、CH2、CH3、CH4 断电未被设备确认，设备应答后自动重发");
        if (QTest::currentTestFailed())
            return;

        QMap<QString, QString> told{{"", "已关断 0 路输出"}};
        for (const char *ch : {"CH1", "CH2", "CH3", "CH4"})
            told.insert(ch, "断电未被设备确认，设备应答后自动重发");
        for (const char *ch : {"CH3", "CH1", "CH4"}) {
            hub.confirm(kHub, ch);
            told.insert(ch, "断电已送达设备");
            QTRY_COMPARE(ConsolePageProbe::reportWords(f.ui.feedback()), told);
            QVERIFY(f.feedbackWarns());
        }
        f.settle(kHub, "CH2", SwitchOffOutcome::Abandoned);
        told.insert("CH2", "断电未被设备执行");
        QTRY_COMPARE(ConsolePageProbe::reportWords(f.ui.feedback()), told);
        QVERIFY(f.feedbackWarns());
    }

    // A newer press has its own text, and the older press's report no
    // longer names the channels the newer one asked again: here the other
    // hub's CH2, away while the newer press was made, reaches its hub later,
    // and the older report is shown with it once the newer one's time is up.
    void aNewerPressDropsFromAnOlderOneTheChannelsItAsksAgain()
    {
        Fixture f;
        FakeHubSide &hub = f.followSwitches();
        f.addHub({kHub, 2});
        f.addHub({kOtherHub, 2});
        for (const QString &id : {kHub, kOtherHub}) {
            for (const char *ch : {"CH1", "CH2"})
                f.tags.setPower(id, ch, true);
        }
        f.page.setCurrentDevice(kHub);
        QTRY_VERIFY(f.ui.button("consoleAllOff")->isEnabled());
        hub.setSilent("CH2"); // of both hubs
        f.now = 1000;
        f.allOff();
        f.reportAfterTheWait(1000, "正在关断 4 路输出，等待设备确认…",
                             QStringLiteral("已关断 2 路输出；Hub %1 CH2、Hub %2 CH2 断电未被设备确认，设备应答后"
                                            "自动重发")
                                 .arg(kHub, kOtherHub));
        if (QTest::currentTestFailed())
            return;
        const QString hubCH2 = QStringLiteral("Hub %1 CH2").arg(kHub);
        const QString otherCH2 = QStringLiteral("Hub %1 CH2").arg(kOtherHub);
        hub.confirm(kHub, "CH2");
        QTRY_COMPARE(ConsolePageProbe::reportWords(f.ui.feedback()),
                     (QMap<QString, QString>{{"", "已关断 2 路输出"},
                                             {hubCH2, "断电已送达设备"},
                                             {otherCH2, "断电未被设备确认，设备应答后自动重发"}}));

        // The other hub is away; the newer press asks this hub's channels.
        f.devices.setOnline(kOtherHub, false);
        f.tags.setDeviceOnline(kOtherHub, false);
        QTRY_VERIFY(f.ui.button("consoleAllOn")->isEnabled());
        f.ui.button("consoleAllOn")->click();
        QCOMPARE(f.ui.feedback(), "已接通 2 路输出");

        f.devices.setOnline(kOtherHub, true);
        f.tags.setDeviceOnline(kOtherHub, true);
        hub.confirm(kOtherHub, "CH2");
        // The page takes the word (queued), and leaves the newer report its time.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(f.ui.feedback(), "已接通 2 路输出");
        f.feedbackTimeUp();
        QCOMPARE(ConsolePageProbe::reportWords(f.ui.feedback()),
                 (QMap<QString, QString>{{"", "已关断 2 路输出"}, {otherCH2, "断电已送达设备"}}));
    }

    // Regression: a late word on a bulk press took the place of the press's
    // whole report. A user pressed "全部接通", the hubs confirmed CH2..CH4 and
    // CH1 came just after the report: "正在接通 4 路输出，等待设备确认…" went
    // straight to "CH1 上电已送达设备（…）", and "已接通 3 路输出" was never
    // seen. A late word is told inside its press's report, in place of what
    // the report said of the channel, the count as reported: in place while
    // the report is on show, for the feedback's time again, else by the
    // report shown anew. The text warns while any of its parts does.
    void lateWordIsToldInItsReport_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("afterItsTime"); // else while the report is on show
        QTest::newRow("on, at once") << true << false;
        QTest::newRow("on, after the report's time") << true << true;
        QTest::newRow("off, at once") << false << false;
        QTest::newRow("off, after the report's time") << false << true;
    }

    void lateWordIsToldInItsReport()
    {
        QFETCH(bool, on);
        QFETCH(bool, afterItsTime);

        Fixture f;
        FakeHubSide &hub = readyForBulkSwitch(f, on);
        QTRY_VERIFY(f.ui.button(on ? "consoleAllOn" : "consoleAllOff")->isEnabled());
        for (const char *ch : {"CH1", "CH2"}) {
            if (on)
                hub.setSilentOn(ch);
            else
                hub.setSilent(ch);
        }
        f.now = 1000;
        if (on)
            f.ui.button("consoleAllOn")->click();
        else
            f.allOff();
        const QString count = on ? "已接通 2 路输出" : "已关断 2 路输出";
        const QString waits = on ? "尚未得到设备应答" : "断电未被设备确认，设备应答后自动重发";
        f.reportAfterTheWait(1000, on ? "正在接通 4 路输出，等待设备确认…" : "正在关断 4 路输出，等待设备确认…",
                             QStringLiteral("%1；CH1、CH2 %2").arg(count, waits));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(f.feedbackWarns());

        QMap<QString, QString> told{{"", count}, {"CH1", waits}, {"CH2", waits}};
        for (const char *ch : {"CH1", "CH2"}) {
            if (afterItsTime) {
                f.feedbackTimeUp();
                QCOMPARE(f.ui.feedback(), QString());
            }
            if (on)
                hub.confirmOn(kHub, ch);
            else
                hub.confirm(kHub, ch);
            told.insert(ch, on ? "上电已送达设备" : "断电已送达设备");
            QTRY_COMPARE(ConsolePageProbe::reportWords(f.ui.feedback()), told);
            QVERIFY(f.feedbackTimed());
            // CH2 waits until its own word.
            QCOMPARE(f.feedbackWarns(), ch == QLatin1String("CH1"));
        }
    }

    // Regression: the late word of an earlier press took the place of
    // whatever the feedback showed: a later press's "正在…" and its report
    // were gone before they were read. It waits until their time is up, and
    // the earlier press's report is shown with it then. Here the other hub's
    // CH3, away while the later press is made, reaches its hub while that
    // press waits for its hub.
    void anEarlierPressWaitsForALaterOnesTexts_data()
    {
        QTest::addColumn<bool>("laterOn");
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("report");
        QTest::newRow("a later switch-on")
            << true << "正在接通 2 路输出，等待设备确认…" << "已接通 1 路输出；CH1 尚未得到设备应答";
        QTest::newRow("a later switch-off") << false << "正在关断 1 路输出，等待设备确认…"
                                            << "已关断 0 路输出；CH1 断电未被设备确认，设备应答后自动重发";
    }

    void anEarlierPressWaitsForALaterOnesTexts()
    {
        QFETCH(bool, laterOn);
        QFETCH(QString, pending);
        QFETCH(QString, report);

        Fixture f;
        FakeHubSide &hub = f.followSwitches();
        f.addHub({kHub, 2});
        f.addHub({kOtherHub, 3});
        for (const QString &id : {kHub, kOtherHub}) {
            for (const ChannelTag &channel : f.tags.channels(id))
                f.tags.setPower(id, channel.id, true);
        }
        f.page.setCurrentDevice(kHub);
        QTRY_VERIFY(f.ui.button("consoleAllOff")->isEnabled());
        hub.setSilent("CH3"); // the other hub's
        f.now = 1000;
        f.allOff();
        const QString otherCH3 = QStringLiteral("Hub %1 CH3").arg(kOtherHub);
        f.reportAfterTheWait(1000, "正在关断 5 路输出，等待设备确认…",
                             QStringLiteral("已关断 4 路输出；%1 断电未被设备确认，设备应答后自动重发").arg(otherCH3));
        if (QTest::currentTestFailed())
            return;

        // The other hub is away while the later press is made; that press's
        // CH1 goes unanswered.
        f.devices.setOnline(kOtherHub, false);
        f.tags.setDeviceOnline(kOtherHub, false);
        f.now = 20000;
        if (laterOn) {
            hub.setSilentOn("CH1");
            QTRY_VERIFY(f.ui.button("consoleAllOn")->isEnabled());
            f.ui.button("consoleAllOn")->click();
        } else {
            hub.setSilent("CH1");
            f.tags.setPower(kHub, "CH1", true);
            QTRY_VERIFY(f.ui.button("consoleAllOff")->isEnabled());
            f.allOff();
        }
        QCOMPARE(f.ui.feedback(), pending);

        // The earlier press's word comes; the page takes it (queued).
        f.devices.setOnline(kOtherHub, true);
        f.tags.setDeviceOnline(kOtherHub, true);
        hub.confirm(kOtherHub, "CH3");
        QCoreApplication::sendPostedEvents();
        QCOMPARE(f.ui.feedback(), pending);
        f.reportAfterTheWait(20000, pending, report);
        if (QTest::currentTestFailed())
            return;
        QCoreApplication::sendPostedEvents();
        QCOMPARE(f.ui.feedback(), report);

        f.feedbackTimeUp();
        QCOMPARE(ConsolePageProbe::reportWords(f.ui.feedback()),
                 (QMap<QString, QString>{{"", "已关断 4 路输出"}, {otherCH3, "断电已送达设备"}}));
        QVERIFY(!f.feedbackWarns());
        QVERIFY(f.feedbackTimed());
    }

    // A report on show, late words and all, is built anew in the language
    // the user turns to; its warning stays with it.
    void bulkReportFollowsTheLanguage()
    {
        Fixture f;
        FakeHubSide &hub = readyForBulkSwitch(f, false);
        QTRY_VERIFY(f.ui.button("consoleAllOff")->isEnabled());
        hub.setSilent("CH1");
        hub.setSilent("CH2");
        f.now = 1000;
        f.allOff();
        f.reportAfterTheWait(1000, "正在关断 4 路输出，等待设备确认…",
                             "已关断 2 路输出；CH1、CH2 断电未被设备确认，设备应答后自动重发");
        if (QTest::currentTestFailed())
            return;
        hub.confirm(kHub, "CH2");
        QTRY_COMPARE(ConsolePageProbe::reportWords(f.ui.feedback()),
                     (QMap<QString, QString>{{"", "已关断 2 路输出"},
                                             {"CH1", "断电未被设备确认，设备应答后自动重发"},
                                             {"CH2", "断电已送达设备"}}));

        InEnglish translation;
        QVERIFY(translation.installed());
        const QRegularExpression english(
            "^Powered off 2 output\\(s\\); CH1 unconfirmed, resent once the hub answers; "
            "CH2 off reached the hub \\(\\d\\d:\\d\\d:\\d\\d\\)$");
        QVERIFY2(english.match(f.ui.feedback()).hasMatch(), qPrintable(f.ui.feedback()));
        QVERIFY(f.feedbackWarns());
    }

    // A switch-on reported not carried out is followed on: one the hub
    // left unanswered may have been carried out all the same, and once the
    // hub's reads show it on (the channel model then has it delivered) it
    // is told delivered, in place of its failure. One the hub refused is
    // not, whatever the hub reads later, and a later switch-off that takes
    // its place is no news of it.
    void switchOnNotCarriedOutIsToldDeliveredOnceTheHubReadsItOn_data()
    {
        QTest::addColumn<bool>("inTheReport"); // not carried out by the report, or a late word after it
        QTest::addColumn<bool>("unanswered");  // else refused
        QTest::newRow("in the report, unanswered") << true << true;
        QTest::newRow("in the report, refused") << true << false;
        QTest::newRow("after the report, unanswered") << false << true;
        QTest::newRow("after the report, refused") << false << false;
    }

    void switchOnNotCarriedOutIsToldDeliveredOnceTheHubReadsItOn()
    {
        QFETCH(bool, inTheReport);
        QFETCH(bool, unanswered);

        Fixture f;
        FakeHubSide &hub = readyForBulkSwitch(f, true);
        QTRY_VERIFY(f.ui.button("consoleAllOn")->isEnabled());
        hub.setSilentOn("CH2");
        f.now = 1000;
        f.ui.button("consoleAllOn")->click();
        const auto notCarriedOut = [&] {
            f.tags.noteSwitchNotCarriedOut(kHub, "CH2", WriteKind::Power, SwitchState::NotCarriedOut, unanswered,
                                           false);
        };
        if (inTheReport) {
            notCarriedOut();
            QTRY_COMPARE(f.ui.feedback(), "已接通 3 路输出；CH2 上电未被设备确认");
        } else {
            f.reportAfterTheWait(1000, "正在接通 4 路输出，等待设备确认…", "已接通 3 路输出；CH2 尚未得到设备应答");
            if (QTest::currentTestFailed())
                return;
            notCarriedOut();
            QTRY_COMPARE(f.ui.feedback(), "已接通 3 路输出；CH2 上电未被设备确认");
        }

        // The hub's read shows CH2 on.
        f.tags.settleSwitch(kHub, "CH2", WriteKind::Power, true, TagDatabase::SettledBy::Read, false,
                            [](SwitchOffOutbox &) {});
        if (unanswered) {
            QTRY_COMPARE(ConsolePageProbe::reportWords(f.ui.feedback()),
                         (QMap<QString, QString>{{"", "已接通 3 路输出"}, {"CH2", "上电已送达设备"}}));
            QVERIFY(!f.feedbackWarns());
            return;
        }
        QTest::qWait(100);
        QVERIFY2(!f.ui.feedback().contains("上电已送达设备"), qPrintable(f.ui.feedback()));
        // Switched off later: no news of a switch-on told not carried out.
        f.tags.setPower(kHub, "CH2", false);
        QTest::qWait(100);
        QVERIFY2(!f.ui.feedback().contains("取代"), qPrintable(f.ui.feedback()));
    }

    // A hub side that answers while the switches are asked: the report comes
    // at once, before control returns to the event loop.
    void bulkReportHearsOutcomesReportedWhileItAsks()
    {
        Fixture f;
        f.followSwitches().setRefusing("CH2");
        f.addHub({kHub, 4});
        f.page.setCurrentDevice(kHub);
        QTRY_VERIFY(f.ui.button("consoleAllOn")->isEnabled());
        f.ui.button("consoleAllOn")->click();
        QCOMPARE(f.ui.feedback(), "已接通 3 路输出；CH2 上电未被设备确认");
    }

    // "全部关断" waits for every switch it asked, not only for those the hub
    // has answered by the time it looks.
    void allOffWaitsForEverySwitch()
    {
        Fixture f;
        FakeHubSide &hub = f.followSwitches();
        f.addHub({kHub, 4});
        for (const char *ch : {"CH1", "CH2"})
            f.tags.setPower(kHub, ch, true);
        f.page.setCurrentDevice(kHub);
        QTRY_VERIFY(f.ui.button("consoleAllOff")->isEnabled());
        for (const char *ch : {"CH2", "CH3", "CH4"})
            hub.setSilent(ch);
        f.allOff();
        QCOMPARE(f.ui.feedback(), "正在关断 2 路输出，等待设备确认…");
        QTest::qWait(100);
        QCOMPARE(f.ui.feedback(), "正在关断 2 路输出，等待设备确认…");
        for (const char *ch : {"CH2", "CH3"})
            hub.confirm(kHub, ch);
        QTest::qWait(100);
        QCOMPARE(f.ui.feedback(), "正在关断 2 路输出，等待设备确认…");
        hub.confirm(kHub, "CH4");
        QTRY_COMPARE(f.ui.feedback(), "已关断 2 路输出");
    }

    void allOnNeedsAnOnlineHub()
    {
        Fixture f;
        f.addHub({kHub, 4, false});
        f.page.setCurrentDevice(kHub);
        QVERIFY(!f.ui.button("consoleAllOn")->isEnabled());
        QVERIFY(!f.ui.button("consoleAllOff")->isEnabled());
    }

    void allOff_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("powered");
        QTest::addColumn<QString>("feedback");
        QTest::newRow("confirmed") << "全部关断" << QStringList() << "已关断 3 路输出";
        QTest::newRow("cancelled") << "取消" << QStringList{"CH1", "CH2", "CH3"} << "";
        QTest::newRow("closed") << "" << QStringList{"CH1", "CH2", "CH3"} << "";
    }

    void allOff()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, powered);
        QFETCH(QString, feedback);

        Fixture f;
        f.followSwitches();
        f.addHub({kHub, 4});
        for (const char *ch : {"CH1", "CH2", "CH3"})
            f.tags.setPower(kHub, ch, true);
        f.page.setCurrentDevice(kHub);
        QTRY_VERIFY(f.ui.button("consoleAllOff")->isEnabled());
        QCOMPARE(f.ui.button("consoleAllOff")->toolTip(), "关断所有在线设备的输出通道（需确认）");

        f.answer = answer;
        f.ui.button("consoleAllOff")->click();
        QCOMPARE(f.boxes.size(), 1);
        QCOMPARE(f.boxes.first(), (QStringList{"全部关断", "将关断全部 3 路输出。",
                                               "此操作会影响所有在线设备，确定继续吗？", "取消"}));
        QCOMPARE(f.poweredChannels(kHub), powered);
        QCOMPARE(f.ui.feedback(), feedback);
        if (powered.isEmpty())
            QVERIFY(!f.ui.button("consoleAllOff")->isEnabled());
    }

    // Regression: "全部关断" said "已关断 %1 路输出" at once, from the model;
    // with a switch-off unanswered the message stood while the page showed
    // the channel powered again. It says that it is switching off and, once
    // nothing it asked is open or the bounded wait has passed on its own
    // clock, how many the hubs confirmed and which wait: for confirmation,
    // for their hub's return, or replaced by a later switch-on.
    void allOffReportsWhatWaits()
    {
        Fixture f;
        f.addHub({kHub, 4});
        f.addHub({kOtherHub, 2});
        for (const char *ch : {"CH1", "CH2"})
            f.tags.setPower(kHub, ch, true);
        f.tags.setPower(kOtherHub, "CH1", true);
        f.trackSwitchOffs({kHub, kOtherHub});
        f.page.setCurrentDevice(kHub);
        QTRY_VERIFY(f.ui.button("consoleAllOff")->isEnabled());
        f.answer = "全部关断";
        f.now = 500;
        f.ui.button("consoleAllOff")->click();
        QCOMPARE(f.boxes.first().at(1), "将关断全部 3 路输出。");
        QCOMPARE(f.ui.feedback(), "正在关断 3 路输出，等待设备确认…");
        QCOMPARE(f.tags.switchOutcome(kHub, "CH3", WriteKind::Power).state, SwitchState::OnItsWay);

        for (const char *ch : {"CH2", "CH3", "CH4"})
            f.settle(kHub, ch, SwitchOffOutcome::Delivered);
        f.tags.setPower(kOtherHub, "CH1", true); // a later switch-on takes its place
        f.trackSwitchOffs({kHub}); // the other hub is gone: its CH2 waits for it
        QCOMPARE(f.tags.switchOutcome(kOtherHub, "CH2", WriteKind::Power).state, SwitchState::AwaitingHub);
        f.reportAfterTheWait(500, "正在关断 3 路输出，等待设备确认…",
                             QStringLiteral("已关断 1 路输出；Hub %1 CH1 断电未被设备确认，设备应答后自动"
                                            "重发；Hub %2 CH2 将在设备重新连接后断电；Hub %2 CH1 已被之后的切换取代")
                                 .arg(kHub, kOtherHub));
        if (QTest::currentTestFailed())
            return;

        // Once none is open any more the report comes without waiting out the
        // time; one hub's channels go by their ids alone.
        f.trackSwitchOffs({kHub, kOtherHub});
        f.settle(kHub, "CH1", SwitchOffOutcome::Delivered);
        f.settle(kOtherHub, "CH2", SwitchOffOutcome::Delivered);
        f.tags.setPower(kHub, "CH4", true);
        f.devices.setOnline(kOtherHub, false);
        QTRY_VERIFY(f.ui.button("consoleAllOff")->isEnabled());
        f.ui.button("consoleAllOff")->click();
        QCOMPARE(f.ui.feedback(), "正在关断 1 路输出，等待设备确认…");
        f.settle(kHub, "CH2", SwitchOffOutcome::Delivered);
        f.settle(kHub, "CH3", SwitchOffOutcome::Delivered);
        QCoreApplication::processEvents();
        QCOMPARE(f.ui.feedback(), "正在关断 1 路输出，等待设备确认…");
        f.settle(kHub, "CH4", SwitchOffOutcome::Delivered);
        f.trackSwitchOffs({}); // CH1's waits for the hub now
        QTRY_COMPARE(f.ui.feedback(), "已关断 1 路输出；CH1 将在设备重新连接后断电");
    }

    // Regression: a switch-off of a hub that is away (an emergency off)
    // showed nowhere on the overview: the row read "离线" and nothing said
    // that it goes out when the hub is back. The row, the card's note and
    // the pill say so in the warning colour; the dot stays that of an
    // offline hub.
    void switchOffAwaitingTheHubIsShown()
    {
        Fixture f;
        f.addHub({kHub, 4});
        f.tags.setPower(kHub, "CH1", true);
        f.trackSwitchOffs({});
        f.page.setCurrentDevice(kHub);
        f.devices.setOnline(kHub, false);
        f.tags.setDeviceOnline(kHub, false);
        f.tags.powerOffAll();
        QTRY_COMPARE(f.ui.row("CH1")->toolTip(), "CH1 · 离线 · 待关断\n将在设备重新连接后断电\nUSB 未枚举");
        QCOMPARE(f.ui.row("CH2")->toolTip(), "CH2 · 离线\nUSB 未枚举");
        const ThemeTokens &tokens = ThemeTokens::instance();
        const QString pill = QStringLiteral("Hub %1 · 离线 · 1 路关断待设备重连").arg(kHub);
        QCOMPARE(f.ui.label("consoleDevicePillText"), pill);
        QVERIFY(f.page.findChild<QLabel *>("consoleDevicePillText")->styleSheet().contains(tokens.warningText(false).name()));
        QVERIFY(f.page.findChild<QLabel *>("consoleDevicePillDot")->styleSheet().contains(tokens.error(false).name()));
        auto *note = f.ui.inPanel<QLabel>("switchOffNote");
        QVERIFY(note->isVisibleTo(&f.page));
        QCOMPARE(note->text(), "将在设备重新连接后断电");
        QVERIFY(f.ui.inPanel<QLabel>("offlineBanner")->isVisibleTo(&f.page));

        // Painted: the state in the warning colour, the dot in the error colour.
        ChannelRow *row = f.ui.row("CH1");
        row->resize(260, row->height());
        const QImage image = renderAlone(*row);
        const QList<QPair<QString, QColor>> pens{{"warning", tokens.warning(false)},
                                                 {"error", tokens.error(false)},
                                                 {"disabled", tokens.textDisabled(false)}};
        QCOMPARE(pensIn(image, QRect(130, 8, 118, 18), pens), QSet<QString>{"warning"});
        QCOMPARE(pensIn(image, QRect(14, 15, 8, 8), pens), QSet<QString>{"error"});

        // A rebuild shows it from the start; its delivery clears it at once.
        f.devices.rescan();
        QCOMPARE(f.ui.label("consoleDevicePillText"), pill);
        QVERIFY(f.ui.inPanel<QLabel>("switchOffNote")->isVisibleTo(&f.page));
        f.settle(kHub, "CH1", SwitchOffOutcome::Delivered);
        QTRY_COMPARE(f.ui.row("CH1")->toolTip(), "CH1 · 离线\nUSB 未枚举");
        QCOMPARE(f.ui.label("consoleDevicePillText"), QStringLiteral("Hub %1 · 离线").arg(kHub));
        QVERIFY(!f.ui.inPanel<QLabel>("switchOffNote")->isVisibleTo(&f.page));
    }

    // Another hub took the port while a switch-off kept for the first one
    // waits: nothing on the page read as waiting, as if it were done (a
    // 1.8 s notice on the device page was all). The pill says it waits for
    // the hub it was asked of, in the warning colour, and stops once that
    // hub has it.
    void switchOffKeptForAnotherHubOnThePortIsShown()
    {
        Fixture f;
        f.addHub({kHub, 4});
        f.tags.setPower(kHub, "CH1", true);
        f.trackSwitchOffs({});
        f.page.setCurrentDevice(kHub);
        f.tags.setPower(kHub, "CH1", false); // kept while the hub is away
        const QString pill = QStringLiteral("Hub %1 · 在线").arg(kHub);

        // A hub of another serial number is plugged into the port.
        const HubIdentity other = HubIdentity::of(kHub, "SN-OTHER", 4, "HW1");
        f.tags.setHubIdentity(kHub, other);
        f.tags.setSwitchLinks({{other.key(), {kHub}}});
        QTRY_COMPARE(f.ui.label("consoleDevicePillText"), pill + " · 另一设备的 1 路关断待原设备接回");
        QVERIFY(f.page.findChild<QLabel *>("consoleDevicePillText")
                    ->styleSheet()
                    .contains(ThemeTokens::instance().warningText(false).name()));
        QCOMPARE(f.ui.row("CH1")->toolTip().contains("待关断"), false); // none of this hub's own

        // The first hub is back on another link and takes it there.
        const HubIdentity first = HubIdentity::of(kHub, "SN-" + kHub, 4, "HW1");
        f.tags.setSwitchLinks({{other.key(), {kHub}}, {first.key(), {QStringLiteral("SN-") + kHub}}});
        QTRY_COMPARE(f.ui.label("consoleDevicePillText"), pill);
    }

    // Each switch-off is shown as the channel model has its outcome, for the
    // power and the data line alike. Regression: a switch-off whose attempt
    // failed on a channel the hub reports off (all-off asks every channel)
    // read as on its way for good, "关断中…" in the accent colour, and the
    // pill did not count it.
    void pendingMarks_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<QString>("badge");
        QTest::newRow("power on its way") << "power off" << "CH1 · 关断中…" << "" << "在线 · 正在关断…";
        QTest::newRow("power unconfirmed, the hub holds it on")
            << "power off, fails, hub on" << "CH1 · 已接通 · 待关断" << "1 路关断未确认" << "在线 · 断电未确认";
        QTest::newRow("power unconfirmed, the hub reports it off")
            << "power off, fails" << "CH1 · 已断开 · 待关断" << "1 路关断未确认" << "在线 · 断电未确认";
        QTest::newRow("power awaiting the hub")
            << "power off, unlinked" << "CH1 · 已断开 · 待关断" << "1 路关断待设备重连" << "在线 · 断电未确认";
        QTest::newRow("power delivered") << "power off, delivered" << "CH1 · 已断开" << "" << "在线 · 已断开";
        QTest::newRow("power replaced by a switch-on") << "power off, on" << "CH1 · 已接通" << "" << "在线 · 供电中";
        QTest::newRow("data line on its way") << "data off" << "CH1 · 数据线关断中…" << "" << "在线 · 供电中";
        QTest::newRow("data line unconfirmed")
            << "data off, fails" << "CH1 · 数据线待关断" << "1 路关断未确认" << "在线 · 数据线断开未确认";
    }

    void pendingMarks()
    {
        QFETCH(QString, step);
        QFETCH(QString, row);
        QFETCH(QString, pill);
        QFETCH(QString, badge);

        Fixture f;
        f.addHubWithCH1On();
        f.page.setCurrentDevice(kHub);
        const QString online = QStringLiteral("Hub %1 · 在线").arg(kHub);
        QCOMPARE(f.ui.label("consoleDevicePillText"), online);

        const WriteKind kind = step.startsWith("data") ? WriteKind::DataLine : WriteKind::Power;
        if (kind == WriteKind::Power)
            f.tags.setPower(kHub, "CH1", false);
        else
            f.tags.setDataLine(kHub, "CH1", false);
        // What the hub side then does with it.
        f.tags.takeSwitchRequest(kHub, "CH1", kind);
        if (step.endsWith("fails") || step.endsWith("hub on"))
            f.failAttempt(kHub, "CH1");
        if (step.endsWith("hub on"))
            f.tags.applyPowerState(kHub, "CH1", true);
        else if (step.endsWith("unlinked"))
            f.trackSwitchOffs({});
        else if (step.endsWith("delivered"))
            f.settle(kHub, "CH1", SwitchOffOutcome::Delivered);
        else if (step.endsWith(", on"))
            f.tags.setPower(kHub, "CH1", true);

        QTRY_COMPARE(f.ui.row("CH1")->toolTip().section('\n', 0, 0), row);
        QCOMPARE(f.ui.label("consoleDevicePillText"), pill.isEmpty() ? online : online + " · " + pill);
        const ThemeTokens &tokens = ThemeTokens::instance();
        const QColor pillColour = pill.isEmpty() ? tokens.textSecondary(false) : tokens.warningText(false);
        QVERIFY(f.page.findChild<QLabel *>("consoleDevicePillText")->styleSheet().contains(pillColour.name()));
        QCOMPARE(f.ui.inPanel<QLabel>("statusBadge")->text(), badge);
        // The row is drawn as it reads: a switch-off kept in the warning
        // colour, one on its way in the accent colour.
        ChannelRow *shown = f.ui.row("CH1");
        shown->resize(260, shown->height());
        const QSet<QString> pens = pensIn(renderAlone(*shown), QRect(130, 8, 118, 18),
                                          {{"warning", tokens.warning(false)}, {"accent", tokens.accent(false)}});
        const QString expected = row.contains("待关断") ? "warning" : row.contains("关断中") ? "accent" : "";
        QCOMPARE(pens, expected.isEmpty() ? QSet<QString>() : QSet<QString>{expected});
    }

    // While the power's switch-off has not reached the hub, the card's data
    // line reads as the hub last reported it, not as the model (which took it
    // off with the power) holds it. Regression: it read "已断开" while the
    // hub still held it on.
    void dataLineWhilePowerSwitchOffIsOnItsWay_data()
    {
        QTest::addColumn<int>("hubReported"); // 1 on, 0 off, -1 never
        QTest::addColumn<QString>("shown");
        QTest::newRow("the hub holds it on") << 1 << "已接通";
        QTest::newRow("the hub holds it off") << 0 << "已断开";
        QTest::newRow("the hub never reported it") << -1 << "已断开";
    }

    void dataLineWhilePowerSwitchOffIsOnItsWay()
    {
        QFETCH(int, hubReported);
        QFETCH(QString, shown);

        Fixture f;
        f.addHubWithCH1On();
        if (hubReported >= 0)
            f.tags.noteHubState(kHub, "CH1", WriteKind::DataLine, hubReported == 1);
        f.page.setCurrentDevice(kHub);
        auto *data = f.ui.inPanel<LineStatusRow>("dataRow");

        f.tags.setPower(kHub, "CH1", false);
        QCOMPARE(data->accessibleDescription(), shown);
        QCOMPARE(data->isChecked(), hubReported == 1);
        QVERIFY(!f.tags.channels(kHub).first().dataLine);
        // A rebuilt card says the same.
        f.devices.rescan();
        QCOMPARE(f.ui.inPanel<LineStatusRow>("dataRow")->accessibleDescription(), shown);

        f.settle(kHub, "CH1", SwitchOffOutcome::Delivered);
        QTRY_COMPARE(f.ui.inPanel<LineStatusRow>("dataRow")->accessibleDescription(), "已断开 · 需先接通供电");
    }

    void scales_data()
    {
        QTest::addColumn<QList<SamplePoint>>("samples");
        QTest::addColumn<double>("voltageScale");
        QTest::addColumn<double>("currentScale");

        auto at = [](double t, double v, double i) { return SamplePoint{0, t, v, i}; };
        QTest::newRow("none") << QList<SamplePoint>{} << 10.0 << 2.0;
        QTest::newRow("within the scales") << QList<SamplePoint>{at(0, 10.0, 2.0)} << 10.0 << 2.0;
        QTest::newRow("11 V, 3 A") << QList<SamplePoint>{at(0, 11.0, 3.0), at(1, 1.0, 0.1)} << 20.0 << 4.0;
        QTest::newRow("5000 V, 2000 A") << QList<SamplePoint>{at(0, 5000.0, 2000.0)} << 5120.0 << 1024.0;
        QTest::newRow("6000 V") << QList<SamplePoint>{at(0, 6000.0, 0.0)} << 5120.0 << 2.0;
        QTest::newRow("exactly 10 s old") << QList<SamplePoint>{at(5, 11.0, 0.0), at(15, 1.0, 0.0)} << 20.0 << 2.0;
        QTest::newRow("older than 10 s") << QList<SamplePoint>{at(4.9, 11.0, 3.0), at(15, 1.0, 0.0)} << 10.0 << 2.0;
    }

    void scales()
    {
        QFETCH(QList<SamplePoint>, samples);
        QFETCH(double, voltageScale);
        QFETCH(double, currentScale);
        ScalePeaks peaks;
        raiseToRecentPeaks(peaks, samples, 10.0);
        QCOMPARE(grownScale(10.0, peaks.voltage, 4096.0), voltageScale);
        QCOMPARE(grownScale(2.0, peaks.current, 1024.0), currentScale);
    }

    // The page hands its scales to the panel's lanes; they grow with the
    // samples of any channel, survive rebuilds and start again with a device.
    void scalesReachThePanel()
    {
        Fixture f;
        f.addHub({kHub, 4});
        f.addHub({kOtherHub, 2});
        f.page.setCurrentDevice(kHub);
        auto spans = [&f] {
            QList<double> result;
            for (WaveformView *lane : f.ui.panel()->findChildren<WaveformView *>())
                result << lane->unitsPerDivision() * std::max(1, lane->height() / 50);
            return result;
        };
        QCOMPARE(spans(), (QList<double>{10.0, 2.0}));

        f.samples.append(kHub, "CH2", 1, 11.0, 3.0, 1, 0.0);
        QTRY_COMPARE(spans(), (QList<double>{20.0, 4.0}));
        f.samples.clear(kHub, "CH2");
        f.devices.rescan();
        f.ui.row("CH3")->click();
        QCOMPARE(spans(), (QList<double>{20.0, 4.0}));

        f.page.setCurrentDevice(kOtherHub);
        f.page.setCurrentDevice(kHub);
        QCOMPARE(spans(), (QList<double>{10.0, 2.0}));
    }

    // The English translation, installed while the page is up: every text
    // the page and its children hold follows.
    void englishAfterLanguageChange()
    {
        Fixture f;
        f.addHub({kHub, 4});
        f.page.setCurrentDevice(kHub);
        f.ui.row("CH3")->click();
        InEnglish translation;
        QVERIFY(translation.installed());

        QCOMPARE(f.ui.button("consoleAllOff")->text(), "Power All Off");
        QCOMPARE(f.ui.label("consoleRowsCaption"), "Outputs · 4");
        QCOMPARE(f.ui.label("consoleDevicePillText"), QStringLiteral("Hub %1 · Online").arg(kHub));
        QCOMPARE(f.ui.row("CH3")->toolTip(), "CH3 · Off\nUSB not enumerated");
        QCOMPARE(f.ui.currentRow(), "CH3");
        ChannelDetailPanel *panel = f.ui.panel();
        QCOMPARE(panel->findChild<QLabel *>("statusBadge")->text(), "Online · Off");
        QCOMPARE(panel->findChild<QToolButton *>("renameButton")->text(), "Rename");
        QCOMPARE(panel->findChild<LineStatusRow *>("powerRow")->accessibleName(), "Power circuit");
        QCOMPARE(panel->findChild<LineStatusRow *>("powerRow")->accessibleDescription(), "Off");
        f.tags.setMeasurementsStale(kHub, true);
        QTRY_COMPARE(f.ui.label("consoleDevicePillText"), QStringLiteral("Hub %1 · Not responding").arg(kHub));
        QCOMPARE(f.ui.row("CH3")->toolTip(), "CH3 · Off · Device not responding\nUSB not enumerated");
        QCOMPARE(panel->findChild<QLabel *>("statusBadge")->text(), "Device not responding");
        f.tags.setMeasurementsStale(kHub, false);
        QTRY_COMPARE(panel->findChild<QLabel *>("statusBadge")->text(), "Online · Off");

        // A language change reaching a panel that stays re-sets its own texts.
        translation.remove();
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(panel, &change);
        QCOMPARE(panel->findChild<QToolButton *>("renameButton")->text(), "重命名");
        QCOMPARE(panel->findChild<LineStatusRow *>("powerRow")->accessibleName(), "供电回路");
    }

    // The bus summary in English at the rail's widest and narrowest:
    // "Measurement range" beside "0–20 V / 0–10 A" did not fit, and the
    // caption or the value was cut off.
    void englishSummaryFitsTheRail_data()
    {
        QTest::addColumn<int>("pageWidth");
        QTest::addColumn<int>("railWidth");
        QTest::newRow("widest") << 1280 << ThemeTokens::instance().consoleRailMaxWidth();
        QTest::newRow("narrowest") << 900 << ThemeTokens::instance().consoleRailMinWidth();
    }
    void englishSummaryFitsTheRail()
    {
        QFETCH(int, pageWidth);
        QFETCH(int, railWidth);
        Fixture f;
        HubSetup hub{kHub, 4};
        hub.currentRange = 10.0;
        f.addHub(hub);
        f.page.setCurrentDevice(kHub);
        InEnglish translation;
        QVERIFY(translation.installed());
        f.page.resize(pageWidth, 820);
        f.page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.page));
        QCOMPARE(f.ui.label("consoleRange"), QStringLiteral("0–20 V / 0–10 A"));

        auto *rail = f.page.findChild<QWidget *>(QStringLiteral("consoleRail"));
        QCOMPARE(rail->width(), railWidth);
        const QStringList captions{"Total power", "Total current", "Measurement range"};
        int seen = 0;
        for (QLabel *label : rail->findChildren<QLabel *>()) {
            if (!captions.contains(label->text()) && !label->objectName().startsWith("consoleTotal")
                && label->objectName() != QLatin1String("consoleRange"))
                continue;
            ++seen;
            // Wrapped onto more lines if need be, but whole and inside the rail.
            const bool fits = label->wordWrap()
                ? label->width() >= label->minimumSizeHint().width()
                      && label->height() >= label->heightForWidth(label->width())
                : label->width() >= label->sizeHint().width();
            QVERIFY2(fits, qPrintable(label->text()));
            const QRect inRail(label->mapTo(rail, QPoint(0, 0)), label->size());
            QVERIFY2(rail->rect().contains(inRail), qPrintable(label->text()));
        }
        QCOMPARE(seen, 6);
    }

    // The card does not scroll sideways. A narrow page, or a long product
    // name on the channel's USB line, made the panel wider than the card and
    // cut off its right side: the state badge, the switches, the buttons.
    void detailCardShowsThePanelWhole_data()
    {
        QTest::addColumn<int>("pageWidth");
        QTest::addColumn<QString>("product");
        QTest::addColumn<bool>("pageGrows");
        // Too narrow a page asks for more width (in the window its scroll area
        // then scrolls); a long name wraps and needs none.
        QTest::newRow("narrow page") << 800 << "Flash Drive" << true;
        QTest::newRow("long product name")
            << 1280
            << "Multi-Function USB 3.2 Gen 2 SuperSpeed Card Reader and Hub Controller "
               "with Power Delivery Pass-Through (Rev. B)"
            << false;
    }
    void detailCardShowsThePanelWhole()
    {
        QFETCH(int, pageWidth);
        QFETCH(QString, product);
        QFETCH(bool, pageGrows);
        Fixture f;
        f.addHub({kHub, 4});
        UsbChannelInfo usb;
        usb.present = true;
        usb.vid = "0781";
        usb.pid = "5581";
        usb.product = product;
        f.tags.setUsbInfo(kHub, "CH1", usb);
        f.page.setCurrentDevice(kHub);
        f.page.resize(pageWidth, 820);
        f.page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.page));
        QCoreApplication::processEvents();
        QCOMPARE(f.page.minimumSizeHint().width() > pageWidth, pageGrows);

        ChannelDetailPanel *panel = f.ui.panel();
        QVERIFY(panel);
        QWidget *viewport = panel->parentWidget()->parentWidget();
        QCOMPARE(viewport->objectName(), QStringLiteral("qt_scrollarea_viewport"));
        QVERIFY2(panel->width() <= viewport->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(panel->width()).arg(viewport->width())));
        for (const char *name : {"statusBadge", "freezeButton", "clearButton", "usbSummaryLabel"}) {
            auto *widget = panel->findChild<QWidget *>(QLatin1String(name));
            const QRect shown(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
            QVERIFY2(shown.right() < viewport->width(), name);
        }
    }

    // The notice line of the switch-offs file: one condition at a time, the
    // most pressing first, in the language in force.
    void switchOffFileNotice_data()
    {
        QTest::addColumn<QString>("setAside");
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<QString>("writeError"); // empty: the last save succeeded
        QTest::addColumn<QString>("text");       // empty: no notice
        QTest::addColumn<QString>("english");
        const QString aside = QStringLiteral("/data/switch-offs.json.corrupt");
        const QString unwritable = "待确认关断记录写入失败（Is a directory）：未被设备确认的关断，程序重启后不会补发";
        const QString unwritableEn = "The file of switch-offs awaiting confirmation could not be written (Is a "
                                     "directory): switch-offs the hubs have not confirmed are not sent again after a "
                                     "restart";
        QTest::newRow("kept") << "" << false << "" << "" << "";
        QTest::newRow("set aside")
            << aside << false << ""
            << "待确认关断记录无法读取，已另存为 " + QDir::toNativeSeparators(aside) + "：其中的关断不会补发"
            << "The file of switch-offs awaiting confirmation could not be read and was set aside as "
                   + QDir::toNativeSeparators(aside) + ": the switch-offs in it are not sent again";
        QTest::newRow("unreadable, not set aside")
            << "" << true << ""
            << "待确认关断记录无法读取也无法另存：本次运行中未被设备确认的关断，程序重启后不会补发"
            << "The file of switch-offs awaiting confirmation can neither be read nor set aside: switch-offs the "
               "hubs have not confirmed in this run are not sent again after a restart";
        QTest::newRow("unwritable") << "" << false << "Is a directory" << unwritable << unwritableEn;
        QTest::newRow("set aside, then unwritable") << aside << false << "Is a directory" << unwritable
                                                    << unwritableEn;
    }

    void switchOffFileNotice()
    {
        QFETCH(QString, setAside);
        QFETCH(bool, unreadable);
        QFETCH(QString, writeError);
        QFETCH(QString, text);
        QFETCH(QString, english);

        Fixture f;
        SwitchOffFileState state;
        state.setAsidePath = setAside;
        state.unreadable = unreadable;
        state.unwritable = !writeError.isEmpty();
        state.writeError = writeError;
        f.page.setSwitchOffFileState(state);
        QCOMPARE(f.ui.shown("consoleFileNotice"), !text.isEmpty());
        if (text.isEmpty())
            return;
        QCOMPARE(f.ui.label("consoleFileNoticeText"), text);
        QCOMPARE(f.ui.button("consoleFileNoticeDismiss")->text(), "知道了");

        InEnglish translation;
        QVERIFY(translation.installed());
        QCOMPARE(f.ui.label("consoleFileNoticeText"), english);
        QCOMPARE(f.ui.button("consoleFileNoticeDismiss")->text(), "Dismiss");
        QVERIFY(f.ui.shown("consoleFileNotice"));
    }

    // A file that could be neither saved nor cleared sends, at a restart,
    // what it holds: the notice names what it holds that waits no more (a
    // few, the rest counted) by channel and key, and says so of what waits
    // that it does not hold.
    void staleSwitchOffsAreNamedInTheNotice_data()
    {
        using Named = SwitchOffFileState::Named;
        QTest::addColumn<int>("stale");
        QTest::addColumn<QList<Named>>("named");
        QTest::addColumn<bool>("lostToo");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("english");
        const QString head = "待确认关断记录写入失败（Permission denied），旧记录也无法删除或清空："
                             "程序重启后会补发其中已作废或已送达的关断 ";
        const QString headEn = "The file of switch-offs awaiting confirmation could not be written (Permission "
                               "denied), and its old content can be neither removed nor emptied: a restart sends "
                               "the switch-offs in it that were replaced or already delivered: ";
        const Named ch1{"/dev/ttyACM0", 0, WriteKind::Power};
        const Named ch2Data{"/dev/ttyACM0", 1, WriteKind::DataLine};
        const Named far{"NET-0001", 7, WriteKind::Power};
        QTest::newRow("one") << 1 << QList<Named>{ch1} << false << head + "CH1（/dev/ttyACM0）"
                             << headEn + "CH1 (/dev/ttyACM0)";
        QTest::newRow("none, but switch-offs asked since")
            << 0 << QList<Named>{} << true
            << "待确认关断记录写入失败（Permission denied），旧记录也无法删除或清空："
               "此后要求、未被设备确认的关断不在其中，程序重启后不会补发"
            << "The file of switch-offs awaiting confirmation could not be written (Permission denied), and its old "
               "content can be neither removed nor emptied: switch-offs asked since then that the hubs have not "
               "confirmed are not in it and are not sent again after a restart";
        QTest::newRow("data line, another hub, and switch-offs asked since")
            << 2 << QList<Named>{ch2Data, far} << true
            << head + "CH2 数据线（/dev/ttyACM0）、CH8（NET-0001）；此后要求、未被设备确认的关断不在其中，程序重启后不会补发"
            << headEn + "CH2 data line (/dev/ttyACM0), CH8 (NET-0001); switch-offs asked since then that the hubs "
                        "have not confirmed are not in it and are not sent again after a restart";
        QTest::newRow("more than are named")
            << 7 << QList<Named>{ch1, ch2Data, far, far, far} << false
            << head + "CH1（/dev/ttyACM0）、CH2 数据线（/dev/ttyACM0）、CH8（NET-0001）、CH8（NET-0001）、CH8（NET-0001）等 7 路"
            << headEn + "CH1 (/dev/ttyACM0), CH2 data line (/dev/ttyACM0), CH8 (NET-0001), CH8 (NET-0001), CH8 "
                        "(NET-0001) and more, 7 in all";
    }

    void staleSwitchOffsAreNamedInTheNotice()
    {
        QFETCH(int, stale);
        QFETCH(QList<SwitchOffFileState::Named>, named);
        QFETCH(bool, lostToo);
        QFETCH(QString, text);
        QFETCH(QString, english);

        Fixture f;
        SwitchOffFileState state;
        state.stale = stale;
        state.staleNamed = named;
        state.lostToo = lostToo;
        f.checkFileNotice(state, text, english);
    }

    // A file kept by a failed save, for all it holds still waits: the
    // notice names what a restart sends (what the file holds) and what it
    // does not (what was asked since), a few of each and the rest counted,
    // and does not say the file could not be cleared.
    void keptFileNamesWhatARestartSendsAndWhatNot_data()
    {
        using Named = SwitchOffFileState::Named;
        QTest::addColumn<int>("sent");
        QTest::addColumn<QList<Named>>("sentNamed");
        QTest::addColumn<int>("notSent");
        QTest::addColumn<QList<Named>>("notSentNamed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("english");
        const QString head = "待确认关断记录写入失败（Permission denied），旧记录中的关断都仍待确认，已原样保留："
                             "程序重启后会补发其中的关断 ";
        const QString headEn = "The file of switch-offs awaiting confirmation could not be written (Permission "
                               "denied); every switch-off in its old content still awaits confirmation, so it is kept "
                               "as it was: a restart sends the switch-offs in it: ";
        const Named ch1{"/dev/ttyACM0", 0, WriteKind::Power};
        const Named ch3{"/dev/ttyACM0", 2, WriteKind::Power};
        const Named ch2Data{"/dev/ttyACM0", 1, WriteKind::DataLine};
        const Named far{"NET-0001", 7, WriteKind::Power};
        QTest::newRow("one of each")
            << 1 << QList<Named>{ch1} << 1 << QList<Named>{ch3}
            << head + "CH1（/dev/ttyACM0）；此后要求的关断 CH3（/dev/ttyACM0） 不在其中，程序重启后不会补发"
            << headEn + "CH1 (/dev/ttyACM0); a restart does not send the switch-offs asked since then, which are "
                        "not in it: CH3 (/dev/ttyACM0)";
        QTest::newRow("more than are named, a data line of another hub")
            << 7 << QList<Named>{ch1, ch3, far, far, far} << 2 << QList<Named>{ch2Data, far}
            << head + "CH1（/dev/ttyACM0）、CH3（/dev/ttyACM0）、CH8（NET-0001）、CH8（NET-0001）、CH8（NET-0001）等 7 路；"
                      "此后要求的关断 CH2 数据线（/dev/ttyACM0）、CH8（NET-0001） 不在其中，程序重启后不会补发"
            << headEn + "CH1 (/dev/ttyACM0), CH3 (/dev/ttyACM0), CH8 (NET-0001), CH8 (NET-0001), CH8 (NET-0001) "
                        "and more, 7 in all; a restart does not send the switch-offs asked since then, which are "
                        "not in it: CH2 data line (/dev/ttyACM0), CH8 (NET-0001)";
    }

    void keptFileNamesWhatARestartSendsAndWhatNot()
    {
        QFETCH(int, sent);
        QFETCH(QList<SwitchOffFileState::Named>, sentNamed);
        QFETCH(int, notSent);
        QFETCH(QList<SwitchOffFileState::Named>, notSentNamed);
        QFETCH(QString, text);
        QFETCH(QString, english);

        Fixture f;
        SwitchOffFileState state;
        state.keptWaiting = true;
        state.lostToo = true;
        state.sent = sent;
        state.sentNamed = sentNamed;
        state.notSent = notSent;
        state.notSentNamed = notSentNamed;
        f.checkFileNotice(state, text, english);
    }

    // A failed save told and dismissed comes back once the file turns out
    // to send, at a restart, switch-offs that wait no more: that is news.
    void staleSwitchOffsBringADismissedNoticeBack()
    {
        Fixture f;
        const auto shown = [&f] {
            return f.ui.shown("consoleFileNotice") ? f.ui.label("consoleFileNoticeText") : QString();
        };
        SwitchOffFileState state;
        state.unwritable = true;
        state.writeError = QStringLiteral("Permission denied");
        f.page.setSwitchOffFileState(state);
        f.ui.button("consoleFileNoticeDismiss")->click();
        QCOMPARE(shown(), QString());

        state.fileKept = true;
        state.stale = 1;
        state.staleNamed = {{QStringLiteral("/dev/ttyACM0"), 0, WriteKind::Power}};
        f.page.setSwitchOffFileState(state);
        QVERIFY(shown().endsWith("已作废或已送达的关断 CH1（/dev/ttyACM0）"));
        // Dismissed again, it stays away while more of the same come.
        f.ui.button("consoleFileNoticeDismiss")->click();
        state.stale = 2;
        state.staleNamed.append({QStringLiteral("/dev/ttyACM0"), 2, WriteKind::Power});
        f.page.setSwitchOffFileState(state);
        QCOMPARE(shown(), QString());
    }

    // Dismissed, a notice stays away for as long as its condition holds
    // (a file set aside, for the whole run); the condition told behind it
    // comes forward, and a save that fails after one that succeeded is told
    // anew.
    void dismissedFileNoticeStaysAwayWhileItsConditionHolds()
    {
        Fixture f;
        f.addHub({kHub, 4});
        f.page.setCurrentDevice(kHub);
        const auto dismiss = [&f] { f.ui.button("consoleFileNoticeDismiss")->click(); };
        const auto shown = [&f] {
            return f.ui.shown("consoleFileNotice") ? f.ui.label("consoleFileNoticeText") : QString();
        };
        SwitchOffFileState state;
        state.setAsidePath = QStringLiteral("/data/switch-offs.json.corrupt");
        f.page.setSwitchOffFileState(state);
        QVERIFY(shown().startsWith("待确认关断记录无法读取，已另存为"));

        state.unwritable = true;
        state.writeError = QStringLiteral("No space left on device");
        f.page.setSwitchOffFileState(state);
        QVERIFY(shown().startsWith("待确认关断记录写入失败（No space left on device）"));
        dismiss();
        QVERIFY(shown().startsWith("待确认关断记录无法读取，已另存为"));
        dismiss();
        QCOMPARE(shown(), QString());

        // The same conditions, said again, and a page rebuilt: nothing.
        f.page.setSwitchOffFileState(state);
        f.tags.setChannels(kHub, ChannelTag::defaultChannels(4));
        f.devices.setOnline(kHub, false);
        QCOMPARE(shown(), QString());
        // A save succeeds; the next fails: told anew. The file set aside stays dismissed.
        state.unwritable = false;
        state.writeError.clear();
        f.page.setSwitchOffFileState(state);
        QCOMPARE(shown(), QString());
        state.unwritable = true;
        state.writeError = QStringLiteral("Permission denied");
        f.page.setSwitchOffFileState(state);
        QVERIFY(shown().startsWith("待确认关断记录写入失败（Permission denied）"));
        // A save that succeeds takes it away by itself.
        state.unwritable = false;
        state.writeError.clear();
        f.page.setSwitchOffFileState(state);
        QCOMPARE(shown(), QString());
    }

    // Drawn in the warning colours of either theme, beside the header.
    void fileNoticeIsDrawnInTheWarningColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void fileNoticeIsDrawnInTheWarningColours()
    {
        QFETCH(bool, dark);
        const ThemeTokens &tokens = ThemeTokens::instance();
        Fixture f(dark);
        SwitchOffFileState state;
        state.unreadable = true;
        f.page.setSwitchOffFileState(state);
        f.page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.page));
        auto *notice = f.page.findChild<QFrame *>(QStringLiteral("consoleFileNotice"));
        auto *text = f.page.findChild<QLabel *>(QStringLiteral("consoleFileNoticeText"));
        QVERIFY(notice->isVisible());
        // Below the header, across the page's width.
        QVERIFY(notice->geometry().top() > f.ui.button("consoleAllOff")->geometry().bottom());
        QVERIFY(notice->width() > f.page.width() / 2);

        const QImage image = renderAlone(*notice);
        const QRect textArea(text->mapTo(notice, QPoint(0, 0)), text->size());
        const QSet<QString> pens = pensIn(image, textArea,
                                          {{"warningText", tokens.warningText(dark)},
                                           {"text", tokens.text(dark)},
                                           {"textSecondary", tokens.textSecondary(dark)},
                                           {"accent", tokens.accent(dark)}});
        QCOMPARE(pens, QSet<QString>{"warningText"});
        // The frame's tint and edge: the theme's warning colour.
        const QColor edge = image.pixelColor(notice->width() / 2, 0);
        QVERIFY2(nearColor(edge, tokens.warning(dark), edge.alpha(), 3),
                 describeColor(edge, tokens.warning(dark)).constData());
        QVERIFY(edge.alpha() > 100);
        const QColor inside = image.pixelColor(notice->width() / 2, notice->height() - 3);
        // So faint a tint keeps its colour only roughly.
        QVERIFY2(nearColor(inside, tokens.warning(dark), inside.alpha(), 16),
                 describeColor(inside, tokens.warning(dark)).constData());
        QVERIFY(inside.alpha() > 0 && inside.alpha() < 60);
    }

    void languageChange()
    {
        Fixture f;
        f.addHub({kHub, 4});
        f.page.setCurrentDevice(kHub);
        f.ui.row("CH3")->click();
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(&f.page, &change);
        QCOMPARE(f.ui.rows().size(), 4);
        QCOMPARE(f.ui.currentRow(), "CH3");
        QCOMPARE(f.ui.panel()->channelId(), "CH3");
    }
};

QTEST_MAIN(TestConsolePage)
#include "tst_consolepage.moc"
