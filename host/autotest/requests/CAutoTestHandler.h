#pragma once

#include <memory>

#include <QByteArray>

#include "AutoTestLanes.h"
#include "AutoTestRequest.h"

class QObject;

// The frame of every "MainType" 301 request: reads the common keys, logs, runs the SubType's
// operation inside its error region and sends the one answer, at once or, for an operation
// that finishes later, when it has. An operation that shares something with others waits for
// its lane (AutoTestLanes). Runs on the browser web-socket server's thread.
class CAutoTestHandler
{
public:
    // Answers a request of a session that has a socket through `send` (compact JSON ended by
    // a line feed); nothing is answered when `msg` is not a JSON object.
    static void handle(const QByteArray& msg, int nSessionID,
                       const std::shared_ptr<AutoTestState>& state, QObject* pServer,
                       const AutoTestSender& send, AutoTestLanes& lanes);

    // The operation of a SubType; null for numbers that do nothing.
    static AutoTestOperation operationFor(int nSubType);
    // The lane a SubType's requests wait in.
    static AutoTestLanes::Kind laneFor(int nSubType);
};
