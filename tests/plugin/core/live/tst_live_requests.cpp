// Live-view requests of the command dispatcher: opening and closing channels with their events
// in order, the cell operations, snapshots, recording, electronic pan/tilt/zoom and analysis
// rules, against a simulated 8-channel recorder with the window offscreen.
#include <QtTest>

#include "DispatcherFixture.h"
#include "platform/pictor/AudioBackend.h"
#include "platform/pictor/Pictor.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/CPlayWindowManage.h"
#include "plugin/media/PlayWidget.h"
#include "tests/support/FileSizeLimit.h"

namespace {

// Recorder name used for the login and the status queries, and put into every fault the tests
// inject through the device control channel.
const QString kRecorder = QStringLiteral("TSTLIVE008");
// Channel count of the simulated recorder. Requests for all channels expect exactly this many
// status entries, and channel 8 is the first one the data rows treat as outside the device.
constexpr int kChannels = 8;

// A sound card that takes everything.
class SilentSink : public PcmSink
{
public:
    // Throws away every sample, so the sound toggle in cellOperations can be tested without sound
    // hardware.
    void write(const int16_t*, size_t, int) override {}
};
// initTestCase installs this backend before the fixture starts, and cleanupTestCase removes it
// after the last request.
class SilentAudio : public AudioBackend
{
public:
    std::unique_ptr<PcmSink> createSink() override { return std::make_unique<SilentSink>(); }
    // Refuses every capture request by returning false, so no capture callback is ever kept.
    bool startCapture(int, int, CaptureCallback) override { return false; }
    void stopCapture() override {}
};

// Builds a live-view request with MainType 4. MsgID is 40 plus the sub type, and answers echo it:
// 40 for an open, 41 for a close, 50 for recording (sub type 10).
QJsonObject preview(int subType, const QJsonObject& keys = {})
{
    QJsonObject request{{"MainType", 4}, {"SubType", subType}, {"MsgID", 40 + subType}};
    // The caller's keys are inserted after the defaults, so a key passed here replaces a default
    // of the same name.
    for (auto it = keys.begin(); it != keys.end(); ++it)
        request.insert(it.key(), it.value());
    return request;
}

QJsonObject open(int channel, int stream = 0)
{
    // Stream defaults to 0. Stream 2 is among the values the refusal rows expect to be turned
    // down.
    return preview(0, {{"Channel", channel}, {"Stream", stream}});
}

QJsonObject close(int channel)
{
    // Channel -1 lies outside 0 to 63, so close(-1) closes every channel, as init relies on.
    return preview(1, {{"Channel", channel}});
}

PlayWidget* window()
{
    return PlayWidget::getInstance();
}

CPlayWindowManage* grid()
{
    // The grid is found as the window's CPlayWindowManage child, and init uses it to make cell 0
    // the current cell.
    return window()->findChild<CPlayWindowManage*>();
}

int decodedPictures(int channel)
{
    // Reads the decoding library's count of decoded pictures for a decode channel. Tests poll it
    // to learn that pictures really arrived, which the request's answer alone does not show.
    return PICTOR_GetBufferValue(channel, PICTOR_BUF_DECODED_PICTURES);
}

QStringList filesIn(const QString& folder, const QString& pattern)
{
    // Returns bare file names, not paths, from this one folder only. Callers join them with the
    // folder when they need a size.
    return QDir(folder).entryList({pattern}, QDir::Files);
}

} // namespace

// All test functions share one fixture and one login, so init must reset the grid before each of
// them.
class TestLiveRequests : public QObject
{
    Q_OBJECT

    DispatcherFixture m_fixture;

    // Live streams the device sends.
    int liveHandles()
    {
        int streams = 0;
        // Counts the live tasks that the simulated device reports for session 0. This checks the
        // streams on the device side, independent of the dispatcher's own handles.
        const Json::Value status = m_fixture.device().status(kRecorder);
        for (const Json::Value& task : status["sessions"][0]["tasks"])
            streams += task["kind"].asString() == "live" ? 1 : 0;
        return streams;
    }
    int handleOf(int channel)
    {
        int handle = 0;
        // The handle is read inside onWorker and written through a reference, so the lambda must
        // have run before onWorker returns. Tests expect a value above 0 while the channel is
        // open, 0 after a close and below 0 after a refused open.
        m_fixture.onWorker(
            [&] { handle = m_fixture.dispatcher()->deviceRecord().lRealHandle[channel]; });
        return handle;
    }

private slots:
    void initTestCase()
    {
        // Replaced before start, so the dispatcher never opens a real sound card.
        AudioBackend::replace(std::make_shared<SilentAudio>());
        QVERIFY(m_fixture.start(QStringLiteral("live8.json")));
        // Every later request needs this login. A Ret other than 100 stops the whole test run
        // here.
        QCOMPARE(m_fixture.answerTo(m_fixture.loginRequest(kRecorder, "live008")).value("Ret"),
                 QJsonValue(100));
        // This request must also be answered with Ret 100 before any live-view test runs.
        QCOMPARE(m_fixture.answerTo({{"MainType", 3}, {"SubType", 3}}).value("Ret"),
                 QJsonValue(100));
    }

    void init()
    {
        // Closes all channels and makes cell 0 current, so each test opens into an empty grid
        // starting at cell 0.
        m_fixture.exchange(close(-1));
        grid()->onCurWndIndexChange(0);
    }

    void cleanupTestCase()
    {
        // Sent while the silent backend is still installed; the backend is removed only after
        // this.
        m_fixture.exchange({{"MainType", 9}});
        AudioBackend::replace(nullptr);
    }

    void openingOneChannelClosesWhatTheCellShowed()
    {
        // exchange returns every message sent in reply, in order: the events first, then the
        // answer.
        QList<QJsonObject> sent = m_fixture.exchange(open(2));
        QCOMPARE(messageKinds(sent), QStringList({"0/2", "4"}));
        QCOMPARE(sent[0].value("Data").toObject().value("Chn"), QJsonValue(2));
        QCOMPARE(sent[0].value("Data").toObject().value("CurChannel"), QJsonValue(2));
        QCOMPARE(sent[0].value("Data").toObject().value("PlayStatus"), QJsonValue(2));
        // oldChn is -1 because cell 0 was empty. PlayStatus 2 in the event marks the channel as
        // playing.
        QCOMPARE(sent.last(), (QJsonObject{{"Msg", 4},
                                           {"SubMsg", 0},
                                           {"MsgID", 40},
                                           {"Chn", 2},
                                           {"oldChn", -1},
                                           {"Stream", 0},
                                           {"Ret", 100}}));
        QCOMPARE(window()->GetWndChannel(PlayWidget::PAGE_LIVE, 0), 2);
        QVERIFY(handleOf(2) > 0);

        // The same cell gets channel 5: channel 2 closes first.
        sent = m_fixture.exchange(open(5, 1));
        // When the cell is reused, channel 2 is closed before channel 5 opens. The extra event in
        // front reports the close, and the answer names 2 as oldChn.
        QCOMPARE(messageKinds(sent), QStringList({"0/6", "0/2", "4"}));
        QCOMPARE(sent.last().value("oldChn"), QJsonValue(2));
        QCOMPARE(sent.last().value("Stream"), QJsonValue(1));
        QCOMPARE(handleOf(2), 0);
        QCOMPARE(window()->GetWndIndexByChannel(PlayWidget::PAGE_LIVE, 2), -1);

        // Opening an open channel closes and reopens it; its cell is free by then.
        sent = m_fixture.exchange(open(5));
        QCOMPARE(messageKinds(sent), QStringList({"0/6", "0/2", "4"}));
        // By the time a cell is chosen, channel 5 has already been closed, so the cell looks empty
        // and oldChn is -1. liveHandles of 1 shows that the reopen leaves no second stream behind.
        QCOMPARE(sent.last().value("oldChn"), QJsonValue(-1));
        QCOMPARE(sent.last().value("Ret"), QJsonValue(100));
        QCOMPARE(liveHandles(), 1);
    }

    void openingSeveralChannels_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("count");
        // A channel value of 256 plus n opens the first n channels: 260 opens channels 0 to 3.
        QTest::newRow("first four") << 260 << 4;
        QTest::newRow("all") << -1 << kChannels;
    }

    void openingSeveralChannels()
    {
        QFETCH(int, channel);
        QFETCH(int, count);
        const QList<QJsonObject> sent = m_fixture.exchange(open(channel));
        // Opening several channels adds a status event "0/3" to the sequence. Its position, index
        // 2, is what the next line relies on.
        QCOMPARE(messageKinds(sent), QStringList({"0/2", "0/6", "0/3", "4"}));
        const QJsonArray status = sent[2].value("ChnStatus").toArray();
        QCOMPARE(status.size(), count);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(status[i].toObject(),
                     (QJsonObject{{"Ret", 100}, {"Chn", i}, {"Stream", 0}, {"Record", false}}));
            QCOMPARE(window()->GetWndChannel(PlayWidget::PAGE_LIVE, i), i);
        }
        // The answer for several channels names channel 0 as both Chn and oldChn, whatever the
        // count.
        QCOMPARE(sent.last(), (QJsonObject{{"Msg", 4},
                                           {"SubMsg", 0},
                                           {"MsgID", 40},
                                           {"Chn", 0},
                                           {"oldChn", 0},
                                           {"Stream", 0},
                                           {"Ret", 100}}));
        QCOMPARE(liveHandles(), count);
        // Every cell gets pictures of its own channel.
        QVERIFY(waitUntil([&] {
            for (int i = 0; i < count; ++i) {
                if (decodedPictures(i) <= 0)
                    return false;
            }
            return true;
        }));
    }

    void channelsOutsideTheDeviceChangeNothing_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("key"); // the answer's key that must say "refused"
        QTest::addColumn<QJsonValue>("refused");
        // Every row expects a single answer carrying this refusal value (or -1 in Status), with no
        // events and no change to what is open.
        const QJsonValue failed(1016);
        QTest::newRow("open channel 8") << open(8) << "Ret" << failed;
        QTest::newRow("open channel 63") << open(63) << "Ret" << failed;
        QTest::newRow("open channel 100") << open(100) << "Ret" << failed;
        QTest::newRow("open channel 256") << open(256) << "Ret" << failed;
        // 265 is 256 plus 9, so this asks for more channels than the 8 the device has. 326 asks
        // for 70.
        QTest::newRow("open first 9") << open(265) << "Ret" << failed;
        QTest::newRow("open first 70") << open(326) << "Ret" << failed;
        QTest::newRow("open channel -2") << open(-2) << "Ret" << failed;
        QTest::newRow("open stream 2") << open(1, 2) << "Ret" << failed;
        // The play status request reports a refused channel through Status -1, not through Ret.
        QTest::newRow("play status of 70")
            << preview(4, {{"Channel", 70}}) << "Status" << QJsonValue(-1);
        QTest::newRow("sound of 8") << preview(8, {{"Channel", 8}}) << "Ret" << failed;
        QTest::newRow("snapshot of 64") << preview(9, {{"Channel", 64}}) << "Ret" << failed;
        QTest::newRow("record of 8")
            << preview(10, {{"Channel", 8}, {"Record", 1}}) << "Ret" << failed;
        QTest::newRow("snapshot request of 8")
            << QJsonObject{{"MainType", 19}, {"SubType", 8}} << "Ret" << failed;
        QTest::newRow("pan/tilt/zoom of 8")
            << QJsonObject{{"MainType", 24}, {"SubType", 10}, {"Channel", 8}} << "Ret" << failed;
    }

    void channelsOutsideTheDeviceChangeNothing()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QString, key);
        QFETCH(QJsonValue, refused);
        // Channel 1 is opened first so the test can check that the refused request leaves its
        // stream, its handle and cell 0 untouched.
        QCOMPARE(m_fixture.answerTo(open(1)).value("Ret"), QJsonValue(100));
        const QList<QJsonObject> sent = m_fixture.exchange(request);
        // Only one message comes back: the answer, with no events.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].value(key), refused);
        QCOMPARE(liveHandles(), 1);
        QVERIFY(handleOf(1) > 0);
        QCOMPARE(window()->GetWndChannel(PlayWidget::PAGE_LIVE, 0), 1);
    }

    void closingOneChannel()
    {
        // Opens channels 0 to 3 in cells 0 to 3, so closing channel 3 empties cell 3.
        QCOMPARE(m_fixture.answerTo(open(260)).value("Ret"), QJsonValue(100));
        const QList<QJsonObject> sent = m_fixture.exchange(close(3));
        // A close sends the "0/6" event before the "0/2" event, and the "0/2" event reports
        // PlayStatus 0 instead of the 2 an open reports.
        QCOMPARE(messageKinds(sent), QStringList({"0/6", "0/2", "4"}));
        QCOMPARE(sent[1].value("Data").toObject().value("Chn"), QJsonValue(3));
        QCOMPARE(sent[1].value("Data").toObject().value("PlayStatus"), QJsonValue(0));
        QCOMPARE(sent.last(),
                 (QJsonObject{{"Msg", 4}, {"SubMsg", 1}, {"MsgID", 41}, {"Chn", 3}, {"Ret", 100}}));
        QCOMPARE(liveHandles(), 3);
        QCOMPARE(window()->GetWndChannel(PlayWidget::PAGE_LIVE, 3), -1);

        // A channel in 0 to 63 that the device does not have: nothing else closes.
        QCOMPARE(m_fixture.answerTo(close(8)).value("Ret"), QJsonValue(100));
        QCOMPARE(liveHandles(), 3);
    }

    // Any channel outside 0 to 63 closes all; pages send 255.
    void closingAllChannels_data()
    {
        // The channel is sent as a double so that values past the int range can travel through
        // JSON.
        QTest::addColumn<double>("channel");
        QTest::addColumn<int>("answered");
        QTest::newRow("-1") << -1.0 << -1;
        QTest::newRow("255") << 255.0 << 255;
        QTest::newRow("4096") << 4096.0 << 4096;
        // 4294967295 is 2^32 - 1. Read as a signed 32-bit integer its low bits make -1, and the
        // answer echoes -1. The other rows echo the value as sent.
        QTest::newRow("low 32 bits make -1") << 4294967295.0 << -1;
    }

    void closingAllChannels()
    {
        QFETCH(double, channel);
        QFETCH(int, answered);
        QCOMPARE(m_fixture.answerTo(open(-1)).value("Ret"), QJsonValue(100));
        QJsonObject request = close(0);
        // Replaces the Channel that close(0) set, so the close request carries the row's value.
        request.insert("Channel", channel);
        const QList<QJsonObject> sent = m_fixture.exchange(request);
        QCOMPARE(messageKinds(sent), QStringList({"0/2", "0/6", "0/3", "4"}));
        // The status event carries Ret 1016 of its own, while each entry reports Ret 100 and
        // Stream 9.
        QCOMPARE(sent[2].value("Ret"), QJsonValue(1016));
        const QJsonArray status = sent[2].value("ChnStatus").toArray();
        QCOMPARE(status.size(), kChannels);
        for (int i = 0; i < kChannels; ++i)
            QCOMPARE(status[i].toObject(),
                     (QJsonObject{{"Ret", 100}, {"Chn", i}, {"Stream", 9}, {"Record", false}}));
        QCOMPARE(sent.last().value("Chn"), QJsonValue(answered));
        QCOMPARE(sent.last().value("Ret"), QJsonValue(100));
        QCOMPARE(liveHandles(), 0);
    }

    void streamThatDoesNotOpenClosesItsCell()
    {
        // The control makes the device refuse realplay with the code -10009. A null reply would
        // mean the control was not accepted.
        QVERIFY(!m_fixture.device().control("fail " + kRecorder + " realplay -10009").isNull());
        const QList<QJsonObject> sent = m_fixture.exchange(open(4));
        // No "0/2" event is sent, because the channel never started playing.
        QCOMPARE(messageKinds(sent), QStringList({"0/6", "4"}));
        // The answer's Error passes on the code the device refused with.
        QCOMPARE(sent.last().value("Ret"), QJsonValue(122));
        QCOMPARE(sent.last().value("Error"), QJsonValue(-10009));
        QVERIFY(handleOf(4) < 0);
        // The refused channel gives up cell 0 and its play status returns to 0.
        QCOMPARE(window()->GetWndChannel(PlayWidget::PAGE_LIVE, 0), -1);
        QCOMPARE(window()->GetPlayStatus(PlayWidget::PAGE_LIVE, 4), 0);
    }

    void streamThatDoesNotOpenAmongSeveralClosesOnlyItsCell()
    {
        // Here the refusal hits channel 0 only, as the assertions below show: channels 1 to 3
        // still open.
        QVERIFY(!m_fixture.device().control("fail " + kRecorder + " realplay -10009 0").isNull());
        const QList<QJsonObject> sent = m_fixture.exchange(open(260));
        // The status event is found by its kind rather than by a fixed index.
        const int event = messageKinds(sent).indexOf("0/3");
        QVERIFY(event >= 0);
        const QJsonArray status = sent[event].value("ChnStatus").toArray();
        QCOMPARE(status.size(), 4);
        QCOMPARE(
            status[0].toObject(),
            (QJsonObject{
                {"Ret", 122}, {"Chn", 0}, {"Stream", 0}, {"Record", false}, {"Error", -10009}}));
        for (int i = 1; i < 4; ++i) {
            QCOMPARE(status[i].toObject().value("Ret"), QJsonValue(100));
            QCOMPARE(window()->GetWndChannel(PlayWidget::PAGE_LIVE, i), i);
        }
        // The answer stays 100 when channel 0 is refused. Compare the row in
        // streamsAnsweredOutOfOrder where refusing channel 3 turns the answer into 122.
        QCOMPARE(sent.last().value("Ret"), QJsonValue(100));
        QVERIFY(handleOf(0) < 0);
        QCOMPARE(window()->GetWndChannel(PlayWidget::PAGE_LIVE, 0), -1);
        QCOMPARE(window()->GetPlayStatus(PlayWidget::PAGE_LIVE, 0), 0);
        QCOMPARE(liveHandles(), 3);
    }

    // The streams are asked for at once, so the device may answer them in any order; the event
    // and the answer still go by channel.
    void streamsAnsweredOutOfOrder_data()
    {
        // The channel the device refuses. -1 means no channel is refused.
        QTest::addColumn<int>("refused"); // -1: none
        QTest::addColumn<int>("answer");
        QTest::newRow("first answered last") << -1 << 100;
        QTest::newRow("first answered last, one refused") << 2 << 100;
        // In these rows the answer's Ret becomes 122 only when channel 3, the last of the four, is
        // refused. Refusing channel 2 leaves it at 100.
        QTest::newRow("first answered last, the last refused") << 3 << 122;
    }

    void streamsAnsweredOutOfOrder()
    {
        QFETCH(int, refused);
        QFETCH(int, answer);
        // Makes the device answer the stream requests in the order the row names describe, with
        // the first answered last.
        QVERIFY(!m_fixture.device().control("answer-late " + kRecorder + " 0 3").isNull());
        if (refused >= 0)
            QVERIFY(
                !m_fixture.device()
                     .control(
                         QStringLiteral("fail %1 realplay -10009 %2").arg(kRecorder).arg(refused))
                     .isNull());
        const QList<QJsonObject> sent = m_fixture.exchange(open(260));
        QCOMPARE(messageKinds(sent), QStringList({"0/2", "0/6", "0/3", "4"}));
        const QJsonArray status = sent[2].value("ChnStatus").toArray();
        QCOMPARE(status.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QJsonObject expected{{"Ret", 100}, {"Chn", i}, {"Stream", 0}, {"Record", false}};
            if (i == refused) {
                expected.insert("Ret", 122);
                expected.insert("Error", -10009);
            }
            QCOMPARE(status[i].toObject(), expected);
            // Each entry, cell and handle must match its own channel even though the device
            // answers out of order. Only the refused channel leaves its cell empty and its handle
            // at or below 0.
            QCOMPARE(window()->GetWndChannel(PlayWidget::PAGE_LIVE, i), i == refused ? -1 : i);
            QCOMPARE(handleOf(i) > 0, i != refused);
        }
        QCOMPARE(sent.last().value("Ret"), QJsonValue(answer));
        QCOMPARE(liveHandles(), refused >= 0 ? 3 : 4);
        // Pictures are awaited only for the channels that opened.
        QVERIFY(waitUntil([&] {
            for (int i = 0; i < 4; ++i) {
                if (i != refused && decodedPictures(i) <= 0)
                    return false;
            }
            return true;
        }));
    }

    void cellOperations()
    {
        QCOMPARE(m_fixture.answerTo(open(0)).value("Ret"), QJsonValue(100));
        // Waits for a first decoded picture, so the cell operations act on a cell that is really
        // playing.
        QVERIFY(waitUntil([] { return decodedPictures(0) > 0; }));

        // Sub type 3 with Type and Value is answered with Chn -1.
        QCOMPARE(
            m_fixture.answerTo(preview(3, {{"Type", 0}, {"Value", 100}})),
            (QJsonObject{{"Msg", 4}, {"SubMsg", 3}, {"MsgID", 43}, {"Ret", 100}, {"Chn", -1}}));
        // The colours come with "Ret" 1016 all the same.
        QCOMPARE(m_fixture.answerTo(preview(2, {{"Channel", 0}})),
                 (QJsonObject{{"Msg", 4},
                              {"SubMsg", 2},
                              {"MsgID", 42},
                              {"nBrightness", 100},
                              {"nContrast", 64},
                              {"nSaturation", 64},
                              {"nHue", 64},
                              {"Ret", 1016}}));
        // Status 2 for the open channel 0 and 0 for channel 1, which no cell shows.
        QCOMPARE(m_fixture.answerTo(preview(4, {{"Channel", 0}})).value("Status"), QJsonValue(2));
        QCOMPARE(m_fixture.answerTo(preview(4, {{"Channel", 1}})).value("Status"), QJsonValue(0));
        // Sub type 7 reports the channel of the current cell, which is 0.
        QCOMPARE(m_fixture.answerTo(preview(7)).value("Chn"), QJsonValue(0));

        // The sound is toggled: the first request answers Audio true and the second false. The
        // silent sink takes the samples in between.
        QJsonObject answer = m_fixture.answerTo(preview(8, {{"Channel", 0}}));
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QCOMPARE(answer.value("Audio"), QJsonValue(true));
        QCOMPARE(answer.value("Chn"), QJsonValue(0));
        QCOMPARE(m_fixture.answerTo(preview(8, {{"Channel", 0}})).value("Audio"),
                 QJsonValue(false));

        // Sub types 12 and 13 set cell 0's original state to 1 and back to 0.
        QCOMPARE(m_fixture.answerTo(preview(12)).value("Ret"), QJsonValue(100));
        QCOMPARE(window()->GetPlayOriginalState(0), 1);
        QCOMPARE(m_fixture.answerTo(preview(13)).value("Ret"), QJsonValue(100));
        QCOMPARE(window()->GetPlayOriginalState(0), 0);

        // On a playing channel, sub types 6, 11 and 14 are all answered with 1020.
        for (int subType : {6, 11, 14})
            QCOMPARE(m_fixture.answerTo(preview(subType, {{"Channel", 0}})).value("Ret"),
                     QJsonValue(1020));
    }

    void snapshotsAndRecordings()
    {
        QCOMPARE(m_fixture.answerTo(open(0)).value("Ret"), QJsonValue(100));
        QVERIFY(waitUntil([] { return decodedPictures(0) > 0; }));

        QJsonObject answer = m_fixture.answerTo(preview(9, {{"Channel", 0}}));
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        const QString capture = answer.value("CapPath").toString();
        // The snapshot leaves exactly one file matching 01_*.bmp in the folder the answer names.
        QCOMPARE(filesIn(capture, "01_*.bmp").size(), 1);

        // The decoding library records only into a folder that is there.
        QVERIFY(QDir().mkpath(QDir(m_fixture.folder()).filePath("Device/Record")));
        // Recording starts with Record 1 and stops with Record 0. The stop must leave exactly one
        // 01_*.h265x file in RecPath.
        answer = m_fixture.answerTo(preview(10, {{"Channel", 0}, {"Record", 1}}));
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QCOMPARE(answer.value("Record"), QJsonValue(true));
        const QString records = answer.value("RecPath").toString();
        QVERIFY(window()->IsRecording(0));
        answer = m_fixture.answerTo(preview(10, {{"Channel", 0}, {"Record", 0}}));
        QCOMPARE(answer.value("Record"), QJsonValue(false));
        QVERIFY(!window()->IsRecording(0));
        QCOMPARE(filesIn(records, "01_*.h265x").size(), 1);

        // All channels: one status event, then an answer without "Ret".
        const QList<QJsonObject> sent =
            m_fixture.exchange(preview(10, {{"Channel", -1}, {"Record", 1}}));
        QCOMPARE(messageKinds(sent), QStringList({"0/3", "4"}));
        const QJsonArray status = sent[0].value("ChnStatus").toArray();
        QCOMPARE(status.size(), kChannels);
        QCOMPARE(status[0].toObject(), (QJsonObject{{"Ret", 100}, {"Chn", 0}, {"Record", true}}));
        QCOMPARE(status[1].toObject(), (QJsonObject{{"Ret", 1016}, {"Chn", 1}, {"Record", false}}));
        QCOMPARE(
            sent.last(),
            (QJsonObject{{"Msg", 4}, {"SubMsg", 10}, {"MsgID", 50}, {"Record", 0}, {"Chn", -1}}));
        // Turns all recording off again so later tests start without it. The messages from this
        // are not checked.
        m_fixture.exchange(preview(10, {{"Channel", -1}, {"Record", 0}}));
    }

    // A recording the disk cut short ends, is answered as a failure when it is switched off, and
    // leaves no file that would not play: the disk here had no room for one key picture.
    void aRecordingTheDiskCutShortIsAFailure()
    {
        // Passed to FileSizeLimit, and also the file size at which the wait below stops.
        constexpr int kRoom = 2048;
        QCOMPARE(m_fixture.answerTo(open(0)).value("Ret"), QJsonValue(100));
        QVERIFY(waitUntil([] { return decodedPictures(0) > 0; }));
        QDir folder(QDir(m_fixture.folder()).filePath("Device/Record"));
        // Starts from an empty folder, so the final check sees only the files of this recording.
        QVERIFY(folder.removeRecursively() && QDir().mkpath(folder.path()));
        QJsonObject answer;
        QString records;
        {
            // full lives only inside this block. The recording after the block is started once it
            // has been destroyed.
            FileSizeLimit full(kRoom);
            answer = m_fixture.answerTo(preview(10, {{"Channel", 0}, {"Record", 1}}));
            QCOMPARE(answer.value("Ret"), QJsonValue(100));
            records = answer.value("RecPath").toString();
            // Until a key picture came and could not be written.
            QVERIFY(waitUntil([&] {
                const QStringList files = filesIn(records, "01_*.h265x");
                return files.isEmpty() ||
                       QFileInfo(QDir(records).filePath(files.first())).size() >= kRoom;
            }));
            answer = m_fixture.answerTo(preview(10, {{"Channel", 0}, {"Record", 0}}));
        }
        // Stopping the cut-off recording answers 1016 and Record false, and no 01_ file is left in
        // RecPath.
        QCOMPARE(answer.value("Ret"), QJsonValue(1016));
        QCOMPARE(answer.value("Record"), QJsonValue(false));
        QVERIFY(!window()->IsRecording(0));
        QCOMPARE(filesIn(records, "01_*"), QStringList());

        // The channel records again once there is room.
        answer = m_fixture.answerTo(preview(10, {{"Channel", 0}, {"Record", 1}}));
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QVERIFY(window()->IsRecording(0));
        QCOMPARE(m_fixture.answerTo(preview(10, {{"Channel", 0}, {"Record", 0}})).value("Ret"),
                 QJsonValue(100));
    }

    void snapshotOfOneChannel()
    {
        const QString picture = QDir(m_fixture.folder()).filePath("Cfg/capture.bmp");
        QCOMPARE(m_fixture.answerTo(open(1)).value("Ret"), QJsonValue(100));
        QVERIFY(waitUntil([] { return decodedPictures(1) > 0; }));
        // Snapshot request for channel 1, which cell 0 shows. The answer names the channel, and
        // the picture is written to Cfg/capture.bmp.
        QCOMPARE(m_fixture.answerTo({{"MainType", 19}, {"SubType", 1}, {"MsgID", 3}}),
                 (QJsonObject{{"Msg", 19}, {"Channel", 1}, {"MsgID", 3}, {"Ret", 100}}));
        // A successful remove shows the picture was written, and it clears the path so the next
        // check sees a new file.
        QVERIFY(QFile::remove(picture));

        // A channel no cell shows is opened for the picture in a free cell and closed again;
        // the current cell keeps its channel.
        QCOMPARE(m_fixture.answerTo({{"MainType", 19}, {"SubType", 6}}).value("Ret"),
                 QJsonValue(100));
        QVERIFY(QFile::exists(picture));
        QCOMPARE(window()->GetWndChannel(PlayWidget::PAGE_LIVE, 0), 1);
        QCOMPARE(window()->GetWndIndexByChannel(PlayWidget::PAGE_LIVE, 6), -1);
        QCOMPARE(liveHandles(), 1);
    }

    // Each snapshot of a closed channel waits for the channel's first picture, then closes it.
    void snapshotsOfClosedChannelsWaitForTheFirstPicture()
    {
        const QString picture = QDir(m_fixture.folder()).filePath("Cfg/capture.bmp");
        // Twelve requests with i % kChannels cover channels 0 to 7 and then 0 to 3 again. Each
        // channel is closed before its snapshot, since init left nothing open.
        for (int i = 0; i < 12; ++i) {
            QFile::remove(picture);
            QCOMPARE(
                m_fixture.answerTo({{"MainType", 19}, {"SubType", i % kChannels}}).value("Ret"),
                QJsonValue(100));
            QVERIFY(QFile::exists(picture));
        }
        QCOMPARE(liveHandles(), 0);

        // A stream that does not open is answered at once.
        QVERIFY(!m_fixture.device().control("fail " + kRecorder + " realplay -10009").isNull());
        // With realplay refused, the snapshot is answered with 1016 without waiting, and no cell
        // or stream is left over.
        QCOMPARE(m_fixture.answerTo({{"MainType", 19}, {"SubType", 2}}).value("Ret"),
                 QJsonValue(1016));
        QCOMPARE(window()->GetWndIndexByChannel(PlayWidget::PAGE_LIVE, 2), -1);
        QCOMPARE(liveHandles(), 0);
    }

    void electronicPanTiltZoom_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QJsonObject>("keys");
        QTest::addColumn<int>("ret");
        // Each row runs after the setup below has already zoomed channel 2 in by a Step of 400.
        QTest::newRow("zoom in further") << 5 << QJsonObject{{"Step", 400}} << 100;
        QTest::newRow("zoom out past the picture") << 4 << QJsonObject{{"Step", 4000}} << 1016;
        QTest::newRow("move up past the top") << 0 << QJsonObject{{"Step", 1000}} << 1016;
        QTest::newRow("move down") << 1 << QJsonObject{{"Step", 200}} << 100;
        QTest::newRow("store preset") << 7 << QJsonObject{{"Preset", 3}} << 100;
        QTest::newRow("go to a preset never stored") << 8 << QJsonObject{{"Preset", 4}} << 1016;
        QTest::newRow("back to the whole picture") << 9 << QJsonObject() << 100;
        // Command values outside those the rows accept, here 11 and -1, are answered with 1020.
        QTest::newRow("command 11") << 11 << QJsonObject() << 1020;
        QTest::newRow("command -1") << -1 << QJsonObject() << 1020;
    }

    void electronicPanTiltZoom()
    {
        QFETCH(int, command);
        QFETCH(QJsonObject, keys);
        QFETCH(int, ret);
        QCOMPARE(m_fixture.answerTo(open(2)).value("Ret"), QJsonValue(100));
        QVERIFY(waitUntil([] { return decodedPictures(2) > 0; }));
        // Sub type 10 must succeed on channel 2 before the commands run. The same request for
        // channel 8 is among the refused rows.
        QCOMPARE(
            m_fixture.answerTo({{"MainType", 24}, {"SubType", 10}, {"Channel", 2}}).value("Ret"),
            QJsonValue(100));
        QCOMPARE(
            m_fixture.answerTo({{"MainType", 24}, {"SubType", 5}, {"Channel", 2}, {"Step", 400}})
                .value("Ret"),
            QJsonValue(100));
        // MsgID 8 and the command come back as MsgID and SubMsg in the answer.
        QJsonObject request{{"MainType", 24}, {"SubType", command}, {"Channel", 2}, {"MsgID", 8}};
        for (auto it = keys.begin(); it != keys.end(); ++it)
            request.insert(it.key(), it.value());
        QCOMPARE(m_fixture.answerTo(request),
                 (QJsonObject{{"Msg", 24}, {"SubMsg", command}, {"MsgID", 8}, {"Ret", ret}}));
        // Only on the channel of the current cell.
        request.insert("Channel", 3);
        // Only the successful rows are retried on channel 3. Channel 3 is not in the current cell,
        // so the retry is answered with 1016.
        if (ret == 100)
            QCOMPARE(m_fixture.answerTo(request).value("Ret"), QJsonValue(1016));
    }

    // The page learns whether the current channel's picture is large enough: any change of its
    // size counts, a repeat does not, other channels do not.
    void pictureSizeOfTheCurrentChannel()
    {
        // A cell with a decode channel but no device stream, fed by hand.
        QCOMPARE(window()->PreviewPlay(0, 7, 0), 0);
        // Builds a key frame of the given size and feeds it to the data callback, with the channel
        // number passed as the user pointer. It returns the nShowElect values of every message
        // posted since the mark.
        const auto keyFrame = [this](int channel, int width, int height) {
            OSTREL_FRAME_INFO frame{};
            frame.nFrameType = OSTREL_FRAME_KEY;
            // Width and height are stored as unsigned short. All the sizes used here, up to 5120,
            // fit.
            frame.nWidth = (unsigned short)width;
            frame.nHeight = (unsigned short)height;
            const int mark = m_fixture.received();
            CPluginManage::RealDataCallbackV2(1, &frame,
                                              reinterpret_cast<void*>(intptr_t(channel)));
            // This answer is sent after the messages the frame posted, so they have all arrived by
            // the time it returns.
            m_fixture.exchange({{"MainType", 0}}); // after what the frame posted
            QStringList shown;
            for (const QJsonObject& message : m_fixture.receivedSince(mark)) {
                if (message.contains("nShowElect"))
                    shown << QString::number(message.value("nShowElect").toInt());
            }
            return shown;
        };
        // Tracing the sizes: 2560x1440 posts 1, the same size again posts nothing, 2560x720 posts
        // 0, and 5120x720 posts 1 again. Frames for channels 6 and 64, which are not the current
        // channel, post nothing.
        QCOMPARE(keyFrame(7, 2560, 1440), QStringList({"1"}));
        QCOMPARE(keyFrame(7, 2560, 1440), QStringList());
        QCOMPARE(keyFrame(7, 2560, 720), QStringList({"0"}));
        QCOMPARE(keyFrame(7, 5120, 720), QStringList({"1"}));
        QCOMPARE(keyFrame(6, 3840, 2160), QStringList());
        QCOMPARE(keyFrame(64, 3840, 2160), QStringList());
        // Stops decode channel 7 so that no later test finds it running.
        window()->PreviewStop(7);
    }

    void electronicZoomLeavingTheCellIsAnnounced()
    {
        const int mark = m_fixture.received();
        // The signal is emitted directly. The event that follows must report nShowElect 2, a value
        // the picture-size changes never post.
        emit window()->changePTZELectPage();
        QCOMPARE(m_fixture.waitForEvent(mark, 0, 6).value("nShowElect"), QJsonValue(2));
    }

    void twoLensZoomAndAnalysisRules()
    {
        // Without a channel in the current cell there is nothing to zoom.
        const QJsonObject zoomIn{{"MainType", 29}, {"SubType", 0}, {"Speed", 3}, {"MsgID", 1}};
        // With no channel in the current cell, the zoom is answered with 1016.
        QCOMPARE(m_fixture.answerTo(zoomIn),
                 (QJsonObject{{"Msg", 29}, {"SubMsg", 0}, {"MsgID", 1}, {"Ret", 1016}}));
        QCOMPARE(m_fixture.answerTo(open(0)).value("Ret"), QJsonValue(100));
        QCOMPARE(m_fixture.answerTo(zoomIn),
                 (QJsonObject{{"Msg", 29}, {"SubMsg", 0}, {"MsgID", 1}, {"Ret", 100}}));
        // A device that does not take the factor.
        QVERIFY(!m_fixture.device().control("fail " + kRecorder + " operation -10009").isNull());
        QCOMPARE(m_fixture.answerTo(zoomIn).value("Ret"), QJsonValue(1016));

        // A rule with three points for channel 0, matching ptsNum.
        QJsonObject rule{{"MainType", 34},
                         {"SubType", 1},
                         {"MsgID", 2},
                         {"Channel", 0},
                         {"RuleType", 1},
                         {"ShowRule", 1},
                         {"ptsNum", 3},
                         {"RuleRegion", QJsonArray{QJsonObject{{"X", 100}, {"Y", 100}},
                                                   QJsonObject{{"X", 4000}, {"Y", 100}},
                                                   QJsonObject{{"X", 4000}, {"Y", 4000}}}}};
        // The answer names cell 0 as WndNum along with the channel.
        QCOMPARE(m_fixture.answerTo(rule), (QJsonObject{{"Msg", 34},
                                                        {"SubMsg", 1},
                                                        {"MsgID", 2},
                                                        {"WndNum", 0},
                                                        {"Chn", 0},
                                                        {"Ret", 100}}));
        // Rules are drawn over channel 0 only; 256 is channel 0 again in 8 bits.
        rule.insert("Channel", 1);
        QCOMPARE(m_fixture.answerTo(rule).value("Ret"), QJsonValue(1016));
        rule.insert("Channel", 256);
        QCOMPARE(m_fixture.answerTo(rule).value("Ret"), QJsonValue(100));
        // A rule it cannot read changes nothing and is answered all the same.
        rule.insert("RuleRegion", "none");
        // A RuleRegion that is not an array gets a single message back: an answer with Ret 1016
        // and without WndNum or Chn.
        QCOMPARE(m_fixture.exchange(rule),
                 QList<QJsonObject>(
                     {QJsonObject{{"Msg", 34}, {"SubMsg", 1}, {"MsgID", 2}, {"Ret", 1016}}}));
    }
};

// Creates the application the offscreen window needs and runs every slot of TestLiveRequests.
QTEST_MAIN(TestLiveRequests)
#include "tst_live_requests.moc"
