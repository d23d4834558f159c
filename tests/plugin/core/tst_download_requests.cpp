// Downloads of record files and pictures from the simulated device, and the conversion of
// record downloads into AVI files.
#include <QtTest>

#include "PlaybackTestBench.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/core/DownloadNames.h"
#include "plugin/media/CPlayWindowManage.h"
#include "plugin/media/CPlaybackWidget.h"
#include "plugin/media/CVideoFrame.h"
#include "plugin/media/CVideoWnd.h"
#include "plugin/media/PlayWidget.h"

namespace {

// The trailing space lets kDay + "08:00:00" form a full date and time.
const QString kDay = QStringLiteral("2024-07-05 ");

int intOf(const QJsonObject& object, const char* key)
{
    // A missing or non-integer key reads as -12345, so it never matches an expected code such as 0
    // or 100.
    return object.value(QLatin1String(key)).toInt(-12345);
}

int posOf(const QJsonObject& event)
{
    // Progress events carry their position inside their Data object.
    return intOf(event.value(QLatin1String("Data")).toObject(), "Pos");
}

QJsonObject download(const QJsonArray& files, int channel, const QString& event = QString())
{
    // A download request of SubType 39. Event is empty unless a test asks for picture play.
    return {{"SubType", 39},      {"FileInfo", files}, {"Stream", 0},
            {"Channel", channel}, {"FileType", 0},     {"Event", event}};
}

// Two recordings of channel 0.
QJsonArray twoRecordings()
{
    // Two one-second files, ten seconds apart. The downloaded names are built from these begin and
    // end times.
    return {fileEntry("/rec/ch0/a.h264", kDay + "08:00:00", kDay + "08:00:01"),
            fileEntry("/rec/ch0/b.h264", kDay + "08:00:10", kDay + "08:00:11")};
}

} // namespace

class TestDownloadRequests : public QObject
{
    Q_OBJECT

    PlaybackTestBench m_bench;

    QString downloads() const { return QDir(m_bench.folder()).filePath("down"); }
    // Files only, sorted by name, so the lists compared below have a fixed order.
    QStringList downloaded() const { return QDir(downloads()).entryList(QDir::Files, QDir::Name); }

    // The settings with the download folder and a record type.
    static QByteArray settings(const QString& folder, int recordType)
    {
        // INI text giving the download folder and the record type. With type 2 the tests expect
        // record downloads to end up as AVI files.
        return "[Path]\nDownPath=" + folder.toLocal8Bit() +
               "\n[Info]\nRecordType=" + QByteArray::number(recordType) + "\n";
    }

    bool downloadsIdle()
    {
        // Idle means no download handle and an empty download list, both read on the worker
        // thread.
        bool idle = false;
        m_bench.onWorker([&] {
            CPluginManage* dispatcher = m_bench.dispatcher();
            idle = dispatcher->deviceRecord().lDownloadHandle == 0 &&
                   dispatcher->playbackState().downloadList.count() == 0;
        });
        return idle;
    }

    // Hands `request` to the dispatcher on its own thread as the conversion chain reports its
    // first file converted: it is handled right after the step that starts the next conversion.
    // `handed` turns true then; disconnect before it goes.
    QMetaObject::Connection askWhileConverting(const QString& request, bool& handed)
    {
        CPluginManage* dispatcher = m_bench.dispatcher();
        // DirectConnection runs the lambda in the emitting thread as each message is sent. The
        // dispatcher as context drops the connection if it is destroyed.
        return connect(
            dispatcher, &CPluginManage::sendWebSocketMsgSig, dispatcher,
            [&handed, dispatcher, request](const QString& text) {
                const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
                // Reacts only to a progress event (SubEvent 4) sent while a conversion total is
                // set, and only once.
                if (handed || intOf(message, "SubEvent") != 4 ||
                    dispatcher->playbackState().nTotalConvertFileNum == 0)
                    return;
                handed = true;
                // Queued on the dispatcher's thread, so the request runs after the handler that is
                // sending the progress event.
                dispatcher->returnToThisThread(
                    [dispatcher, request] { dispatcher->onRecvWebsocketMsg(request); });
            },
            Qt::DirectConnection);
    }

private slots:
    // The bench is set up once. Each test then starts it with its own settings, and cleanup stops
    // it and deletes the download folder.
    void initTestCase() { QVERIFY(m_bench.setUp()); }

    void cleanup()
    {
        m_bench.stop();
        QDir(downloads()).removeRecursively();
    }

    void fileNames_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("recordType");
        QTest::addColumn<int>("fileType");
        QTest::addColumn<QString>("name");
        const QString begin = "2020-01-02 03:04:05";
        // The name is the channel plus one in two digits, the date, then the begin and end times
        // as hhmmss. Channel 11 becomes "12". Pictures keep .jpg and recordings become .h265x.
        QTest::newRow("picture") << 0 << "/a/x.jpg" << 0 << 0 << "01_2020-01-02_030405_040506.jpg";
        QTest::newRow("recording")
            << 11 << "/a/x.h264" << 0 << 0 << "12_2020-01-02_030405_040506.h265x";
        // Record type 2 with file type 0 adds "_for_avi". File type 1 does not.
        QTest::newRow("to convert")
            << 0 << "/a/x.h264" << 2 << 0 << "01_2020-01-02_030405_040506_for_avi.h265x";
        QTest::newRow("other file type")
            << 0 << "/a/x.h264" << 2 << 1 << "01_2020-01-02_030405_040506.h265x";
    }

    void fileNames()
    {
        QFETCH(int, channel);
        QFETCH(QString, file);
        QFETCH(int, recordType);
        QFETCH(int, fileType);
        QFETCH(QString, name);
        RECORD_FILE_INFO entry{};
        entry.nChannel = channel;
        // copyRecordText must succeed, so each text fits its fixed field.
        QVERIFY(copyRecordText(entry.szBeginTime, "2020-01-02 03:04:05"));
        QVERIFY(copyRecordText(entry.szEndTime, "2020-01-02 04:05:06"));
        QVERIFY(copyRecordText(entry.szFileName, file.toLatin1()));
        QCOMPARE(DownloadNames::recordFile("/d", entry, recordType, fileType), "/d/" + name);
        // aviTarget is empty unless the name ends in "_for_avi.h265x", and otherwise names the AVI
        // beside it.
        const QString target = DownloadNames::aviTarget("/d/" + name);
        QCOMPARE(target.isEmpty(), !name.endsWith("_for_avi.h265x"));
        if (!target.isEmpty())
            QCOMPARE(target, "/d/01_2020-01-02_030405_040506.avi");
        QVERIFY(DownloadNames::isNameSafeTime("2020-01-02 03:04:05"));
        // Times with path separators cannot be used in a file name.
        QVERIFY(!DownloadNames::isNameSafeTime("../../2020-01-02"));
        QVERIFY(!DownloadNames::isNameSafeTime("2020/01/02"));
    }

    void recordFilesKeepTheirTimesInTheirNames()
    {
        QVERIFY(m_bench.start(settings(downloads(), 0)));
        // Events are searched only from this index, so earlier tests' messages do not count.
        const int from = m_bench.messages().size();
        const QJsonObject answer = m_bench.ask(download(twoRecordings(), 0));
        QCOMPARE(intOf(answer, "Ret"), 100);
        QCOMPARE(answer.value("DownPath").toString(), downloads());

        // Event 1/5 ends a list, and 1/4 reports progress.
        const QJsonObject finished = m_bench.waitForEvent(1, 5, from);
        QCOMPARE(finished.value("Data").toObject(), (QJsonObject{{"DownPath", downloads()}}));
        QCOMPARE(downloaded(), (QStringList{"01_2024-07-05_080000_080001.h265x",
                                            "01_2024-07-05_080010_080011.h265x"}));
        for (const QString& name : downloaded())
            QVERIFY(QFileInfo(QDir(downloads()).filePath(name)).size() > 0);
        const QList<QJsonObject> progress = m_bench.events(1, 4, from);
        QVERIFY(!progress.isEmpty());
        // Progress runs up to 1000, and the list ends with one end event.
        QCOMPARE(posOf(progress.last()), 1000);
        QCOMPARE(m_bench.events(1, 5, from).size(), 1);
        QVERIFY(downloadsIdle());
    }

    // The device ends the first file short of its size: that file is a failure, never a
    // finished one, and it is not converted either.
    void anIncompleteDownloadFails_data()
    {
        QTest::addColumn<int>("recordType");
        QTest::addColumn<QString>("kept");
        QTest::newRow("record files") << 0 << "01_2024-07-05_080010_080011.h265x";
        QTest::newRow("avi files") << 2 << "01_2024-07-05_080010_080011.avi";
    }

    void anIncompleteDownloadFails()
    {
        QFETCH(int, recordType);
        QFETCH(QString, kept);
        QVERIFY(m_bench.start(settings(downloads(), recordType)));
        // control answers non-null when the simulated device takes the command.
        QVERIFY(!m_bench.device()
                     .control("cut-download " + PlaybackTestBench::kSerial + " 1000")
                     .isNull());
        const int from = m_bench.messages().size();
        QCOMPARE(intOf(m_bench.ask(download(twoRecordings(), 0)), "Ret"), 100);

        const QJsonObject finished = m_bench.waitForEvent(1, 5, from);
        // Only the second file is kept. The cut file shows up as a single progress event with a
        // Ret of 1016, short of 1000.
        QCOMPARE(intOf(finished, "Ret"), 1016);
        QCOMPARE(downloaded(), QStringList{kept});
        QList<QJsonObject> failures;
        for (const QJsonObject& event : m_bench.events(1, 4, from)) {
            if (event.contains("Ret"))
                failures << event;
        }
        QCOMPARE(failures.size(), 1);
        QCOMPARE(intOf(failures[0], "Ret"), 1016);
        QVERIFY(posOf(failures[0]) < 1000);
        QVERIFY(downloadsIdle());

        // The next list starts afresh.
        const int next = m_bench.messages().size();
        // The same list asked again ends with Ret 100.
        QCOMPARE(intOf(m_bench.ask(download(twoRecordings(), 0)), "Ret"), 100);
        QCOMPARE(intOf(m_bench.waitForEvent(1, 5, next), "Ret"), 100);
    }

    void picturesAreShownOneAfterTheOther()
    {
        QVERIFY(m_bench.start(settings(downloads(), 0)));
        const int from = m_bench.messages().size();
        const QJsonObject answer = m_bench.ask(
            download({fileEntry("/rec/ch1/p1.jpg", kDay + "09:30:00", kDay + "09:30:01"),
                      fileEntry("/rec/ch1/p2.jpg", kDay + "09:31:00", kDay + "09:31:01")},
                     1, "PicturePlay"));
        QCOMPARE(intOf(answer, "Ret"), 100);
        // Pictures for play are written as temp.jpg and send no progress or end events.
        QVERIFY(waitUntil([&] { return downloadsIdle(); }));
        QCOMPARE(downloaded(), QStringList{"temp.jpg"});
        QFile picture(QDir(downloads()).filePath("temp.jpg"));
        QVERIFY(picture.open(QIODevice::ReadOnly));
        // FF D8 is the start marker of a JPEG file.
        QVERIFY(picture.read(2) == QByteArray("\xff\xd8"));
        m_bench.messagesSoFar();
        QVERIFY(m_bench.events(1, 4, from).isEmpty());
        QVERIFY(m_bench.events(1, 5, from).isEmpty());

        CVideoFrame* cell = PlayWidget::getInstance()
                                ->GetPlaybackPage()
                                ->GetPlayWindowManage()
                                ->GetVideoWnd(0)
                                ->GetVideoFrame();
        // The centre pixel of the first cell's image shows whether a picture is on screen.
        const auto centre = [cell] {
            const QImage image = cell->grab().toImage();
            return image.pixelColor(image.width() / 2, image.height() / 2);
        };
        QVERIFY(waitUntil([&] { return centre() != QColor(Qt::black); }));
        // Stopping playback takes the picture away.
        QCOMPARE(intOf(m_bench.ask({{"SubType", 35}, {"Channel", -1}}), "Ret"), 100);
        QVERIFY(waitUntil([&] { return centre() == QColor(Qt::black); }));
    }

    void recordDownloadsBecomeAviFiles()
    {
        QVERIFY(m_bench.start(settings(downloads(), 2)));
        const int from = m_bench.messages().size();
        const QJsonObject answer = m_bench.ask(download(twoRecordings(), 0));
        QCOMPARE(intOf(answer, "Ret"), 100);
        const QJsonObject finished = m_bench.waitForEvent(1, 5, from);
        QVERIFY(!finished.isEmpty());
        QCOMPARE(downloaded(), (QStringList{"01_2024-07-05_080000_080001.avi",
                                            "01_2024-07-05_080010_080011.avi"}));
        for (const QString& name : downloaded()) {
            QFile avi(QDir(downloads()).filePath(name));
            QVERIFY(avi.open(QIODevice::ReadOnly));
            // Every AVI file starts with "RIFF".
            QCOMPARE(avi.read(4), QByteArray("RIFF"));
        }
        // Conversion progress follows the downloads; the end comes last.
        const QList<QJsonObject> progress = m_bench.events(1, 4, from);
        // With two files, the progress before the last is 500, halfway, and the last is 1000.
        QCOMPARE(posOf(progress.at(progress.size() - 2)), 500);
        QCOMPARE(posOf(progress.last()), 1000);
        // The list's end comes after its last conversion progress.
        QVERIFY(m_bench.messages().indexOf(progress.last()) < m_bench.messages().indexOf(finished));
    }

    // Stopped while the second file converts: the chain ends at its next step, the file that
    // was converted last stays beside its AVI file and the page hears of no end.
    void aStopEndsTheConversionChain()
    {
        QVERIFY(m_bench.start(settings(downloads(), 2)));
        bool bStopped = false;
        const QMetaObject::Connection watch =
            askWhileConverting(R"({"MainType":5,"SubType":46,"MsgID":"s"})", bStopped);
        const int from = m_bench.messages().size();
        QCOMPARE(intOf(m_bench.ask(download(twoRecordings(), 0)), "Ret"), 100);
        QVERIFY(!m_bench.probe()
                     .waitFor([](const QJsonObject& m) { return m.value("MsgID") == "s"; }, from)
                     .isEmpty());
        // The chain has ended once convertBatches is empty, read on the worker thread.
        QVERIFY(waitUntil([&] {
            bool done = false;
            m_bench.onWorker(
                [&] { done = m_bench.dispatcher()->playbackState().convertBatches.isEmpty(); });
            return done;
        }));
        disconnect(watch);
        // The second recording's "_for_avi" file stays beside its AVI file.
        QCOMPARE(downloaded(),
                 (QStringList{"01_2024-07-05_080000_080001.avi", "01_2024-07-05_080010_080011.avi",
                              "01_2024-07-05_080010_080011_for_avi.h265x"}));
        QVERIFY(m_bench.events(1, 5, from).isEmpty());
    }

    // The first list loses a file and is still converting when the page asks for the next
    // list: each list reports its own end, in order.
    void eachListReportsItsOwnEnd()
    {
        QVERIFY(m_bench.start(settings(downloads(), 2)));
        QVERIFY(!m_bench.device()
                     .control("cut-download " + PlaybackTestBench::kSerial + " 1000")
                     .isNull());
        // The next list is handled while the first list's last file converts.
        const QJsonObject next{
            {"MainType", 5},
            {"MsgID", "next"},
            {"SubType", 39},
            {"FileInfo",
             QJsonArray{fileEntry("/rec/ch1/a.h264", kDay + "09:00:00", kDay + "09:00:01")}},
            {"Stream", 0},
            {"Channel", 1},
            {"FileType", 0}};
        bool bAsked = false;
        const QMetaObject::Connection watch =
            askWhileConverting(QJsonDocument(next).toJson(QJsonDocument::Compact), bAsked);
        const int from = m_bench.messages().size();
        const QJsonArray three = {
            fileEntry("/rec/ch0/a.h264", kDay + "08:00:00", kDay + "08:00:01"),
            fileEntry("/rec/ch0/b.h264", kDay + "08:00:10", kDay + "08:00:11"),
            fileEntry("/rec/ch0/c.h264", kDay + "08:00:20", kDay + "08:00:21")};
        QCOMPARE(intOf(m_bench.ask(download(three, 0)), "Ret"), 100);
        const QJsonObject first = m_bench.waitForEvent(1, 5, from);
        // The second end event is searched for only after the first, so it belongs to the next
        // list.
        const QJsonObject second =
            m_bench.waitForEvent(1, 5, m_bench.messages().indexOf(first) + 1);
        disconnect(watch);
        QVERIFY(bAsked);
        // The first list lost its first file, so its end carries Ret 1016. The channel 1 file is
        // named with "02".
        QCOMPARE(intOf(first, "Ret"), 1016);
        QCOMPARE(intOf(second, "Ret"), 100);
        QCOMPARE(downloaded(),
                 (QStringList{"01_2024-07-05_080010_080011.avi", "01_2024-07-05_080020_080021.avi",
                              "02_2024-07-05_090000_090001.avi"}));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("begin");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<int>("ret");
        // An empty list gets Ret 1020. A folder under a plain file cannot be made and gets 1009. A
        // begin time that leaves the folder gets 1016.
        QTest::newRow("empty list") << "down" << kDay + "08:00:00" << true << 1020;
        QTest::newRow("folder cannot be made") << "file/down" << kDay + "08:00:00" << false << 1009;
        QTest::newRow("time that leaves the folder") << "down"
                                                     << "../../2024" << false << 1016;
    }

    void refusals()
    {
        QFETCH(QString, folder);
        QFETCH(QString, begin);
        QFETCH(bool, empty);
        QFETCH(int, ret);
        QFile file(QDir(m_bench.folder()).filePath("file"));
        // Creates a plain file called "file", so "file/down" cannot be made as a folder.
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QString downPath = QDir(m_bench.folder()).filePath(folder);
        QVERIFY(m_bench.start(settings(downPath, 0)));
        const QJsonArray files =
            empty ? QJsonArray()
                  : QJsonArray{fileEntry("/rec/ch0/a.h264", begin, kDay + "08:00:01")};
        const QJsonObject answer = m_bench.ask(download(files, 0));
        QCOMPARE(intOf(answer, "Ret"), ret);
        // Only the 1009 answer reports the DownPath it could not make.
        QCOMPARE(answer.value("DownPath").toString(), ret == 1009 ? downPath : QString());
        QVERIFY(downloaded().isEmpty());
        // A 1009 refusal does not need to leave downloads idle.
        QVERIFY(downloadsIdle() || ret == 1009);
    }
};

QTEST_MAIN(TestDownloadRequests)
#include "tst_download_requests.moc"
