/*
 * Drives playback requests against a simulated device. setUp loads the device library and starts
 * the device program once. start writes the settings file, makes a new DispatcherProbe and logs in
 * on the worker thread by filling the dispatcher's device record. stop undoes that on the worker
 * thread, then drops the probe and the play window instance. ask numbers each request from a
 * counter and waits for the answer with that "Msg" and "MsgID". The event helpers and
 * devicePlayback read back from the probe's messages and from the device program's status.
 */
#include "PlaybackTestBench.h"
#include "tests/platform/ostrel/OstrelLibrary.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include "common/JsonText.h"
#include "plugin/base/CTQConnect.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/LocalInfo.h"
#include "plugin/media/PlayWidget.h"
#include "tests/support/PageMessages.h"

// This serial looks up both the port and the status of the one device in the device program.
const QString PlaybackTestBench::kSerial = QStringLiteral("TSTPLAY001");

bool PlaybackTestBench::setUp()
{
    if (!m_folder.isValid() || !m_bin.isValid())
        return false;
    if (!loadOstrelLibrary(m_bin) || !m_device.start(QStringLiteral("playback.json")))
        return false;
    // Only a result of 1 counts as success.
    return CTQConnect::GetInstance()->InitOstrel(nullptr, nullptr) == 1;
}

bool PlaybackTestBench::start(const QByteArray& settings)
{
    // The settings file is written before the probe, and so the dispatcher, is made.
    QFile config(QDir(m_folder.path()).filePath(QStringLiteral("ClientCfg.ini")));
    if (!config.open(QIODevice::WriteOnly) || config.write(settings) < 0)
        return false;
    config.close();
    m_pProbe = std::make_unique<DispatcherProbe>(m_folder.path());
    const int port = m_device.port(kSerial);
    bool bLoggedIn = false;
    m_pProbe->onWorker([&] {
        DEV_SESSION_INFO& device = dispatcher()->deviceRecord();
        // The record is reset first so that no field from an earlier log-in remains.
        device = DEV_SESSION_INFO{};
        copyRecordText(device.szIP, "127.0.0.1");
        device.nPort = port;
        copyRecordText(device.szUser, "admin");
        copyRecordText(device.szPassword, "play001");
        int code = 0;
        device.lLoginID = CTQConnect::GetInstance()->ConnectDevice(&device, &code);
        // A log-in ID above 0 counts as logged in.
        bLoggedIn = device.lLoginID > 0;
    });
    PlayWidget::getInstance()->SetPageIndex(PlayWidget::PAGE_PLAYBACK);
    return bLoggedIn;
}

void PlaybackTestBench::stop()
{
    // Calling stop without a started probe does nothing.
    if (!m_pProbe)
        return;
    // This runs while the worker thread still exists. The page is left, the playback data released
    // and the device disconnected by its log-in ID before the probe's destructor ends that thread.
    m_pProbe->onWorker([this] {
        dispatcher()->leavePlaybackPage();
        dispatcher()->releasePlaybackData();
        DEV_SESSION_INFO& device = dispatcher()->deviceRecord();
        CTQConnect::GetInstance()->DisconnectDevice(device.lLoginID);
        device.lLoginID = 0;
    });
    m_pProbe.reset();
    PlayWidget::releaseInstance();
}

QJsonObject PlaybackTestBench::ask(QJsonObject request)
{
    // Example: the first ask of {"SubType":35} is sent as MainType 5 with MsgID 1 and waits for
    // Msg 5 with MsgID 1.
    if (!request.contains(QLatin1String("MainType")))
        request[QStringLiteral("MainType")] = 5;
    const int id = m_nNextMsgId++;
    request[QStringLiteral("MsgID")] = id;
    // The search starts at the count taken before sending, so earlier messages are skipped.
    const int from = messages().size();
    m_pProbe->request(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    return m_pProbe->answer(request.value(QLatin1String("MainType")).toInt(), id, from);
}

const QList<QJsonObject>& PlaybackTestBench::messagesSoFar()
{
    // A MainType 0 request is used only as a marker. Once the probe's answer after it has arrived,
    // everything sent for earlier requests is in messages(), and the returned list is ignored.
    m_pProbe->answersTo(QStringLiteral(R"({"MainType":0})"));
    return messages();
}

QJsonObject PlaybackTestBench::waitForEvent(int mainEvent, int subEvent, int from)
{
    // Events get 15 s rather than the default wait.
    return m_pProbe->waitFor(
        [=](const QJsonObject& message) { return isEvent(message, mainEvent, subEvent); }, from,
        15000);
}

QList<QJsonObject> PlaybackTestBench::events(int mainEvent, int subEvent, int from) const
{
    QList<QJsonObject> found;
    // A `from` past the end gives an empty list.
    for (const QJsonObject& message : messages().mid(from)) {
        if (isEvent(message, mainEvent, subEvent))
            found << message;
    }
    return found;
}

QJsonObject PlaybackTestBench::devicePlayback()
{
    // If the status text does not parse, object() is empty, so the loops run over nothing and {}
    // is returned.
    const QJsonObject status =
        QJsonDocument::fromJson(JsonText::compact(m_device.status(kSerial))).object();
    for (const QJsonValue& session : status.value(QLatin1String("sessions")).toArray()) {
        for (const QJsonValue& task : session.toObject().value(QLatin1String("tasks")).toArray()) {
            // The first task of kind "playback" wins, with sessions searched in order.
            if (task.toObject().value(QLatin1String("kind")) == QLatin1String("playback"))
                return task.toObject();
        }
    }
    return {};
}

QJsonObject fileEntry(const QString& name, const QString& begin, const QString& end)
{
    // Every entry claims the same length text, "0x00001000".
    return {
        {"FileName", name}, {"FileLength", "0x00001000"}, {"BeginTime", begin}, {"EndTime", end}};
}

QJsonObject timeEntry(int channel, const QString& begin, const QString& end, int wnd)
{
    return {{"Channel", channel},
            {"FileType", 0},
            {"BeginTime", begin},
            {"EndTime", end},
            {"Wnd", wnd}};
}
