#pragma once

#include "TimelinePlan.h"

#include <QHash>
#include <QWidget>

// The column left of the timeline editor: under a fixed header, one row per
// track with a state dot, the channel id, the state at the playhead and the
// hub's name. Its rows follow the editor's vertical scroll so that they line
// up with the editor's lanes. It never changes the plan.
class TrackRail : public QWidget
{
    Q_OBJECT

public:
    explicit TrackRail(QWidget *parent = nullptr);

    void setPlan(const Timeline::Plan &plan);
    void setDeviceName(const QString &name);
    void setPlayhead(double seconds);
    void setScrollOffset(int offset);
    void setDark(bool dark);

    // What a run switched a channel to. While a run goes on a row shows that
    // rather than the plan at the playhead: the two part past a track's end in
    // a total-time run (the channel is off) and where a track shorter than the
    // plan repeats on its own length. The page clears them when the run ends.
    void setIssuedState(const QString &channelId, bool on);
    void clearIssuedStates();

    // The segment under the playhead, else the track's first one; -1 for an
    // empty track.
    int currentSegment(int track) const;
    // The state a row shows: the issued one, else that of currentSegment;
    // -1 for none, else 0 (off) or 1 (on).
    int shownState(int track) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void paintHeader(QPainter &painter) const;

    Timeline::Plan plan;
    QString deviceName;
    bool dark = false;
    int scrollOffset = 0;
    double playhead = -1.0;
    QHash<QString, bool> issuedStates; // by channel id
};
