// Writes the flow fixtures of tests/automation/data with the real block
// library: loads Blockly's browser files from node_modules and the page's own
// block definitions into a web engine page, builds each workspace of
// fixtures.js with Blockly's API and saves it with Blockly's workspace
// serialiser, exactly as the automation page saves a flow.
//
//   fixturegen [output-folder]     (default: the source tree's tests/automation/data)
//
// Needs `npm ci` at the top of the source tree. Run it headless with
// QT_QPA_PLATFORM=offscreen (and QTWEBENGINE_DISABLE_SANDBOX=1 as root).
// It is a tool for refreshing the fixtures, not part of the test run.

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include <cstdio>

namespace {

QString sourcePath(const QString &relative)
{
    return QDir(QStringLiteral(HALVO_SOURCE_DIR)).absoluteFilePath(relative);
}

class ConsolePage : public QWebEnginePage
{
protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int line,
                                  const QString &source) override
    {
        std::fprintf(stderr, "js: %s (%s:%d)\n", qPrintable(message), qPrintable(source), line);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : sourcePath(QStringLiteral("tests/automation/data"));

    const QString blockly = sourcePath(QStringLiteral("node_modules/blockly/"));
    if (!QFile::exists(blockly + QStringLiteral("blockly_compressed.js"))) {
        std::fprintf(stderr, "Blockly not found under %s: run npm ci first\n", qPrintable(blockly));
        return 1;
    }
    const auto script = [](const QString &path) {
        return QStringLiteral("<script src=\"%1\"></script>\n").arg(QUrl::fromLocalFile(path).toString());
    };
    const QString html = QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\">\n")
                         + script(blockly + QStringLiteral("blockly_compressed.js"))
                         + script(blockly + QStringLiteral("blocks_compressed.js"))
                         + script(blockly + QStringLiteral("msg/zh-hans.js"))
                         + script(sourcePath(QStringLiteral("src/automation/web/blocks.js")))
                         + script(sourcePath(QStringLiteral("tests/automation/fixturegen/fixtures.js")))
                         + QStringLiteral("</head><body><div id=\"blocklyDiv\" style=\"width:1200px;height:800px\">"
                                          "</div></body></html>");

    ConsolePage page;
    QEventLoop loop;
    bool loaded = false;
    QObject::connect(&page, &QWebEnginePage::loadFinished, &loop, [&](bool ok) {
        loaded = ok;
        loop.quit();
    });
    page.setHtml(html, QUrl::fromLocalFile(blockly));
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!loaded) {
        std::fprintf(stderr, "the page did not load\n");
        return 1;
    }

    QString result;
    page.runJavaScript(QStringLiteral("JSON.stringify(buildFixtures(%1))")
                           .arg(QString::fromLatin1(QUrl::fromLocalFile(blockly + QStringLiteral("media/")).toEncoded())
                                    .prepend(QLatin1Char('"'))
                                    .append(QLatin1Char('"'))),
                       [&](const QVariant &value) {
                           result = value.toString();
                           loop.quit();
                       });
    loop.exec();

    const QJsonObject fixtures = QJsonDocument::fromJson(result.toUtf8()).object();
    if (fixtures.isEmpty()) {
        std::fprintf(stderr, "no fixtures came back (see the js: lines above)\n");
        return 1;
    }
    QDir().mkpath(outDir);
    for (auto it = fixtures.begin(); it != fixtures.end(); ++it) {
        QFile file(QDir(outDir).filePath(it.key() + QStringLiteral(".json")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
        // The serialiser's object as JSON.stringify writes it: the text the
        // page hands to the application.
        file.write(it.value().toString().toUtf8());
        file.write("\n");
        std::printf("%s\n", qPrintable(file.fileName()));
    }
    return 0;
}
