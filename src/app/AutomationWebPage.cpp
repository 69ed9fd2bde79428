#include "AutomationWebPage.h"

#include <QDebug>
#include <QEventLoop>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QUrl>

#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

AutomationWebPage::AutomationWebPage(QObject *parent)
    : QWebEnginePage(parent)
{
}

bool AutomationWebPage::isAllowedUrl(const QUrl &url)
{
    return url.scheme() == QLatin1String("qrc");
}

void AutomationWebPage::useSoftwareRendering()
{
    // A web view drawn through OpenGL makes Qt composite its whole top-level
    // window through OpenGL, so every repaint of the live plots goes through
    // the GPU; on a machine without one (virtual machines, remote desktops,
    // many lab PCs) OpenGL is a software rasteriser, and the run-overview and
    // monitor pages of an 8-channel hub then took about 70 % of a core. The
    // block page needs no GPU: drawn in software, the view is painted with
    // the rest of the window. Always, not only where OpenGL turns out to be a
    // software rasteriser: finding that out takes an OpenGL context at
    // start-up (50-200 ms on such a machine), and this way every machine
    // draws the page the way its tests run it.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void AutomationWebPage::leaveSandboxWhenRunAsRoot()
{
#ifdef Q_OS_UNIX
    // Chromium ends the whole process ("Running as root without --no-sandbox
    // is not supported") when its sandbox would start as root: started with
    // sudo or by root, the console did not come up at all. Without the
    // sandbox nothing from outside runs: the page stays on the program's own
    // resources (acceptNavigationRequest). The web engine reads the variable
    // when it starts, which leaves QTWEBENGINE_CHROMIUM_FLAGS untouched.
    if (geteuid() != 0)
        return;
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qInfo().noquote() << "[应用] 以 root 身份运行：网页引擎不使用 Chromium 沙箱（自动化页面只加载程序自带的资源）";
#endif
}

std::optional<QVariantMap> AutomationWebPage::takeUnsavedWorkingFlow(int timeoutMs)
{
    // The answer may come after the wait has given up: it then lands in the
    // shared state, not on a stack that is gone.
    auto answer = std::make_shared<std::optional<QVariant>>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    runJavaScript(QStringLiteral("typeof takeUnsavedWorkingFlow === 'function' ? takeUnsavedWorkingFlow() : null"),
                  [answer, waiting](const QVariant &value) {
                      *answer = value;
                      if (waiting)
                          waiting->quit();
                  });
    if (!answer->has_value()) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!answer->has_value())
        return std::nullopt;
    return answer->value().toMap();
}

bool AutomationWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (isAllowedUrl(url))
        return true;
    qWarning().noquote() << "[自动化] 已拒绝页面跳转:" << url.toDisplayString(QUrl::RemoveUserInfo)
                         << "type =" << int(type) << "mainFrame =" << isMainFrame;
    return false;
}

void AutomationWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                                 int lineNumber, const QString &sourceID)
{
    if (level == ErrorMessageLevel) {
        qWarning().noquote() << QStringLiteral("[自动化] 页面脚本错误: %1 (%2:%3)").arg(message, sourceID).arg(lineNumber);
        return;
    }
    qDebug().noquote() << QStringLiteral("[自动化] 页面: %1 (%2:%3)").arg(message, sourceID).arg(lineNumber);
}
