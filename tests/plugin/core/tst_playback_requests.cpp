// The playback requests of the dispatcher against the simulated device: local files, device
// files played one after the other, playback by time, play controls and the requests on one
// cell.
#include <QtTest>

#include "PlaybackTestBench.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/PlayWidget.h"
#include "tests/platform/pictor/MediaFixture.h"
#include "tests/plugin/media/SilentAudio.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/PageMessages.h"

namespace {

const QString kDay = QStringLiteral("2024-07-05 ");

int intOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toInt(-12345);
}

QJsonObject dataOf(const QJsonObject& event)
{
    return event.value(QLatin1String("Data")).toObject();
}

} // namespace

class TestPlaybackRequests : public QObject
{
    Q_OBJECT

    PlaybackTestBench m_bench;
    QString m_localFile;

    QString path(const QString& name) const { return QDir(m_bench.folder()).filePath(name); }

    // Playback kind, then a playback by time of one entry; the cell's answer object.
    QJsonObject playByTime(int channel, const QString& begin, const QString& end, int wnd)
    {
        m_bench.ask({{"SubType", 36}, {"Mode", 2}});
        const QJsonObject answer =
            m_bench.ask({{"SubType", 34},
                         {"Mode", 2},
                         {"SelectWnd", wnd},
                         {"Stream", 0},
                         {"FileInfo", QJsonArray{timeEntry(channel, begin, end, wnd)}}});
        return answer.value(QLatin1String("ChnStatus")).toArray().first().toObject();
    }

    // One play command on a channel: its "ChnStatus" object.
    QJsonObject control(int channel, int cmd, int param = 0)
    {
        const QJsonObject answer =
            m_bench.ask({{"SubType", 40}, {"Channel", channel}, {"Cmd", cmd}, {"Param", param}});
        return answer.value(QLatin1String("ChnStatus")).toArray().first().toObject();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_bench.setUp());
        AudioBackend::replace(std::make_shared<SilentAudio>());
        m_localFile = path("green.h264");
        QVERIFY(MediaFixture::encodeRaw(m_localFile, "color=c=green:size=176x144:rate=25", 40,
                                        MediaFixture::Codec::H264));
        QFile avi(path("clip.avi"));
        QVERIFY(avi.open(QIODevice::WriteOnly));
        avi.write("RIFF");
    }

    void cleanupTestCase() { AudioBackend::replace(nullptr); }

    void init()
    {
        const QByteArray folders = "[Path]\nCapPath=" + path("cap").toLocal8Bit() +
                                   "\nRecPath=" + path("rec").toLocal8Bit() + "\n";
        QVERIFY(m_bench.start(folders));
    }

    void cleanup() { m_bench.stop(); }

    void unlistedSubTypesAreUnsupported()
    {
        QCOMPARE(
            m_bench.probe().answersTo(R"({"MainType":5,"SubType":37,"MsgID":"x"})"),
            QList<QJsonObject>({jsonObject(R"({"Msg":5,"SubMsg":37,"MsgID":"x","Ret":1020})")}));
    }

    void localFileRefusals_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("ret");
        QTest::newRow("missing") << "missing.h264" << 401008;
        QTest::newRow("avi") << "clip.avi" << 401011;
    }

    void localFileRefusals()
    {
        QFETCH(QString, file);
        QFETCH(int, ret);
        const QJsonObject answer =
            m_bench.ask({{"SubType", 33}, {"LocalBackPlayPath", path(file)}});
        QCOMPARE(intOf(answer, "Ret"), ret);
        QCOMPARE(answer.value("Path").toString(), path(file));
        QVERIFY(!answer.contains("Wnd"));
    }

    void aLocalFilePlaysReportsItsPositionAndEnds()
    {
        QCOMPARE(intOf(m_bench.ask({{"SubType", 36}, {"Mode", 0}}), "Ret"), 100);
        const int from = m_bench.messages().size();
        const QJsonObject answer =
            m_bench.ask({{"SubType", 33}, {"LocalBackPlayPath", m_localFile}});
        QCOMPARE(intOf(answer, "Ret"), 100);
        QCOMPARE(intOf(answer, "Wnd"), 0);
        QCOMPARE(answer.value("Path").toString(), m_localFile);

        const QJsonObject position = m_bench.waitForEvent(1, 3, from);
        QCOMPARE(intOf(dataOf(position), "wnd"), 0);
        QVERIFY(intOf(dataOf(position), "pos") > 0 && intOf(dataOf(position), "pos") <= 1000);
        const QJsonObject end = m_bench.waitForEvent(1, 2, from);
        QCOMPARE(dataOf(end), (QJsonObject{{"Chn", 0}, {"Wnd", 0}}));
        bool idle = false;
        m_bench.onWorker([&] {
            idle = m_bench.dispatcher()->deviceRecord().lPlaybackHandle[0] == 0 &&
                   m_bench.dispatcher()->playbackState().nPlaybackTimer == 0;
        });
        QVERIFY(idle);
    }

    void aListOfFilesPlaysOneAfterTheOther()
    {
        QCOMPARE(intOf(m_bench.ask({{"SubType", 36}, {"Mode", 1}}), "Ret"), 100);
        const int from = m_bench.messages().size();
        const QJsonArray files{fileEntry("/rec/ch0/a.h264", kDay + "08:00:00", kDay + "08:00:01"),
                               fileEntry("/rec/ch0/b.h264", kDay + "08:00:10", kDay + "08:00:11"),
                               fileEntry("/rec/ch0/c.h264", kDay + "08:00:20", kDay + "08:00:21")};
        const QJsonObject answer = m_bench.ask({{"SubType", 34},
                                                {"Mode", 1},
                                                {"SelectWnd", 0},
                                                {"Stream", 0},
                                                {"Channel", 0},
                                                {"FileInfo", files}});
        QCOMPARE(intOf(answer, "Ret"), 100);
        QCOMPARE(intOf(answer, "Error"), 0);

        QVERIFY(waitUntil([&] { return m_bench.events(1, 2, from).size() == 3; }));
        const QList<QJsonObject> started = m_bench.events(1, 1, from);
        QCOMPARE(started.size(), 3);
        for (int place = 0; place < 3; ++place) {
            QCOMPARE(intOf(started[place], "Ret"), 100);
            QCOMPARE(dataOf(started[place]),
                     (QJsonObject{{"Chn", 0}, {"Stream", 0}, {"PlayIndex", place}, {"Wnd", 0}}));
        }
        // Each file starts only after the one before it has ended.
        const QList<QJsonObject>& sent = m_bench.messages();
        for (int place = 1; place < 3; ++place)
            QVERIFY(sent.indexOf(m_bench.events(1, 2, from)[place - 1]) <
                    sent.indexOf(started[place]));
        bool released = false;
        m_bench.onWorker([&] {
            const PlaybackState& state = m_bench.dispatcher()->playbackState();
            released =
                state.playList.count() == 0 && state.nPlaybackTimer == 0 && state.nSecondTimer == 0;
        });
        QVERIFY(released);
    }

    // A file list without files: place 0 is not below the count.
    void anEmptyFileListStartsNothing()
    {
        const int from = m_bench.messages().size();
        const QJsonObject answer = m_bench.ask({{"SubType", 34},
                                                {"Mode", 1},
                                                {"SelectWnd", 0},
                                                {"Stream", 0},
                                                {"Channel", 0},
                                                {"FileInfo", QJsonArray()}});
        QCOMPARE(intOf(answer, "Ret"), 1020);
        QVERIFY(m_bench.events(1, 1, from).isEmpty());
    }

    void startRefusals_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<int>("ret");
        QTest::newRow("by time without entries")
            << QJsonObject{{"SubType", 34}, {"Mode", 2}, {"FileInfo", QJsonArray()}} << 1016;
        QTest::newRow("unknown mode") << QJsonObject{{"SubType", 34}, {"Mode", 3}} << 1020;
        QTest::newRow("file name too long")
            << QJsonObject{{"SubType", 34},
                           {"Mode", 1},
                           {"FileInfo", QJsonArray{fileEntry(QString(200, 'a'), kDay + "08:00:00",
                                                             kDay + "08:00:01")}}}
            << 1016;
    }

    void startRefusals()
    {
        QFETCH(QJsonObject, request);
        QFETCH(int, ret);
        const int from = m_bench.messages().size();
        QCOMPARE(intOf(m_bench.ask(request), "Ret"), ret);
        QVERIFY(m_bench.events(1, 1, from).isEmpty());
        QVERIFY(!m_bench.devicePlayback().contains("handle"));
    }

    void playbackByTimeInTwoCells()
    {
        QCOMPARE(intOf(m_bench.ask({{"SubType", 36}, {"Mode", 2}}), "Ret"), 100);
        const int from = m_bench.messages().size();
        const QJsonObject answer = m_bench.ask(
            {{"SubType", 34},
             {"Mode", 2},
             {"SelectWnd", 9},
             {"Stream", 0},
             {"FileInfo", QJsonArray{timeEntry(0, kDay + "08:00:00", kDay + "08:00:01", 0),
                                     timeEntry(1, kDay + "10:00:00", kDay + "10:01:00", 1),
                                     timeEntry(7, kDay + "08:00:00", kDay + "08:00:01", 2)}}});
        const QJsonArray states = answer.value("ChnStatus").toArray();
        QCOMPARE(states.size(), 3);
        QCOMPARE(intOf(states[0].toObject(), "Ret"), 100);
        QCOMPARE(intOf(states[1].toObject(), "Ret"), 100);
        QCOMPARE(intOf(states[1].toObject(), "Chn"), 1);
        QCOMPARE(intOf(states[1].toObject(), "Wnd"), 1);
        // The device has no channel 7.
        QCOMPARE(intOf(states[2].toObject(), "Ret"), 1016);
        QVERIFY(intOf(states[2].toObject(), "Error") != 0);
        QCOMPARE(intOf(answer, "Ret"), 1016);
        // No cell to select: the window status of the current cell.
        const QJsonObject status = m_bench.waitForEvent(1, 0, from);
        QCOMPARE(dataOf(status), (QJsonObject{{"Wnd", 0},
                                              {"Zoom", false},
                                              {"Record", false},
                                              {"Audio", false},
                                              {"Status", 2},
                                              {"Mode", -1}}));

        // Cell 0's short recording ends; cell 1 goes on.
        const QJsonObject end = m_bench.waitForEvent(1, 2, from);
        QCOMPARE(dataOf(end), (QJsonObject{{"Chn", 0}, {"Wnd", 0}}));
        const int afterEnd = m_bench.messages().size();
        const QList<QJsonObject> positions = {m_bench.waitForEvent(1, 3, afterEnd)};
        QVERIFY(!positions.first().isEmpty());
        QVERIFY(waitUntil([&] { return m_bench.events(1, 3, afterEnd).size() >= 4; }));
        for (const QJsonObject& event : m_bench.events(1, 3, afterEnd).mid(0, 4)) {
            const QJsonObject data = dataOf(event);
            // Seconds of the day of the picture shown, for the cell that shows a channel.
            QCOMPARE(data.contains("pos"), intOf(data, "wnd") == 1);
        }
    }

    void playControls()
    {
        QCOMPARE(intOf(playByTime(1, kDay + "10:00:00", kDay + "10:01:00", 0), "Ret"), 100);
        QVERIFY(waitUntil([&] { return m_bench.devicePlayback().value("sent").toInt() > 5; }));

        QCOMPARE(control(1, 2), (QJsonObject{{"Ret", 100}, {"Chn", 1}, {"Wnd", 0}, {"Status", 4}}));
        QVERIFY(m_bench.devicePlayback().value("paused").toBool());
        QCOMPARE(intOf(control(1, 3), "Status"), 2);
        QVERIFY(!m_bench.devicePlayback().value("paused").toBool());

        // Slower four times, then back to normal speed.
        for (int step = 1; step <= 4; ++step) {
            const QJsonObject state = control(1, 11);
            QCOMPARE(intOf(state, "Status"), 5);
            QCOMPARE(intOf(state, "Mode"), step);
        }
        QCOMPARE(m_bench.devicePlayback().value("speed").toDouble(), 1.0 / 16);
        const QJsonObject normal = control(1, 11);
        QCOMPARE(intOf(normal, "Status"), 2);
        QVERIFY(!normal.contains("Mode"));
        QCOMPARE(m_bench.devicePlayback().value("speed").toDouble(), 1.0);

        const QJsonObject fast = control(1, 10);
        QCOMPARE(intOf(fast, "Status"), 6);
        QCOMPARE(intOf(fast, "Mode"), 1);
        QCOMPARE(m_bench.devicePlayback().value("speed").toDouble(), 2.0);

        // A picture that stands still pauses the device; moving on resumes it.
        QCOMPARE(intOf(control(1, 100), "Status"), 7);
        QVERIFY(m_bench.devicePlayback().value("paused").toBool());
        QCOMPARE(intOf(control(1, 10), "Status"), 6);
        QVERIFY(!m_bench.devicePlayback().value("paused").toBool());
        QCOMPARE(intOf(control(1, 3), "Status"), 2);

        // Half-way into the minute: the device sends from second 30 on.
        QCOMPARE(intOf(control(1, 4, 500), "Ret"), 100);
        QVERIFY(waitUntil([&] { return m_bench.devicePlayback().value("sent").toInt() >= 300; }));

        QCOMPARE(intOf(control(1, 99), "Ret"), 1016); // no such command
        const QJsonObject answer =
            m_bench.ask({{"SubType", 40}, {"Channel", -1}, {"Cmd", 2}, {"Param", 0}});
        const QJsonArray states = answer.value("ChnStatus").toArray();
        QCOMPARE(states.size(), 4);
        QCOMPARE(states[0].toObject(),
                 (QJsonObject{{"Ret", 100}, {"Chn", 1}, {"Wnd", 0}, {"Status", 4}}));
        QCOMPARE(intOf(states[1].toObject(), "Ret"), 1016);
        QCOMPARE(intOf(states[1].toObject(), "Chn"), -1);
        // A channel no cell shows.
        QCOMPARE(control(5, 2),
                 (QJsonObject{{"Ret", 1016}, {"Chn", 5}, {"Wnd", -1}, {"Status", 2}}));
    }

    void requestsOnAPlayingCell()
    {
        QCOMPARE(intOf(playByTime(1, kDay + "10:00:00", kDay + "10:01:00", 0), "Ret"), 100);
        QVERIFY(waitUntil([&] { return m_bench.devicePlayback().value("sent").toInt() > 5; }));

        QJsonObject answer;
        QVERIFY(waitUntil([&] {
            answer = m_bench.ask({{"SubType", 41}, {"Channel", 1}});
            return intOf(answer, "Ret") == 100;
        }));
        QCOMPARE(answer.value("CapPath").toString(), path("cap"));
        const QStringList captures = QDir(path("cap")).entryList(QDir::Files);
        QCOMPARE(captures.size(), 1);
        QVERIFY(QRegularExpression("^02_\\d{8}_\\d{6}\\.bmp$").match(captures.first()).hasMatch());

        answer = m_bench.ask({{"SubType", 42}, {"Channel", 1}});
        QCOMPARE(answer, (QJsonObject{{"Msg", 5},
                                      {"SubMsg", 42},
                                      {"MsgID", answer["MsgID"]},
                                      {"Chn", 1},
                                      {"Wnd", 0},
                                      {"Ret", 100},
                                      {"Audio", true}}));
        QCOMPARE(m_bench.ask({{"SubType", 42}, {"Channel", 1}}).value("Audio").toBool(), false);

        answer = m_bench.ask({{"SubType", 43}, {"Channel", 1}});
        QCOMPARE(intOf(answer, "Ret"), 100);
        QVERIFY(answer.value("Zoom").toBool());

        answer = m_bench.ask({{"SubType", 44}, {"Channel", 1}});
        QCOMPARE(intOf(answer, "Ret"), 100);
        QVERIFY(answer.value("Record").toBool());
        QCOMPARE(answer.value("RecPath").toString(), path("rec"));

        answer = m_bench.ask({{"SubType", 45}, {"Channel", 1}});
        QCOMPARE(intOf(answer, "Ret"), 100);
        QCOMPARE(dataOf(answer), (QJsonObject{{"Chn", 1},
                                              {"Wnd", 0},
                                              {"Zoom", true},
                                              {"Record", true},
                                              {"Audio", false},
                                              {"Status", 2}}));
        answer = m_bench.ask({{"SubType", 44}, {"Channel", 1}});
        QVERIFY(!answer.value("Record").toBool());
        const QFileInfoList records = QDir(path("rec")).entryInfoList(QDir::Files);
        QCOMPARE(records.size(), 1);
        QVERIFY(records.first().fileName().startsWith("02_"));

        // A channel no cell shows.
        for (int subType : {41, 42, 43, 44}) {
            answer = m_bench.ask({{"SubType", subType}, {"Channel", 0}});
            QCOMPARE(intOf(answer, "Ret"), 1016);
            QCOMPARE(intOf(answer, "Wnd"), -1);
        }
        answer = m_bench.ask({{"SubType", 45}, {"Channel", 0}});
        QCOMPARE(intOf(answer, "Ret"), 100);
        QCOMPARE(intOf(dataOf(answer), "Wnd"), -1);
    }

    // A recording the disk cut short is answered as a failure when it is switched off, ends
    // all the same, and leaves no file that would not play.
    void aPlaybackRecordingTheDiskCutShort()
    {
        constexpr int kRoom = 2048; // less than a key picture
        QDir records(path("rec"));
        QVERIFY(records.removeRecursively() && QDir().mkpath(records.path()));
        QCOMPARE(intOf(playByTime(1, kDay + "10:00:00", kDay + "10:01:00", 0), "Ret"), 100);
        QVERIFY(waitUntil([&] { return m_bench.devicePlayback().value("sent").toInt() > 5; }));
        QJsonObject answer;
        {
            FileSizeLimit full(kRoom);
            answer = m_bench.ask({{"SubType", 44}, {"Channel", 1}});
            QCOMPARE(intOf(answer, "Ret"), 100);
            QVERIFY(answer.value("Record").toBool());
            QVERIFY(waitUntil([&] {
                const QFileInfoList files = records.entryInfoList(QDir::Files);
                return files.isEmpty() || files.first().size() >= kRoom;
            }));
            answer = m_bench.ask({{"SubType", 44}, {"Channel", 1}});
        }
        QCOMPARE(intOf(answer, "Ret"), 1016);
        QVERIFY(!answer.value("Record").toBool());
        QVERIFY(!dataOf(m_bench.ask({{"SubType", 45}, {"Channel", 1}})).value("Record").toBool());
        QCOMPARE(records.entryList(QDir::Files), QStringList());
    }

    // Digital zoom goes to the cell that shows the channel, whichever cell is current.
    void digitalZoomOfTheChannelsCell()
    {
        QCOMPARE(intOf(playByTime(1, kDay + "10:00:00", kDay + "10:01:00", 0), "Ret"), 100);
        QCOMPARE(intOf(m_bench.ask({{"MainType", 11}, {"SubType", 1}}), "Ret"), 100);

        const QJsonObject answer = m_bench.ask({{"SubType", 43}, {"Channel", 1}});
        QCOMPARE(intOf(answer, "Ret"), 100);
        QCOMPARE(intOf(answer, "Wnd"), 0);
        QVERIFY(answer.value("Zoom").toBool());
        // The window lives on this thread.
        QVERIFY(PlayWidget::getInstance()->IsDigitalZoom(PlayWidget::PAGE_PLAYBACK, 0));
        QVERIFY(!PlayWidget::getInstance()->IsDigitalZoom(PlayWidget::PAGE_PLAYBACK, 1));
    }

    void stopEndsTheDevicePlayback()
    {
        QCOMPARE(intOf(playByTime(1, kDay + "10:00:00", kDay + "10:01:00", 0), "Ret"), 100);
        QVERIFY(m_bench.devicePlayback().contains("handle"));
        QJsonObject answer = m_bench.ask({{"SubType", 35}, {"Channel", 3}});
        QCOMPARE(intOf(answer, "Wnd"), -1);
        QVERIFY(m_bench.devicePlayback().contains("handle"));

        const int from = m_bench.messages().size();
        answer = m_bench.ask({{"SubType", 35}, {"Channel", 1}});
        QCOMPARE(intOf(answer, "Chn"), 1);
        QCOMPARE(intOf(answer, "Wnd"), 0);
        QCOMPARE(intOf(answer, "Ret"), 100);
        QVERIFY(waitUntil([&] { return !m_bench.devicePlayback().contains("handle"); }));
        bool idle = false;
        m_bench.onWorker([&] {
            idle = m_bench.dispatcher()->deviceRecord().lPlaybackHandle[0] == 0 &&
                   m_bench.dispatcher()->playbackState().nPlaybackTimer == 0;
        });
        QVERIFY(idle);
        QVERIFY(m_bench.events(1, 2, from).isEmpty());
    }
};

QTEST_MAIN(TestPlaybackRequests)
#include "tst_playback_requests.moc"
