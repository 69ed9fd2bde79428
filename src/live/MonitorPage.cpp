/*
 * Builds the live page around two panels that draw from one sample buffer, and passes settings
 * between them. User picks go from the header's selectors to the panels; a time base changed
 * inside a panel comes back as a signal, is applied to both and is shown in the selector without
 * firing it. Statistics arrive from each panel as lists and fill the table beneath. A 250 ms timer
 * trims the list of tick arrivals, whose length is the rate shown, and moves the range selectors
 * after the automatic scale. A new hub's table rows must exist before the panels get their source.
 */
#include "MonitorPage.h"

#include "DeviceManager.h"
#include "ElidedLabel.h"
#include "SampleBuffer.h"
#include "TagDatabase.h"
#include "StyleHelpers.h"
#include "ThemeTokens.h"

#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kVoltageRangeIndex = 8;   // 1 V per division
constexpr int kCurrentRangeIndex = 1;   // 1 A per division
// The page does not send this first time base to the panels: it has to match the panels' own
// default position, or the selector would open on a step the plots do not use.
constexpr int kTimeBaseIndex = 6;       // 1 s per division
const QString kNoValue = QStringLiteral("—");

// "500 mV/div", "1 V/div", "2 A/div": milli-units below 1.
QString rangeItemText(double value, const QString &unit)
{
    // 0.002 V becomes "2 mV/div" and 0.5 A becomes "500 mA/div". A unit other than "V" is taken as
    // amperes here.
    if (value < 1.0) {
        return QStringLiteral("%1 %2/div").arg(
            QString::number(value * 1000.0, 'g', 3),
            unit == QLatin1String("V") ? QStringLiteral("mV") : QStringLiteral("mA"));
    }
    return QStringLiteral("%1 %2/div").arg(QString::number(value, 'g', 3), unit);
}

QComboBox *makeSelector(QWidget *parent, const QString &objectName)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(objectName);
    combo->setFixedHeight(32);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Every voltage range in view; the time bases scroll.
    combo->setMaxVisibleItems(12);
    return combo;
}

// A range selector with one item per step of the table, its data the step.
QComboBox *makeRangeSelector(QWidget *parent, const QString &objectName,
                             const QList<double> &table, const QString &unit, int index)
{
    QComboBox *combo = makeSelector(parent, objectName);
    for (double v : table)
        combo->addItem(rangeItemText(v, unit), v);
    combo->setCurrentIndex(index);
    return combo;
}

// A channel hidden in a panel has no record in that panel's list, so a record's position is not
// its channel number and the list has to be searched. The pointer is into the caller's list and
// lasts until that list changes.
const MonitorChannelStats *findStats(const QList<MonitorChannelStats> &list, int channel)
{
    for (const MonitorChannelStats &stats : list) {
        if (stats.channel == channel)
            return &stats;
    }
    return nullptr;
}

} // namespace

const QList<double> &MonitorPage::voltageRanges()
{
    static const QList<double> table{0.002, 0.005, 0.01, 0.02, 0.05, 0.1,
                                     0.2,   0.5,   1,    2,    5,    10};
    return table;
}

const QList<double> &MonitorPage::currentRanges()
{
    static const QList<double> table{0.5, 1, 2, 5, 10};
    return table;
}

// Distance is the plain difference, not a ratio: on the voltage table 3 is 1 away from 2 and 2
// away from 5, so the answer is index 9. A value past either end gives the end step.
int MonitorPage::nearestRangeIndex(const QList<double> &table, double x)
{
    int best = -1;
    double bestDistance = 0.0;
    for (int i = 0; i < table.size(); ++i) {
        const double distance = std::abs(table.at(i) - x);
        // Strictly less keeps the earlier entry on a tie: 1.5 lies 0.5 from both 1 and 2 and gives
        // the index of 1. The best < 0 test lets the first entry in without a distance to beat.
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// The order matters: the header is built while both panel pointers are still null, the texts are
// set once all the widgets exist, and the source is set after the panels' signals are connected,
// so that their first statistics reach the table.
MonitorPage::MonitorPage(DeviceManager *devices, TagDatabase *tags, const SampleBuffer *buffer,
                         int sampleRateHz, bool dark, QWidget *parent)
    : QWidget(parent)
    , deviceManager(devices)
    , tagDatabase(tags)
    , buffer(buffer)
    , sampleRateHz(sampleRateHz < 1 ? 50 : sampleRateHz)
    , dark(dark)
    , clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    fillPageBackground(this, dark);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(buildHeader());

    voltagePanel = new MonitorPanel(tr("电压"), QStringLiteral("V"), voltageRanges(),
                                    kVoltageRangeIndex, buffer, this);
    currentPanel = new MonitorPanel(tr("电流"), QStringLiteral("A"), currentRanges(),
                                    kCurrentRangeIndex, buffer, this);
    for (MonitorPanel *panel : {voltagePanel, currentPanel}) {
        // The member and not the parameter of the same name: the parameter may be 0, while the
        // member has had anything below 1 replaced by 50, which gives 0.02 s.
        panel->setSampleInterval(1.0 / this->sampleRateHz);
        panel->applyTheme(dark);
        layout->addWidget(panel, 1);
    }
    layout->addWidget(buildStatsTable());
    retranslateUi();

    // The two legends drive each other. This does not loop, because setChannelChecked changes the
    // button with its signals blocked and reports nothing back.
    connect(voltagePanel, &MonitorPanel::channelVisibilityChanged, currentPanel,
            &MonitorPanel::setChannelChecked);
    connect(currentPanel, &MonitorPanel::channelVisibilityChanged, voltagePanel,
            &MonitorPanel::setChannelChecked);
    connect(voltagePanel, &MonitorPanel::statsUpdated, this,
            [this](const QList<MonitorChannelStats> &stats) {
                voltageStats = stats;
                refreshStatsTable();
            });
    connect(currentPanel, &MonitorPanel::statsUpdated, this,
            [this](const QList<MonitorChannelStats> &stats) {
                currentStats = stats;
                refreshStatsTable();
            });
    for (MonitorPanel *panel : {voltagePanel, currentPanel}) {
        connect(panel, &MonitorPanel::timeBaseChanged, this, &MonitorPage::onPanelTimeBaseChanged);
        connect(panel, &MonitorPanel::centerOnMeanChanged, this,
                &MonitorPage::onPanelCenterOnMeanChanged);
    }

    if (tagDatabase) {
        connect(tagDatabase, &TagDatabase::channelsChanged, this, [this](const QString &deviceId) {
            if (deviceId == currentDeviceId)
                followChannelNames();
        });
        connect(tagDatabase, &TagDatabase::measurementsStaleChanged, this, [this](const QString &deviceId) {
            if (deviceId == currentDeviceId) {
                updateStatus();
                refreshStatsTable();
            }
        });
        connect(tagDatabase, &TagDatabase::measurementsNotRefreshedChanged, this, [this](const QString &deviceId) {
            if (deviceId == currentDeviceId)
                refreshStatsTable();
        });
    }

    rateTimer = new QTimer(this);
    rateTimer->setInterval(250);
    connect(rateTimer, &QTimer::timeout, this, &MonitorPage::onRateRefresh);
    rateTimer->start();

    if (deviceManager && !deviceManager->devices().isEmpty())
        currentDeviceId = deviceManager->devices().constFirst().id;
    rebuildSource();
    onRateRefresh();
}

QWidget *MonitorPage::buildHeader()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    auto *header = new QWidget(this);
    header->setStyleSheet(tokens.comboBoxStyleSheet(dark));
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    titleLabel = new QLabel(tr("实时监测"), header);
    QFont titleFont = titleLabel->font();
    titleFont.setWeight(QFont::Bold);
    titleFont.setPixelSize(20);
    titleLabel->setFont(titleFont);
    // A palette does not reach a label under the header's style sheet.
    titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(tokens.text(dark).name()));
    layout->addWidget(titleLabel);
    layout->addStretch(1);

    // Each selector is filled and set before its signal is connected, so
    // building the header calls no slot.
    voltageRangeCombo = makeRangeSelector(header, QStringLiteral("voltageRangeCombo"),
                                          voltageRanges(), QStringLiteral("V"), kVoltageRangeIndex);
    connect(voltageRangeCombo, &QComboBox::currentIndexChanged, this,
            &MonitorPage::onVoltageRangeChanged);
    layout->addWidget(voltageRangeCombo);

    currentRangeCombo = makeRangeSelector(header, QStringLiteral("currentRangeCombo"),
                                          currentRanges(), QStringLiteral("A"), kCurrentRangeIndex);
    connect(currentRangeCombo, &QComboBox::currentIndexChanged, this,
            &MonitorPage::onCurrentRangeChanged);
    layout->addWidget(currentRangeCombo);

    timeBaseCombo = makeSelector(header, QStringLiteral("timeBaseCombo"));
    for (int i = 0; i < MonitorPanel::timeBaseCount(); ++i)
        timeBaseCombo->addItem(MonitorPanel::timeBaseLabel(i), MonitorPanel::timeBaseAt(i));
    timeBaseCombo->setCurrentIndex(kTimeBaseIndex);
    connect(timeBaseCombo, &QComboBox::currentIndexChanged, this,
            &MonitorPage::onTimeBaseRangeChanged);
    layout->addWidget(timeBaseCombo);

    layout->addSpacing(8);
    statusLabel = new QLabel(tr("未连接 · 0 Hz"), header);
    statusLabel->setObjectName(QStringLiteral("monitorStatus"));
    QFont statusFont = statusLabel->font();
    statusFont.setPixelSize(13);
    statusLabel->setFont(statusFont);
    statusLabel->setStyleSheet(
        QStringLiteral("color: %1;").arg(tokens.textSecondary(dark).name()));
    layout->addWidget(statusLabel);
    return header;
}

QWidget *MonitorPage::buildStatsTable()
{
    statsTable = new QWidget(this);
    statsTable->setObjectName(QStringLiteral("statsTable"));
    statsTable->setStyleSheet(ThemeTokens::instance().comboBoxStyleSheet(dark));
    statsTable->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *grid = new QGridLayout(statsTable);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(0, 2);
    for (int column = 1; column <= 4; ++column)
        grid->setColumnStretch(column, 1);

    QFont font = statsTable->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    // The labels stay empty here; retranslateUi fills them by their position in headerLabels, so
    // they must be appended in column order.
    for (int column = 0; column < 5; ++column) {
        auto *label = new QLabel(statsTable);
        label->setObjectName(QStringLiteral("statsHeader"));
        label->setFont(font);
        label->setFixedHeight(32);
        label->setAlignment((column == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
        grid->addWidget(label, 0, column);
        headerLabels.append(label);
    }
    return statsTable;
}

void MonitorPage::resetStatsRows(int n)
{
    // Deleting a label also takes it out of the grid, so the same cells can be filled again below.
    // Row 0 with the headers is left alone.
    for (const StatsRow &row : std::as_const(statsRows)) {
        delete row.name;
        delete row.voltagePeakToPeak;
        delete row.voltageMean;
        delete row.currentPeakToPeak;
        delete row.currentMean;
    }
    statsRows.clear();

    const ThemeTokens &tokens = ThemeTokens::instance();
    auto *grid = static_cast<QGridLayout *>(statsTable->layout());
    QFont nameFont = statsTable->font();
    nameFont.setPixelSize(12);
    QFont valueFont(tokens.monoFamily());
    valueFont.setPixelSize(12);
    const QString style = QStringLiteral("color: %1;").arg(tokens.text(dark).name());
    auto place = [&](QLabel *label, const QFont &font, Qt::Alignment alignment, int row,
                     int column) {
        label->setFont(font);
        label->setAlignment(alignment | Qt::AlignVCenter);
        label->setFixedHeight(32);
        label->setStyleSheet(style);
        label->hide();
        grid->addWidget(label, row, column);
        return label;
    };
    for (int i = 0; i < n; ++i) {
        StatsRow row;
        row.name = new ElidedLabel(statsTable);
        place(row.name, nameFont, Qt::AlignLeft, i + 1, 0);
        auto value = [&](int column) {
            return place(new QLabel(statsTable), valueFont, Qt::AlignRight, i + 1, column);
        };
        row.voltagePeakToPeak = value(1);
        row.voltageMean = value(2);
        row.currentPeakToPeak = value(3);
        row.currentMean = value(4);
        statsRows.append(row);
    }
}

void MonitorPage::setCurrentDevice(const QString &deviceId)
{
    if (deviceId == currentDeviceId)
        return;
    currentDeviceId = deviceId;
    // The rate counts ticks of one hub, so the arrivals of the previous one must not stay in the
    // window. lastTickByDevice is kept: on a return to a hub its last counted tick is still
    // recognised as a repeat.
    tickArrivals.clear();
    rebuildSource();
}

void MonitorPage::setSampleRate(int hz)
{
    if (hz < 1 || hz == sampleRateHz)
        return;
    sampleRateHz = hz;
    voltagePanel->setSampleInterval(1.0 / hz);
    currentPanel->setSampleInterval(1.0 / hz);
}

void MonitorPage::setClock(Clock newClock)
{
    clock = std::move(newClock);
}

void MonitorPage::readChannels(QStringList *ids, QStringList *names) const
{
    if (!tagDatabase || currentDeviceId.isEmpty())
        return;
    const QList<ChannelTag> channels = tagDatabase->channels(currentDeviceId);
    for (const ChannelTag &channel : channels) {
        ids->append(channel.id);
        names->append(channel.displayName());
    }
}

// The rows have to match the new channels before setSource is called: each panel sends its
// statistics from within setSource, and that runs refreshStatsTable at once. The kept statistics
// are cleared first, since otherwise the voltage panel's report would be drawn beside current
// figures of the previous hub.
void MonitorPage::rebuildSource()
{
    shownChannelIds.clear();
    shownChannelNames.clear();
    readChannels(&shownChannelIds, &shownChannelNames);
    voltageStats.clear();
    currentStats.clear();
    resetStatsRows(int(shownChannelIds.size()));
    voltagePanel->setSource(currentDeviceId, shownChannelIds, shownChannelNames);
    currentPanel->setSource(currentDeviceId, shownChannelIds, shownChannelNames);
    refreshStatsTable();
}

void MonitorPage::followChannelNames()
{
    QStringList ids;
    QStringList names;
    readChannels(&ids, &names);
    // Names are applied by position, so a different set or order of channels stops here instead of
    // giving a name to the wrong trace. Equal names stop here too and save the refresh.
    if (ids != shownChannelIds || names == shownChannelNames)
        return;
    shownChannelNames = names;
    // Each panel answers new names with fresh statistics, and through these the name column of the
    // table is updated.
    voltagePanel->setChannelNames(names);
    currentPanel->setChannelNames(names);
}

// The first match wins, from the strongest reason to the weakest: a hub that is offline is
// reported as such even if its measurements are stale as well. An unknown hub gives no reason.
MonitorPage::OldFigures MonitorPage::oldFigures() const
{
    const Device *device = deviceManager ? deviceManager->findDevice(currentDeviceId) : nullptr;
    if (!device)
        return {};
    if (!device->online)
        return {tr("未连接：数值来自断开前的采样"), true};
    if (tagDatabase && tagDatabase->measurementsStale(currentDeviceId))
        return {tr("设备无响应：数值来自此前的采样"), true};
    if (tagDatabase && tagDatabase->measurementsNotRefreshed(currentDeviceId))
        return {tr("测量值未刷新：数值来自此前的采样"), false};
    return {};
}

void MonitorPage::refreshStatsTable()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const OldFigures oldFigure = oldFigures();
    const QString currentStyle = QStringLiteral("color: %1;").arg(tokens.text(dark).name());
    const QString oldStyle = QStringLiteral("color: %1;").arg(tokens.warningText(dark).name());
    // A figure of a hub that is gone or does not answer is history: it stays,
    // in the warning colour, with the reason in its tool tip. One of a hub
    // whose readings are not refreshed only has the reason.
    const auto show = [&](QLabel *label, const MonitorChannelStats *stats, MonitorPanel *panel, double value) {
        // A record without samples shows the dash, and then also gets the normal colour and no
        // tool tip, whatever the state of the hub: only a real figure can be old.
        const bool figure = stats && stats->valid;
        label->setText(figure ? panel->formatValue(value) : kNoValue);
        const bool old = figure && !oldFigure.reason.isEmpty();
        const QString &style = old && oldFigure.warn ? oldStyle : currentStyle;
        // This runs on every report of either panel, several times a second, so a style sheet is
        // set only when it differs; setting one makes Qt style the label again.
        if (label->styleSheet() != style)
            label->setStyleSheet(style);
        const QString tip = old ? oldFigure.reason : QString();
        if (label->toolTip() != tip)
            label->setToolTip(tip);
    };
    for (int c = 0; c < statsRows.size(); ++c) {
        const StatsRow &row = statsRows.at(c);
        const MonitorChannelStats *v = findStats(voltageStats, c);
        const MonitorChannelStats *i = findStats(currentStats, c);
        const bool shown = v || i;
        for (QLabel *label : std::initializer_list<QLabel *>{row.name, row.voltagePeakToPeak,
                                                             row.voltageMean, row.currentPeakToPeak,
                                                             row.currentMean})
            label->setVisible(shown);
        if (!shown)
            continue;
        row.name->setFullText(v ? v->name : i->name);
        // The figures are read at the call, before show can test the pointer, hence the null check
        // in each argument. A channel with only one record shows the dash for the other quantity.
        show(row.voltagePeakToPeak, v, voltagePanel, v ? v->peakToPeak : 0.0);
        show(row.voltageMean, v, voltagePanel, v ? v->mean : 0.0);
        show(row.currentPeakToPeak, i, currentPanel, i ? i->peakToPeak : 0.0);
        show(row.currentMean, i, currentPanel, i ? i->mean : 0.0);
    }
}

void MonitorPage::onTickArrived(const QString &deviceId, qlonglong tick)
{
    if (deviceId != currentDeviceId)
        return;
    // Only equality with the last tick is tested: 7, 7, 8 makes two arrivals, and a tick lower
    // than the last one counts as new as well.
    const auto last = lastTickByDevice.constFind(deviceId);
    if ((last == lastTickByDevice.cend() ? -1 : *last) == tick)
        return;
    lastTickByDevice.insert(deviceId, tick);
    tickArrivals.append(clock());
}

void MonitorPage::onRateRefresh()
{
    const qint64 now = clock();
    // Arrivals are in time order, so the loop can stop at the first one that is recent enough.
    // With now at 5000, arrivals at 3900, 4000 and 4980 lose the first; 4000 is exactly 1000 ms
    // old and stays, and the status shows 2 Hz.
    while (!tickArrivals.isEmpty() && tickArrivals.constFirst() < now - 1000)
        tickArrivals.removeFirst();

    updateStatus();
    followAutoRange(voltagePanel, voltageRangeCombo, voltageRanges());
    followAutoRange(currentPanel, currentRangeCombo, currentRanges());
}

void MonitorPage::updateStatus()
{
    const Device *device = deviceManager ? deviceManager->findDevice(currentDeviceId) : nullptr;
    const bool connected = device && device->online;
    const bool silent = connected && tagDatabase && tagDatabase->measurementsStale(currentDeviceId);
    QString state = tr("未连接");
    if (silent)
        state = tr("设备无响应");
    else if (connected)
        state = tr("已连接");
    statusLabel->setText(tr("%1 · %2 Hz").arg(state).arg(tickArrivals.size()));
    // The style sheet changes only when the warning state does. statusWarns starts false, which
    // agrees with the secondary colour buildHeader gives the label.
    if (silent != statusWarns) {
        statusWarns = silent;
        const ThemeTokens &tokens = ThemeTokens::instance();
        statusLabel->setStyleSheet(QStringLiteral("color: %1;").arg(
            (silent ? tokens.warningText(dark) : tokens.textSecondary(dark)).name()));
    }
}

void MonitorPage::followAutoRange(MonitorPanel *panel, QComboBox *combo, const QList<double> &table)
{
    if (!panel->isAutoRange() || !panel->hasData())
        return;
    const int index = nearestRangeIndex(table, panel->unitsPerDivision());
    if (index >= 0 && index != combo->currentIndex()) {
        // Unblocked, the new index would reach chooseRange as if the user had picked it, and
        // setRangeIndex would switch the automatic scale off.
        const QSignalBlocker block(combo);
        combo->setCurrentIndex(index);
    }
}

void MonitorPage::chooseRange(QComboBox *combo, MonitorPanel *panel, const QList<double> &table,
                              int index)
{
    if (index < 0 || !panel)
        return;
    panel->setRangeIndex(nearestRangeIndex(table, combo->itemData(index).toDouble()));
}

void MonitorPage::onVoltageRangeChanged(int index)
{
    chooseRange(voltageRangeCombo, voltagePanel, voltageRanges(), index);
}

void MonitorPage::onCurrentRangeChanged(int index)
{
    chooseRange(currentRangeCombo, currentPanel, currentRanges(), index);
}

void MonitorPage::onTimeBaseRangeChanged(int index)
{
    if (index < 0 || !voltagePanel || !currentPanel)
        return;
    const double seconds = timeBaseCombo->itemData(index).toDouble();
    // While this is set, the panels' own reports of the new time base are dropped by
    // onPanelTimeBaseChanged; otherwise the first panel's signal would start a second round before
    // the other panel is set.
    syncing = true;
    voltagePanel->setTimeBase(seconds);
    currentPanel->setTimeBase(seconds);
    syncing = false;
}

void MonitorPage::onPanelTimeBaseChanged(double seconds)
{
    if (syncing || !voltagePanel || !currentPanel)
        return;
    syncing = true;
    voltagePanel->setTimeBase(seconds);
    currentPanel->setTimeBase(seconds);
    int nearest = 0;
    double nearestDistance = std::abs(MonitorPanel::timeBaseAt(0) - seconds);
    for (int i = 1; i < MonitorPanel::timeBaseCount(); ++i) {
        // A panel's time base need not be one of the steps; the selector then shows the nearest,
        // the shorter one on a tie. At 3 s the distances are 1 to the 2 s step and 2 to the 5 s
        // step, so it shows index 7.
        const double distance = std::abs(MonitorPanel::timeBaseAt(i) - seconds);
        if (distance < nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    {
        // onTimeBaseRangeChanged does not look at syncing, so its signal has to be blocked: it
        // would set both panels to the selector's rounded step and clear the flag early.
        const QSignalBlocker block(timeBaseCombo);
        timeBaseCombo->setCurrentIndex(nearest);
    }
    syncing = false;
}

void MonitorPage::onPanelCenterOnMeanChanged(bool on)
{
    if (syncing || !voltagePanel || !currentPanel)
        return;
    // setCenterOnMean reports on every call, even with an unchanged value. Without the flag each
    // report would set both panels again, without end.
    syncing = true;
    voltagePanel->setCenterOnMean(on);
    currentPanel->setCenterOnMean(on);
    syncing = false;
}

void MonitorPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

void MonitorPage::retranslateUi()
{
    // The status text is not set here: the next onRateRefresh writes it anew. The panels translate
    // their own buttons and tool tips; only their titles come from the page.
    titleLabel->setText(tr("实时监测"));
    voltagePanel->setTitle(tr("电压"));
    currentPanel->setTitle(tr("电流"));
    const QList<QPair<QComboBox *, QString>> selectors{{voltageRangeCombo, tr("电压量程")},
                                                      {currentRangeCombo, tr("电流量程")},
                                                      {timeBaseCombo, tr("时基")}};
    for (const auto &[combo, text] : selectors) {
        combo->setToolTip(text);
        combo->setAccessibleName(text);
    }
    // The order must be that of the columns resetStatsRows fills, and there must be a text for
    // each header label.
    const QStringList headers{tr("通道"), tr("电压 pp"), tr("电压 av"), tr("电流 pp"),
                              tr("电流 av")};
    for (int i = 0; i < headerLabels.size(); ++i)
        headerLabels.at(i)->setText(headers.at(i));
}
