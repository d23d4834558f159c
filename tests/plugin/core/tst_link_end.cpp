#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include "common/PipeFrame.h"
#include "plugin/core/ListenThread.h"

namespace {

// What reaches the dispatcher's side of the link, and in which order, from whichever thread.
class Record
{
public:
    void add(const QString& what)
    {
        QMutexLocker locker(&m_mutex);
        m_entries << what;
    }
    QStringList entries()
    {
        QMutexLocker locker(&m_mutex);
        return m_entries;
    }

private:
    QMutex m_mutex;
    QStringList m_entries;
};

// Sentamo's end: a local server that takes the plug-in's connection.
struct HostEnd {
    HostEnd() { server.listen(folder.filePath(QStringLiteral("link"))); }
    QLocalSocket* accept()
    {
        return server.waitForNewConnection(10000) ? server.nextPendingConnection() : nullptr;
    }
    QTemporaryDir folder;
    QLocalServer server;
};

} // namespace

// The link is read on the dispatcher's thread; its end must still be seen while that thread
// is busy with a long request, and what came before the end must still be handed on first.
class TestLinkEnd : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_readingThread.start();
        m_pDispatcher = new QObject;
        m_pDispatcher->moveToThread(&m_readingThread);
    }

    void cleanup()
    {
        // A test that failed may leave the reading thread waiting.
        m_busy.release();
        m_readingThread.quit();
        m_readingThread.wait();
        m_busy.acquire(m_busy.available());
        delete m_pDispatcher;
    }

    void theEndIsSeenWhileTheReadingThreadIsBusy()
    {
        HostEnd host;
        ListenThread link(host.server.fullServerName());
        QVERIFY(link.isConnected());
        QLocalSocket* plugin = host.accept();
        QVERIFY(plugin);
        Record record;
        connectRecord(link, record);
        link.start(&m_readingThread);

        occupyReadingThread(record);
        QTRY_COMPARE(record.entries(), QStringList{"busy"});
        plugin->write(encodePipeFrame("first") + encodePipeFrame("second"));
        plugin->flush();
        plugin->close();

        QTRY_COMPARE(record.entries(), (QStringList{"busy", "page gone"}));
        m_busy.release();
        QTRY_COMPARE(record.entries(),
                     (QStringList{"busy", "page gone", "first", "second", "disconnect"}));
        QVERIFY(link.stopThread(10000));
    }

    void aBrokenFrameEndsTheLinkAfterTheFramesBeforeIt()
    {
        HostEnd host;
        ListenThread link(host.server.fullServerName());
        QLocalSocket* plugin = host.accept();
        QVERIFY(plugin);
        Record record;
        connectRecord(link, record);
        link.start(&m_readingThread);

        plugin->write(encodePipeFrame("first") + "zzzzzzzz" + encodePipeFrame("after"));
        plugin->flush();
        QTRY_COMPARE(record.entries(), (QStringList{"first", "page gone", "disconnect"}));
        // The host sees the link close.
        QTRY_COMPARE(plugin->state(), QLocalSocket::UnconnectedState);
        QVERIFY(link.stopThread(10000));
    }

private:
    void connectRecord(ListenThread& link, Record& record)
    {
        QThread* const reading = &m_readingThread;
        connect(&link, &ListenThread::recvMsgSig, m_pDispatcher, [&record, reading](QString msg) {
            record.add(QThread::currentThread() == reading ? msg : "wrong thread: " + msg);
        });
        connect(
            &link, &ListenThread::pageGoneSig, m_pDispatcher,
            [&record] { record.add(QStringLiteral("page gone")); }, Qt::DirectConnection);
        connect(
            &link, &ListenThread::disconnectSig, m_pDispatcher,
            [&record] { record.add(QStringLiteral("disconnect")); }, Qt::BlockingQueuedConnection);
    }

    // A long request on the reading thread, until m_busy is released.
    void occupyReadingThread(Record& record)
    {
        QMetaObject::invokeMethod(m_pDispatcher, [this, &record] {
            record.add(QStringLiteral("busy"));
            m_busy.acquire();
        });
    }

    QThread m_readingThread;
    QObject* m_pDispatcher = nullptr;
    QSemaphore m_busy;
};

QTEST_GUILESS_MAIN(TestLinkEnd)
#include "tst_link_end.moc"
