// The whole console as a user sees it: the main window against an emulated
// 8-channel hub at its default size, page by page. Binds UDP 5001.
#include "DeviceManager.h"
#include "EmulatedHubFixture.h"
#include "MainWindow.h"
#include "ProgramStartupChoices.h"
#include "ShellTestSupport.h"

#include "ThemeTokens.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolTip>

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

class MainWindowPagesTest : public QObject, public EmulatedHubFixture
{
    Q_OBJECT

public:
    static void initMain() { makeProgramStartupChoices(); }

private slots:
    void initTestCase();
    void cleanup();

    void eachPageTakesTheRoomItNeeds();
    void darkThemeReachesWhatStyleSheetsLeaveToThePalette();

private:
    void openWindow(bool dark);
    QScrollArea *pageScroll() const { return window->findChild<QScrollArea *>(QStringLiteral("pageScroll")); }
    QWidget *shownPage() const { return window->findChild<QStackedWidget *>()->currentWidget(); }

    std::unique_ptr<MainWindow> window;
};

void MainWindowPagesTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    isolateSettings(m_dir);
}

// The window at its default size with the 8-channel hub identified.
void MainWindowPagesTest::openWindow(bool dark)
{
    QString error;
    QVERIFY2(openHub(eightChannelHub(), &error), qPrintable(error));
    window = std::make_unique<MainWindow>(optionsWithPort(m_port, dark));
    window->show();
    window->resize(1280, 820);
    QTRY_VERIFY_WITH_TIMEOUT(window->devices()->findDevice(m_port) && window->devices()->findDevice(m_port)->online,
                             kWaitMs);
}

void MainWindowPagesTest::cleanup()
{
    window.reset();
    closeHub();
}

// A stack of pages asks for the room of its largest page: with an 8-channel
// hub the device page made every page taller than the window, and the
// timeline's run bar sat below the fold at 1280 x 820.
void MainWindowPagesTest::eachPageTakesTheRoomItNeeds()
{
    openWindow(false);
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

// Widgets under a style sheet take the application's palette, not their
// parent's, and dialogs, message boxes and tool tips are windows of their
// own: in the dark theme the schedule page showed the system's light grey
// behind its light title, and message boxes stayed light. Drop-down lists
// showed the style's raw button in their padding.
void MainWindowPagesTest::darkThemeReachesWhatStyleSheetsLeaveToThePalette()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QPalette before = QApplication::palette();
    openWindow(true);

    window->goToPage(QStringLiteral("schedule"));
    QWidget *page = shownPage();
    const QPoint margin = page->mapTo(window.get(), QPoint(4, 300));
    QTRY_COMPARE(window->grab().toImage().pixelColor(margin), tokens.background(true));

    {
        // A message box the way the pages ask: parented to the page.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("全部关断"), QStringLiteral("将关断全部 8 路输出。"),
                        QMessageBox::Ok | QMessageBox::Cancel, page);
        box.show();
        QCOMPARE(box.grab().toImage().pixelColor(2, 2), tokens.surface(true));
        auto *text = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(text);
        QCOMPARE(text->palette().color(text->foregroundRole()), tokens.text(true));
        const QImage button = box.button(QMessageBox::Ok)->grab().toImage();
        const QColor face = button.pixelColor(4, button.height() / 2);
        QVERIFY2(face.lightness() < 128, qPrintable(face.name()));
    }

    // The window's own rules draw the arrows of the pages' drop-down lists.
    window->goToPage(QStringLiteral("monitor"));
    auto *combo = shownPage()->findChild<QComboBox *>();
    QVERIFY(combo);
    const QImage list = combo->grab().toImage();
    int arrow = 0;
    for (int y = 0; y < list.height(); ++y) {
        for (int x = list.width() - 28; x < list.width(); ++x)
            arrow += list.pixelColor(x, y) == tokens.textSecondary(true) ? 1 : 0;
    }
    QVERIFY2(arrow >= 8, "no drop-down arrow");

    QCOMPARE(QToolTip::palette().color(QPalette::ToolTipBase), tokens.surfaceRaised(true));
    QCOMPARE(QToolTip::palette().color(QPalette::ToolTipText), tokens.text(true));

    // The palettes come back with the window's end.
    window.reset();
    QCOMPARE(QApplication::palette(), before);
}

QTEST_MAIN(MainWindowPagesTest)
#include "tst_mainwindowpages.moc"
