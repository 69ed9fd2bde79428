#pragma once

#include <QWidget>

class QLabel;
class QPixmap;
class QPushButton;
class QToolButton;

// Page 7 of the main window: product name and tagline, the maker's web site and
// online shop (build settings HALVO_WEBSITE_URL and HALVO_SHOP_URL), the version
// with an update check that only asks the system whether the network is
// reachable, and the user agreement in a dialog.
class AboutPage : public QWidget
{
    Q_OBJECT

public:
    explicit AboutPage(bool dark = false, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    enum UpdateState { Idle = 0, Checking = 1, NoUpdate = 2, Unavailable = 3 };

    void retranslateUi();
    void setUpdateState(int state);
    void checkForUpdates();
    void openExternalLink(const QString &address);
    void showTermsDialog();
    QToolButton *buildResourceTile(const QString &name, const QString &displayForm,
                                   const QString &address, bool dark, QWidget *parent);
    static QPixmap paintLinkIcon(const QColor &color, qreal devicePixelRatio);
    static QString aboutStyleSheet(bool dark);
    QString updateStateText() const;
    QString linkErrorText() const;

    bool m_dark = false;
    int m_updateState = Idle;
    QString m_failedLink;

    QLabel *m_eyebrow = nullptr;
    QLabel *m_appName = nullptr;
    QLabel *m_tagline = nullptr;
    QLabel *m_resourcesTitle = nullptr;
    QLabel *m_supportTitle = nullptr;
    QLabel *m_versionCaption = nullptr;
    QLabel *m_versionValue = nullptr;
    QLabel *m_licenseCaption = nullptr;
    QLabel *m_updateStatus = nullptr;
    QLabel *m_linkError = nullptr;
    QToolButton *m_websiteTile = nullptr;
    QToolButton *m_shopTile = nullptr;
    QPushButton *m_checkButton = nullptr;
    QPushButton *m_licenseEntry = nullptr;
};
