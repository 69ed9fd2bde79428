#pragma once

#include "SampleBuffer.h"

#include <QList>

// How the run-overview page sizes the full height of its waveform lanes: the
// largest values of every channel's newest seconds, and a scale that doubles
// until it holds them, up to a limit. The scales never shrink.
struct ScalePeaks
{
    double voltage = 0.0;
    double current = 0.0;
};

// Raises peaks to the largest voltage and current among the samples (oldest
// first) that lie at most `seconds` before the newest one.
void raiseToRecentPeaks(ScalePeaks &peaks, const QList<SamplePoint> &samples, double seconds);

// Doubles scale while it is below both the peak and the limit.
double grownScale(double scale, double peak, double limit);
