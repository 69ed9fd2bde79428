#include "ApplicationNames.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class ApplicationNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void defaultSettingsAreTheWindowStore();
};

void ApplicationNamesTest::defaultSettingsAreTheWindowStore()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());

    setApplicationNames();
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("halvoHub"));
    // Without an organisation name, a QSettings made without arguments went to
    // an "Unknown Organization" store on Linux, apart from the window's.
    QSettings window(QStringLiteral("HalvoUSBHub"), QStringLiteral("halvoHub"));
    QCOMPARE(QSettings().fileName(), window.fileName());
    QSettings().setValue(QStringLiteral("timeline/ui/railSplitter"), QByteArray("state"));
    window.sync();
    QCOMPARE(window.value(QStringLiteral("timeline/ui/railSplitter")).toByteArray(), QByteArray("state"));
}

QTEST_GUILESS_MAIN(ApplicationNamesTest)
#include "tst_applicationnames.moc"
