#pragma once

#include <functional>

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QString>
#include <QVector>

#include "tests/support/PageMessages.h"

// What the end-to-end suites of the live view share: the simulated 16-channel recorder they log
// in to, a picture of the X screen, the check that cells show their channels, and the page's
// side of the protocol over whatever carries it.
namespace LiveE2e {

const QString kDeviceFile = QStringLiteral("live16.json");
const QString kSerial = QStringLiteral("TSTLIVE016");
const QString kPassword = QStringLiteral("live016");
const QString kToken = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9");

// The page's request that shows the plug-in window at `place` (pixels from the page's origin).
QJsonObject showAt(const QRect& place);

// Names the browser window for Sentamo's next session over its HTTP command path ("MainType"
// 31): the foreground window whose caption holds `title`. The answer's "Ret".
int nameBrowserWindow(const QString& title);

// The whole screen of the X display `display` (":n"); null when it cannot be read.
QImage grabScreen(const QString& display);

// Whether the cells of a grid of `columns` x `columns` cells laid over `place` (screen pixels)
// show, in order, the channels named: each channel's picture carries a white box at the top
// whose place along the edge tells the channel. `report` says what was seen.
bool cellsShow(const QImage& screen, const QRect& place, int columns, const QVector<int>& channels,
               QString& report);

bool isWhite(const QColor& colour);
// Whether two colours differ by less than 16 in each of red, green and blue.
bool near(const QColor& a, const QColor& b);

// The colour at a point of a cell's picture (0 to 1 of its width and height).
QColor cellPixel(const QImage& screen, const QRect& place, int columns, int cell, double x,
                 double y);

} // namespace LiveE2e

// The page's side of a session: requests with a "MsgID" of their own, answers, and the events
// that come between them. The system status events ("MainEvent" 0, "SubEvent" 5) are left out.
class LivePageSession
{
public:
    using Send = std::function<void(const QByteArray&)>;
    // The next message, waiting up to the time given; a null text when none came.
    using Next = std::function<QString(int timeoutMs)>;

    LivePageSession(Send send, Next next) : m_send(std::move(send)), m_next(std::move(next)) {}

    // Sends the request and waits for its answer (the message with its "Msg" and "MsgID"); the
    // events that came first are exchange() afterwards, the answer last.
    QJsonObject ask(QJsonObject request, int timeoutMs = 30000);
    QList<QJsonObject> exchange() const { return m_exchange; }
    // The events received so far, with those already waiting taken in first; a mark for
    // waitForEvent.
    int received();
    // The first event of that kind after `mark`, waiting for it; empty on time-out.
    QJsonObject waitForEvent(int mark, int mainEvent, int subEvent, int timeoutMs = 30000);

private:
    bool receiveOne(int timeoutMs);

    Send m_send;
    Next m_next;
    int m_nMsgId = 100;
    QList<QJsonObject> m_events;   // every event, in order
    QList<QJsonObject> m_exchange; // the last request's events and answer
    QJsonObject m_lastMessage;
};
