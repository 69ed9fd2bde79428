#pragma once

#include "SwitchWatch.h"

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
    // What became of the switch, as far as the record tells it: Confirmed
    // (nothing to tell), WaitsHubReturn as a switch-off is sent to a hub
    // that is away, then as the run's end and later outcomes find it.
    // Replaced is always by the opposite switch of the channel.
    SwitchWatch::Verdict outcome = SwitchWatch::Verdict::Confirmed;
    // An outcome that came after the switch was said to wait (delivered, or
    // replaced): when ("hh:mm:ss"); empty before.
    QString lateAt;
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

    // A switch of a channel takes the place of the opposite switch before it:
    // an earlier record of the channel said to wait reads replaced from now.
    void append(const PreviewEvent &event);
    // The channel's newest action, when it is the switch (power, on or off)
    // the item is about, reads its outcome: as the run's end found it, or
    // (late) as it came later for a record said to wait. A switch is shown
    // replaced only when it was said to wait: one that plainly went out may
    // have reached the hub before a later request took its place.
    void setOutcome(const SwitchWatch::Item &item, bool late);
    void clear();

private:
    static QString actionText(const PreviewEvent &event);
    QString cellText(const PreviewEvent &event, int column) const;
    // Gives the record at row its outcome; tells the view when its text changed.
    void settle(qsizetype row, SwitchWatch::Verdict outcome, const QString &lateAt);

    QList<PreviewEvent> events;
};
