// Log-ins by address, serial number and token against the simulated device program, every
// log-in error it can be made to give, loss of the connection and alarms.
#include <QTcpServer>
#include <QtTest>

#include <set>

#include "DeviceProgram.h"
#include "LibraryEvents.h"
#include "platform/ostrel/Ostrel.h"

namespace {
const QString kRecorder = QStringLiteral("TSTREC0004");
const QString kCamera = QStringLiteral("TSTCAM0001");
// A token the recorder accepts for token log-in, as the "token" row shows; the camera accepts
// none.
const char kRecorderToken[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
} // namespace

class TestOstrelConnection : public QObject
{
    Q_OBJECT

private:
    // Logs in to the recorder by address with its accepted password. info and error fall back to
    // locals, so callers pass only what they check.
    int loginRecorder(int* error = nullptr, OSTREL_DEVICE_INFO* info = nullptr)
    {
        OSTREL_DEVICE_INFO local;
        int localError = 0;
        return OSTREL_Login("127.0.0.1", m_device.port(kRecorder), "admin", "secret4",
                            info ? info : &local, error ? error : &localError,
                            OSTREL_CONNECT_DIRECT);
    }

    // One device program and one event recorder serve every slot; OSTREL_Init with these callbacks
    // runs once, in initTestCase.
    DeviceProgram m_device;
    LibraryEvents m_events;

private slots:
    void initTestCase()
    {
        QVERIFY(m_device.start(QStringLiteral("recorder4.json")));
        // OSTREL_CLOUD is set before any cloud log-in, so the library finds this program's cloud
        // directory.
        qputenv("OSTREL_CLOUD", m_device.cloudSetting());
        QVERIFY(m_events.init());
    }

    void callsBeforeOrWithoutLogInFailCleanly()
    {
        // Handle 123456 was never issued, so the call returns 0 and sets OSTREL_ERR_HANDLE.
        QCOMPARE(OSTREL_RealPlay(123456, 0, 0), 0);
        QCOMPARE(OSTREL_GetLastError(), int(OSTREL_ERR_HANDLE));
        QCOMPARE(OSTREL_Logout(123456), 0);
        QCOMPARE(OSTREL_StopRealPlay(-1), 0);
    }

    void loginByAddressReportsTheDevice()
    {
        OSTREL_DEVICE_INFO info;
        // info is filled with 0x7F first, so every field compared below must have been written by
        // the log-in and not left over.
        std::memset(&info, 0x7F, sizeof info);
        int error = -1;
        const int login = loginRecorder(&error, &info);
        QVERIFY(login > 0);
        QCOMPARE(error, 0);
        QCOMPARE(info.nBuildYear, 2024);
        QCOMPARE(info.nBuildMonth, 7);
        QCOMPARE(info.nBuildDay, 5);
        QCOMPARE(info.nDeviceType, 1);
        QCOMPARE(info.nVideoChannels + info.nExtraChannels, 4);
        QCOMPARE(info.nExtraChannels, 1);
        QCOMPARE(QByteArray(info.szSerialNumber), kRecorder.toLatin1());
        QCOMPARE(QByteArray(info.szDeviceModel), QByteArray("REC4"));
        QCOMPARE(QByteArray(info.szSoftwareVersion), QByteArray("V2.10.R03"));
        QCOMPARE(info.szCloudError[0], '\0');
        QCOMPARE(m_device.status(kRecorder)["sessions"].size(), 1u);
        QCOMPARE(OSTREL_Logout(login), 1);
        // The device's own session list drops to zero only once it notices the log-out, so this is
        // polled rather than checked at once.
        QVERIFY(waitUntil([&] { return m_device.status(kRecorder)["sessions"].size() == 0; }));
    }

    void wrongCredentialsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("error");
        QTest::newRow("password") << QByteArray("admin") << QByteArray("wrong") << -11301;
        QTest::newRow("user") << QByteArray("nobody") << QByteArray("secret4") << -11302;
        // Wrong password and unknown user give distinct codes, and an empty user counts as
        // unknown.
        QTest::newRow("empty") << QByteArray() << QByteArray() << -11302;
    }

    void wrongCredentialsAreRefused()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, password);
        QFETCH(int, error);
        OSTREL_DEVICE_INFO info;
        int reported = 0;
        QCOMPARE(OSTREL_Login("127.0.0.1", m_device.port(kRecorder), user.constData(),
                              password.constData(), &info, &reported, OSTREL_CONNECT_DIRECT),
                 0);
        QCOMPARE(reported, error);
        QCOMPARE(OSTREL_GetLastError(), error);
    }

    void everyForcedLoginErrorArrives_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("cloudText");
        // Each code the device can be told to force on log-in; only -11613 carries a cloud text,
        // which must arrive in szCloudError.
        for (int code : {-11300, -11301, -11302, -11303, -11304, -11307, -11317})
            QTest::newRow(qPrintable(QString::number(code))) << code << QString();
        QTest::newRow("-11613") << -11613 << QStringLiteral("account frozen by the cloud");
    }

    void everyForcedLoginErrorArrives()
    {
        QFETCH(int, code);
        QFETCH(QString, cloudText);
        QVERIFY(
            !m_device
                 .control(
                     QStringLiteral("login-error %1 %2 %3").arg(kRecorder).arg(code).arg(cloudText))
                 .isNull());
        OSTREL_DEVICE_INFO info;
        int error = 0;
        QCOMPARE(loginRecorder(&error, &info), 0);
        QCOMPARE(error, code);
        QCOMPARE(QString::fromUtf8(info.szCloudError), cloudText);
        // Code 0 switches the forced error off, and a real log-in must then succeed, so one row
        // cannot spoil the next.
        QVERIFY(!m_device.control(QStringLiteral("login-error %1 0").arg(kRecorder)).isNull());
        const int login = loginRecorder();
        QVERIFY(login > 0);
        OSTREL_Logout(login);
    }

    void unreachableDevicesGiveTheNetworkError()
    {
        // While the recorder refuses connections, log-in gives OSTREL_ERR_NETWORK; "refuse off"
        // restores it for later slots.
        QVERIFY(!m_device.control(QStringLiteral("refuse %1 on").arg(kRecorder)).isNull());
        int error = 0;
        QCOMPARE(loginRecorder(&error), 0);
        QCOMPARE(error, int(OSTREL_ERR_NETWORK));
        QVERIFY(!m_device.control(QStringLiteral("refuse %1 off").arg(kRecorder)).isNull());

        // Listening then closing yields a local port with no listener, to try a connection nobody
        // accepts.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const int port = closed.serverPort();
        closed.close();
        OSTREL_DEVICE_INFO info;
        QCOMPARE(OSTREL_Login("127.0.0.1", port, "admin", "secret4", &info, &error,
                              OSTREL_CONNECT_DIRECT),
                 0);
        QCOMPARE(error, int(OSTREL_ERR_NETWORK));
    }

    void tooManyLoginsAreRefused()
    {
        OSTREL_DEVICE_INFO info;
        int error = 0;
        const int first = OSTREL_Login("127.0.0.1", m_device.port(kCamera), "admin", "camera1",
                                       &info, &error, OSTREL_CONNECT_DIRECT);
        // The camera takes one session here: a second log-in while the first is held gets
        // OSTREL_ERR_TOO_MANY_LOGINS.
        QVERIFY(first > 0);
        QCOMPARE(info.nDeviceType, 0);
        QCOMPARE(OSTREL_Login("127.0.0.1", m_device.port(kCamera), "admin", "camera1", &info,
                              &error, OSTREL_CONNECT_DIRECT),
                 0);
        QCOMPARE(error, int(OSTREL_ERR_TOO_MANY_LOGINS));
        OSTREL_Logout(first);
    }

    void loginThroughTheCloud_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("cloudText");
        // Cloud log-in names the device by serial with port 0; rows with a token use
        // OSTREL_LoginEx_V2 and an empty password.
        QTest::newRow("serial") << kRecorder << QByteArray() << QByteArray("secret4") << 0
                                << QString();
        QTest::newRow("serial, wrong password")
            << kRecorder << QByteArray() << QByteArray("x") << -11301 << QString();
        QTest::newRow("unknown serial")
            << QStringLiteral("NOSUCHDEVICE") << QByteArray() << QByteArray("secret4") << -11613
            << QStringLiteral("device not online");
        QTest::newRow("token") << kRecorder << QByteArray(kRecorderToken) << QByteArray() << 0
                               << QString();
        QTest::newRow("wrong token") << kRecorder << QByteArray("feedbeef") << QByteArray()
                                     << -11613 << QStringLiteral("token not valid");
        QTest::newRow("device without token") << kCamera << QByteArray("anything") << QByteArray()
                                              << -11613 << QStringLiteral("token not valid");
    }

    void loginThroughTheCloud()
    {
        QFETCH(QString, serial);
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, password);
        QFETCH(int, error);
        QFETCH(QString, cloudText);
        OSTREL_DEVICE_INFO info;
        // reported starts at 1, so success rows prove that the library wrote 0.
        int reported = 1;
        const QByteArray serialText = serial.toLatin1();
        const int login =
            token.isEmpty()
                ? OSTREL_Login(serialText.constData(), 0, "admin", password.constData(), &info,
                               &reported, OSTREL_CONNECT_CLOUD)
                : OSTREL_LoginEx_V2(serialText.constData(), 0, token.constData(), "", &info,
                                    OSTREL_LOGIN_TOKEN, &reported, OSTREL_CONNECT_CLOUD);
        QCOMPARE(reported, error);
        QCOMPARE(QString::fromUtf8(info.szCloudError), cloudText);
        // A handle is returned exactly when the expected error is 0.
        QCOMPARE(login > 0, error == 0);
        if (login > 0) {
            QCOMPARE(QString::fromLatin1(info.szSerialNumber), serial);
            OSTREL_Logout(login);
        }
    }

    void cloudErrorsComeFromTheCloud()
    {
        // cloud-error makes the cloud refuse with the given text, which must reach szCloudError
        // under -11613. The bare command clears it again.
        QVERIFY(!m_device.control(QStringLiteral("cloud-error %1 service suspended").arg(kRecorder))
                     .isNull());
        OSTREL_DEVICE_INFO info;
        int error = 0;
        QCOMPARE(OSTREL_LoginEx_V2(kRecorder.toLatin1().constData(), 0, kRecorderToken, "", &info,
                                   OSTREL_LOGIN_TOKEN, &error, OSTREL_CONNECT_CLOUD),
                 0);
        QCOMPARE(error, -11613);
        QCOMPARE(QByteArray(info.szCloudError), QByteArray("service suspended"));
        QVERIFY(!m_device.control(QStringLiteral("cloud-error %1").arg(kRecorder)).isNull());
    }

    void droppedConnectionFiresDisconnectOnce()
    {
        const int login = loginRecorder();
        QVERIFY(login > 0);
        const int stream = OSTREL_RealPlay(login, 0, 0);
        QVERIFY(stream > 0);
        // The drop command closes the recorder's connection from the device side and here answers
        // 1.
        QCOMPARE(m_device.control(QStringLiteral("drop %1").arg(kRecorder)), QStringLiteral("1"));
        // The disconnect arrives through the callback, so the test waits for it.
        QVERIFY(waitUntil([&] { return m_events.disconnectsOf(login) > 0; }));

        // Later calls fail cleanly; closing what was open still works.
        QCOMPARE(OSTREL_RealPlay(login, 1, 0), 0);
        QCOMPARE(OSTREL_GetLastError(), int(OSTREL_ERR_NOT_CONNECTED));
        char buffer[4096];
        int length = 0;
        // Configuration reads fail with OSTREL_ERR_NOT_CONNECTED just as stream requests do.
        QCOMPARE(OSTREL_GetDevConfig(login, 51, -1, buffer, sizeof buffer, &length, 1000), 0);
        QCOMPARE(OSTREL_GetLastError(), int(OSTREL_ERR_NOT_CONNECTED));
        // The stream opened before the loss can still be stopped, and the log-in closed, each
        // returning 1.
        QCOMPARE(OSTREL_StopRealPlay(stream), 1);
        QCOMPARE(OSTREL_Logout(login), 1); // also waits for callbacks still queued
        // After Logout the count is still exactly 1: the loss was reported once and log-out added
        // no report.
        QCOMPARE(m_events.disconnectsOf(login), 1);
        const LibraryEvents::Disconnect last = m_events.disconnects().back();
        QCOMPARE(last.address, std::string("127.0.0.1"));
        QCOMPARE(last.port, m_device.port(kRecorder));
        // Logging out the same id a second time returns 0.
        QCOMPARE(OSTREL_Logout(login), 0);
    }

    void logoutFiresNoDisconnect()
    {
        const int login = loginRecorder();
        QVERIFY(login > 0);
        // A planned PreLogout and Logout must not fire the disconnect callback.
        QCOMPARE(OSTREL_PreLogout(login), 1);
        QCOMPARE(OSTREL_Logout(login), 1);
        QCOMPARE(m_events.disconnectsOf(login), 0);
    }

    void killedDeviceFiresDisconnectOnce()
    {
        // A separate program is started, so killing it leaves m_device running for the other
        // slots.
        DeviceProgram doomed;
        QVERIFY(doomed.start(QStringLiteral("recorder4.json")));
        OSTREL_DEVICE_INFO info;
        int error = 0;
        const int login = OSTREL_Login("127.0.0.1", doomed.port(kRecorder), "admin", "secret4",
                                       &info, &error, OSTREL_CONNECT_DIRECT);
        QVERIFY(login > 0);
        QVERIFY(OSTREL_RealPlay(login, 1, 0) > 0);
        // The process ends while a stream is open on it.
        doomed.kill();
        QVERIFY(waitUntil([&] { return m_events.disconnectsOf(login) > 0; }));
        QCOMPARE(OSTREL_MakeKeyFrame(login, 1, 0), 0);
        QCOMPARE(OSTREL_GetLastError(), int(OSTREL_ERR_NOT_CONNECTED));
        QCOMPARE(OSTREL_Logout(login), 1);
        QCOMPARE(m_events.disconnectsOf(login), 1);
    }

    void movedDeviceIsFoundAtItsNewAddress()
    {
        DeviceProgram moving;
        QVERIFY(moving.start(QStringLiteral("recorder4.json")));
        // The cloud setting is saved and put back at the end, since this slot points the library
        // at its own program's cloud.
        const QByteArray cloud = qgetenv("OSTREL_CLOUD");
        qputenv("OSTREL_CLOUD", moving.cloudSetting());
        OSTREL_DEVICE_INFO info;
        int error = 0;
        const int oldPort = moving.port(kRecorder);
        const int login = OSTREL_Login("127.0.0.1", oldPort, "admin", "secret4", &info, &error,
                                       OSTREL_CONNECT_DIRECT);
        QVERIFY(login > 0);

        // The answer to move is the new address and its port, two words; port 0 in the command
        // leaves the port to the device.
        const QStringList moved =
            moving.control(QStringLiteral("move %1 127.0.0.2 0").arg(kRecorder)).split(' ');
        QCOMPARE(moved.size(), 2);
        QCOMPARE(moved[0], QStringLiteral("127.0.0.2"));
        QVERIFY(waitUntil([&] { return m_events.disconnectsOf(login) == 1; }));
        // The old address no longer answers, so a log-in there fails with OSTREL_ERR_NETWORK.
        QCOMPARE(OSTREL_Login("127.0.0.1", oldPort, "admin", "secret4", &info, &error,
                              OSTREL_CONNECT_DIRECT),
                 0);
        QCOMPARE(error, int(OSTREL_ERR_NETWORK));
        const int again = OSTREL_Login("127.0.0.2", moved[1].toInt(), "admin", "secret4", &info,
                                       &error, OSTREL_CONNECT_DIRECT);
        QVERIFY(again > 0);
        // This program's cloud knows the new address, so a log-in by serial also reaches the
        // device, which then holds two sessions.
        const int bySerial = OSTREL_Login(kRecorder.toLatin1().constData(), 0, "admin", "secret4",
                                          &info, &error, OSTREL_CONNECT_CLOUD);
        QVERIFY(bySerial > 0);
        QCOMPARE(moving.status(kRecorder)["sessions"].size(), 2u);
        OSTREL_Logout(again);
        OSTREL_Logout(bySerial);
        OSTREL_Logout(login);
        qputenv("OSTREL_CLOUD", cloud);
    }

    void alarmsArriveOnceSwitchedOn()
    {
        const int login = loginRecorder();
        QVERIFY(login > 0);
        // Raises channel 3, event 4, status 0. Before OSTREL_SetupAlarmChan it answers 0, and
        // after it 1, matching the record fields checked below.
        QCOMPARE(m_device.control(QStringLiteral("alarm %1 3 4 0").arg(kRecorder)),
                 QStringLiteral("0"));
        QCOMPARE(OSTREL_SetupAlarmChan(login), 1);
        QCOMPARE(m_device.control(QStringLiteral("alarm %1 3 4 0").arg(kRecorder)),
                 QStringLiteral("1"));
        QVERIFY(waitUntil([&] { return !m_events.alarms().empty(); }));
        const LibraryEvents::Alarm alarm = m_events.alarms().back();
        QCOMPARE(alarm.login, login);
        QCOMPARE(alarm.kind, int(OSTREL_MESSAGE_ALARM));
        QCOMPARE(alarm.length, 172);
        QCOMPARE(alarm.record.nChannel, 3);
        QCOMPARE(alarm.record.nEvent, 4);
        QCOMPARE(alarm.record.nStatus, 0);
        QCOMPARE(QByteArray(alarm.record.szSerialNumber), kRecorder.toLatin1());
        QCOMPARE(OSTREL_Logout(login), 1);
    }

    // Across three log-ins with two streams each, every log-in and stream id is new, even after
    // earlier ones were closed, and a stopped stream cannot be stopped twice.
    void handlesAreNeverReused()
    {
        std::set<int> seen;
        for (int i = 0; i < 3; ++i) {
            const int login = loginRecorder();
            QVERIFY(login > 0);
            QVERIFY(seen.insert(login).second);
            for (int channel = 0; channel < 2; ++channel) {
                const int stream = OSTREL_RealPlay(login, channel, 1);
                QVERIFY(stream > 0);
                QVERIFY(seen.insert(stream).second);
                QCOMPARE(OSTREL_StopRealPlay(stream), 1);
                QCOMPARE(OSTREL_StopRealPlay(stream), 0);
            }
            QCOMPARE(OSTREL_Logout(login), 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestOstrelConnection)
#include "tst_ostrel_connection.moc"
