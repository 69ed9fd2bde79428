#pragma once

// An X server without a GPU, for the tests and benchmarks that need the
// console on a real display: Xvfb, whose OpenGL is Mesa's software rasteriser
// (llvmpipe), as on virtual machines and remote desktops. It takes a free
// display number and ends with its owner, also when the owner dies. Linux only.

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <csignal>
#include <sys/prctl.h>

// Whether the display of the running application can make an OpenGL context
// current: without one, Qt draws every window and view in software anyway.
inline bool displayOffersOpenGL()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    const bool current = context.create() && context.makeCurrent(&surface);
    if (current)
        context.doneCurrent();
    return current;
}

class XvfbServer
{
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;
    ~XvfbServer()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    // Works before the application object exists, so that the application
    // can be pointed at the display. False, with the reason in error(), when
    // Xvfb is not installed or does not start.
    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            m_error = QStringLiteral("Xvfb is not installed (on Debian: apt-get install xvfb)");
            return false;
        }
        // A server left behind would hold its display for good.
        m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // -displayfd: the server picks a free display and writes its number here.
        m_server.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                 QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                                 QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!m_server.waitForStarted(10000)) {
            m_error = QStringLiteral("Xvfb did not start: %1").arg(m_server.errorString());
            return false;
        }
        while (!m_server.canReadLine() && m_server.waitForReadyRead(15000)) {
        }
        bool number = false;
        const int display = m_server.readLine().trimmed().toInt(&number);
        if (!number) {
            m_error = QStringLiteral("Xvfb did not start: %1")
                          .arg(QString::fromLocal8Bit(m_server.readAllStandardError()).trimmed());
            return false;
        }
        m_display = QStringLiteral(":%1").arg(display);
        return true;
    }

    // Starts the server and points the application still to be made at it:
    // the platform "xcb" on its display. False, with the reason in error(),
    // as start().
    bool startAsDisplay()
    {
        if (!start())
            return false;
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", m_display.toLocal8Bit());
        return true;
    }

    QString display() const { return m_display; } // ":N" once started
    QString error() const { return m_error; }

private:
    QProcess m_server;
    QString m_display;
    QString m_error;
};
