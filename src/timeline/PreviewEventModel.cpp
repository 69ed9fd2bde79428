#include "PreviewEventModel.h"

PreviewEventModel::PreviewEventModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int PreviewEventModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(events.size());
}

int PreviewEventModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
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
        if (event.on)
            return tr("通电");
        if (!event.settledAt.isEmpty()) {
            return event.settled == SwitchOffOutcome::Delivered ? tr("断电（%1 已送达）").arg(event.settledAt)
                                                                : tr("断电（未送达，%1 已通电）").arg(event.settledAt);
        }
        switch (event.wait) {
        case SwitchOffWait::Confirmation:
            return tr("断电（等待设备确认）");
        case SwitchOffWait::HubReturn:
            return tr("断电（等待设备恢复）");
        case SwitchOffWait::None:
            break;
        }
        return tr("断电");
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
    if (events.size() >= MaxRows) {
        beginRemoveRows(QModelIndex(), 0, 0);
        events.removeFirst();
        endRemoveRows();
    }
    const int row = int(events.size());
    beginInsertRows(QModelIndex(), row, row);
    events.append(event);
    endInsertRows();
}

void PreviewEventModel::setSwitchOffWait(const QString &channelId, SwitchOffWait wait)
{
    for (qsizetype row = events.size() - 1; row >= 0; --row) {
        PreviewEvent &event = events[row];
        if (event.channelId != channelId)
            continue;
        if (event.on || event.wait == wait)
            return;
        event.wait = wait;
        emit dataChanged(index(int(row), ActionColumn), index(int(row), ActionColumn));
        return;
    }
}

void PreviewEventModel::setSwitchOffSettled(const QString &channelId, SwitchOffOutcome outcome, const QString &time)
{
    for (qsizetype row = events.size() - 1; row >= 0; --row) {
        PreviewEvent &event = events[row];
        if (event.channelId != channelId)
            continue;
        if (event.on || event.wait == SwitchOffWait::None || !event.settledAt.isEmpty())
            return;
        event.settled = outcome;
        event.settledAt = time;
        emit dataChanged(index(int(row), ActionColumn), index(int(row), ActionColumn));
        return;
    }
}

void PreviewEventModel::clear()
{
    if (events.isEmpty())
        return;
    beginResetModel();
    events.clear();
    endResetModel();
}
