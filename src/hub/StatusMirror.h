#pragma once

#include <QMetaType>
#include <QtGlobal>

// The six status words at the end of every measurement block.
struct StatusMirror
{
    quint16 powerMask = 0;    // bit i: power of channel i
    quint16 dataLineMask = 0; // bit i: data line of channel i
    quint16 reserved = 0;     // passed on, not interpreted
    quint16 eventSeq = 0;     // changes when the hub reports an event
    quint16 errorFlags = 0;
    quint16 eventCode = 0;    // code of the last event
};

Q_DECLARE_METATYPE(StatusMirror)
