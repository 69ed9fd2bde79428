#include "BridgeObject.h"

#include <QSignalSpy>
#include <QTest>

class BridgeObjectTest : public QObject
{
    Q_OBJECT

private slots:
    void languageIsEnOrZhAndAnnouncedOnChange();
    void themeFollowsTheDarkFlag();
    void activeDeviceIsLogged();
};

void BridgeObjectTest::languageIsEnOrZhAndAnnouncedOnChange()
{
    BridgeObject bridge(nullptr, nullptr);
    QSignalSpy changed(&bridge, &BridgeObject::languageChanged);
    QCOMPARE(bridge.language(), QStringLiteral("zh"));
    bridge.setLanguage(QStringLiteral("zh"));
    QCOMPARE(changed.count(), 0);
    bridge.setLanguage(QStringLiteral("en"));
    bridge.setLanguage(QStringLiteral("en"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("en"));
    bridge.setLanguage(QStringLiteral("EN")); // only exactly "en" is English
    QCOMPARE(bridge.language(), QStringLiteral("zh"));
    bridge.setLanguage(QStringLiteral("fr"));
    QCOMPARE(changed.count(), 2);
}

void BridgeObjectTest::themeFollowsTheDarkFlag()
{
    BridgeObject bridge(nullptr, nullptr);
    QCOMPARE(bridge.theme().value(QStringLiteral("theme")).toString(), QStringLiteral("light"));
    bridge.dark = true;
    QCOMPARE(bridge.theme().value(QStringLiteral("theme")).toString(), QStringLiteral("dark"));
    QVERIFY(bridge.theme().contains(QStringLiteral("accent")));
}

void BridgeObjectTest::activeDeviceIsLogged()
{
    BridgeObject bridge(nullptr, nullptr);
    QTest::ignoreMessage(QtInfoMsg, "[自动化] setActiveDevice -> /dev/ttyACM0");
    bridge.setActiveDevice(QStringLiteral("/dev/ttyACM0"));
}

QTEST_GUILESS_MAIN(BridgeObjectTest)
#include "tst_bridgeobject.moc"
