#pragma once

#include <QObject>
#include <QString>

class LinkReader;
class LinkWriter;
class QSocketNotifier;
class QThread;

// Lorimex's end of the local link to Sentamo. Messages are read on the thread that handles
// them (LinkReader) and written by the thread that sends them (LinkWriter); the link's own
// thread watches for the link's end, which must be seen even while a request runs long, and
// sends what the socket could not take at once.
class ListenThread : public QObject
{
    Q_OBJECT

public:
    static constexpr int kConnectTimeoutMs = 30000;

    // Connects to Sentamo's local server, waiting up to kConnectTimeoutMs; logs a failure.
    explicit ListenThread(const QString& serverName, QObject* parent = nullptr);

    bool isConnected() const { return m_fd >= 0; }
    // Starts reading on `readingThread`, whose event loop must run, and watching on the link's
    // own thread. Connect the signals first: nothing received is lost then.
    void start(QThread* readingThread);
    // Ends the link's thread, waiting up to `timeoutMs`.
    bool stopThread(int timeoutMs);

signals:
    // Emitted on the reading thread.
    void recvMsgSig(QString msg);
    // Emitted by start before anything is read: the reader that the reading thread's waits may
    // read with (LinkServedWait).
    void readerStarting(LinkReader* reader);
    // The link has closed: emitted on the link's thread before what is still unread is handed
    // on, so that the handlers know the page has gone.
    void pageGoneSig();
    // The link has closed and all that came before has been handed on; connected blocking, so
    // that the device is logged out before the end.
    void disconnectSig();

public slots:
    // Frames and writes one message at once; callable from every thread.
    void onSendMsg(const QString& msg);

private:
    void onLinkLost();

    int m_fd = -1;
    QSocketNotifier* m_pEndWatch = nullptr;
    LinkReader* m_pReader = nullptr;
    LinkWriter* m_pWriter = nullptr; // every write of the link goes through it
    QThread* m_pThread = nullptr;
    bool m_bLost = false;
};
