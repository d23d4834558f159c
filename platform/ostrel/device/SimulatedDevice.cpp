/*
 * Simulates one network device for the library's tests. It listens on a TCP port, wraps each
 * accepted socket in a DeviceSession, and answers the sessions' questions about log-in, device
 * info, clips and recordings from its DeviceSpec. Faults set through the control interface are
 * stored in fields, and the take* methods consume each one once. sendAlarm and dropConnections act
 * on the sessions in m_sessions, which onNewConnection fills and each session's ended signal
 * empties.
 */
#include "SimulatedDevice.h"

#include <algorithm>

#include <QDateTime>
#include <QHostAddress>
#include <QTcpSocket>

#include "DeviceSession.h"
#include "platform/ostrel/Ostrel.h"

using namespace OstrelWire;

SimulatedDevice::SimulatedDevice(const DeviceSpec& spec, const MediaLibrary& media, QObject* parent)
    : QObject(parent), m_spec(spec), m_media(media), m_data(m_spec)
{
}

std::unique_ptr<QTcpServer> SimulatedDevice::listenAt(const QString& address, quint16 port,
                                                      QString& error)
{
    auto server = std::make_unique<QTcpServer>();
    const QHostAddress host(address);
    if (host.isNull() || !server->listen(host, port)) {
        error = QStringLiteral("device %1 cannot listen at %2:%3: %4")
                    .arg(m_spec.serial, address)
                    .arg(port)
                    .arg(server->errorString());
        return nullptr;
    }
    connect(server.get(), &QTcpServer::newConnection, this, &SimulatedDevice::onNewConnection);
    return server;
}

bool SimulatedDevice::listen(QString& error)
{
    m_pServer = listenAt(m_spec.address, m_spec.port, error);
    if (!m_pServer)
        return false;
    // With port 0 in the spec the system picks a free port; the real one is written back so spec()
    // and status() report it.
    m_spec.port = m_pServer->serverPort();
    return true;
}

bool SimulatedDevice::move(const QString& address, quint16 port, QString& error)
{
    // The new server must be listening before the old one is replaced, so on failure the device
    // keeps its address, port and sessions.
    std::unique_ptr<QTcpServer> server = listenAt(address, port, error);
    if (!server)
        return false;
    m_pServer = std::move(server);
    m_spec.address = address;
    m_spec.port = m_pServer->serverPort();
    dropConnections();
    return true;
}

void SimulatedDevice::onNewConnection()
{
    while (QTcpSocket* socket = m_pServer->nextPendingConnection()) {
        if (m_bRefusing) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* session = new DeviceSession(*this, socket);
        m_sessions.append(session);
        // A session leaves the list when it ends and is deleted later from the event loop, not
        // inside its own signal.
        connect(session, &DeviceSession::ended, this, [this](DeviceSession* ended) {
            m_sessions.removeAll(ended);
            ended->deleteLater();
        });
    }
}

void SimulatedDevice::setLoginError(int code, const QString& cloudError)
{
    m_nLoginError = code;
    m_loginCloudError = cloudError.toStdString();
}

int SimulatedDevice::dropConnections()
{
    // Iterates a copy, so the loop is unaffected if a session's ended handler removes it from
    // m_sessions while it is being dropped; the count is of the sessions at the time of the call.
    const QList<DeviceSession*> sessions = m_sessions;
    for (DeviceSession* session : sessions)
        session->drop();
    return sessions.size();
}

int SimulatedDevice::sendAlarm(int channel, int code, int status)
{
    Json::Value alarm;
    alarm["event"] = "alarm";
    alarm["channel"] = channel;
    alarm["code"] = code;
    alarm["status"] = status;
    alarm["time"] = QDateTime::currentDateTimeUtc()
                        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                        .toStdString();
    alarm["serial"] = m_spec.serial.toStdString();
    int reached = 0;
    // Only sessions that are logged in and have turned alarms on get the event; the return value
    // counts them, 0 when none.
    for (DeviceSession* session : m_sessions) {
        if (session->isLoggedIn() && session->alarmsOn()) {
            session->sendEvent(0, alarm);
            ++reached;
        }
    }
    return reached;
}

int SimulatedDevice::takeFailure(const std::string& operation, int channel)
{
    // A failure set for this exact channel wins over one set for kAnyChannel, and whichever is
    // found is erased. Example: after failNext(op, code), a request of op on channel 3 misses (op,
    // 3), finds (op, -1) and gets code; the next such request gets OSTREL_OK.
    auto it = m_failures.find({operation, channel});
    if (it == m_failures.end())
        it = m_failures.find({operation, kAnyChannel});
    if (it == m_failures.end())
        return OSTREL_OK;
    const int code = it->second;
    m_failures.erase(it);
    return code;
}

void SimulatedDevice::answerStreamLate(int channel, int count)
{
    m_nLateChannel = channel;
    // The wait is counted from now: with 3 streams already answered and count 2, the late stream
    // is held until 5 have been answered.
    m_nLateAfter = m_nStreamsAnswered + count;
}

bool SimulatedDevice::takeLateStream(int channel, int& answeredBefore)
{
    // A negative channel never matches, so the reset value -1 means nothing is pending; a match is
    // consumed.
    if (channel < 0 || channel != m_nLateChannel)
        return false;
    m_nLateChannel = -1;
    answeredBefore = m_nLateAfter;
    return true;
}

int SimulatedDevice::takeDownloadCut()
{
    const int bytes = m_nDownloadCut;
    m_nDownloadCut = -1;
    return bytes;
}

int SimulatedDevice::takeTransferRefusal()
{
    const int value = m_nTransferRefusal;
    m_nTransferRefusal = 0;
    return value;
}

int SimulatedDevice::loggedInSessions() const
{
    return int(std::count_if(m_sessions.begin(), m_sessions.end(),
                             [](const DeviceSession* session) { return session->isLoggedIn(); }));
}

int SimulatedDevice::checkLogin(const Json::Value& request, std::string& cloudError) const
{
    if (m_nLoginError != OSTREL_OK) {
        cloudError = m_loginCloudError;
        return m_nLoginError;
    }
    // The session limit is checked before the credentials, so a full device rejects even a valid
    // log-in.
    if (loggedInSessions() >= m_spec.maxSessions)
        return OSTREL_ERR_TOO_MANY_LOGINS;
    const std::string token = textOf(request, "token");
    // A non-empty token replaces user and password: it must equal the device's token, and a device
    // with no token rejects every token with a cloud error.
    if (!token.empty()) {
        if (m_spec.token.isEmpty() || token != m_spec.token.toStdString()) {
            cloudError = "token not valid";
            return OSTREL_ERR_CLOUD;
        }
        return OSTREL_OK;
    }
    if (textOf(request, "user") != m_spec.user.toStdString())
        return OSTREL_ERR_NO_USER;
    if (textOf(request, "password") != m_spec.password.toStdString())
        return OSTREL_ERR_PASSWORD;
    return OSTREL_OK;
}

Json::Value SimulatedDevice::deviceInfo() const
{
    Json::Value info;
    info["buildYear"] = m_spec.buildDate.year();
    info["buildMonth"] = m_spec.buildDate.month();
    info["buildDay"] = m_spec.buildDate.day();
    info["type"] = m_spec.type;
    // Extra channels sit in the same channel list, so they are subtracted: 6 channels with 2 extra
    // report 4 video channels.
    info["videoChannels"] = m_spec.channels.size() - m_spec.extraChannels;
    info["extraChannels"] = m_spec.extraChannels;
    info["alarmInputs"] = m_spec.alarmInputs;
    info["alarmOutputs"] = m_spec.alarmOutputs;
    info["serial"] = m_spec.serial.toStdString();
    info["model"] = m_spec.model.toStdString();
    info["version"] = m_spec.version.toStdString();
    return info;
}

std::shared_ptr<const Clip> SimulatedDevice::clip(int channel, int streamType) const
{
    if (channel < 0 || channel >= m_spec.channels.size() ||
        (streamType != OSTREL_STREAM_MAIN && streamType != OSTREL_STREAM_EXTRA))
        return nullptr;
    const ChannelSpec& spec = m_spec.channels[channel];
    ClipKey key;
    key.stream = streamType == OSTREL_STREAM_MAIN ? spec.main : spec.extra;
    // The channel index is the clip's colour, the same key that clipsOf in main builds from the
    // same channel lists.
    key.colour = channel;
    return m_media.clip(key);
}

QVector<RecordingSpec> SimulatedDevice::recordings(const Json::Value& request) const
{
    QVector<RecordingSpec> found;
    const QString name = QString::fromStdString(textOf(request, "file"));
    const int channel = intOf(request, "channel", -1);
    if (!name.isEmpty()) {
        for (const RecordingSpec& recording : m_spec.recordings) {
            if (recording.name == name && (channel < 0 || recording.channel == channel))
                found.append(recording);
        }
        return found.mid(0, 1);
    }
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QDateTime begin =
        QDateTime::fromString(QString::fromStdString(textOf(request, "begin")), format);
    QDateTime end = QDateTime::fromString(QString::fromStdString(textOf(request, "end")), format);
    begin.setTimeSpec(Qt::UTC);
    end.setTimeSpec(Qt::UTC);
    const int type = intOf(request, "fileType");
    for (const RecordingSpec& recording : m_spec.recordings) {
        // A recording is kept when it ends after begin and starts before end. For a range of 10:00
        // to 11:00, a recording from 09:30 to 10:15 is kept but one from 11:00 to 11:30 is not.
        // Pictures are left out, and fileType 0 accepts every type.
        if (recording.channel == channel && !recording.isPicture() && recording.end > begin &&
            recording.begin < end && (type == 0 || recording.type == type))
            found.append(recording);
    }
    std::sort(found.begin(), found.end(),
              [](const RecordingSpec& a, const RecordingSpec& b) { return a.begin < b.begin; });
    return found;
}

Json::Value SimulatedDevice::status() const
{
    Json::Value status = m_data.status();
    status["serial"] = m_spec.serial.toStdString();
    status["address"] = m_spec.address.toStdString();
    status["port"] = m_spec.port;
    status["refusing"] = m_bRefusing;
    Json::Value sessions(Json::arrayValue);
    for (const DeviceSession* session : m_sessions) {
        if (session->isLoggedIn())
            sessions.append(session->status());
    }
    status["sessions"] = sessions;
    status["upgrades"] = m_upgrades;
    return status;
}
