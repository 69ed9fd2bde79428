/*
 * Builds a settings-style page whose widgets are created without most of their text, then filled
 * by one translation pass that runs again on every language change. Clicks lead to three actions:
 * opening an external address, running a timed network check, and showing the terms in a modal
 * dialog. Two pieces of state outlive a click, the update state and the last address that failed
 * to open, and the visible messages are rebuilt from them instead of being stored. Colours come
 * from the theme tokens for the dark flag given at construction, and the style sheet reaches the
 * widgets through their object names.
 */
#include "AboutPage.h"

#include "BrandMark.h"
#include "StyleHelpers.h"
#include "ThemeTokens.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkInformation>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Not passed through tr(), so the name and the version read the same in every language.
const QString kProductName = QStringLiteral("HalvoUSBHub Pro");
const QString kVersionText = QStringLiteral("v1.0");
// Build settings (src/app/CMakeLists.txt).
const QString kWebsiteUrl = QStringLiteral(HALVO_WEBSITE_URL);
const QString kShopUrl = QStringLiteral(HALVO_SHOP_URL);
// Time in milliseconds that the Checking state stays on screen before a result replaces it.
constexpr int kUpdateCheckMs = 900;

// Shortens an address to its host for display, dropping scheme and path. fromUserInput also
// accepts text without a scheme; when no host can be found the address is returned unchanged, so a
// tile shows the configured text and not a blank.
QString displayForm(const QString &address)
{
    const QString host = QUrl::fromUserInput(address).host();
    return host.isEmpty() ? address : host;
}

} // namespace

// Creates the whole widget tree first and sets the texts last, because retranslateUi() and
// setUpdateState() use the member pointers without checking them. A new translatable widget
// therefore has to be created above those two calls and given its text in retranslateUi().
AboutPage::AboutPage(bool dark, QWidget *parent)
    : QWidget(parent)
    , m_dark(dark)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    setObjectName(QStringLiteral("aboutPage"));
    // The rules select by object name, so renaming an object below without changing
    // aboutStyleSheet() leaves that widget unstyled.
    setStyleSheet(aboutStyleSheet(dark));
    fillPageBackground(this, dark);

    auto *main = new QVBoxLayout(this);
    const int margin = tokens.spaceWindowContentMargin();
    main->setContentsMargins(margin, margin, margin, margin);
    main->setSpacing(0);

    // Header.
    auto *header = new QWidget(this);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(tokens.spaceBetweenSameGroup());
    m_eyebrow = new QLabel(header);
    m_eyebrow->setObjectName(QStringLiteral("aboutEyebrow"));
    headerLayout->addWidget(m_eyebrow);
    auto *nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(12);
    nameRow->addWidget(new BrandMark(tokens.accent(dark), tokens.primaryText(dark), header), 0,
                       Qt::AlignVCenter);
    m_appName = new QLabel(header);
    m_appName->setObjectName(QStringLiteral("aboutAppName"));
    nameRow->addWidget(m_appName, 0, Qt::AlignVCenter);
    nameRow->addStretch();
    headerLayout->addLayout(nameRow);
    m_tagline = new QLabel(header);
    m_tagline->setObjectName(QStringLiteral("aboutTagline"));
    m_tagline->setWordWrap(true);
    headerLayout->addWidget(m_tagline);
    main->addWidget(header);
    main->addSpacing(tokens.spaceBetweenSections());

    // Body: resources on the left, version and terms on the right.
    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    // The gap between the columns equals the outer margin of the page.
    body->setSpacing(margin);

    auto *resources = new QWidget(this);
    auto *resourcesLayout = new QVBoxLayout(resources);
    resourcesLayout->setContentsMargins(0, 0, 0, 0);
    resourcesLayout->setSpacing(tokens.spaceBetweenGroups());
    m_resourcesTitle = new QLabel(resources);
    m_resourcesTitle->setObjectName(QStringLiteral("aboutSectionTitle"));
    resourcesLayout->addWidget(m_resourcesTitle);
    auto *tiles = new QHBoxLayout;
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(tokens.spaceBetweenGroups());
    // The tile gets its name here and again in retranslateUi(). The host shown and the address
    // opened are separate values: the click handler below uses the full constant, not the label.
    m_websiteTile = buildResourceTile(tr("产品官网"), displayForm(kWebsiteUrl), kWebsiteUrl, dark,
                                      resources);
    m_shopTile = buildResourceTile(tr("在线店铺"), displayForm(kShopUrl), kShopUrl, dark, resources);
    tiles->addWidget(m_websiteTile, 1);
    tiles->addWidget(m_shopTile, 1);
    resourcesLayout->addLayout(tiles);
    m_linkError = new QLabel(resources);
    m_linkError->setObjectName(QStringLiteral("aboutLinkError"));
    m_linkError->setWordWrap(true);
    // Takes no space in the layout while hidden; openExternalLink() shows it after a failure and
    // hides it after the next success.
    m_linkError->hide();
    resourcesLayout->addWidget(m_linkError);
    resourcesLayout->addStretch();

    auto *support = new QWidget(this);
    support->setMinimumWidth(tokens.aboutSupportMinWidth());
    auto *supportLayout = new QVBoxLayout(support);
    supportLayout->setContentsMargins(0, 0, 0, 0);
    supportLayout->setSpacing(tokens.spaceBetweenGroups());
    m_supportTitle = new QLabel(support);
    m_supportTitle->setObjectName(QStringLiteral("aboutSectionTitle"));
    supportLayout->addWidget(m_supportTitle);

    auto *info = new QFrame(support);
    info->setObjectName(QStringLiteral("infoSurface"));
    auto *infoLayout = new QVBoxLayout(info);
    infoLayout->setContentsMargins(16, 16, 16, 16);
    infoLayout->setSpacing(tokens.spaceBetweenGroups());

    auto *versionBlock = new QVBoxLayout;
    versionBlock->setContentsMargins(0, 0, 0, 0);
    versionBlock->setSpacing(4);
    m_versionCaption = new QLabel(info);
    m_versionCaption->setObjectName(QStringLiteral("aboutMetaCaption"));
    m_versionValue = new QLabel(info);
    m_versionValue->setObjectName(QStringLiteral("aboutVersionValue"));
    versionBlock->addWidget(m_versionCaption);
    versionBlock->addWidget(m_versionValue);
    infoLayout->addLayout(versionBlock);

    auto *updateBlock = new QVBoxLayout;
    updateBlock->setContentsMargins(0, 0, 0, 0);
    updateBlock->setSpacing(tokens.spaceBetweenSameGroup());
    m_checkButton = new QPushButton(info);
    m_checkButton->setObjectName(QStringLiteral("aboutCheckButton"));
    m_checkButton->setCursor(Qt::PointingHandCursor);
    m_checkButton->setAttribute(Qt::WA_Hover);
    m_checkButton->setFocusPolicy(Qt::StrongFocus);
    // The same 32 px stands in the aboutCheckButton rule of the style sheet; change both together.
    m_checkButton->setFixedHeight(32);
    m_updateStatus = new QLabel(info);
    m_updateStatus->setObjectName(QStringLiteral("aboutUpdateStatus"));
    m_updateStatus->setWordWrap(true);
    // Reserves height for a wrapped status, so the divider and the licence entry below move little
    // or not at all when a short message gives way to a longer one.
    m_updateStatus->setMinimumHeight(36);
    m_updateStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    updateBlock->addWidget(m_checkButton);
    updateBlock->addWidget(m_updateStatus);
    infoLayout->addLayout(updateBlock);

    auto *divider = new QFrame(info);
    divider->setObjectName(QStringLiteral("aboutDivider"));
    divider->setFixedHeight(1);
    infoLayout->addWidget(divider);

    auto *licenseBlock = new QVBoxLayout;
    licenseBlock->setContentsMargins(0, 0, 0, 0);
    licenseBlock->setSpacing(tokens.spaceBetweenSameGroup());
    m_licenseCaption = new QLabel(info);
    m_licenseCaption->setObjectName(QStringLiteral("aboutMetaCaption"));
    m_licenseEntry = new QPushButton(info);
    m_licenseEntry->setObjectName(QStringLiteral("aboutLicenseEntry"));
    m_licenseEntry->setCursor(Qt::PointingHandCursor);
    m_licenseEntry->setAttribute(Qt::WA_Hover);
    m_licenseEntry->setFocusPolicy(Qt::StrongFocus);
    m_licenseEntry->setFixedHeight(40);
    m_licenseEntry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    licenseBlock->addWidget(m_licenseCaption);
    licenseBlock->addWidget(m_licenseEntry);
    infoLayout->addLayout(licenseBlock);

    supportLayout->addWidget(info);
    supportLayout->addStretch();

    // The columns share the width 3 to 1, but the right one does not shrink below its minimum
    // width from the tokens, so in a narrow window the left one gives way first.
    body->addWidget(resources, 3);
    body->addWidget(support, 1);
    main->addLayout(body);
    main->addStretch();

    connect(m_websiteTile, &QToolButton::clicked, this, [this] { openExternalLink(kWebsiteUrl); });
    connect(m_shopTile, &QToolButton::clicked, this, [this] { openExternalLink(kShopUrl); });
    connect(m_checkButton, &QPushButton::clicked, this, &AboutPage::checkForUpdates);
    connect(m_licenseEntry, &QPushButton::clicked, this, &AboutPage::showTermsDialog);

    // Each call places its second widget right after its first, so the calls must form a chain in
    // this order: website, shop, check button, licence entry.
    setTabOrder(m_websiteTile, m_shopTile);
    setTabOrder(m_shopTile, m_checkButton);
    setTabOrder(m_checkButton, m_licenseEntry);

    // The state is already Idle from its initialiser. The second call is still needed: it gives
    // the status label its first colour and puts the button into its enabled form.
    retranslateUi();
    setUpdateState(Idle);
}

// Only a language change is handled here. The dark flag and the colours taken from it stay as they
// were at construction.
void AboutPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

// Uses a tool button as the frame for a small layout of labels, so the whole tile is one
// clickable, focusable control. The parent owns the returned tile; the caller places it and
// connects its click. The object name of the name label matters beyond styling, since
// retranslateUi() finds the label by it.
QToolButton *AboutPage::buildResourceTile(const QString &name, const QString &displayForm,
                                          const QString &address, bool dark, QWidget *parent)
{
    auto *tile = new QToolButton(parent);
    tile->setObjectName(QStringLiteral("resourceTile"));
    tile->setCursor(Qt::PointingHandCursor);
    tile->setFocusPolicy(Qt::StrongFocus);
    tile->setAttribute(Qt::WA_Hover);
    // The button is given no text or icon of its own; the child labels supply what is seen. The
    // accessible name below is what assistive tools can read in place of the missing button text.
    tile->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tile->setMinimumHeight(ThemeTokens::instance().aboutLinkTileMinHeight());
    tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    tile->setAccessibleName(name);
    tile->setAccessibleDescription(displayForm);
    // The tile shows only the host, so the tooltip is where the full address can be seen.
    tile->setToolTip(address);

    auto *layout = new QVBoxLayout(tile);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *nameLabel = new QLabel(name, tile);
    nameLabel->setObjectName(QStringLiteral("aboutTileName"));
    // Lets the pointer pass through to the button, so hovering or clicking on the label counts as
    // hovering or clicking on the tile. The icon and the host label need the same.
    nameLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(nameLabel, 0, Qt::AlignVCenter);
    row->addStretch();
    auto *icon = new QLabel(tile);
    icon->setFixedSize(16, 16);
    icon->setAlignment(Qt::AlignCenter);
    // Drawn once for the pixel ratio and accent colour at this moment; it is not redrawn later.
    icon->setPixmap(paintLinkIcon(ThemeTokens::instance().accent(dark), tile->devicePixelRatioF()));
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(row);
    layout->addStretch();
    auto *domain = new QLabel(displayForm, tile);
    domain->setObjectName(QStringLiteral("aboutTileDomain"));
    domain->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(domain);
    return tile;
}

// Draws a box with an arrow leaving it, in a 16 by 16 logical grid. The pixmap holds device pixels
// and carries the ratio, so the coordinates below need no scaling: at a ratio of 1.5 it is 24
// pixels wide, yet x = 13 still means 13 of 16 units.
QPixmap AboutPage::paintLinkIcon(const QColor &color, qreal devicePixelRatio)
{
    const int side = qRound(16 * devicePixelRatio);
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // The outline is left open between (9.5, 3.5) and (12.5, 6.5), which frees the upper right
    // corner for the arrow with its tip at (13, 3).
    QPainterPath box;
    box.moveTo(9.5, 3.5);
    box.lineTo(3.5, 3.5);
    box.lineTo(3.5, 12.5);
    box.lineTo(12.5, 12.5);
    box.lineTo(12.5, 6.5);
    painter.drawPath(box);
    painter.drawLine(QPointF(7.5, 8.5), QPointF(13, 3));
    painter.drawLine(QPointF(9, 3), QPointF(13, 3));
    painter.drawLine(QPointF(13, 3), QPointF(13, 7));
    return pixmap;
}

// Remembers the address on failure, not just the message, so that retranslateUi() can word the
// message anew in another language. An empty m_failedLink means that no failure is on display.
void AboutPage::openExternalLink(const QString &address)
{
    // Success means that the system accepted the request, not that the page has loaded.
    if (QDesktopServices::openUrl(QUrl::fromUserInput(address))) {
        m_failedLink.clear();
        m_linkError->hide();
        return;
    }
    // Must be set before linkErrorText(), which reads the address from this member.
    m_failedLink = address;
    m_linkError->setText(linkErrorText());
    m_linkError->show();
}

QString AboutPage::linkErrorText() const
{
    return tr("无法打开系统浏览器，请手动访问 %1。").arg(m_failedLink);
}

// Moves the state from Checking to NoUpdate or Unavailable after a fixed delay. A call during a
// running check returns at once, so two timers cannot overlap.
void AboutPage::checkForUpdates()
{
    if (m_updateState == Checking)
        return;
    setUpdateState(Checking);
    // Nothing is asked of any server: the check only tells whether the system
    // reports the network as cut off or limited to the local network.
    QTimer::singleShot(kUpdateCheckMs, this, [this] {
        // The page is the context object of the timer, so the callback is dropped if the page is
        // destroyed first. A result is applied only while the state is still Checking.
        if (m_updateState != Checking)
            return;
        // Stays false when no backend loads, when there is no instance, or when the reachability
        // is unknown; the state then becomes NoUpdate, the same as when online.
        bool limited = false;
        // Can be called on every check: a backend that is already loaded counts as success.
        if (QNetworkInformation::loadDefaultBackend()) {
            if (const QNetworkInformation *info = QNetworkInformation::instance()) {
                const auto reachability = info->reachability();
                limited = reachability == QNetworkInformation::Reachability::Disconnected
                    || reachability == QNetworkInformation::Reachability::Local
                    || reachability == QNetworkInformation::Reachability::Site;
            }
        }
        setUpdateState(limited ? Unavailable : NoUpdate);
    });
}

// Translates at the moment of the call, so the same function serves a state change and a language
// change. Idle has no case of its own and falls to the default.
QString AboutPage::updateStateText() const
{
    switch (m_updateState) {
    case Checking:
        return tr("正在查找新版本…");
    case NoUpdate:
        return tr("未发现可用更新");
    case Unavailable:
        return tr("更新服务暂不可用，请检查网络后重试。");
    default:
        return tr("尚未检查更新。");
    }
}

// The one place where the state changes, keeping text, colour, button and cursor in step with it.
// The member is assigned first because updateStateText() reads it, not the parameter.
void AboutPage::setUpdateState(int state)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    m_updateState = state;
    QColor color = tokens.textSecondary(m_dark);
    if (state == NoUpdate)
        color = tokens.successText(m_dark);
    else if (state == Unavailable)
        color = tokens.errorText(m_dark);
    m_updateStatus->setText(updateStateText());
    // A style sheet on the label itself takes precedence over the page's aboutUpdateStatus rule,
    // which is how the success and error colours get through.
    m_updateStatus->setStyleSheet(QStringLiteral("color:%1; font-size:12px;").arg(color.name()));
    const bool checking = state == Checking;
    // Disabled only while checking, so the user can try again after either result.
    m_checkButton->setEnabled(!checking);
    m_checkButton->setCursor(checking ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

// Builds the dialog anew for each opening, so its texts follow the current language. It lives on
// the stack and exec() blocks until it is closed; the child widgets go with it.
void AboutPage::showTermsDialog()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    QDialog dialog(this);
    dialog.setWindowTitle(tr("许可与条款"));
    dialog.resize(520, 420);
    // One arg() call fills all nine places in order, and a number may recur: %4 is the border of
    // both the text box and the button, %9 the accent for pressed and focused borders. With focus
    // the border grows from 1 to 2 px and the side padding drops from 16 to 15, so the sum stays
    // 17 and the label does not shift.
    dialog.setStyleSheet(
        QStringLiteral(
            "QDialog { background:%1; }"
            "QPlainTextEdit { color:%2; background:%3; border:1px solid %4; border-radius:6px; padding:8px; font-size:12px; }"
            "QPushButton { color:%2; background:%5; border:1px solid %4; border-radius:6px; padding:0 16px; font-size:14px; font-weight:500; min-height:32px; max-height:32px; }"
            "QPushButton:hover { background:%6; border-color:%7; }"
            "QPushButton:pressed { background:%8; border-color:%9; }"
            "QPushButton:focus { border:2px solid %9; padding:0 15px; }")
            .arg(tokens.surface(m_dark).name(), tokens.text(m_dark).name(),
                 tokens.surfaceSunken(m_dark).name(), tokens.border(m_dark).name(),
                 tokens.surface(m_dark).name(), tokens.surfaceSunken(m_dark).name(),
                 tokens.accentHover(m_dark).name(), tokens.accentSoft(m_dark).name(),
                 tokens.accent(m_dark).name()));

    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    auto *text = new QPlainTextEdit(&dialog);
    text->setReadOnly(true);
    // Tab then moves on to the Close button and is not taken by the text box.
    text->setTabChangesFocus(true);
    text->setAccessibleName(tr("软件许可及用户协议"));
    text->setPlainText(tr("HalvoUSBHub Pro 软件许可及用户协议\n"
                          "\n"
                          "使用本软件即表示您接受本协议的全部条款。\n"
                          "本软件仅用于配置和控制可编程 USB 集线器。\n"
                          "未经许可，不得对本软件进行反向工程、拆解或转让。\n"
                          "本软件按现状提供，对因使用本软件造成的任何损失不承担责任。"));
    layout->addWidget(text, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QPushButton *close = buttons->button(QDialogButtonBox::Close);
    // Replaces Qt's own standard label, so the wording comes from this page's translations.
    close->setText(tr("关闭"));
    close->setDefault(true);
    close->setFocusPolicy(Qt::StrongFocus);
    // Close has the reject role in a button box, so rejected is the signal that its click sends.
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    dialog.exec();
    // Returns keyboard users to the control that opened the dialog.
    m_licenseEntry->setFocus();
}

// Sets every text that depends on the language; the constructor uses it for the first fill as
// well. It changes neither the update state nor the visibility of any label, so it can run at any
// time after construction, even during a check.
void AboutPage::retranslateUi()
{
    m_eyebrow->setText(tr("关于本机"));
    m_appName->setText(kProductName);
    m_tagline->setText(tr("USB 集线器的配置、供电与采集控制台"));
    m_resourcesTitle->setText(tr("产品资源"));
    m_supportTitle->setText(tr("版本与条款"));
    m_versionCaption->setText(tr("当前版本"));
    m_versionValue->setText(kVersionText);
    m_checkButton->setText(tr("查找更新"));
    m_licenseCaption->setText(tr("许可与条款"));
    m_licenseEntry->setText(tr("阅读 →"));
    const QString websiteName = tr("产品官网");
    const QString shopName = tr("在线店铺");
    m_websiteTile->setAccessibleName(websiteName);
    m_shopTile->setAccessibleName(shopName);
    // Only the tile pointers are kept as members, so the label inside is looked up by object name
    // and skipped if it is not found.
    if (auto *label = m_websiteTile->findChild<QLabel *>(QStringLiteral("aboutTileName")))
        label->setText(websiteName);
    if (auto *label = m_shopTile->findChild<QLabel *>(QStringLiteral("aboutTileName")))
        label->setText(shopName);
    // Only the wording is renewed; the colour set by setUpdateState() still fits, as the state is
    // the same.
    m_updateStatus->setText(updateStateText());
    if (!m_failedLink.isEmpty())
        m_linkError->setText(linkErrorText());
}

// Puts together the rules for one theme. For each control the order is plain, hover, pressed,
// focus: where several states apply, a later rule of equal weight wins, so a focused button under
// the pointer keeps the hover background but shows the focus border.
QString AboutPage::aboutStyleSheet(bool dark)
{
    const ThemeTokens &t = ThemeTokens::instance();
    // name() gives #rrggbb without alpha, so a translucent token would come out opaque.
    auto c = [](const QColor &color) { return color.name(); };
    QString css;
    css += QStringLiteral("QLabel#aboutEyebrow { color:%1; font-size:12px; font-weight:500; }").arg(c(t.textSecondary(dark)));
    css += QStringLiteral("QLabel#aboutAppName { color:%1; font-size:20px; font-weight:600; }").arg(c(t.text(dark)));
    css += QStringLiteral("QLabel#aboutTagline { color:%1; font-size:14px; }").arg(c(t.textSecondary(dark)));
    css += QStringLiteral("QLabel#aboutSectionTitle { color:%1; font-size:16px; font-weight:600; }").arg(c(t.text(dark)));
    css += QStringLiteral("QLabel#aboutMetaCaption { color:%1; font-size:12px; font-weight:500; }").arg(c(t.textSecondary(dark)));
    css += QStringLiteral("QLabel#aboutVersionValue { color:%1; font-size:16px; font-weight:600; }").arg(c(t.text(dark)));
    css += QStringLiteral("QLabel#aboutUpdateStatus { color:%1; font-size:12px; }").arg(c(t.textSecondary(dark)));
    css += QStringLiteral("QLabel#aboutLinkError { color:%1; font-size:12px; }").arg(c(t.errorText(dark)));
    css += QStringLiteral("QLabel#aboutTileName { color:%1; font-size:14px; font-weight:600; }").arg(c(t.text(dark)));
    css += QStringLiteral("QLabel#aboutTileDomain { color:%1; font-size:12px; font-weight:500; }").arg(c(t.accent(dark)));
    css += QStringLiteral("QFrame#infoSurface { background:%1; border:1px solid %2; border-radius:8px; }").arg(c(t.surface(dark)), c(t.border(dark)));
    css += QStringLiteral("QFrame#aboutDivider { background:%1; border:none; min-height:1px; max-height:1px; }").arg(c(t.border(dark)));
    css += QStringLiteral("QToolButton#resourceTile { background:%1; border:1px solid %2; border-radius:8px; }").arg(c(t.surface(dark)), c(t.border(dark)));
    css += QStringLiteral("QToolButton#resourceTile:hover { background:%1; border-color:%2; }").arg(c(t.accentSoft(dark)), c(t.accentHover(dark)));
    css += QStringLiteral("QToolButton#resourceTile:pressed { background:%1; border-color:%2; }").arg(c(t.accentSoft(dark)), c(t.accentPressed(dark)));
    css += QStringLiteral("QToolButton#resourceTile:focus { border:2px solid %1; }").arg(c(t.accent(dark)));
    css += QStringLiteral("QPushButton#aboutCheckButton { color:%1; background:%2; border:1px solid %3; border-radius:6px; padding:0 12px; font-size:14px; font-weight:500; min-height:32px; max-height:32px; }").arg(c(t.text(dark)), c(t.surface(dark)), c(t.border(dark)));
    css += QStringLiteral("QPushButton#aboutCheckButton:hover { background:%1; border-color:%2; }").arg(c(t.surfaceSunken(dark)), c(t.accentHover(dark)));
    css += QStringLiteral("QPushButton#aboutCheckButton:pressed { background:%1; border-color:%2; }").arg(c(t.accentSoft(dark)), c(t.accentPressed(dark)));
    // A thicker border is paid for with padding: 1 + 12 px becomes 2 + 11, both 13, so the text
    // stays in place.
    css += QStringLiteral("QPushButton#aboutCheckButton:focus { border:2px solid %1; padding:0 11px; }").arg(c(t.accent(dark)));
    // Seen while a check runs, when setUpdateState() disables the button.
    css += QStringLiteral("QPushButton#aboutCheckButton:disabled { color:%1; background:%2; border-color:%3; }").arg(c(t.textDisabled(dark)), c(t.surfaceSunken(dark)), c(t.border(dark)));
    // The transparent border holds 1 px on each side from the start, so the coloured hover border
    // causes no jump. With focus, 1 + 8 px becomes 2 + 7.
    css += QStringLiteral("QPushButton#aboutLicenseEntry { color:%1; background:transparent; border:1px solid transparent; border-radius:6px; padding:0 8px; font-size:14px; font-weight:500; text-align:left; min-height:40px; max-height:40px; }").arg(c(t.accent(dark)));
    css += QStringLiteral("QPushButton#aboutLicenseEntry:hover { background:%1; border-color:%2; }").arg(c(t.surfaceSunken(dark)), c(t.border(dark)));
    css += QStringLiteral("QPushButton#aboutLicenseEntry:pressed { background:%1; border-color:%2; }").arg(c(t.accentSoft(dark)), c(t.accentPressed(dark)));
    css += QStringLiteral("QPushButton#aboutLicenseEntry:focus { border:2px solid %1; padding:0 7px; }").arg(c(t.accent(dark)));
    return css;
}
