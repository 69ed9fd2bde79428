// The main window on an X server without a GPU (Xvfb, whose OpenGL is Mesa's
// software rasteriser), as on virtual machines, remote desktops and many lab
// PCs. The other window tests run on the offscreen platform, which has no
// OpenGL at all and so cannot tell how the web view draws. Skipped where Xvfb
// is not installed.
#include "AutomationPageDriver.h"
#include "MainWindow.h"
#include "ProgramStartupChoices.h"
#include "ShellTestSupport.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <QWebEngineView>
#include <QWindow>

class MainWindowWithoutGpuTest : public QObject
{
    Q_OBJECT

public:
    explicit MainWindowWithoutGpuTest(const QString &skipReason) : m_skipReason(skipReason) {}

private slots:
    void webViewLeavesTheWindowToRasterPainting();

private:
    QString m_skipReason;
};

// The automation page's web view draws in software, and the window around it
// stays a raster window. A view drawn through OpenGL had the whole window
// composited through OpenGL, so that every repaint of the live plots went
// through the software rasteriser: most of a core for an 8-channel hub.
void MainWindowWithoutGpuTest::webViewLeavesTheWindowToRasterPainting()
{
    if (!m_skipReason.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    // Without OpenGL on the display the window stays raster whatever the view does.
    if (!displayOffersOpenGL())
        QSKIP("the X server offers no OpenGL");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    isolateSettings(dir);
    isolateHome(dir);
    MainWindow window(optionsWithPort(noSerialPort(dir)));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The page still works there: it boots with its bridge, theme and canvas.
    window.goToPage(QStringLiteral("automation"));
    auto *view = window.findChild<QWebEngineView *>();
    QVERIFY(view);
    QVERIFY(AutomationPageDriver(view).waitBooted());

    const auto *quickView = view->findChild<QQuickWidget *>();
    QVERIFY(quickView && quickView->quickWindow());
    QCOMPARE(quickView->quickWindow()->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    QVERIFY(window.windowHandle());
    QCOMPARE(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
}

int main(int argc, char *argv[])
{
    // The display is chosen before the application exists.
    XvfbServer server;
    const QString skipReason = server.startAsDisplay() ? QString() : server.error();
    makeProgramStartupChoices();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    MainWindowWithoutGpuTest test(skipReason);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowgpuless.moc"
