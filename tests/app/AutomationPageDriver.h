#pragma once

// Drives the automation page in a web view through its own script: runs
// script in the page and waits for the result, waits for conditions, clicks
// its controls. The page's state is its page-wide variables (runState,
// workspace, ...), which scripts run here see.

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <optional>

class AutomationPageDriver
{
public:
    explicit AutomationPageDriver(QWebEngineView *view = nullptr) : m_view(view) {}

    void setView(QWebEngineView *view) { m_view = view; }
    QWebEngineView *view() const { return m_view; }

    // The value of script (its last expression); invalid when it threw or the
    // page did not answer within timeoutMs.
    QVariant eval(const QString &script, int timeoutMs = 10000) const
    {
        // An answer after the time-out lands in the shared state, not on a
        // stack that is gone.
        auto answer = std::make_shared<std::optional<QVariant>>();
        QEventLoop loop;
        QPointer<QEventLoop> waiting(&loop);
        m_view->page()->runJavaScript(script, [answer, waiting](const QVariant &value) {
            *answer = value;
            if (waiting)
                waiting->quit();
        });
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (!answer->has_value())
            loop.exec();
        return answer->value_or(QVariant());
    }

    QString str(const QString &script) const { return eval(script).toString(); }
    bool truth(const QString &script) const { return eval(script).toBool(); }
    int number(const QString &script) const { return eval(script).toInt(); }
    // A value the page computed as JSON (JSON.stringify(...)), parsed.
    QVariant json(const QString &script) const
    {
        return QJsonDocument::fromJson(str(QStringLiteral("JSON.stringify(%1)").arg(script)).toUtf8()).toVariant();
    }

    // Polls condition (a script expression) until it is true.
    bool waitFor(const QString &condition, int timeoutMs = 15000) const
    {
        return QTest::qWaitFor([&] { return truth(condition); }, timeoutMs);
    }

    // The page has booted: channel, theme, language, blocks and canvas.
    bool waitBooted(int timeoutMs = 20000) const
    {
        return waitFor(QStringLiteral("typeof booted !== 'undefined' && booted && workspace !== null && "
                                      "document.documentElement.classList.contains('theme-ready')"),
                       timeoutMs);
    }

    // Reloads the page and waits until it has booted again.
    bool reload(int timeoutMs = 20000) const
    {
        QSignalSpy loaded(m_view, &QWebEngineView::loadFinished);
        m_view->reload();
        return loaded.wait(timeoutMs) && waitBooted(timeoutMs);
    }

    // Text and state of an element by id.
    QString text(const QString &id) const
    {
        return str(QStringLiteral("document.getElementById('%1').textContent").arg(id));
    }
    bool shown(const QString &id) const
    {
        return truth(QStringLiteral("!document.getElementById('%1').hidden").arg(id));
    }
    bool enabled(const QString &id) const
    {
        return truth(QStringLiteral("!document.getElementById('%1').disabled").arg(id));
    }
    void click(const QString &id) const
    {
        eval(QStringLiteral("document.getElementById('%1').click(), true").arg(id));
    }
    // A menu item of the More or Run menu, by its action.
    void clickAction(const QString &action) const
    {
        eval(QStringLiteral("document.querySelector('[data-action=\"%1\"]').click(), true").arg(action));
    }
    // The shelf card of a block type, from its category's tab.
    void clickShelf(const QString &type) const
    {
        eval(QStringLiteral("selectCategory(categoryOf('%1').id); "
                            "document.querySelector('#shelfBlocks [data-type=\"%1\"]').click(), true")
                 .arg(type));
    }
    // The notice on show: its kind and text ("" when hidden).
    QString toast() const
    {
        return str(QStringLiteral("$('toast').hidden ? '' : $('toast').dataset.kind + ': ' + $('toast').textContent"));
    }
    // The last toast, also once it has hidden: what a wait for a toast that
    // comes later looks for, as a busy test may first look after its time
    // on screen.
    QString lastToast() const
    {
        return str(QStringLiteral("$('toast').dataset.kind + ': ' + $('toast').textContent"));
    }
    int blockCount() const { return number(QStringLiteral("workspace.getAllBlocks(false).length")); }

private:
    QWebEngineView *m_view = nullptr;
};

// The page's script errors among the program's log lines (the automation
// view's page logs each one).
inline QStringList pageScriptErrors(const QStringList &logLines)
{
    QStringList errors;
    for (const QString &line : logLines) {
        if (line.contains(QStringLiteral("页面脚本错误")))
            errors.append(line);
    }
    return errors;
}

// A string as a script literal.
inline QString jsString(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}
