#pragma once

#include <functional>

#include <QByteArray>
#include <QHash>

class QObject;

// What the firmware requests use of the browser web-socket server that received them. The
// server owns the chooser processes, and their handlers run on its thread.
struct DiyRequestServer {
    QObject* pServer = nullptr;
    // Session id -> process id of the session's chooser; -1 once it was ended with its session.
    QHash<int, qint64>* pChoosers = nullptr;
    // Whether the session still has its socket.
    std::function<bool(int nSessionID)> hasSession;
    // Sends an answer to the session's page, never encrypted.
    std::function<void(int nSessionID, const QByteArray& text)> sendPlainText;
};

// Handles one "MainType" 201 request of a session. Requests that pick a file answer when the
// chooser program ends; the others answer at once.
void handleDiyFirmwareRequest(const DiyRequestServer& server, const QByteArray& msg,
                              int nSessionID);

// Ends the chooser `pid` that `server` started, when it still runs. True when it was signalled;
// a finished chooser's id is never signalled, so no other process can be hit.
bool terminateChooserProcess(QObject* server, qint64 pid);
