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
