#pragma once

#include "PlanEntry.h"

#include <QWidget>

// The small preview of a plan card: its preview rows as on/off pieces laid
// end to end, all rows on the time scale of the longest one.
class MiniWaveform : public QWidget
{
    Q_OBJECT

public:
    explicit MiniWaveform(const QList<QList<PreviewSegment>> &rows, bool dark, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QList<PreviewSegment>> rows;
    bool dark = false;
};
