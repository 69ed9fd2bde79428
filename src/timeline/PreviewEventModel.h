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
    void clear();

private:
    QString cellText(const PreviewEvent &event, int column) const;

    QList<PreviewEvent> events;
};
