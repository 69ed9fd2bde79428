/*
 * Tests the main window as a whole: page navigation, language, theme, TCP framing, sample rate,
 * device selection and placement on the screen. Apart from the placement arithmetic, the tests
 * build a real window with a port that does not open, drive it through its methods or by clicking
 * its buttons, and read the result from child widgets found by type, object name or shown text.
 * Devices enter through the window's registry. The stored settings are shared between tests, so
 * they are moved to a temporary folder once and the language is reset before every test; a window
 * takes up that language when it is built.
 */
#include "AboutPage.h"
#include "BridgeObject.h"
#include "DeviceManager.h"
#include "HubCore.h"
#include "MainWindow.h"
#include "ModbusMaster.h"
#include "ProgramStartupChoices.h"
#include "SampleBuffer.h"
#include "ShellTestSupport.h"
#include "ThemeTokens.h"

#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>
#include <QWebEngineView>

namespace {

// The id doubles as the name, so the pill texts can be compared with it. Passing false for
// measures gives a device for which the measurement pages are hidden.
Device makeDevice(const QString &id, bool measures = true)
{
    Device device;
    device.id = id;
    device.name = id;
    device.model = QStringLiteral("CDC 串口设备");
    device.channelCount = 4;
    device.supportsMeasurement = measures;
    device.online = true;
    return device;
}

// The navigation group is recognised by having eight buttons, so a change in the number of pages
// makes this return an empty list. The buttons are fetched by id, 0 to 7, which makes the list
// index the page index.
QList<QToolButton *> navigationButtons(const MainWindow &window)
{
    const QList<QButtonGroup *> groups = window.findChildren<QButtonGroup *>();
    for (QButtonGroup *group : groups) {
        if (group->buttons().size() == 8) {
            QList<QToolButton *> buttons;
            for (int i = 0; i < 8; ++i)
                buttons.append(qobject_cast<QToolButton *>(group->button(i)));
            return buttons;
        }
    }
    return {};
}

QStackedWidget *pageStack(const MainWindow &window)
{
    return window.findChild<QStackedWidget *>();
}

// Compares the whole text, so the caller has to pass the wording of the language in force; no
// match gives null.
QToolButton *toolButtonWithText(const QWidget &parent, const QString &text)
{
    const QList<QToolButton *> buttons = parent.findChildren<QToolButton *>();
    for (QToolButton *button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

public:
    // QTEST_MAIN calls this before it creates the QApplication, for choices that have to be made
    // by then.
    static void initMain() { makeProgramStartupChoices(); }

private slots:
    void initTestCase();
    void init();

    void stackHoldsEightPagesInOrder();
    void goToPage_data();
    void goToPage();
    void goToPageByEnglishTitle();
    void measurementPagesFollowTheCurrentDevice();
    void themeFlagReachesTheWindowAndTheBridge();
    void tcpFramingOption();
    void storedLanguageOtherThanZhLoadsEnglish();
    void languageSwitchIsStoredAndApplied();
    void connectionHintFollowsTheLanguage();
    void ratePopupChoosesTheSampleRate();
    void toolbarLabelsKeepClearOfTheirSwitches();
    void devicePillFollowsTheRegistry();
    void firstShowFitsTheScreen();
    void centeredRect_data();
    void centeredRect();

private:
    void storeLanguage(const QString &language);
    QTemporaryDir m_settingsDir;
};

void MainWindowTest::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    // The window's settings live in a folder of this test.
    isolateSettings(m_settingsDir);
}

// Qt Test runs this before each test and each data row, so a language stored by one test does not
// reach the next.
void MainWindowTest::init()
{
    storeLanguage(QStringLiteral("zh"));
}

void MainWindowTest::storeLanguage(const QString &language)
{
    QSettings settings(QStringLiteral("HalvoUSBHub"), QStringLiteral("halvoHub"));
    settings.setValue(QStringLiteral("language"), language);
    settings.sync();
}

void MainWindowTest::stackHoldsEightPagesInOrder()
{
    MainWindow window(optionsWithPort(noSerialPort(m_settingsDir)));
    QStackedWidget *stack = pageStack(window);
    QVERIFY(stack);
    QCOMPARE(stack->count(), 8);
    QCOMPARE(stack->currentIndex(), 0);
    QVERIFY(qobject_cast<AboutPage *>(stack->widget(7)));
    QVERIFY(stack->widget(3)->findChild<QWebEngineView *>());
    const QList<QToolButton *> buttons = navigationButtons(window);
    QCOMPARE(buttons.size(), 8);
    QCOMPARE(window.pageTitles(),
             QStringList({"运行总览", "实时监测", "电源时序", "流程编排", "执行计划", "设备管理",
                          "采集记录", "关于"}));
    for (int i = 0; i < 8; ++i)
        QCOMPARE(buttons.at(i)->text(), window.pageTitles().at(i));
    QVERIFY(buttons.at(0)->isChecked());
    QCOMPARE(window.windowTitle(), QStringLiteral("HalvoUSBHub Pro"));

    buttons.at(5)->click();
    QCOMPARE(stack->currentIndex(), 5);
}

// Each row gives a page by number, by key in either case or by title, and the index to be shown.
// Numbers run from 0 to 7. The rows that expect 2 are refused: the test starts from page 2 and has
// to stay there.
void MainWindowTest::goToPage_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("shown");
    QTest::newRow("number") << "6" << 6;
    QTest::newRow("key in capitals") << "LOG" << 6;
    QTest::newRow("key") << "automation" << 3;
    QTest::newRow("title") << "采集记录" << 6;
    QTest::newRow("about") << "about" << 7;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("past the end") << "8" << 2;
    QTest::newRow("far past the end") << "99" << 2;
    QTest::newRow("negative") << "-1" << 2;
    QTest::newRow("empty") << "" << 2;
    QTest::newRow("no such page") << "dashboard" << 2;
}

void MainWindowTest::goToPage()
{
    QFETCH(QString, page);
    QFETCH(int, shown);
    MainWindow window(optionsWithPort(noSerialPort(m_settingsDir)));
    // Starts from a page other than 0, so that a refused name can be told from a jump to the first
    // page.
    window.goToPage(QStringLiteral("timeline"));
    QCOMPARE(pageStack(window)->currentIndex(), 2);
    window.goToPage(page);
    QCOMPARE(pageStack(window)->currentIndex(), shown);
    QVERIFY(navigationButtons(window).at(shown)->isChecked());
}

void MainWindowTest::goToPageByEnglishTitle()
{
    storeLanguage(QStringLiteral("en"));
    MainWindow window(optionsWithPort(noSerialPort(m_settingsDir)));
    window.goToPage(QStringLiteral("Log"));
    QCOMPARE(pageStack(window)->currentIndex(), 6);
    window.goToPage(QStringLiteral("采集记录")); // not a title while English is in force
    QCOMPARE(pageStack(window)->currentIndex(), 6);
    window.goToPage(QStringLiteral("schedules"));
    QCOMPARE(pageStack(window)->currentIndex(), 4);
    window.setLanguage(QStringLiteral("zh"));
}

void MainWindowTest::measurementPagesFollowTheCurrentDevice()
{
    MainWindow window(optionsWithPort(noSerialPort(m_settingsDir)));
    // isVisible() is true only when the parents are shown too, so the window has to be on show for
    // the checks below. All eight buttons start visible although no device is known yet.
    window.show();
    const QList<QToolButton *> buttons = navigationButtons(window);
    for (QToolButton *button : buttons)
        QVERIFY(button->isVisible());

    // A registry change that leaves no current device hides the measurement
    // pages and leaves them for the overview.
    window.goToPage(QStringLiteral("monitor"));
    // Sent by hand while the registry is empty, which makes the window look again and find no
    // current device.
    emit window.devices()->deviceListChanged();
    QVERIFY(buttons.at(1)->isHidden());
    QVERIFY(buttons.at(6)->isHidden());
    QCOMPARE(pageStack(window)->currentIndex(), 0);
    // The option page opens them regardless.
    window.goToPage(QStringLiteral("log"));
    QCOMPARE(pageStack(window)->currentIndex(), 6);

    QSignalSpy changed(&window, &MainWindow::currentDeviceChanged);
    // With no current device, the first one added becomes current by itself, in one signal, and
    // brings back buttons 1 and 6.
    QVERIFY(window.devices()->addDevice(makeDevice(QStringLiteral("hubA"))));
    QCOMPARE(window.currentDevice(), QStringLiteral("hubA"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("hubA"));
    QVERIFY(buttons.at(1)->isVisible());
    QVERIFY(buttons.at(6)->isVisible());

    QVERIFY(window.devices()->addDevice(makeDevice(QStringLiteral("hubB"), false)));
    window.goToPage(QStringLiteral("monitor"));
    window.setCurrentDevice(QStringLiteral("hubB"));
    QVERIFY(buttons.at(1)->isHidden());
    QCOMPARE(pageStack(window)->currentIndex(), 0);

    // An unknown key falls back to the first device; the same one again is silent.
    changed.clear();
    window.setCurrentDevice(QStringLiteral("gone"));
    QCOMPARE(window.currentDevice(), QStringLiteral("hubA"));
    window.setCurrentDevice(QStringLiteral("hubA"));
    QCOMPARE(changed.count(), 1);
}

void MainWindowTest::themeFlagReachesTheWindowAndTheBridge()
{
    for (bool dark : {false, true}) {
        MainWindow window(optionsWithPort(noSerialPort(m_settingsDir), dark));
        QCOMPARE(window.startupOptions().dark, dark);
        auto *bridge = window.findChild<BridgeObject *>();
        QVERIFY(bridge);
        QCOMPARE(bridge->dark, dark);
        QCOMPARE(bridge->theme().value(QStringLiteral("theme")).toString(),
                 dark ? QStringLiteral("dark") : QStringLiteral("light"));
        const QString accent = ThemeTokens::instance().accent(dark).name();
        QVERIFY(navigationButtons(window).at(0)->styleSheet().contains(accent));
    }
}

// The style's spacing between toolbar items is a pixel or two: "TCP 服务" and
// "记录" sat against their switches.
void MainWindowTest::toolbarLabelsKeepClearOfTheirSwitches()
{
    MainWindow window(optionsWithPort(noSerialPort(m_settingsDir)));
    window.resize(1280, 820);
    window.show();
    // The toolbar lays out its children when the window is shown; the positions read below are not
    // settled before that.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *toolBar = window.findChild<QToolBar *>();
    for (const char *name : {"tcpToggle", "recordToggle"}) {
        auto *toggle = toolBar->findChild<QWidget *>(QLatin1String(name));
        QVERIFY(toggle);
        QLabel *caption = nullptr;
        // Looks for the label nearest to the switch on its left: of those ending before it, the
        // one with the largest right edge.
        for (QLabel *label : toolBar->findChildren<QLabel *>()) {
            if (label->geometry().right() < toggle->x()
                && (!caption || label->geometry().right() > caption->geometry().right()))
                caption = label;
        }
        QVERIFY(caption);
        // QRect::right() is the last pixel inside, x + width - 1, hence the extra 1. A label at x
        // 100 and 40 wide ends at 139; a switch at 144 then leaves 144 - 139 - 1 = 4 pixels, just
        // enough.
        const int gap = toggle->x() - caption->geometry().right() - 1;
        QVERIFY2(gap >= 4, qPrintable(QStringLiteral("%1: %2 px").arg(caption->text()).arg(gap)));
    }
}

void MainWindowTest::tcpFramingOption()
{
    StartupOptions options = optionsWithPort(noSerialPort(m_settingsDir));
    {
        MainWindow window(options);
        QCOMPARE(window.hub()->tcpFraming(), QStringLiteral("rtu"));
        QVERIFY(!window.findChild<ModbusMaster *>()->tcpFramingMbap());
    }
    // The value is trimmed and compared without regard to case, so " MBAP " ends up as "mbap".
    options.tcpFraming = QStringLiteral(" MBAP ");
    MainWindow window(options);
    ModbusMaster *master = window.findChild<ModbusMaster *>();
    QCOMPARE(window.hub()->tcpFraming(), QStringLiteral("mbap"));
    QVERIFY(master->tcpFramingMbap());
    window.setTcpFraming(QStringLiteral("rtu"));
    QVERIFY(!master->tcpFramingMbap());
    window.setTcpFraming(QStringLiteral("Mbap"));
    QVERIFY(master->tcpFramingMbap());
    // Tried while mbap is in force, so that the fall back to rtu for an unknown value shows.
    window.setTcpFraming(QStringLiteral("anything else"));
    QVERIFY(!master->tcpFramingMbap());
}

void MainWindowTest::storedLanguageOtherThanZhLoadsEnglish()
{
    // A stored value that is neither zh nor en still gives the English texts, and the options keep
    // it as it was.
    storeLanguage(QStringLiteral("fr"));
    MainWindow window(optionsWithPort(noSerialPort(m_settingsDir)));
    QCOMPARE(window.startupOptions().language, QStringLiteral("fr"));
    QCOMPARE(window.pageTitles().at(0), QStringLiteral("Overview"));
    QCOMPARE(window.windowTitle(), QStringLiteral("HalvoUSBHub Pro"));
    QToolButton *language = toolButtonWithText(window, QStringLiteral("English"));
    QVERIFY(language);
    // The bridge stays at zh here although the widgets are English; the language switch test shows
    // it following setLanguage().
    QCOMPARE(window.findChild<BridgeObject *>()->language(), QStringLiteral("zh"));

    // The button shows the language in force and a click leaves it: from fr, shown as English, to
    // zh. The same button then reads 中文.
    language->click();
    QCOMPARE(window.startupOptions().language, QStringLiteral("zh"));
    QCOMPARE(language->text(), QStringLiteral("中文"));
    QCOMPARE(navigationButtons(window).at(0)->text(), QStringLiteral("运行总览"));
    QSettings settings(QStringLiteral("HalvoUSBHub"), QStringLiteral("halvoHub"));
    QCOMPARE(settings.value(QStringLiteral("language")).toString(), QStringLiteral("zh"));
}

void MainWindowTest::languageSwitchIsStoredAndApplied()
{
    MainWindow window(optionsWithPort(noSerialPort(m_settingsDir)));
    auto *bridge = window.findChild<BridgeObject *>();
    QSignalSpy bridgeLanguage(bridge, &BridgeObject::languageChanged);
    // The source texts are Chinese, so zh needs no translator; the first one appears with English.
    QCOMPARE(window.findChildren<QTranslator *>().size(), 0);

    window.setLanguage(QStringLiteral("en"));
    QCOMPARE(navigationButtons(window).at(6)->text(), QStringLiteral("Log"));
    QCOMPARE(window.findChild<QToolBar *>()->windowTitle(), QStringLiteral("Global toolbar"));
    QVERIFY(toolButtonWithText(window, QStringLiteral("Capture Settings…")));
    QCOMPARE(bridge->language(), QStringLiteral("en"));
    QCOMPARE(QSettings(QStringLiteral("HalvoUSBHub"), QStringLiteral("halvoHub"))
                 .value(QStringLiteral("language"))
                 .toString(),
             QStringLiteral("en"));
    // Other widgets re-translate on the application's language change.
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("aboutEyebrow"))->text(),
             QStringLiteral("About This App"));

    window.setLanguage(QStringLiteral("zh"));
    QCOMPARE(navigationButtons(window).at(6)->text(), QStringLiteral("采集记录"));
    // Getting the source text back shows that the translator is no longer in effect, though the
    // window may keep the object for the next switch.
    QCOMPARE(QCoreApplication::translate("MainWindow", "运行总览"), QStringLiteral("运行总览"));
    window.setLanguage(QStringLiteral("en"));
    QCOMPARE(window.findChildren<QTranslator *>().size(), 1); // one translator, reused
    QCOMPARE(navigationButtons(window).at(0)->text(), QStringLiteral("Overview"));
    QCOMPARE(bridgeLanguage.count(), 3);

    // A new window starts in the stored language.
    MainWindow next(optionsWithPort(noSerialPort(m_settingsDir)));
    QCOMPARE(next.startupOptions().language, QStringLiteral("en"));
    QVERIFY(toolButtonWithText(next, QStringLiteral("English")));
    next.setLanguage(QStringLiteral("zh"));
    window.setLanguage(QStringLiteral("zh"));
}

// Regression: the device page's hint line ("正在检测设备…", a serial port that
// does not open) was made once in the language of that moment and stayed
// Chinese after a switch to English.
void MainWindowTest::connectionHintFollowsTheLanguage()
{
    const QString port = noSerialPort(m_settingsDir);
    MainWindow window(optionsWithPort(port));
    auto *hint = window.findChild<QLabel *>(QStringLiteral("hintLabel"));
    QVERIFY(hint);
    const QString chinese = QStringLiteral("串口打不开：%1（").arg(port);
    QTRY_VERIFY(hint->text().startsWith(chinese));
    // Cuts the reason out of the shown text: what follows the opening bracket, less the closing
    // one. The wordings below must carry the very same reason, so only the sentence around it is
    // translated.
    const QString reason = hint->text().mid(chinese.size()).chopped(1);

    window.setLanguage(QStringLiteral("en"));
    QCOMPARE(hint->text(), QStringLiteral("Cannot open serial port %1 (%2)").arg(port, reason));
    QCOMPARE(window.hub()->connectionHint(), hint->text());
    window.setLanguage(QStringLiteral("zh"));
    QCOMPARE(hint->text(), QStringLiteral("串口打不开：%1（%2）").arg(port, reason));
}

void MainWindowTest::ratePopupChoosesTheSampleRate()
{
    MainWindow window(optionsWithPort(noSerialPort(m_settingsDir)));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QToolButton *acquisition = toolButtonWithText(window, QStringLiteral("采集设置…"));
    QVERIFY(acquisition);
    acquisition->click();
    QWidget *popup = window.findChild<QWidget *>(QStringLiteral("collectPopup"));
    QVERIFY(popup);
    QTRY_VERIFY(popup->isVisible());
    // The popup hangs 4 pixels below the button with the left edges in line: for a button 30 high,
    // its top is 34 pixels under the button's top.
    QCOMPARE(popup->pos(), acquisition->mapToGlobal(QPoint(0, acquisition->height() + 4)));
    QToolButton *fifty = toolButtonWithText(*popup, QStringLiteral("50 Hz"));
    QVERIFY(fifty && fifty->isChecked());
    QTRY_VERIFY(fifty->hasFocus());

    toolButtonWithText(*popup, QStringLiteral("100 Hz"))->click();
    QVERIFY(!popup->isVisible());
    QCOMPARE(window.hub()->sampleRateHz(), 100);
    QCOMPARE(window.samples().sampleRateHz(), 100);

    acquisition->click();
    QTRY_VERIFY(popup->isVisible());
    QVERIFY(toolButtonWithText(*popup, QStringLiteral("100 Hz"))->isChecked());
    const QList<QLabel *> labels = popup->findChildren<QLabel *>();
    QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel *label) {
        return label->text() == QStringLiteral("当前采样率：100 Hz");
    }));
    popup->hide();
}

void MainWindowTest::devicePillFollowsTheRegistry()
{
    MainWindow window(optionsWithPort(noSerialPort(m_settingsDir)));
    auto *pill = window.findChild<QToolButton *>(QStringLiteral("devicePill"));
    QVERIFY(pill);
    QCOMPARE(pill->text(), QStringLiteral("未连接"));
    QCOMPARE(pill->toolTip(), QStringLiteral("未发现设备"));
    QVERIFY(!pill->menu());
    QCOMPARE(window.currentDevice(), QString());

    window.devices()->addDevice(makeDevice(QStringLiteral("hubA")));
    QCOMPARE(pill->text(), QStringLiteral("hubA ▾ 已连接"));
    QCOMPARE(pill->toolTip(), QStringLiteral("当前设备：hubA"));
    // One device leaves nothing to choose, so the menu appears only with the second.
    QVERIFY(!pill->menu());

    window.devices()->addDevice(makeDevice(QStringLiteral("hubB")));
    QMenu *menu = pill->menu();
    QVERIFY(menu);
    const QList<QAction *> actions = menu->actions();
    QCOMPARE(actions.size(), 2);
    QVERIFY(actions.at(0)->isChecked());
    QVERIFY(!actions.at(1)->isChecked());

    QSignalSpy changed(&window, &MainWindow::currentDeviceChanged);
    actions.at(1)->trigger();
    QCOMPARE(window.currentDevice(), QStringLiteral("hubB"));
    QCOMPARE(changed.count(), 1);
    // The menu is asked for again, since the actions read before the choice may belong to a menu
    // that was rebuilt.
    QVERIFY(pill->menu()->actions().at(1)->isChecked());

    window.devices()->setOnline(QStringLiteral("hubB"), false);
    QCOMPARE(pill->text(), QStringLiteral("hubB ▾ 未连接"));
}

void MainWindowTest::firstShowFitsTheScreen()
{
    MainWindow window(optionsWithPort(noSerialPort(m_settingsDir)));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QScreen *screen = window.screen();
    QVERIFY(screen);
    const QRect available = screen->availableGeometry();
    // The frame margins are known only once the native window is shown with its frame, so this
    // comes after the wait.
    const QMargins frame = window.windowHandle()->frameMargins();
    // geometry() leaves the frame out, so the frame is taken off the screen area first. With 1920
    // x 1040 available and a 30 pixel title bar, the area is 1010 high from y 30, and the window's
    // y is 30 + (1010 - 820) / 2 = 125.
    QCOMPARE(window.geometry(),
             ::centeredRect(QSize(1280, 820), available.marginsRemoved(frame), 0));
    QVERIFY(available.contains(window.frameGeometry()));
}

void MainWindowTest::centeredRect_data()
{
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<int>("margin");
    QTest::addColumn<QRect>("result");
    // The position is the area's corner plus half of what is left over: (1920 - 1280) / 2 = 320
    // and (1080 - 820) / 2 = 130.
    QTest::newRow("full HD") << QSize(1280, 820) << QRect(0, 0, 1920, 1080) << 0
                             << QRect(320, 130, 1280, 820);
    QTest::newRow("small screen") << QSize(1280, 820) << QRect(0, 0, 1024, 700) << 0
                                  << QRect(0, 0, 1024, 700);
    QTest::newRow("offset area") << QSize(100, 50) << QRect(10, 20, 200, 100) << 0
                                 << QRect(60, 45, 100, 50);
    // The margin comes off both sides: 500 - 2 * 10 = 480 and 400 - 2 * 10 = 380.
    QTest::newRow("margin taken twice") << QSize(1000, 1000) << QRect(0, 0, 500, 400) << 10
                                        << QRect(10, 10, 480, 380);
    // A negative width counts as 0, which centres at 100 / 2 = 50.
    QTest::newRow("negative size") << QSize(-5, 30) << QRect(0, 0, 100, 100) << 0
                                   << QRect(50, 35, 0, 30);
    // 40 - 2 * 30 is negative and also becomes 0, so the result is an empty rectangle in the
    // middle, at 20, 20.
    QTest::newRow("margin larger than area") << QSize(100, 100) << QRect(0, 0, 40, 40) << 30
                                             << QRect(20, 20, 0, 0);
    // 5 pixels are left over, and 5 / 2 rounds down to 2; the negative margin does not enlarge the
    // result.
    QTest::newRow("odd remainder") << QSize(10, 10) << QRect(0, 0, 15, 15) << -3
                                   << QRect(2, 2, 10, 10);
}

void MainWindowTest::centeredRect()
{
    QFETCH(QSize, wanted);
    QFETCH(QRect, area);
    QFETCH(int, margin);
    QFETCH(QRect, result);
    // The leading :: picks the free function; without it the test method of the same name would be
    // found.
    QCOMPARE(::centeredRect(wanted, area, margin), result);
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
