// The whole console as a user sees it: the main window against an emulated
// 8-channel hub at its default size, page by page. Binds UDP 5001.
#include "DeviceManager.h"
#include "HubEmulator.h"
#include "MainWindow.h"
#include "ShellTestSupport.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <memory>

namespace {

constexpr int kWaitMs = 20000;

HubConfig eightChannelHub()
{
    HubConfig config;
    config.channelCount = 8;
    config.serialNumber = QStringLiteral("EMU-PAGES-8");
    return config;
}

} // namespace

class MainWindowPagesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void eachPageTakesTheRoomItNeeds();

private:
    QScrollArea *pageScroll() const { return window->findChild<QScrollArea *>(QStringLiteral("pageScroll")); }
    QWidget *shownPage() const { return window->findChild<QStackedWidget *>()->currentWidget(); }

    QTemporaryDir dir;
    std::unique_ptr<HubEmulator> hub;
    std::unique_ptr<MainWindow> window;
};

void MainWindowPagesTest::initTestCase()
{
    QVERIFY(dir.isValid());
    isolateSettings(dir);
}

// The window at its default size with the 8-channel hub identified.
void MainWindowPagesTest::init()
{
    const QString port = dir.filePath(QStringLiteral("ttyPAGES0"));
    hub = std::make_unique<HubEmulator>(eightChannelHub());
    QString error;
    QVERIFY2(hub->openSerial(port, &error), qPrintable(error));
    window = std::make_unique<MainWindow>(optionsWithPort(port));
    window->show();
    window->resize(1280, 820);
    QTRY_VERIFY_WITH_TIMEOUT(window->devices()->findDevice(port) && window->devices()->findDevice(port)->online,
                             kWaitMs);
}

void MainWindowPagesTest::cleanup()
{
    window.reset();
    hub.reset();
}

// A stack of pages asks for the room of its largest page: with an 8-channel
// hub the device page made every page taller than the window, and the
// timeline's run bar sat below the fold at 1280 x 820.
void MainWindowPagesTest::eachPageTakesTheRoomItNeeds()
{
    QScrollBar *vertical = pageScroll()->verticalScrollBar();
    window->goToPage(QStringLiteral("devices"));
    QTRY_VERIFY(vertical->isVisible()); // eight channel tiles need more than the window's height

    window->goToPage(QStringLiteral("timeline"));
    QTRY_VERIFY(!vertical->isVisible());
    auto *status = shownPage()->findChild<QLabel *>(QStringLiteral("statusLabel"));
    QVERIFY(status && status->isVisible());
    QWidget *viewport = pageScroll()->viewport();
    const QRect shown(status->mapTo(viewport, QPoint(0, 0)), status->size());
    QVERIFY2(viewport->rect().contains(shown), qPrintable(QStringLiteral("run bar at y %1 of %2")
                                                              .arg(shown.bottom())
                                                              .arg(viewport->height())));

    // Nor do the pages that fit leave the room of a scroll bar unused.
    for (const char *page : {"schedule", "log", "about"}) {
        window->goToPage(QLatin1String(page));
        QTRY_VERIFY2(!vertical->isVisible(), page);
        QCOMPARE(shownPage()->width(), viewport->width());
    }
}

QTEST_MAIN(MainWindowPagesTest)
#include "tst_mainwindowpages.moc"
