#include "AutomationWebPage.h"

#include <QDebug>
#include <QUrl>

AutomationWebPage::AutomationWebPage(QObject *parent)
    : QWebEnginePage(parent)
{
}

bool AutomationWebPage::isAllowedUrl(const QUrl &url)
{
    return url.scheme() == QLatin1String("qrc");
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
