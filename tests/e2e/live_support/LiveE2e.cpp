/*
 * Helpers shared by the live-view end-to-end suites: they build page requests, make one HTTP call
 * to Sentamo's command port, grab an X display's root window, and check pixels to tell which
 * channel each grid cell shows. grabScreen produces the image that cellsShow reads; cellsShow uses
 * cellPixel to sample each cell at its own channel's white box and at another channel's box.
 * LivePageSession wraps a send callback and a wait-for-next callback. ask, received and
 * waitForEvent all read through receiveOne, which files each message into the event list and the
 * current exchange.
 */
#include "LiveE2e.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/ChildProcess.h"

namespace LiveE2e {

namespace {

// The device's pictures: 320 x 240 with a white box of 20 x 20 at x = 20 * channel, y = 0.
constexpr double kBoxWidth = 20.0 / 320;
// The box as fractions of a picture: 20/320 = 0.0625 of the width and 20/240 ≈ 0.083 of the
// height, so cellPixel can scale it to a cell of any size.
constexpr double kBoxHeight = 20.0 / 240;
// From channel 14 on, the box lies on the test picture's own white stripe.
constexpr int kLastBoxOffWhite = 13;

// A channel whose box place is not white in another channel's picture.
int otherChannel(int channel)
{
    // Channels below 13 compare against the next channel's box, and the rest against channel 12,
    // so the compared place is always at or before channel 13. For example, channel 2 compares
    // with 3, channel 12 with 13, and channel 15 with 12.
    return channel < kLastBoxOffWhite ? channel + 1 : kLastBoxOffWhite - 1;
}

} // namespace

QJsonObject showAt(const QRect& place)
{
    const QJsonObject pos{{"Left", place.x()},
                          {"Top", place.y()},
                          {"Width", place.width()},
                          {"Height", place.height()}};
    // "Pos" carries the rectangle unchanged: kPlace (20, 20, 960, 720) gives Left 20, Top 20,
    // Width 960 and Height 720.
    return {{"MainType", 12}, {"SubType", 2}, {"Pos", pos}};
}

int nameBrowserWindow(const QString& title)
{
    constexpr quint16 kCommandPort = 54455;
    QNetworkAccessManager network;
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/Cmd-WebLocalCtrl").arg(kCommandPort)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const QJsonObject command{
        {"MainType", 31}, {"SubType", 0}, {"Title", title}, {"BrowseType", 2}};
    // The network manager lives in this stack frame, so the reply is waited for here, before the
    // function returns.
    QNetworkReply* reply = network.post(request, QJsonDocument(command).toJson());
    waitUntil([reply] { return reply->isFinished(); });
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    // A body without a JSON object yields an empty object, so "Ret" then reads as 0.
    return answer.value("Ret").toInt();
}

bool isWhite(const QColor& colour)
{
    // Each of red, green and blue must exceed 200: (210, 210, 210) counts as white and (255, 255,
    // 190) does not.
    return colour.red() > 200 && colour.green() > 200 && colour.blue() > 200;
}

bool near(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) < 16 && qAbs(a.green() - b.green()) < 16 &&
           qAbs(a.blue() - b.blue()) < 16;
}

QImage grabScreen(const QString& display)
{
    // Each grab opens its own connection and closes it at the end. When XGetImage fails, the
    // result is a null QImage, which cellsShow reports as "no screen".
    Display* x = XOpenDisplay(display.toLocal8Bit().constData());
    if (!x)
        return QImage();
    const Window root = DefaultRootWindow(x);
    XWindowAttributes attributes;
    XGetWindowAttributes(x, root, &attributes);
    XImage* image = XGetImage(x, root, 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    QImage picture;
    if (image) {
        picture = QImage(attributes.width, attributes.height, QImage::Format_RGB32);
        for (int row = 0; row < attributes.height; ++row) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(row));
            for (int column = 0; column < attributes.width; ++column) {
                // Each pixel value is read as red in bits 16 to 23, green in 8 to 15 and blue in 0
                // to 7.
                const unsigned long pixel = XGetPixel(image, column, row);
                line[column] =
                    qRgb(int((pixel >> 16) & 0xff), int((pixel >> 8) & 0xff), int(pixel & 0xff));
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(x);
    return picture;
}

QColor cellPixel(const QImage& screen, const QRect& place, int columns, int cell, double x,
                 double y)
{
    // Both sizes divide by columns because the grid is columns x columns. For a place of 960 x 720
    // with 2 columns, a cell is 480 x 360, and cell 3 (row 1, column 1) has its picture at place +
    // (481, 361), sized 478 x 358.
    const int width = place.width() / columns;
    const int height = place.height() / columns;
    // Each cell keeps a border of one pixel around its picture.
    const QRect picture(place.x() + (cell % columns) * width + 1,
                        place.y() + (cell / columns) * height + 1, width - 2, height - 2);
    // Offsets are truncated: 0.15 of 478 gives 71.
    return screen.pixelColor(picture.x() + int(x * picture.width()),
                             picture.y() + int(y * picture.height()));
}

bool cellsShow(const QImage& screen, const QRect& place, int columns, const QVector<int>& channels,
               QString& report)
{
    report.clear();
    if (screen.isNull()) {
        report = QStringLiteral("no screen");
        return false;
    }
    bool all = true;
    for (int cell = 0; cell < channels.size(); ++cell) {
        const int channel = channels[cell];
        // Samples the centre of the channel's box. For channel 2 that is x = 2.5 × 0.0625 ≈ 0.156
        // and y ≈ 0.042 of the cell's picture.
        const QColor own =
            cellPixel(screen, place, columns, cell, (channel + 0.5) * kBoxWidth, kBoxHeight / 2);
        const QColor other = cellPixel(screen, place, columns, cell,
                                       (otherChannel(channel) + 0.5) * kBoxWidth, kBoxHeight / 2);
        // Both samples are needed: an all-white cell has white at the other channel's place, and a
        // cell showing a different channel lacks white at its own.
        const bool shown = isWhite(own) && !isWhite(other);
        // Adds, for example, "cell 1 (channel 1): #ffffff #000000; " for a cell that passes, or
        // the same text with " NOT" appended after the colours.
        report += QStringLiteral("cell %1 (channel %2): %3 %4%5; ")
                      .arg(cell)
                      .arg(channel)
                      .arg(own.name(), other.name(), shown ? QString() : QStringLiteral(" NOT"));
        // Every cell is checked and reported even after one fails, so the report describes the
        // whole grid.
        all = all && shown;
    }
    return all;
}

} // namespace LiveE2e

bool LivePageSession::receiveOne(int timeoutMs)
{
    const QString text = m_next(timeoutMs);
    if (text.isNull())
        return false;
    const QJsonObject message = jsonObject(text);
    // System status events are consumed but kept in no list. Returning true keeps the callers'
    // loops reading instead of treating this as a time-out.
    if (isSystemStatusEvent(message))
        return true;
    if (message.contains("MainEvent"))
        m_events << message;
    // Answers and events both go into the exchange. Only messages with "MainEvent" also go into
    // the event list that waitForEvent searches.
    m_exchange << message;
    m_lastMessage = message;
    return true;
}

QJsonObject LivePageSession::ask(QJsonObject request, int timeoutMs)
{
    // Ids start at 101 and grow by one per request, so an answer to an earlier request never
    // matches a later one.
    const int id = ++m_nMsgId;
    request.insert("MsgID", id);
    // The exchange is cleared before sending, so it holds only what arrives for this request.
    m_exchange.clear();
    m_send(QJsonDocument(request).toJson(QJsonDocument::Compact));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // The message is cleared every round, because a skipped status event leaves m_lastMessage
        // untouched and must read as no match.
        m_lastMessage = QJsonObject();
        if (!receiveOne(int(timeoutMs - clock.elapsed())))
            break;
        // An answer needs both this request's id and a "Msg" equal to its "MainType". Anything
        // else that arrives is only recorded.
        if (m_lastMessage.value("MsgID") == id &&
            m_lastMessage.value("Msg") == request.value("MainType"))
            return m_lastMessage;
    }
    // This object has no "Ret", so callers comparing "Ret" with 100 fail instead of passing on a
    // stale message.
    return QJsonObject{{"failure", "no answer"}};
}

int LivePageSession::received()
{
    // A timeout of 0 takes only the messages already waiting. The loop ends at the first null
    // text.
    while (receiveOne(0)) {
    }
    // The count serves as a mark: events already taken in fall before it, so waitForEvent ignores
    // them.
    return m_events.size();
}

QJsonObject LivePageSession::waitForEvent(int mark, int mainEvent, int subEvent, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Each round rescans from the mark, so an event stored by an earlier round or call is
        // still found.
        for (int i = mark; i < m_events.size(); ++i) {
            if (isEvent(m_events[i], mainEvent, subEvent))
                return m_events[i];
        }
        // Each wait gets only the time left, so the whole search stays within timeoutMs.
        if (clock.elapsed() >= timeoutMs || !receiveOne(int(timeoutMs - clock.elapsed())))
            return QJsonObject();
    }
}
