/*
 * Checks the about page from outside, finding its widgets by object name and comparing their texts
 * with the Chinese source strings or the English translation. Each test builds its own page, so
 * widget state does not carry over. What does carry over is the URL handler, installed before the
 * first test and removed after the last, which turns every http or https address the page opens
 * into an entry of one shared list. The tests click, then read that list or the labels, waiting
 * where the page answers through the event loop.
 */
#include "AboutPage.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

// Receives what the page asks the system browser to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // Qt calls this by the name given to setUrlHandler, so it must stay a slot taking a QUrl; a
    // rename would still compile.
    void openUrl(const QUrl &url) { opened.append(url); }
};

class AboutPageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void tilesOpenTheBuildTimeAddresses();
    void updateCheckRunsOnceAndEnds();
    void languageChangeRetranslatesTexts();
    void termsDialogGivesTheFocusBack();

private:
    UrlRecorder m_recorder;
};

void AboutPageTest::initTestCase()
{
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_recorder, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_recorder, "openUrl");
}

void AboutPageTest::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void AboutPageTest::tilesOpenTheBuildTimeAddresses()
{
    AboutPage page(false);
    const QList<QToolButton *> tiles = page.findChildren<QToolButton *>(QStringLiteral("resourceTile"));
    // A failed QCOMPARE leaves the test here, so at(0) and at(1) below are not reached with fewer
    // than two tiles.
    QCOMPARE(tiles.size(), 2);
    QCOMPARE(tiles.at(0)->accessibleName(), QStringLiteral("产品官网"));
    QCOMPARE(tiles.at(1)->accessibleName(), QStringLiteral("在线店铺"));
    QCOMPARE(tiles.at(0)->toolTip(), QStringLiteral(HALVO_WEBSITE_URL));
    QCOMPARE(tiles.at(1)->toolTip(), QStringLiteral(HALVO_SHOP_URL));
    // The second line of a tile is the address's host.
    QCOMPARE(tiles.at(0)->accessibleDescription(), QUrl(QStringLiteral(HALVO_WEBSITE_URL)).host());

    // The recorder is shared by all tests; without this, addresses from an earlier one would shift
    // the count and the indexes.
    m_recorder.opened.clear();
    tiles.at(0)->click();
    tiles.at(1)->click();
    QCOMPARE(m_recorder.opened.size(), 2);
    QCOMPARE(m_recorder.opened.at(0), QUrl(QStringLiteral(HALVO_WEBSITE_URL)));
    QCOMPARE(m_recorder.opened.at(1), QUrl(QStringLiteral(HALVO_SHOP_URL)));
    // The page is not shown here, so isVisible() would be false in any case; isHidden() tells
    // whether the label itself is hidden.
    QVERIFY(page.findChild<QLabel *>(QStringLiteral("aboutLinkError"))->isHidden());
}

void AboutPageTest::updateCheckRunsOnceAndEnds()
{
    AboutPage page(true);
    auto *button = page.findChild<QPushButton *>(QStringLiteral("aboutCheckButton"));
    auto *status = page.findChild<QLabel *>(QStringLiteral("aboutUpdateStatus"));
    QVERIFY(button && status);
    QCOMPARE(status->text(), QStringLiteral("尚未检查更新。"));

    button->click();
    QCOMPARE(status->text(), QStringLiteral("正在查找新版本…"));
    QVERIFY(!button->isEnabled());
    button->click(); // ignored while checking
    QCOMPARE(status->text(), QStringLiteral("正在查找新版本…"));

    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 10000);
    // Either ending passes, so the result does not depend on the machine having a network.
    const QStringList endings{QStringLiteral("未发现可用更新"),
                              QStringLiteral("更新服务暂不可用，请检查网络后重试。")};
    QVERIFY2(endings.contains(status->text()), qPrintable(status->text()));
}

void AboutPageTest::languageChangeRetranslatesTexts()
{
    AboutPage page(false);
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QVERIFY(QCoreApplication::installTranslator(&english));
    auto *eyebrow = page.findChild<QLabel *>(QStringLiteral("aboutEyebrow"));
    // Qt posts the language change to top-level widgets, so it arrives only once events run. The
    // texts compared after this are not waited for and must change in the same pass.
    QTRY_COMPARE(eyebrow->text(), QStringLiteral("About This App"));
    QCOMPARE(page.findChild<QPushButton *>(QStringLiteral("aboutCheckButton"))->text(),
             QStringLiteral("Check for Updates"));
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("aboutUpdateStatus"))->text(),
             QStringLiteral("Not checked for updates yet."));
    QList<QLabel *> tileNames = page.findChildren<QLabel *>(QStringLiteral("aboutTileName"));
    QCOMPARE(tileNames.size(), 2);
    QCOMPARE(tileNames.at(0)->text(), QStringLiteral("Official Website"));
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("aboutAppName"))->text(),
             QStringLiteral("HalvoUSBHub Pro"));
    QCoreApplication::removeTranslator(&english);
    QTRY_COMPARE(eyebrow->text(), QStringLiteral("关于本机"));
}

void AboutPageTest::termsDialogGivesTheFocusBack()
{
    AboutPage page(false);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *entry = page.findChild<QPushButton *>(QStringLiteral("aboutLicenseEntry"));
    QString agreement;
    QString closeText;
    // Armed before the click, because click() returns only after the modal dialog has closed. With
    // no dialog found, both strings stay empty and the checks below fail.
    QTimer::singleShot(200, this, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (auto *text = dialog->findChild<QPlainTextEdit *>())
            agreement = text->toPlainText();
        if (auto *close = dialog->findChild<QPushButton *>())
            closeText = close->text();
        dialog->reject();
    });
    entry->click();
    QVERIFY(agreement.startsWith(QStringLiteral("HalvoUSBHub Pro 软件许可及用户协议\n\n")));
    QCOMPARE(closeText, QStringLiteral("关闭"));
    // focusWidget() asks for the page's own focus child, so the window need not be the active one.
    QTRY_COMPARE(page.focusWidget(), entry);
}

QTEST_MAIN(AboutPageTest)
#include "tst_aboutpage.moc"
