// The main window in a process that made none of the program's start-up
// choices: the window makes none of them either. Settings of the whole
// process (how every web view draws) belong to main(), not to whatever builds
// a window. On an X server with OpenGL (Xvfb), where Qt's own choice is not
// the software scene graph anyway, as it is on the offscreen platform. Skipped
// where Xvfb is not installed.
#include "MainWindow.h"
#include "ShellTestSupport.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QQuickWindow>
#include <QTest>

class MainWindowStartupTest : public QObject
{
    Q_OBJECT

public:
    explicit MainWindowStartupTest(const QString &skipReason) : m_skipReason(skipReason) {}

private slots:
    void windowLeavesProcessSettingsToStartUp();

private:
    QString m_skipReason;
};

void MainWindowStartupTest::windowLeavesProcessSettingsToStartUp()
{
    // Regression: the window's constructor chose the software scene graph
    // for every view of the process.
    if (!m_skipReason.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    if (!displayOffersOpenGL())
        QSKIP("the X server offers no OpenGL");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    isolateSettings(dir);
    isolateHome(dir);
    const QString backend = QQuickWindow::sceneGraphBackend();
    QVERIFY2(backend != QLatin1String("software"), qPrintable(backend));
    // Built, not shown: the choice was made in the constructor, and a view
    // drawn through the X server's OpenGL leaves memory of a library that is
    // unloaded by the end, which the sanitizer run cannot tell apart.
    const MainWindow window(optionsWithPort(noSerialPort(dir)));
    QCOMPARE(QQuickWindow::sceneGraphBackend(), backend);
}

int main(int argc, char *argv[])
{
    // The display is chosen before the application exists.
    XvfbServer server;
    const QString skipReason = server.startAsDisplay() ? QString() : server.error();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    MainWindowStartupTest test(skipReason);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowstartup.moc"
