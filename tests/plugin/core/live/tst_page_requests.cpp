// Page, split, cell and window requests of the command dispatcher and the window-status events,
// against a simulated 8-channel recorder with the window offscreen over a simulated browser.
#include <QtTest>

#include "DispatcherFixture.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/CPlayWindowManage.h"
#include "plugin/media/PlayWidget.h"

namespace {

const QString kRecorder = QStringLiteral("TSTLIVE008");
// ChnStatus in the answer to the live page holds one entry for each of these channels.
constexpr int kChannels = 8;

PlayWidget* window()
{
    return PlayWidget::getInstance();
}

CPlayWindowManage* grid()
{
    return window()->findChild<CPlayWindowManage*>();
}

// Stream 0 is the main stream and 1 the extra one; the channel goes into the currently selected
// cell.
QJsonObject open(int channel, int stream)
{
    return {{"MainType", 4}, {"SubType", 0}, {"Channel", channel}, {"Stream", stream}};
}

// MsgID 20 + index lets the answers be told apart, for example MsgID 21 for page(1).
QJsonObject page(int index)
{
    return {{"MainType", 2}, {"SubType", index}, {"MsgID", 20 + index}};
}

} // namespace

class TestPageRequests : public QObject
{
    Q_OBJECT

    DispatcherFixture m_fixture;

    // The handle is read inside onWorker. It is -1 while the channel is set aside and positive
    // while it plays.
    int handleOf(int channel)
    {
        int handle = 0;
        m_fixture.onWorker(
            [&] { handle = m_fixture.dispatcher()->deviceRecord().lRealHandle[channel]; });
        return handle;
    }

    // Channel 0 in cell 0 on the main stream, channel 2 in cell 1 on the extra stream.
    void openTwoChannels()
    {
        // Selecting a cell first decides which cell the following open fills.
        grid()->onCurWndIndexChange(0);
        QCOMPARE(m_fixture.answerTo(open(0, 0)).value("Ret"), QJsonValue(100));
        grid()->onCurWndIndexChange(1);
        QCOMPARE(m_fixture.answerTo(open(2, 1)).value("Ret"), QJsonValue(100));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixture.start(QStringLiteral("live8.json")));
        // The recorder is logged in once for all tests, and cleanupTestCase logs out.
        QCOMPARE(m_fixture.answerTo(m_fixture.loginRequest(kRecorder, "live008")).value("Ret"),
                 QJsonValue(100));
    }

    void init()
    {
        // Before each test: back to the live page, then the SubType 1 request with Channel -1.
        m_fixture.exchange(page(0));
        m_fixture.exchange({{"MainType", 4}, {"SubType", 1}, {"Channel", -1}});
    }

    void cleanupTestCase() { m_fixture.exchange({{"MainType", 9}}); }

    void playbackPageSetsLiveChannelsAside()
    {
        openTwoChannels();
        // The playback page sets both live streams aside: their handles become -1 and the device's
        // session has no tasks left.
        QList<QJsonObject> sent = m_fixture.exchange(page(1));
        QCOMPARE(sent,
                 QList<QJsonObject>({{{"Msg", 2}, {"SubMsg", 1}, {"MsgID", 21}, {"Ret", 100}}}));
        QCOMPARE(window()->GetCurPageIndex(), int(PlayWidget::PAGE_PLAYBACK));
        QCOMPARE(handleOf(0), -1);
        QCOMPARE(handleOf(2), -1);
        QCOMPARE(m_fixture.device().status(kRecorder)["sessions"][0]["tasks"].size(), 0u);

        // Back on the live page both come back where they were, with their streams.
        sent = m_fixture.exchange(page(0));
        // The return to the live page sends a 0/3 report before the page answer. Channels that
        // were never opened are listed with Ret 1016.
        QCOMPARE(messageKinds(sent), QStringList({"0/3", "2"}));
        const QJsonArray status = sent[0].value("ChnStatus").toArray();
        QCOMPARE(status.size(), kChannels);
        QCOMPARE(status[0].toObject(),
                 (QJsonObject{{"Ret", 100}, {"Chn", 0}, {"Stream", 0}, {"Record", false}}));
        QCOMPARE(status[2].toObject(),
                 (QJsonObject{{"Ret", 100}, {"Chn", 2}, {"Stream", 1}, {"Record", false}}));
        for (int i : {1, 3, 4, 5, 6, 7})
            QCOMPARE(status[i].toObject().value("Ret"), QJsonValue(1016));
        QCOMPARE(window()->GetWndChannel(PlayWidget::PAGE_LIVE, 0), 0);
        QCOMPARE(window()->GetWndChannel(PlayWidget::PAGE_LIVE, 1), 2);
        QCOMPARE(window()->GetStreamType(2), 1);
        QVERIFY(handleOf(0) > 0 && handleOf(2) > 0);

        // Nothing was set aside since.
        QCOMPARE(messageKinds(m_fixture.exchange(page(0))), QStringList({"2"}));
    }

    // The colour page stops nothing, so channel 2 keeps the same handle and cell.
    void colourPageLeavesLiveChannelsRunning()
    {
        openTwoChannels();
        const int handle = handleOf(2);
        QCOMPARE(messageKinds(m_fixture.exchange(page(2))), QStringList({"2"}));
        QCOMPARE(window()->GetCurPageIndex(), int(PlayWidget::PAGE_COLOR));
        QCOMPARE(messageKinds(m_fixture.exchange(page(0))), QStringList({"2"}));
        QCOMPARE(handleOf(2), handle);
        QCOMPARE(window()->GetWndChannel(PlayWidget::PAGE_LIVE, 1), 2);
    }

    // Mode 0 gives 1 cell, 3 gives 16 and 6 gives 64. Modes 7 and -1 are refused with 1016 and
    // leave the grid as it was.
    void split_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("ret");
        QTest::addColumn<int>("windows");
        QTest::newRow("one") << 0 << 100 << 1;
        QTest::newRow("sixteen") << 3 << 100 << 16;
        QTest::newRow("sixty-four") << 6 << 100 << 64;
        QTest::newRow("unknown 7") << 7 << 1016 << 9;
        QTest::newRow("unknown -1") << -1 << 1016 << 9;
    }

    void split()
    {
        QFETCH(int, mode);
        QFETCH(int, ret);
        QFETCH(int, windows);
        // Split mode 2 is set first; a refused mode then leaves its 9 cells.
        m_fixture.exchange({{"MainType", 3}, {"SubType", 2}});
        grid()->onCurWndIndexChange(0);
        QCOMPARE(m_fixture.answerTo(open(5, 0)).value("Ret"), QJsonValue(100));
        // The answer carries Chn 5, the channel opened in selected cell 0.
        QCOMPARE(
            m_fixture.answerTo({{"MainType", 3}, {"SubType", mode}, {"MsgID", "s"}}),
            (QJsonObject{{"Msg", 3}, {"SubMsg", mode}, {"MsgID", "s"}, {"Chn", 5}, {"Ret", ret}}));
        QCOMPARE(grid()->GetWindowCount(), windows);
    }

    void selectingAPlaybackCell()
    {
        // On the live page nothing happens.
        int mark = m_fixture.received();
        // MainType 11 SubType 2 is accepted on the live page but sends no 1/0 event; SubType 4 is
        // refused with 1016.
        QCOMPARE(m_fixture.answerTo({{"MainType", 11}, {"SubType", 2}, {"MsgID", 4}}),
                 (QJsonObject{{"Msg", 11}, {"SubMsg", 2}, {"MsgID", 4}, {"Ret", 100}}));
        QCOMPARE(m_fixture.answerTo({{"MainType", 11}, {"SubType", 4}}).value("Ret"),
                 QJsonValue(1016));
        QVERIFY(!messageKinds(m_fixture.receivedSince(mark)).contains("1/0"));

        // On the playback page the cell is reported (it plays nothing).
        m_fixture.exchange(page(1));
        mark = m_fixture.received();
        QCOMPARE(m_fixture.answerTo({{"MainType", 11}, {"SubType", 3}}).value("Ret"),
                 QJsonValue(100));
        // On the playback page the selected cell is reported with Status and Mode -1, because it
        // plays nothing.
        const QJsonObject event = m_fixture.waitForEvent(mark, 1, 0);
        QCOMPARE(event.value("Data").toObject(), (QJsonObject{{"Wnd", 3},
                                                              {"Zoom", false},
                                                              {"Record", false},
                                                              {"Audio", false},
                                                              {"Status", -1},
                                                              {"Mode", -1}}));
    }

    void placement_data()
    {
        // The key is spelled Potocol, as in the request. Undefined leaves it out, null is still
        // answered, and "HTTP" gets no answer.
        QTest::addColumn<QJsonValue>("potocol");
        QTest::addColumn<bool>("answered");
        QTest::newRow("from the page") << QJsonValue(QJsonValue::Undefined) << true;
        QTest::newRow("null protocol") << QJsonValue(QJsonValue::Null) << true;
        QTest::newRow("forwarded by Sentamo") << QJsonValue("HTTP") << false;
    }

    void placement()
    {
        QFETCH(QJsonValue, potocol);
        QFETCH(bool, answered);
        // Left varies between 30 and 79 with the message count, so each row moves the window to a
        // new place and the geometry check cannot pass on the previous row's position.
        const int left = 30 + m_fixture.received() % 50;
        QJsonObject request{
            {"MainType", 12},
            {"SubType", 2},
            {"MsgID", 6},
            {"Pos", QJsonObject{{"Left", left}, {"Top", 20}, {"Width", 640}, {"Height", 480}}}};
        if (!potocol.isUndefined())
            request.insert("Potocol", potocol);
        const QList<QJsonObject> sent = m_fixture.exchange(request);
        if (answered)
            QCOMPARE(sent, QList<QJsonObject>(
                               {{{"Msg", 12}, {"SubMsg", 2}, {"MsgID", 6}, {"Ret", 100}}}));
        else
            QCOMPARE(sent, QList<QJsonObject>());
        // The browser's page starts at (100, 140) of the screen.
        QCOMPARE(window()->geometry(), QRect(100 + left, 160, 640, 480));
        // With left 30 the expected rectangle is (130, 160, 640, 480): the page origin plus Left,
        // and 140 plus Top 20.
        QVERIFY(window()->isVisible());

        // SubType 1 with the same position hides the window.
        request.insert("SubType", 1);
        m_fixture.exchange(request);
        QVERIFY(!window()->isVisible());
    }

    void cellStatusWhenTheUserSelectsACell_data()
    {
        QTest::addColumn<int>("cell");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("playStatus");
        // Cell 1 holds channel 2 with play status 2; cell 5 is empty, so both its channel and its
        // play status are -1.
        QTest::newRow("cell with a channel") << 1 << 2 << 2;
        QTest::newRow("empty cell") << 5 << -1 << -1;
    }

    void cellStatusWhenTheUserSelectsACell()
    {
        QFETCH(int, cell);
        QFETCH(int, channel);
        QFETCH(int, playStatus);
        openTwoChannels();
        grid()->onCurWndIndexChange(0);
        m_fixture.exchange({{"MainType", 0}}); // after the events of that selection
        const int mark = m_fixture.received();
        grid()->onCurWndIndexChange(cell);
        // The 0/6 event comes after 0/0, so waiting for it means both have arrived.
        QVERIFY(!m_fixture.waitForEvent(mark, 0, 6).isEmpty());
        const QList<QJsonObject> sent = m_fixture.receivedSince(mark);
        QCOMPARE(messageKinds(sent), QStringList({"0/0", "0/6"}));
        const QJsonObject data = sent[0].value("Data").toObject();
        QCOMPARE(data.value("Channel"), QJsonValue(channel));
        QCOMPARE(data.value("Wnd"), QJsonValue(cell));
        QCOMPARE(data.value("PlayStatus"), QJsonValue(playStatus));
        QCOMPARE(data.value("Audio"), QJsonValue(0));
        QCOMPARE(data.value("DigitalZoom"), QJsonValue(false));
        // An empty cell reports RageState -1 and nBrightness 0; a cell with a channel reports 0
        // and 64.
        QCOMPARE(data.value("RageState"), QJsonValue(channel < 0 ? -1 : 0));
        QCOMPARE(data.value("nBrightness"), QJsonValue(channel < 0 ? 0 : 64));
        QCOMPARE(sent[1].value("nShowElect"), QJsonValue(0));
    }
};

QTEST_MAIN(TestPageRequests)
#include "tst_page_requests.moc"
