#pragma once

#include "TimelinePlan.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>

class QAction;
class QMenu;
class QPainter;
class QPainterPath;

// The canvas of the power-timeline page: one lane per track of a plan, each
// segment a rounded bar placed by its start and end. The user selects a
// segment, drags its edges or its body (snapped to the snap step), double-
// clicks to add or adjust, opens a context menu, and zooms or scrolls with
// the wheel.
//
// The editor draws its own copy of the plan and changes it only during a
// drag; every other change is asked for by a signal and made by the owner,
// who pushes the plan, the selection, the playhead and the scale back in.
class TimelineEditor : public QWidget
{
    Q_OBJECT

public:
    // Shows the context menu at a global position and returns the chosen
    // action, or null when the menu was closed otherwise.
    using MenuRunner = std::function<QAction *(QMenu &menu, const QPoint &globalPos)>;

    // Values of dragMode().
    enum DragMode { NoDrag = 0, DragBody = 1, DragLeftEdge = 2, DragRightEdge = 3 };

    explicit TimelineEditor(QWidget *parent = nullptr);

    void setPlan(const Timeline::Plan &plan);
    const Timeline::Plan &plan() const { return currentPlan; }
    void setSelection(int track, int segment);
    void setPlayhead(double seconds);
    void setSnapStep(double seconds);
    void setScale(double secondsPerPixel, double minSeconds);
    void setZoomPercent(int percent);
    void setDark(bool dark);
    // Tests answer the context menu here; by default it runs modally.
    void setMenuRunner(MenuRunner runner);

    int contentWidth(int minimumWidth) const;
    int contentHeight(int minimumHeight) const;

    double secondsPerPixel() const { return scale; }
    double minSeconds() const { return minimumSeconds; }
    int zoomPercent() const { return zoom; }
    double snapStep() const { return snap; }
    double playhead() const { return playheadSeconds; }
    int selectedTrack() const { return selTrack; }
    int selectedSegment() const { return selSegment; }
    int hoverTrack() const { return hovTrack; }
    int hoverSegment() const { return hovSegment; }
    int dragMode() const { return drag; }

    // Geometry in widget pixels. Time 0 lies 12 px from the left edge; track
    // i's lane spans rows i * laneHeight to (i + 1) * laneHeight - 1.
    double xForTime(double seconds) const;
    double timeAt(double x) const;        // never negative
    double snappedTimeAt(double x) const; // to the nearest snap step, halves up
    int laneAt(int y) const;              // -1 outside the lanes
    // A segment's bar: its time span less half the gap at each end (at least
    // 2 px wide), centred in its lane; empty for an index out of range.
    QRect segmentRect(int track, int segment) const;
    // The first segment of the lane whose bar, grown by 1 px, holds the point; -1 for none.
    int segmentAt(int lane, const QPoint &point) const;
    // The 12 x 24 px areas that grab a bar's left or right edge.
    QRect leftHandleRect(int track, int segment) const;
    QRect rightHandleRect(int track, int segment) const;
    // "通电 · 5.0 s": the state and the length with one decimal.
    QString segmentLabel(const Timeline::Segment &segment) const;

signals:
    void segmentSelected(int track, int segment);
    void segmentChanged(int track, int segment);
    void segmentAddRequested(int track, double time);
    void segmentEditRequested(int track, int segment);
    void segmentDeleteRequested(int track, int segment);
    void dragStarted(int track, int segment);
    void dragFinished(int track, int segment);
    void zoomRequested(int percent);
    void horizontalScrollRequested(int deltaPixels);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateHover(const QPoint &point);
    void openContextMenu(int lane, int segment, const QPoint &globalPos);
    void dragTo(double x);
    // The drawn 6 x 18 px handle on the bar's left or right edge.
    QRect handleRect(int track, int segment, bool right) const;
    int trackCount() const { return int(currentPlan.tracks.size()); }
    bool hasSegments() const;
    static QPainterPath onStrip(const QRect &bar, double radius);
    static void paintOnStrip(QPainter &painter, const QRect &bar, double radius, const QPainterPath &wideStrip,
                             const QColor &color);

    // Token metrics, read once: geometry runs for every bar on every paint.
    const int laneHeight;
    const int barHeight;
    const int barGap;

    Timeline::Plan currentPlan;
    double scale = 0.05;           // seconds per pixel, never below 0.0001
    double minimumSeconds = 10.0;  // the canvas covers at least this span
    int zoom = 100;
    double playheadSeconds = -1.0; // negative: no playhead
    int selTrack = -1;
    int selSegment = -1;
    int hovTrack = -1;
    int hovSegment = -1;
    bool dark = false;
    double snap = 0.1;
    int drag = NoDrag;
    int dragTrack = -1;
    int dragSegment = -1;
    bool dragging = false;
    QPoint pressPoint;
    MenuRunner menuRunner;
};
