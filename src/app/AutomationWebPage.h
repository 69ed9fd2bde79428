#pragma once

#include <QVariantMap>
#include <QWebEnginePage>

#include <optional>

// The web page of the automation view. It stays on the page compiled into the
// program: every navigation to an address outside the program's resources
// (a link, a script, a redirect) is refused, so no outside page ever reaches
// the bridge published on its web channel. The page's console messages go to
// the program's log with the tag "[自动化]".
class AutomationWebPage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit AutomationWebPage(QObject *parent = nullptr);

    // Only the program's own resources (qrc:) may be shown.
    static bool isAllowedUrl(const QUrl &url);

    // Every web view of the process draws in software. A choice for the whole
    // process, so main() makes it at start-up, before the application object:
    // the web engine reads it once, when the first page starts it.
    static void useSoftwareRendering();

    // Run as root, the web engine starts without Chromium's sandbox, which
    // refuses root (the process would end at the first page), and the log
    // says so. Run by anybody else, the sandbox stays on. Like the rendering,
    // a choice for the whole process that main() makes before the
    // application object; flags of the user's for Chromium are left as they
    // are.
    static void leaveSandboxWhenRunAsRoot();

    // Takes from the page the working flow it has not stored yet, for the
    // caller to store: {"json", "name"}, or an empty map when there is none.
    // Nothing when the page has not answered within timeoutMs; the wait runs
    // the event loop, user input aside.
    std::optional<QVariantMap> takeUnsavedWorkingFlow(int timeoutMs);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;
};
