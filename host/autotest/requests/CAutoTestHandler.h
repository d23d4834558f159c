#pragma once

#include <QByteArray>

#include "AutoTestRequest.h"

class QObject;

// The frame of every "MainType" 301 request: reads the common keys, logs, runs the SubType's
// operation inside its error region and builds the one answer. Runs on the browser
// web-socket server's thread.
class CAutoTestHandler
{
public:
    // The answer line (compact JSON ended by a line feed) for a request of a session that
    // has a socket, or an empty array when `msg` is not a JSON object (nothing is answered).
    static QByteArray handle(const QByteArray& msg, int nSessionID, AutoTestState& state,
                             QObject* pServer);

    // The operation of a SubType; null for numbers that do nothing.
    static AutoTestOperation operationFor(int nSubType);
};
