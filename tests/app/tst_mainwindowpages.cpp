// The whole console as a user sees it: the main window against an emulated
// 8-channel hub at its default size, page by page. Binds UDP 5001.
#include "DeviceManager.h"
#include "EmulatedHubFixture.h"
#include "MainWindow.h"
#include "ProgramStartupChoices.h"
#include "ShellTestSupport.h"
#include "ShownToolTip.h"

#include "ThemeTokens.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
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
    void everyToolTipIsDrawnOnItsOwnBackground_data();
    void everyToolTipIsDrawnOnItsOwnBackground();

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

void MainWindowPagesTest::everyToolTipIsDrawnOnItsOwnBackground_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// A tool tip takes the style sheets of the widget it is shown for and of that
// widget's parents. A rule without a selector there, "background:transparent"
// on the device page's inspector, reached the tool tips of every field and
// switch below it: they were drawn without a background, dark text on black
// on the screen, so "正在读取设备设置，读取完成后可编辑" could not be read; the
// same below the console's channel details and the schedule's inspector.
// Widgets of every page are asked for a tool tip here, drawn over magenta.
void MainWindowPagesTest::everyToolTipIsDrawnOnItsOwnBackground()
{
    QFETCH(bool, dark);
    const ThemeTokens &tokens = ThemeTokens::instance();
    openWindow(dark);
    // The console's channel details are shown once the hub's channels are.
    const auto detailsShown = [this] {
        const QList<QWidget *> widgets = window->findChildren<QWidget *>();
        return std::any_of(widgets.cbegin(), widgets.cend(), [](const QWidget *w) {
            return w->inherits("ChannelDetailPanel") && w->isVisible();
        });
    };
    window->goToPage(QStringLiteral("0"));
    QTRY_VERIFY_WITH_TIMEOUT(detailsShown(), kWaitMs);
    const QColor base = tokens.surfaceRaised(dark);
    QStringList faults;
    int asked = 0;
    QSet<QList<const QWidget *>> chains;
    for (int page = 0; page < window->findChild<QStackedWidget *>()->count(); ++page) {
        window->goToPage(QString::number(page));
        for (QWidget *widget : window->findChildren<QWidget *>()) {
            if (!widget->isVisible() || widget->isWindow()) // the tool tip itself, pop-ups
                continue;
            // A rule without a selector on the widget itself (a dot's colour,
            // a label's font) is its own look, and it reaches no other tool tip.
            const QString own = widget->styleSheet();
            if (!own.isEmpty() && !own.contains(QLatin1Char('{')))
                continue;
            // What a tool tip is drawn with depends on the style sheets of the
            // widget and its parents: one widget of each such chain is asked.
            QList<const QWidget *> sheets;
            for (const QWidget *w = widget; w; w = w->parentWidget()) {
                if (!w->styleSheet().isEmpty())
                    sheets.append(w);
            }
            if (chains.contains(sheets))
                continue;
            chains.insert(sheets);
            const QString text = QStringLiteral("提示 Tip %1").arg(++asked); // a new text: shown anew
            QToolTip::showText(widget->mapToGlobal(QPoint(1, 1)), text, widget);
            QWidget *tip = shownToolTip();
            QVERIFY2(tip, qPrintable(text));
            const QImage image = toolTipOverMagenta(tip);
            const QColor inside = image.pixelColor(2, image.height() / 2);
            int contrast = 0; // of the text, inside the frame
            for (int y = 2; y < image.height() - 2; ++y) {
                for (int x = 2; x < image.width() - 2; ++x)
                    contrast = std::max(contrast, std::abs(image.pixelColor(x, y).lightness() - base.lightness()));
            }
            if (inside != base || contrast < 100) {
                const QWidget *parent = widget->parentWidget();
                faults.append(QStringLiteral("page %1 %2#%3 in %4#%5: background %6, contrast %7")
                                  .arg(page)
                                  .arg(QLatin1String(widget->metaObject()->className()), widget->objectName(),
                                       parent ? QLatin1String(parent->metaObject()->className()) : QLatin1String("-"),
                                       parent ? parent->objectName() : QString(), inside.name(QColor::HexArgb))
                                  .arg(contrast));
            }
        }
    }
    QToolTip::hideText();
    QVERIFY(asked > 50); // every page was reached
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 of %2 tool tips:\n").arg(faults.size()).arg(asked)
                                          + faults.mid(0, 40).join(QLatin1Char('\n'))));
}

QTEST_MAIN(MainWindowPagesTest)
#include "tst_mainwindowpages.moc"
