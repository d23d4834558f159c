// What a device that breaks the rules does to the library: texts are cut to their fields and
// terminated, malformed blocks are dropped, a broken connection is reported once.
#include <QtTest>

#include <cstring>

#include "LibraryEvents.h"
#include "StreamRecorder.h"
#include "platform/ostrel/Ostrel.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

class TestOstrelRobustness : public QObject
{
    Q_OBJECT

private:
    bool startDevice(PythonPeer& peer, const char* mode)
    {
        return peer.start(TestPaths::fixture(QStringLiteral("devices/hostile_device.py")),
                          {QString::fromLatin1(mode)});
    }

    LibraryEvents m_events;

private slots:
    void initTestCase() { QVERIFY(m_events.init()); }

    void overlongDeviceTextsAreCutAndTerminated()
    {
        PythonPeer peer;
        QVERIFY(startDevice(peer, "long-texts"));
        OSTREL_DEVICE_INFO info;
        std::memset(&info, 'X', sizeof info);
        int error = -1;
        const int login =
            OSTREL_Login("127.0.0.1", peer.port(), "u", "p", &info, &error, OSTREL_CONNECT_DIRECT);
        QVERIFY(login > 0);
        QCOMPARE(QByteArray(info.szSerialNumber), QByteArray(31, 'S'));
        QCOMPARE(QByteArray(info.szDeviceModel), QByteArray(63, 'M'));
        QCOMPARE(QByteArray(info.szSoftwareVersion), QByteArray(63, 'V'));
        QCOMPARE(info.nBuildYear, 0); // not a number: not taken
        QCOMPARE(info.nVideoChannels, 1);
        QCOMPARE(info.reserved[0], '\0');
        QCOMPARE(OSTREL_Logout(login), 1);
    }

    void overlongCloudReasonIsCutAndTerminated()
    {
        PythonPeer peer;
        QVERIFY(startDevice(peer, "cloud-text"));
        OSTREL_DEVICE_INFO info;
        std::memset(&info, 'X', sizeof info);
        int error = 0;
        QCOMPARE(
            OSTREL_Login("127.0.0.1", peer.port(), "u", "p", &info, &error, OSTREL_CONNECT_DIRECT),
            0);
        QCOMPARE(error, -11613);
        QCOMPARE(QByteArray(info.szCloudError), QByteArray(259, 'E'));
    }

    void malformedAnswerIsAProtocolError()
    {
        PythonPeer peer;
        QVERIFY(startDevice(peer, "bad-answer"));
        OSTREL_DEVICE_INFO info;
        int error = 0;
        QCOMPARE(
            OSTREL_Login("127.0.0.1", peer.port(), "u", "p", &info, &error, OSTREL_CONNECT_DIRECT),
            0);
        QCOMPARE(error, int(OSTREL_ERR_PROTOCOL));
    }

    void malformedStreamDataIsDroppedAndEndsTheConnection_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("frames");
        QTest::newRow("broken blocks, then garbage") << QByteArray("garbage") << 2;
        QTest::newRow("4 GiB header") << QByteArray("huge") << 0;
    }

    void malformedStreamDataIsDroppedAndEndsTheConnection()
    {
        QFETCH(QByteArray, mode);
        QFETCH(int, frames);
        PythonPeer peer;
        QVERIFY(startDevice(peer, mode.constData()));
        OSTREL_DEVICE_INFO info;
        int error = 0;
        const int login =
            OSTREL_Login("127.0.0.1", peer.port(), "u", "p", &info, &error, OSTREL_CONNECT_DIRECT);
        QVERIFY(login > 0);
        StreamRecorder recorder;
        const int stream = OSTREL_RealPlay(login, 0, 0);
        QVERIFY(stream > 0);
        QCOMPARE(OSTREL_SetRealDataCallBack_V2(stream, &StreamRecorder::onFrame, &recorder), 1);
        OSTREL_MakeKeyFrame(login, 0, 0); // the device sends only then
        QVERIFY(waitUntil(
            [&] { return m_events.disconnectsOf(login) == 1 && int(recorder.count()) == frames; }));
        QCOMPARE(OSTREL_StopRealPlay(stream), 1);
        QCOMPARE(OSTREL_Logout(login), 1);
        QCOMPARE(m_events.disconnectsOf(login), 1);
        const std::vector<StreamRecorder::Frame> seen = recorder.frames();
        QCOMPARE(int(seen.size()), frames);
        if (frames > 0) {
            QCOMPARE(seen[0].type, int(OSTREL_FRAME_KEY));
            QCOMPARE(seen[1].type, int(OSTREL_FRAME_OTHER));
            for (const StreamRecorder::Frame& frame : seen) {
                QCOMPARE(frame.blockType, frame.type);
                QCOMPARE(frame.width, 352);
                QCOMPARE(frame.height, 288);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestOstrelRobustness)
#include "tst_ostrel_robustness.moc"
