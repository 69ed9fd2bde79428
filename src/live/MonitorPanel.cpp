/*
 * Shows one quantity, voltage or current as the unit string decides, for a list of channels. While
 * the time window fits the buffer's raw samples, a 33 ms timer copies them to the view; for a
 * longer window the 250 ms statistics timer fetches that window from the buffer instead.
 * Statistics are then read back from the view, for the channels switched on in the legend, and
 * sent out. Setters block the buttons' signals, so that a change is applied once. The view must
 * know its channels before the legend is built, as the legend's icons take their colours from it.
 */
#include "MonitorPanel.h"

#include "ChannelTag.h"
#include "MonitorLegend.h"
#include "SampleBuffer.h"
#include "ThemeTokens.h"
#include "WaveformView.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace {

// The last four steps are 1, 2, 5 and 10 days in seconds. Steps are addressed by position, so
// inserting one early in the table moves the default below too.
constexpr std::array<double, 25> kTimeBases{
    0.01, 0.02, 0.05, 0.1,   0.2,   0.5,   1,     2,      5,      10,     20,     50,    100,
    200,  500,  1000, 2000, 5000, 10000, 20000, 50000, 86400, 172800, 432000, 864000};
constexpr int kDefaultTimeBaseIndex = 6;   // 1 s per division

QToolButton *makeToggle(const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// The range position is clamped into the table and only noted: the view starts on automatic scale,
// and no manual step reaches it before setRangeIndex is called.
MonitorPanel::MonitorPanel(const QString &title, const QString &unit, const QList<double> &ranges,
                           int rangeIndex, const SampleBuffer *buffer, QWidget *parent)
    : QWidget(parent)
    , m_unit(unit)
    , m_ranges(ranges)
    , m_rangeIndex(ranges.isEmpty() ? 0 : std::clamp(rangeIndex, 0, int(ranges.size()) - 1))
    , m_buffer(buffer)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_titleLabel = new QLabel(title, this);
    QFont titleFont = m_titleLabel->font();
    titleFont.setWeight(QFont::Bold);
    m_titleLabel->setFont(titleFont);
    header->addWidget(m_titleLabel);
    m_legend = new MonitorLegend(this);
    header->addWidget(m_legend);
    header->addStretch(1);

    m_autoButton = makeToggle(QStringLiteral("adaptiveButton"), this);
    m_autoButton->setChecked(true);
    header->addWidget(m_autoButton);

    auto *anchorRow = new QHBoxLayout;
    anchorRow->setContentsMargins(0, 0, 0, 0);
    anchorRow->setSpacing(4);
    m_relativeButton = makeToggle(QStringLiteral("segmentButton"), this);
    m_relativeButton->setChecked(true);
    m_zeroButton = makeToggle(QStringLiteral("segmentButton"), this);
    anchorRow->addWidget(m_relativeButton);
    anchorRow->addWidget(m_zeroButton);
    header->addLayout(anchorRow);
    m_anchorGroup = new QButtonGroup(this);
    m_anchorGroup->setExclusive(true);
    m_anchorGroup->addButton(m_relativeButton, 0);
    m_anchorGroup->addButton(m_zeroButton, 1);
    layout->addLayout(header);
    // m_view does not exist yet. This works because the legend is still empty, so no icon, which
    // takes its colour from the view, is drawn.
    retranslateUi();

    m_view = new WaveformView(m_unit, this);
    m_view->setCenterOnMean(true);
    m_view->setNiceScale(true);
    m_view->setLegendVisible(false);
    m_view->setAutoRange(true);
    m_view->setTimeBase(timeBaseAt(kDefaultTimeBaseIndex));
    connect(m_view, &WaveformView::timeBaseChanged, this, &MonitorPanel::onTimeBaseChanged);
    layout->addWidget(m_view, 1);

    connect(m_autoButton, &QToolButton::toggled, this, [this](bool on) {
        m_view->setAutoRange(on);
        emit autoRangeChanged(on);
    });
    // idClicked comes from a user's click only, so the setChecked calls in setCenterOnMean do not
    // come back here.
    connect(m_anchorGroup, &QButtonGroup::idClicked, this,
            [this](int id) { setCenterOnMean(id == 0); });

    setStyleSheet(ThemeTokens::instance().comboBoxStyleSheet(m_dark));

    m_dataTimer = new QTimer(this);
    m_dataTimer->setInterval(33);
    connect(m_dataTimer, &QTimer::timeout, this, &MonitorPanel::onRefreshData);
    m_statsTimer = new QTimer(this);
    m_statsTimer->setInterval(250);
    connect(m_statsTimer, &QTimer::timeout, this, &MonitorPanel::onRefreshStats);
    m_dataTimer->start();
    m_statsTimer->start();
}

void MonitorPanel::setSource(const QString &deviceId, const QStringList &channelIds,
                             const QStringList &channelNames)
{
    m_deviceId = deviceId;
    m_channelIds = channelIds;
    m_channelNames = channelNames;
    // The view is reset first, since rebuildLegend asks it for trace colours. The last two calls
    // fill plot and statistics now instead of at the next timer tick; a new source starts with
    // every legend button checked.
    m_view->resetChannels(int(channelIds.size()));
    m_view->setChannelNames(channelNames);
    rebuildLegend();
    onRefreshData();
    onRefreshStats();
}

void MonitorPanel::setChannelNames(const QStringList &channelNames)
{
    if (channelNames == m_channelNames)
        return;
    m_channelNames = channelNames;
    m_view->setChannelNames(channelNames);
    for (int i = 0; i < m_legend->count(); ++i) {
        // The legend gets the name first, as updateLegendButton builds the tool tip from the
        // legend's copy. The buttons are kept, and with them which channels are switched off.
        m_legend->setName(i, channelLabel(i));
        updateLegendButton(i, m_legend->button(i)->isChecked());
    }
    onRefreshStats();
}

void MonitorPanel::setSampleInterval(double seconds)
{
    m_sampleInterval = seconds > 0.0 ? seconds : 0.02;
    m_view->setSampleInterval(m_sampleInterval);
}

void MonitorPanel::setTimeBase(double secondsPerDivision)
{
    m_view->setTimeBase(secondsPerDivision);
}

void MonitorPanel::setTitle(const QString &title)
{
    m_titleLabel->setText(title);
}

void MonitorPanel::setRangeIndex(int index)
{
    if (m_ranges.isEmpty())
        return;
    m_rangeIndex = std::clamp(index, 0, int(m_ranges.size()) - 1);
    m_view->setManualUnitsPerDivision(m_ranges.at(m_rangeIndex));
    m_view->setAutoRange(false);
    {
        // With the signal blocked, the toggled handler does not send autoRangeChanged as well; the
        // emit below sends it once, even if the automatic scale was already off.
        const QSignalBlocker block(m_autoButton);
        m_autoButton->setChecked(false);
    }
    emit autoRangeChanged(false);
}

void MonitorPanel::setCenterOnMean(bool on)
{
    m_view->setCenterOnMean(on);
    {
        const QSignalBlocker blockRelative(m_relativeButton);
        const QSignalBlocker blockZero(m_zeroButton);
        m_relativeButton->setChecked(on);
        m_zeroButton->setChecked(!on);
    }
    // Sent on every call, also when nothing changed, so a listener that sets the centring in its
    // turn needs a guard against re-entry.
    emit centerOnMeanChanged(on);
}

void MonitorPanel::setChannelChecked(int channel, bool on)
{
    QToolButton *button = m_legend->button(channel);
    if (!button)
        return;
    {
        // Blocking toggled stops channelVisibilityChanged, which would send the change back to the
        // panel it came from. The handler's other work, the icon and the view's visibility, is
        // therefore done here by hand.
        const QSignalBlocker block(button);
        button->setChecked(on);
    }
    updateLegendButton(channel, on);
    m_view->setChannelVisible(channel, on);
}

void MonitorPanel::applyTheme(bool dark)
{
    m_dark = dark;
    m_view->setDark(dark);
    const ThemeTokens &tokens = ThemeTokens::instance();
    setStyleSheet(tokens.comboBoxStyleSheet(dark));
    // Under the panel's style sheet the title keeps the application's palette:
    // its colour comes with the theme here.
    m_titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(tokens.text(dark).name()));
    for (int i = 0; i < m_legend->count(); ++i)
        updateLegendButton(i, m_legend->button(i)->isChecked());
}

bool MonitorPanel::isAutoRange() const
{
    return m_view->isAutoRange();
}

bool MonitorPanel::hasData() const
{
    return m_view->hasData();
}

double MonitorPanel::unitsPerDivision() const
{
    return m_view->unitsPerDivision();
}

QString MonitorPanel::formatValue(double value) const
{
    return m_view->formatValue(value);
}

double MonitorPanel::timeBaseAt(int index)
{
    // A position outside the table gives the shortest step, 0.01 s, while timeBaseLabel gives an
    // empty text for it.
    if (index < 0 || index >= timeBaseCount())
        return kTimeBases.front();
    return kTimeBases.at(size_t(index));
}

int MonitorPanel::timeBaseCount()
{
    return int(kTimeBases.size());
}

QString MonitorPanel::timeBaseLabel(int index)
{
    if (index < 0 || index >= timeBaseCount())
        return QString();
    const double value = kTimeBases.at(size_t(index));
    if (value < 1.0)
        return QStringLiteral("%1 ms/div").arg(QString::number(value * 1000.0, 'g', 3));
    return WaveformView::formatDuration(value) + QStringLiteral("/div");
}

void MonitorPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

void MonitorPanel::onChannelToggled(int channel, bool on)
{
    m_view->setChannelVisible(channel, on);
    emit channelVisibilityChanged(channel, on);
}

// Decides which timer feeds the view: true hands the work from onRefreshData to
// refreshFromHistory, so that only one of them fills it. Without a buffer it is false.
bool MonitorPanel::exceedsRawSpan() const
{
    return m_buffer && m_view->windowSeconds() > m_buffer->rawSpanSeconds();
}

void MonitorPanel::onRefreshData()
{
    if (!m_buffer || m_deviceId.isEmpty() || exceedsRawSpan())
        return;
    const bool voltage = m_unit == QLatin1String("V");
    for (int i = 0; i < m_channelIds.size(); ++i) {
        const QList<SamplePoint> samples = m_buffer->samples(m_deviceId, m_channelIds.at(i));
        QList<double> values;
        QList<double> times;
        values.reserve(samples.size());
        times.reserve(samples.size());
        for (const SamplePoint &s : samples) {
            values.append(voltage ? s.voltage : s.current);
            times.append(s.t);
        }
        m_view->setChannelSamples(i, values, times);
    }
}

// Reads m_buffer without a null check, so it may be called only where a buffer and a hub are known
// to be set, as onRefreshStats does.
void MonitorPanel::refreshFromHistory()
{
    const bool current = m_unit != QLatin1String("V");
    const double window = m_view->windowSeconds();
    for (int i = 0; i < m_channelIds.size(); ++i) {
        const SampleWindow win = m_buffer->window(m_deviceId, m_channelIds.at(i), current, window);
        // For each channel the buffer says what it returned: ready points, which go to the view as
        // they are, or raw samples, which are split into values and times as in onRefreshData.
        if (!win.raw) {
            m_view->setChannelPoints(i, win.points);
            continue;
        }
        QList<double> values;
        QList<double> times;
        values.reserve(win.samples.size());
        times.reserve(win.samples.size());
        for (const SamplePoint &s : win.samples) {
            values.append(current ? s.current : s.voltage);
            times.append(s.t);
        }
        m_view->setChannelSamples(i, values, times);
    }
}

void MonitorPanel::onRefreshStats()
{
    const bool hasSource = m_buffer && !m_deviceId.isEmpty();
    // Before the loop, since visibleStats reads what the view holds.
    if (hasSource && exceedsRawSpan())
        refreshFromHistory();
    QList<MonitorChannelStats> stats;
    for (int i = 0; i < m_channelIds.size(); ++i) {
        // A channel switched off is left out altogether, unlike one without samples or a panel
        // without a source, whose records are sent with valid false.
        if (i < m_legend->count() && !m_legend->button(i)->isChecked())
            continue;
        MonitorChannelStats record;
        record.channel = i;
        record.name = channelLabel(i);
        const WaveformStats s = hasSource ? m_view->visibleStats(i) : WaveformStats();
        // An empty window has no figures: zeros would read as a dead port.
        record.valid = s.count > 0;
        // Samples 4.9, 5.0 and 5.1 give a peak-to-peak of 0.2 and a mean of 15 / 3 = 5. The test
        // also keeps the mean from dividing by zero.
        if (record.valid) {
            record.peakToPeak = s.max - s.min;
            record.mean = s.sum / s.count;
        }
        stats.append(record);
    }
    emit statsUpdated(stats);
}

void MonitorPanel::onTimeBaseChanged(double secondsPerDivision)
{
    emit timeBaseChanged(secondsPerDivision);
}

QString MonitorPanel::channelLabel(int channel) const
{
    // A missing or empty name falls back to the id made from the channel number, so the names list
    // may be shorter than the ids list.
    if (channel < m_channelNames.size() && !m_channelNames.at(channel).isEmpty())
        return m_channelNames.at(channel);
    return ChannelTag::idOf(channel);
}

void MonitorPanel::rebuildLegend()
{
    m_legend->clear();
    for (int i = 0; i < m_channelIds.size(); ++i) {
        const QString label = channelLabel(i);
        auto *button = new QToolButton(m_legend);
        button->setObjectName(QStringLiteral("legendButton"));
        button->setCheckable(true);
        // Checked before the signal is connected, so building the legend reports no visibility
        // change.
        button->setChecked(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize(QSize(12, 12));
        button->setCursor(Qt::PointingHandCursor);
        button->setIcon(legendIcon(i, true));
        button->setToolTip(tr("隐藏 %1").arg(label));
        connect(button, &QToolButton::toggled, this, [this, i](bool on) {
            updateLegendButton(i, on);
            onChannelToggled(i, on);
        });
        m_legend->addButton(button, label);
    }
}

void MonitorPanel::updateLegendButton(int channel, bool on)
{
    QToolButton *button = m_legend->button(channel);
    if (!button)
        return;
    button->setIcon(legendIcon(channel, on));
    // The button may show the name cut short; the tip has all of it.
    const QString name = m_legend->name(channel);
    button->setToolTip(on ? tr("隐藏 %1").arg(name) : tr("显示 %1").arg(name));
}

QPixmap MonitorPanel::legendIcon(int channel, bool filled) const
{
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor color = m_view->traceColor(channel);
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
    } else {
        painter.setPen(QPen(color, 1));
        QColor tint = color;
        tint.setAlphaF(0.38f);
        painter.setBrush(tint);
    }
    // Half-pixel edges, 0.5 to 11.5, put the one-pixel outline exactly on the outer pixels of the
    // 12-pixel icon.
    painter.drawRoundedRect(QRectF(0.5, 0.5, 11, 11), 2, 2);
    return pixmap;
}

void MonitorPanel::retranslateUi()
{
    m_autoButton->setText(tr("自适应"));
    m_autoButton->setToolTip(tr("自动量程：按 1-2-5 整档铺满波形"));
    m_relativeButton->setText(tr("相对"));
    m_relativeButton->setToolTip(tr("纵轴以可见数据均值为中心"));
    m_zeroButton->setText(tr("零点"));
    m_zeroButton->setToolTip(tr("纵轴以零点为基准"));
    // The legend's tool tips hold translated text, so they are rebuilt too, each from its button's
    // present state.
    for (int i = 0; i < m_legend->count(); ++i)
        updateLegendButton(i, m_legend->button(i)->isChecked());
}
