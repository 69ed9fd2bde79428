#pragma once

#include <QString>

// The main window's settings for the run: the theme and the start-up options
// of the command line, the sample rate the user chose and the UI language.
struct StartupOptions
{
    bool dark = false;
    int sampleRateHz = 50;
    int tcpPort = 5000;
    QString tcpFraming = QStringLiteral("rtu"); // "mbap" selects MBAP framing
    QString serialPortOverride;                  // empty: automatic detection
    QString language = QStringLiteral("zh");     // "zh" or "en"
};
