/*
 * Draws a channel's card by hand and keeps its tool tip in step with what is drawn. The setters
 * copy incoming records into members, rebuild the tool tip where its text depends on them, and ask
 * for a repaint. paintEvent then derives texts, colours and readings afresh from those members.
 * statusText and usbLine feed both the painting and the tool tip, so a change to their wording
 * shows in both.
 */
#include "ChannelRow.h"

#include "ChannelState.h"
#include "ThemeTokens.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace {

constexpr qreal kDisabledOpacity = 0.38;

QString dashIfEmpty(const QString &text, const QString &dash)
{
    return text.isEmpty() ? dash : text;
}

// Takes the font by value, so the widget's own font stays as it is. Pixel sizes go with the fixed
// pixel offsets in paintEvent.
QFont pixelFont(QFont font, int pixelSize, QFont::Weight weight)
{
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace

ChannelRow::ChannelRow(bool dark, QWidget *parent)
    : QAbstractButton(parent)
    , dark(dark)
{
    setCursor(Qt::PointingHandCursor);
    // Lets the row take focus by Tab as well as by click, which keyPressEvent and the focus ring
    // rely on.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(ThemeTokens::instance().consoleChannelRowHeight());
}

void ChannelRow::setChannelInfo(const ChannelTag &record)
{
    tag = record;
    setAccessibleName(tag.displayName());
    setToolTip(subtitle());
    update();
}

void ChannelRow::setUsbInfo(const UsbChannelInfo &info)
{
    if (info == usb)
        return;
    usb = info;
    setToolTip(subtitle());
    update();
}

void ChannelRow::setCurrent(bool value)
{
    if (current == value)
        return;
    current = value;
    setAccessibleDescription(current ? tr("当前选中通道") : QString());
    update();
}

// Leaves the tool tip alone because subtitle() contains no readings.
void ChannelRow::setReadouts(double voltage, double currentAmps, double powerWatts, double energy)
{
    tag.voltage = voltage;
    tag.current = currentAmps;
    tag.powerWatts = powerWatts;
    tag.energy = energy;
    update();
}

// When takeChannelState reports no change, the tool tip and the painting stay untouched, and the
// caller gets false.
bool ChannelRow::updateFromTag(const ChannelTag &record)
{
    if (!takeChannelState(tag, record))
        return false;
    setToolTip(subtitle());
    update();
    return true;
}

void ChannelRow::setMeasurementsStale(bool value)
{
    if (stale == value)
        return;
    stale = value;
    setToolTip(subtitle());
    update();
}

// Only a repaint is needed: neither the tool tip nor the state text depends on this flag.
void ChannelRow::setMeasurementsNotRefreshed(bool value)
{
    if (notRefreshed == value)
        return;
    notRefreshed = value;
    update();
}

void ChannelRow::setSwitchOffs(const ChannelSwitchOffs &waits)
{
    if (switchOffs == waits)
        return;
    switchOffs = waits;
    setToolTip(subtitle());
    update();
}

QSize ChannelRow::sizeHint() const
{
    return QSize(220, ThemeTokens::instance().consoleChannelRowHeight());
}

// The order of the tests is the precedence: offline, then the power switch-off, then the data
// line's. With both pending, only the power one is named. An offline row mentions a kept
// switch-off of either kind, as in "离线 · 待关断", but not one under way.
QString ChannelRow::statusText() const
{
    // Short enough to leave the name room on the row's first line; the tool
    // tip says what becomes of the switch-off.
    const SwitchOffShown power = switchOffs.power;
    const SwitchOffShown data = switchOffs.dataLine;
    const QString pending = tr("待关断");
    const QString state = !tag.online ? tr("离线") : tag.power ? tr("已接通") : tr("已断开");
    if (!tag.online)
        return isKept(power) || isKept(data) ? QStringLiteral("%1 · %2").arg(state, pending) : state;
    if (power == SwitchOffShown::UnderWay)
        return tr("关断中…");
    if (isKept(power))
        return QStringLiteral("%1 · %2").arg(state, pending);
    if (data == SwitchOffShown::UnderWay)
        return tr("数据线关断中…");
    if (isKept(data))
        return tr("数据线待关断");
    return state;
}

// A kept switch-off comes first, even before offline, so an offline channel with one gets the
// warning colour here; paintEvent corrects the dot for that case. The stale test precedes the one
// for a switch-off under way, so a silent hub shows the warning colour and not the accent.
QColor ChannelRow::statusColor() const
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const SwitchOffShown power = switchOffs.power;
    const SwitchOffShown data = switchOffs.dataLine;
    if (isKept(power) || isKept(data))
        return tokens.warning(dark);
    if (!tag.online)
        return tokens.error(dark);
    // A silent hub's switch states are the ones it last reported: the state
    // stays, in the warning colour.
    if (stale)
        return tokens.warning(dark);
    if (power == SwitchOffShown::UnderWay || data == SwitchOffShown::UnderWay)
        return tokens.accent(dark);
    return tag.power ? tokens.success(dark) : tokens.textDisabled(dark);
}

QString ChannelRow::usbLine() const
{
    if (!usb.present)
        return tr("USB 未枚举");
    const QString noId = QStringLiteral("----");
    // The three-argument arg() fills all places in one pass, so a "%2" inside a product name stays
    // literal. With product and both ids empty the line reads "USB 已枚举 · — · ----:----".
    return tr("USB 已枚举 · %1 · %2:%3")
        .arg(dashIfEmpty(usb.product, QStringLiteral("—")), dashIfEmpty(usb.vid, noId),
             dashIfEmpty(usb.pid, noId));
}

// The first line is name and state, followed by the switch-off detail if there is one, then the
// USB line and the serial number when known.
QString ChannelRow::subtitle() const
{
    QString text = QStringLiteral("%1 · %2").arg(tag.displayName(), statusText());
    if (tag.online && stale)
        text += QStringLiteral(" · ") + tr("设备无响应");
    const QString detail = switchOffDetail(switchOffs);
    if (!detail.isEmpty())
        text += QLatin1Char('\n') + detail;
    text += QLatin1Char('\n') + usbLine();
    if (usb.present && !usb.serial.isEmpty())
        text += QLatin1Char('\n') + tr("序列号：%1").arg(usb.serial);
    return text;
}

void ChannelRow::paintEvent(QPaintEvent *)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    if (!enabled)
        painter.setOpacity(kDisabledOpacity);

    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    // Later tests override earlier ones: pressed beats hover, hover beats current. A disabled row
    // shows only the plain or the current background.
    QColor background = Qt::transparent;
    if (current)
        background = tokens.accentSoft(dark);
    if (enabled && underMouse())
        background = current ? tokens.accentSoft(dark).darker(104) : tokens.surfaceSunken(dark);
    if (enabled && isDown())
        background = current ? tokens.accentSoft(dark).darker(108) : tokens.selection(dark);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(r, 6, 6);

    if (current) {
        painter.setBrush(tokens.accent(dark));
        painter.drawRoundedRect(QRectF(r.left(), r.top() + 8, 3, r.height() - 16), 1.5, 1.5);
    }

    // The left margin of 14 clears the accent bar. With the top at 8, the first baseline is 21 and
    // the next ones are 40, 59 and 78, so the theme's row height must leave room below 78.
    const QRectF c = QRectF(rect()).adjusted(14, 8, -12, -8);
    const int top = int(c.top());
    const int baseline = top + 13;

    // An offline channel keeps its red dot also while a switch-off of it
    // waits for the hub's return; the state text says that in the warning colour.
    const QColor stateColor = statusColor();
    painter.setBrush(tag.online ? stateColor : tokens.error(dark));
    painter.drawEllipse(QRectF(c.left(), top + 7, 8, 8));

    // Name and state on the first line.
    const QFont nameFont = pixelFont(font(), 14, current ? QFont::DemiBold : QFont::Medium);
    const QFont stateFont = pixelFont(font(), 14, QFont::Normal);
    const QString state = statusText();
    const int stateWidth = QFontMetrics(stateFont).horizontalAdvance(state);
    // The 28 is the name's indent of 16 plus a gap of 12. In a row 220 wide the content is 194; a
    // state 42 wide leaves the name 124, ending at 140 with the state starting at 152. The floor
    // of 20 keeps the width positive in a narrow row.
    const int nameWidth = std::max(20, int(c.width()) - stateWidth - 28);
    const QString name = QFontMetrics(nameFont).elidedText(tag.displayName(), Qt::ElideRight, nameWidth);
    painter.setFont(nameFont);
    painter.setPen(tokens.text(dark));
    painter.drawText(QPointF(c.left() + 16, baseline), name);
    painter.setFont(stateFont);
    painter.setPen(stateColor);
    painter.drawText(QPointF(c.right() - stateWidth, baseline), state);

    // Readings: a label and its value, piece after piece.
    const bool live = tag.online && hubPowers(tag, switchOffs) && tag.supportsMeasurement && !stale && !notRefreshed;
    const QFont labelFont = pixelFont(font(), 14, QFont::Normal);
    QFont valueFont(tokens.monoFamily());
    valueFont.setStyleHint(QFont::Monospace);
    valueFont.setPixelSize(14);
    const QFontMetrics labelMetrics(labelFont);
    const QFontMetrics valueMetrics(valueFont);
    const QColor disabledColor = tokens.textDisabled(dark);
    const QColor labelColor = live ? tokens.textSecondary(dark) : disabledColor;
    const QString dash = QStringLiteral("—");
    auto number = [&](double value) { return live ? QString::number(value, 'f', 2) : dash; };

    // Returns the x just after the value, so the second pair of a line starts 12 pixels behind the
    // first, however wide its number is.
    auto drawPair = [&](int x, int y, const QString &label, const QString &value, const QColor &valueColor) {
        painter.setFont(labelFont);
        painter.setPen(labelColor);
        painter.drawText(QPoint(x, y), label);
        x += labelMetrics.horizontalAdvance(label);
        painter.setFont(valueFont);
        painter.setPen(live ? valueColor : disabledColor);
        painter.drawText(QPoint(x, y), value);
        return x + valueMetrics.horizontalAdvance(value);
    };
    const int x0 = int(c.left());
    int x = drawPair(x0, baseline + 19, QStringLiteral("V "), number(tag.voltage), tokens.trace(0, dark));
    drawPair(x + 12, baseline + 19, QStringLiteral("A "), number(tag.current), tokens.trace(2, dark));
    x = drawPair(x0, baseline + 38, QStringLiteral("W "), number(tag.powerWatts), tokens.text(dark));
    drawPair(x + 12, baseline + 38, QStringLiteral("E "), number(tag.energy) + QStringLiteral(" mAh"),
             tokens.text(dark));

    // The USB line follows usb alone: its colour does not depend on whether the readings are live.
    const QFont usbFont = pixelFont(font(), 14, QFont::Normal);
    painter.setFont(usbFont);
    painter.setPen(usb.present ? tokens.accent(dark) : disabledColor);
    painter.drawText(QPointF(c.left(), baseline + 57),
                     QFontMetrics(usbFont).elidedText(usbLine(), Qt::ElideRight, int(c.width())));

    if (hasFocus()) {
        painter.setOpacity(1.0);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(tokens.accent(dark), 2));
        // The ring's path lies 1.5 pixels inside the widget, so its 2-pixel pen covers 0.5 to 2.5
        // and is not clipped at the edge.
        painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), 5, 5);
    }
}

// Clicks on the press itself. click() leaves the button up, so releasing Space does not click a
// second time. Other keys keep the base class's handling, such as arrow keys moving the focus.
void ChannelRow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        click();
        event->accept();
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}
