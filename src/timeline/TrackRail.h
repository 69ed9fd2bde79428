#pragma once

#include "TimelinePlan.h"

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

    // The segment whose state a row shows: the one under the playhead, else
    // the track's first one; -1 for an empty track.
    int currentSegment(int track) const;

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
};
