#pragma once

#include <QWidget>

// The 24 px strip above the timeline editor: time ticks with labels and the
// playhead marker. A click or a drag with the left button asks for the
// playhead at that time. Its time mapping is the editor's, shifted by the
// editor's horizontal scroll position.
class TimeRuler : public QWidget
{
    Q_OBJECT

public:
    explicit TimeRuler(QWidget *parent = nullptr);

    void setMinSeconds(double seconds);
    void setSecondsPerPixel(double secondsPerPixel);
    void setPlayhead(double seconds);
    void setScrollOffset(int offset);
    void setScrubEnabled(bool enabled);
    void setDark(bool dark);

    double secondsPerPixel() const { return scale; }
    double minSeconds() const { return minimumSeconds; }
    bool isScrubEnabled() const { return scrubEnabled; }

    double xForTime(double seconds) const;
    double timeAt(double x) const;

    QSize sizeHint() const override;

signals:
    void scrubRequested(double seconds);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    double minimumSeconds = 10.0;
    double scale = 0.05;
    int scrollOffset = 0;
    double playhead = -1.0;
    bool dark = false;
    bool scrubEnabled = true;
};
