/*
 * Holds a bounded log of switch events for a table view and keeps the wording of past rows up to
 * date. append() adds a row and may close an earlier record of the same channel; setOutcome()
 * brings in a verdict for a record already listed. Both change a record through settle(), which
 * tells the views only if the visible text differs. Cell texts are worked out from the stored
 * event on each request.
 */
#include "PreviewEventModel.h"

PreviewEventModel::PreviewEventModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

// Rows exist only below the invalid root index. A cell has no children, so a valid parent gives 0.
int PreviewEventModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(events.size());
}

int PreviewEventModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

namespace {

using Verdict = SwitchWatch::Verdict;

// The verdicts that are not final: a record holding one can still be changed by a late outcome or
// by the opposite request.
bool waits(Verdict verdict)
{
    return verdict == Verdict::Open || verdict == Verdict::WaitsConfirmation || verdict == Verdict::WaitsHubReturn;
}

} // namespace

// A Confirmed or Replaced record without lateAt falls through to the plain text, so a switch
// confirmed in time reads simply as on or off.
QString PreviewEventModel::actionText(const PreviewEvent &event)
{
    // A record said to wait ends on its final word: delivered (when),
    // replaced by the opposite switch (when; it is never sent), or never
    // deliverable.
    if (event.on) {
        switch (event.outcome) {
        case Verdict::Open:
        case Verdict::WaitsConfirmation:
        case Verdict::NotCarriedOut:
        case Verdict::Abandoned:
            return tr("通电（未被设备确认）");
        case Verdict::Confirmed:
            if (!event.lateAt.isEmpty())
                return tr("通电（%1 已送达）").arg(event.lateAt);
            break;
        case Verdict::Replaced:
            if (!event.lateAt.isEmpty())
                return tr("通电（未送达，%1 已断电）").arg(event.lateAt);
            break;
        case Verdict::WaitsHubReturn:
            break;
        }
        return tr("通电");
    }
    switch (event.outcome) {
    case Verdict::Open:
    case Verdict::WaitsConfirmation:
        return tr("断电（等待设备确认）");
    case Verdict::WaitsHubReturn:
        return tr("断电（等待设备恢复）");
    case Verdict::Confirmed:
        if (!event.lateAt.isEmpty())
            return tr("断电（%1 已送达）").arg(event.lateAt);
        break;
    case Verdict::Replaced:
        if (!event.lateAt.isEmpty())
            return tr("断电（未送达，%1 已通电）").arg(event.lateAt);
        break;
    case Verdict::Abandoned:
        return tr("断电（未送达，通道无效）");
    case Verdict::NotCarriedOut:
        break;
    }
    return tr("断电");
}

QString PreviewEventModel::cellText(const PreviewEvent &event, int column) const
{
    switch (column) {
    case TimeColumn:
        return event.time;
    case OffsetColumn:
        return QStringLiteral("+%1 s").arg(event.elapsedSeconds, 0, 'f', 2);
    case ChannelColumn:
        return event.channelId;
    case ActionColumn:
        return actionText(event);
    case SourceColumn:
        return event.source;
    }
    return QString();
}

QVariant PreviewEventModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= events.size() || index.column() < 0
        || index.column() >= ColumnCount)
        return QVariant();
    const PreviewEvent &event = events.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return cellText(event, index.column());
    case Qt::TextAlignmentRole:
        switch (index.column()) {
        case TimeColumn:
        case OffsetColumn:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        case ChannelColumn:
        case ActionColumn:
            return int(Qt::AlignHCenter | Qt::AlignVCenter);
        default:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
    case Qt::ToolTipRole:
        // All five values go through one arg() call, so a %1 inside one of them is not taken for a
        // placeholder.
        return QStringLiteral("%1  %2  %3  %4  %5")
            .arg(event.time, cellText(event, OffsetColumn), event.channelId, cellText(event, ActionColumn),
                 event.source);
    default:
        return QVariant();
    }
}

QVariant PreviewEventModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    // Counts positions, not events: when the oldest row is dropped, the number of each remaining
    // event falls by one.
    if (orientation == Qt::Vertical)
        return section + 1;
    switch (section) {
    case TimeColumn:
        return tr("时间");
    case OffsetColumn:
        return tr("偏移");
    case ChannelColumn:
        return tr("通道");
    case ActionColumn:
        return tr("动作");
    case SourceColumn:
        return tr("来源");
    default:
        return QVariant();
    }
}

void PreviewEventModel::append(const PreviewEvent &event)
{
    // The oldest row goes first, so the row numbers used below are already the final ones.
    if (events.size() >= MaxRows) {
        beginRemoveRows(QModelIndex(), 0, 0);
        events.removeFirst();
        endRemoveRows();
    }
    // The channel's newest request wins: a switch-off kept for the hub is
    // dropped when the channel is switched on, and is never sent. (Only the
    // channel's newest record can still wait.)
    for (qsizetype row = events.size() - 1; row >= 0; --row) {
        const PreviewEvent &earlier = events.at(row);
        if (earlier.channelId != event.channelId)
            continue;
        // Eight characters are the length of the hh:mm:ss text that setOutcome() writes.
        if (earlier.on != event.on && waits(earlier.outcome))
            settle(row, Verdict::Replaced, event.time.left(8));
        break;
    }
    const int row = int(events.size());
    beginInsertRows(QModelIndex(), row, row);
    events.append(event);
    endInsertRows();
}

// Applies a verdict to the channel's newest record or to none at all. If that record switches the
// other way, the verdict is dropped. A late verdict needs a record that still waits and has no
// time yet, and Replaced needs a waiting one too, so neither overwrites a final outcome.
void PreviewEventModel::setOutcome(const SwitchWatch::Item &item, bool late)
{
    if (item.ask.kind != WriteKind::Power)
        return;
    for (qsizetype row = events.size() - 1; row >= 0; --row) {
        const PreviewEvent &event = events.at(row);
        if (event.channelId != item.ask.channelId)
            continue;
        if (event.on != item.ask.on || (late && (!waits(event.outcome) || !event.lateAt.isEmpty())))
            return;
        if (item.verdict == Verdict::Replaced && !waits(event.outcome))
            return;
        // Only these cases carry a time: a switch-on confirmed in time reads 通电, one confirmed
        // late at 12:34:56 reads 通电（12:34:56 已送达）.
        const bool told = late || item.verdict == Verdict::Replaced;
        settle(row, item.verdict, told ? item.at.toString(QStringLiteral("hh:mm:ss")) : QString());
        return;
    }
}

void PreviewEventModel::settle(qsizetype row, Verdict outcome, const QString &lateAt)
{
    PreviewEvent &event = events[row];
    // Several outcomes share one text: a switch-off going from Open to WaitsConfirmation reads the
    // same before and after, so no signal is sent.
    const QString before = actionText(event);
    event.outcome = outcome;
    // A record that goes on waiting keeps no time, which leaves it open to a late final verdict in
    // setOutcome().
    event.lateAt = waits(outcome) ? QString() : lateAt;
    if (actionText(event) != before)
        emit dataChanged(index(int(row), ActionColumn), index(int(row), ActionColumn));
}

void PreviewEventModel::clear()
{
    // A reset makes views drop their selection, so an empty model skips it.
    if (events.isEmpty())
        return;
    beginResetModel();
    events.clear();
    endResetModel();
}
