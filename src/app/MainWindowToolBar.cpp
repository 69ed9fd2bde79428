// The main window's global toolbar: the sample-rate popup, the TCP server
// switch and the language switch.

#include "MainWindow.h"

#include "BridgeObject.h"
#include "HubCore.h"
#include "MonitorPage.h"
#include "RatePopup.h"
#include "StyleHelpers.h"
#include "SwitchToggle.h"
#include "ThemeTokens.h"

#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QSettings>
#include <QToolBar>
#include <QToolTip>
#include <QToolButton>
#include <QTranslator>
#include <QVBoxLayout>

namespace {

// Each rate serves as the button's text, as its id in rateGroup and as the value handed to
// chooseSampleRate(), so a new rate needs no more than an entry here.
const int kRates[] = {20, 50, 100};
const QString kEnglishTranslation = QStringLiteral(":/i18n/halvohub_en.qm");

// Names the language in use, not the one a click leads to. The names are not passed through tr(),
// so they read the same in both languages; a code other than "zh" shows as English.
QString languageButtonText(const QString &language)
{
    return language == QLatin1String("zh") ? QStringLiteral("中文") : QStringLiteral("English");
}

} // namespace

// Builds the bar from left to right in the order of the addWidget() calls. Colours are taken from
// options.dark once, at this point. A text set here through tr() must also be set in
// retranslateUi(), or it keeps its old language after a switch.
void MainWindow::buildGlobalToolBar()
{
    const bool dark = options.dark;
    toolBar = addToolBar(tr("全局工具栏"));
    toolBar->setMovable(false);
    // The style's own spacing is a pixel or two: each label sat against its switch.
    toolBar->layout()->setSpacing(6);

    acquisitionButton = new QToolButton(toolBar);
    acquisitionButton->setText(tr("采集设置…"));
    acquisitionButton->setToolTip(tr("调整采样率"));
    acquisitionButton->setFixedHeight(32);
    acquisitionButton->setCursor(Qt::PointingHandCursor);
    acquisitionButton->setStyleSheet(secondaryToolButtonStyle(dark));
    toolBar->addWidget(acquisitionButton);
    // Needs core to exist already, because the popup reads the current sample rate while it is
    // built.
    buildRatePopup();
    connect(acquisitionButton, &QToolButton::clicked, this, &MainWindow::showRatePopup);

    toolBar->addSeparator();
    tcpLabel = new QLabel(tr("TCP 服务"), toolBar);
    toolBar->addWidget(tcpLabel);
    tcpToggle = new SwitchToggle(toolBar);
    tcpToggle->setObjectName(QStringLiteral("tcpToggle"));
    tcpToggle->setDark(dark);
    toolBar->addWidget(tcpToggle);

    toolBar->addSeparator();
    recordLabel = new QLabel(tr("记录"), toolBar);
    toolBar->addWidget(recordLabel);
    recordToggle = new SwitchToggle(toolBar);
    recordToggle->setObjectName(QStringLiteral("recordToggle"));
    recordToggle->setDark(dark);
    toolBar->addWidget(recordToggle);

    toolBar->addSeparator();
    languageButton = new QToolButton(toolBar);
    languageButton->setText(languageButtonText(options.language));
    languageButton->setToolTip(tr("切换语言 / Switch language"));
    languageButton->setCursor(Qt::PointingHandCursor);
    connect(languageButton, &QToolButton::clicked, this, &MainWindow::toggleLanguage);
    toolBar->addWidget(languageButton);

    // The empty widget takes up the spare width and so pushes the device button to the far end of
    // the bar.
    auto *spacer = new QWidget(toolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar->addWidget(spacer);

    toolBar->addSeparator();
    devicePill = new QToolButton(toolBar);
    devicePill->setObjectName(QStringLiteral("devicePill"));
    devicePill->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    devicePill->setPopupMode(QToolButton::InstantPopup);
    devicePill->setFixedHeight(32);
    devicePill->setCursor(Qt::PointingHandCursor);
    devicePill->setStyleSheet(devicePillStyle(dark));
    toolBar->addWidget(devicePill);
}

void MainWindow::buildRatePopup()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const bool dark = options.dark;
    ratePopup = new RatePopup(tokens.surfaceRaised(dark), tokens.border(dark), this);
    auto *layout = new QVBoxLayout(ratePopup);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    ratePopupTitle = new QLabel(tr("采集设置"), ratePopup);
    ratePopupTitle->setStyleSheet(
        QStringLiteral("font-size:14px; font-weight:600; color:%1;").arg(tokens.text(dark).name()));
    layout->addWidget(ratePopupTitle);
    rateCaptionLabel = new QLabel(tr("采样率"), ratePopup);
    rateCaptionLabel->setStyleSheet(
        QStringLiteral("font-size:14px; color:%1;").arg(tokens.textSecondary(dark).name()));
    layout->addWidget(rateCaptionLabel);

    // Exclusive: checking one rate unchecks the one before it.
    rateGroup = new QButtonGroup(this);
    rateGroup->setExclusive(true);
    const QString buttonStyle = rateButtonStyle(dark);
    for (int rate : kRates) {
        auto *button = new QToolButton(ratePopup);
        button->setText(QStringLiteral("%1 Hz").arg(rate));
        button->setCheckable(true);
        button->setFixedHeight(32);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(buttonStyle);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The rate is the button's id, so updateRateLabel() finds the 50 Hz button with
        // button(50).
        rateGroup->addButton(button, rate);
        connect(button, &QToolButton::clicked, this, [this, rate] { chooseSampleRate(rate); });
        layout->addWidget(button);
    }

    currentRateLabel = new QLabel(ratePopup);
    currentRateLabel->setWordWrap(true); // the English text is wider than the popup
    currentRateLabel->setStyleSheet(
        QStringLiteral("font-size:14px; color:%1;").arg(tokens.textSecondary(dark).name()));
    layout->addWidget(currentRateLabel);
    // Comes last because it needs both the filled group and the label.
    updateRateLabel();
}

// Fills the seven colours into the style sheet in a single call; %5, the accent, is used in
// several rules. The order of the arguments has to match the numbers in the text.
QString MainWindow::rateButtonStyle(bool dark)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    // With focus the border grows from 1 to 2 pixels and the side padding shrinks from 10 to 9.
    // Both add up to 11, so the text does not shift when the focus moves.
    return QStringLiteral(
               "QToolButton { color:%1; background:transparent; border:1px solid transparent; border-radius:6px; padding:0 10px; font-size:14px; text-align:left; }"
               "QToolButton:hover { background:%2; border-color:%3; }"
               "QToolButton:pressed { background:%4; }"
               "QToolButton:checked { color:%5; background:%6; border-color:%5; font-weight:600; }"
               "QToolButton:checked:hover { background:%6; border-color:%5; }"
               "QToolButton:checked:pressed { background:%4; border-color:%5; }"
               "QToolButton:focus { border:2px solid %5; padding:0 9px; }"
               "QToolButton:checked:focus { border:2px solid %5; padding:0 9px; }"
               "QToolButton:disabled { color:%7; background:transparent; border-color:transparent; }")
        .arg(tokens.text(dark).name(), tokens.surfaceSunken(dark).name(), tokens.border(dark).name(),
             tokens.selection(dark).name(), tokens.accent(dark).name(),
             tokens.accentSoft(dark).name(), tokens.textDisabled(dark).name());
}

// Opens the popup under its button. The label is refreshed first, since its text can change the
// size that adjustSize() works out.
void MainWindow::showRatePopup()
{
    if (!ratePopup || !acquisitionButton)
        return;
    updateRateLabel();
    ratePopup->adjustSize();
    // A popup is placed in screen coordinates, hence mapToGlobal(). With the button 32 pixels
    // high, the popup starts 36 below the button's top edge, which leaves a gap of 4.
    ratePopup->move(acquisitionButton->mapToGlobal(QPoint(0, acquisitionButton->height() + 4)));
    ratePopup->show();
    ratePopup->raise();
    // The keyboard starts at the current rate. No button is checked if the rate was never one of
    // those offered, and then the focus is left alone.
    if (QAbstractButton *checked = rateGroup->checkedButton())
        checked->setFocus(Qt::PopupFocusReason);
}

// Brings the checked button and the text in line with the rate core holds. The label is the last
// thing buildRatePopup() creates, so testing it also covers rateGroup.
void MainWindow::updateRateLabel()
{
    if (!currentRateLabel)
        return;
    // A rate without a button, such as 10 Hz, yields null and appears in the text alone.
    // setChecked() does not emit clicked(), so this does not lead back into chooseSampleRate().
    if (QAbstractButton *button = rateGroup->button(core->sampleRateHz()))
        button->setChecked(true);
    currentRateLabel->setText(tr("当前采样率：%1 Hz").arg(core->sampleRateHz()));
}

// Hands the rate to core first, because updateRateLabel() reads it back from there. A value of 0
// or less changes nothing, but the popup closes all the same.
void MainWindow::chooseSampleRate(int hz)
{
    if (hz > 0) {
        core->setSampleRate(hz);
        if (monitorPage)
            monitorPage->setSampleRate(hz);
        updateRateLabel();
        qInfo().noquote() << "[采集] 采样率切换为" << hz << "Hz";
    }
    if (ratePopup)
        ratePopup->hide();
}

// Leaves the switching to core, which is asked in either case as the left side of the test runs
// first. Only a failed switch-on goes further: the switch returns to off and a tooltip gives the
// reason.
void MainWindow::onTcpServerToggled(bool on)
{
    if (core->setTcpServerEnabled(on) || !on)
        return;
    {
        // Keeps the correction from being handled as the user switching the server off.
        const QSignalBlocker blocker(tcpToggle);
        tcpToggle->setChecked(false);
    }
    QToolTip::showText(tcpToggle->mapToGlobal(QPoint(0, tcpToggle->height())),
                       tr("监听失败（端口可能被占用）"), tcpToggle);
}

// Any setting other than "zh" leads to "zh", so an unexpected value is put right by one click.
void MainWindow::toggleLanguage()
{
    setLanguage(options.language == QLatin1String("zh") ? QStringLiteral("en")
                                                        : QStringLiteral("zh"));
}

void MainWindow::installEnglishTranslation()
{
    if (!translator)
        translator = new QTranslator(this);
    else
        QCoreApplication::removeTranslator(translator); // installed once, not once per switch
    // If the file does not load, no translator is installed and the window shows the Chinese
    // source texts.
    if (translator->load(kEnglishTranslation))
        QCoreApplication::installTranslator(translator);
}

// Switches the language while the program runs. The option and the translator have to be changed
// before the event is sent, because retranslateUi() uses both.
void MainWindow::setLanguage(const QString &language)
{
    options.language = language;
    QSettings settings(QStringLiteral("HalvoUSBHub"), QStringLiteral("halvoHub"));
    settings.setValue(QStringLiteral("language"), language);
    // Writes at once, so that status() can report a failed write. The failure is only logged; the
    // switch still takes effect for this run.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qWarning().noquote() << "[语言] 语言设置写入失败，重启后不会保持";

    // Chinese is the language of the tr() source texts and needs no translator. The object is kept
    // for the next switch to English.
    if (language == QLatin1String("zh")) {
        if (translator)
            QCoreApplication::removeTranslator(translator);
    } else {
        installEnglishTranslation();
    }
    if (bridgeObject)
        bridgeObject->setLanguage(language);
    // Sent directly, not posted, so retranslateUi() has run by the time this method returns, even
    // when no translator was installed or removed.
    QEvent languageChange(QEvent::LanguageChange);
    QCoreApplication::sendEvent(this, &languageChange);
}

// The single way into retranslateUi() in this code, so a language change announced by Qt itself is
// handled as well. The base class sees every event first.
void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

// Sets the texts again in the language now installed. Widgets are tested for null because the
// event can arrive before they are built, but core has to exist.
void MainWindow::retranslateUi()
{
    setWindowTitle(tr("HalvoUSBHub Pro"));
    if (toolBar)
        toolBar->setWindowTitle(tr("全局工具栏"));
    const QStringList titles = pageTitles();
    // A button beyond the end of the title list gets an empty text instead of an index out of
    // range.
    for (int i = 0; i < navButtons.size(); ++i)
        navButtons.at(i)->setText(i < titles.size() ? titles.at(i) : QString());
    if (acquisitionButton) {
        acquisitionButton->setText(tr("采集设置…"));
        acquisitionButton->setToolTip(tr("调整采样率"));
    }
    if (ratePopupTitle)
        ratePopupTitle->setText(tr("采集设置"));
    if (rateCaptionLabel)
        rateCaptionLabel->setText(tr("采样率"));
    // Builds the sentence again from core's rate, as the number is part of the translated text.
    updateRateLabel();
    if (tcpLabel)
        tcpLabel->setText(tr("TCP 服务"));
    if (recordLabel)
        recordLabel->setText(tr("记录"));
    if (languageButton) {
        languageButton->setText(languageButtonText(options.language));
        languageButton->setToolTip(tr("切换语言 / Switch language"));
    }
    refreshDevicePill();
    core->retranslateConnectionHint();
}
