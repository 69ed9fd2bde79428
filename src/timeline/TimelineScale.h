#pragma once

// The time-to-pixel rules shared by the timeline editor, its ruler and its rail.
namespace TimelineScale {

// Pixels between a widget's left edge and time 0 at scroll position 0.
constexpr int Origin = 12;

// Grid lines and ruler ticks lie at least this far apart.
constexpr int MinTickSpacing = 64;

// The first step of 0.1, 0.2, 0.5, 1, 2, 5, 10, 30, 60, 120, 300, 600, 1200 s
// whose lines lie at least MinTickSpacing pixels apart, else 1800 s.
double tickStep(double secondsPerPixel);

// A pixel coordinate as an int, held far inside the int range so that a long
// plan at a fine scale cannot overflow the conversion.
int toPixel(double x);

} // namespace TimelineScale
