#pragma once

#include "SwitchOffWait.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

// One switching action of a trial run, as the timeline page records it.
struct PreviewEvent
{
    QString time;              // wall-clock time, "hh:mm:ss.zzz"
    double elapsedSeconds = 0; // run time of the action
    QString channelId;
    bool on = false;
    QString source;            // the run mode's label
    SwitchOffWait wait = SwitchOffWait::None; // a switch-off the hub has not confirmed
    // A switch-off said to wait that left the outbox later: how, and when
    // ("hh:mm:ss"); empty while it waits.
    SwitchOffOutcome settled = SwitchOffOutcome::Delivered;
    QString settledAt;
};

// The trial-run record behind the timeline page's preview table: one row per
// issued action, the newest last, the newest 500 kept. Read-only.
class PreviewEventModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int MaxRows = 500;
    enum Column { TimeColumn, OffsetColumn, ChannelColumn, ActionColumn, SourceColumn, ColumnCount };

    explicit PreviewEventModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void append(const PreviewEvent &event);
    // The channel's newest action, when it is a switch-off, waits so.
    void setSwitchOffWait(const QString &channelId, SwitchOffWait wait);
    // The channel's newest action, when it is a switch-off said to wait,
    // reached the hub (Delivered) or was overtaken by a later switch-on at
    // that time.
    void setSwitchOffSettled(const QString &channelId, SwitchOffOutcome outcome, const QString &time);
    void clear();

private:
    QString cellText(const PreviewEvent &event, int column) const;

    QList<PreviewEvent> events;
};
