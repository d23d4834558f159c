#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <QMap>
#include <QObject>
#include <QTcpServer>

#include "DeviceData.h"
#include "DeviceFile.h"
#include "MediaLibrary.h"

class DeviceSession;

// One device on the network: it listens at its address, logs the library in, serves its
// sessions and takes the faults that the control interface forces on it.
class SimulatedDevice : public QObject
{
    Q_OBJECT

public:
    SimulatedDevice(const DeviceSpec& spec, const MediaLibrary& media, QObject* parent = nullptr);

    bool listen(QString& error);
    // Listens at a new address (port 0: any free port) and drops every session.
    bool move(const QString& address, quint16 port, QString& error);
    const DeviceSpec& spec() const { return m_spec; }
    quint16 port() const { return m_pServer->serverPort(); }
    DeviceData& data() { return m_data; }
    const MediaLibrary& media() const { return m_media; }

    // Faults forced by the control interface.
    static constexpr int kAnyChannel = -1;
    void setLoginError(int code, const QString& cloudError);
    void setRefusing(bool refusing) { m_bRefusing = refusing; }
    // The next request of `operation` fails with `code`; with a channel, the next one about
    // that channel.
    void failNext(const std::string& operation, int code, int channel = kAnyChannel)
    {
        m_failures[{operation, channel}] = code;
    }
    // The next live stream of `channel` is answered only once `count` other live streams have
    // been answered after this call (looked at on its own connection), so that answers come
    // out of the order in which they were asked for.
    void answerStreamLate(int channel, int count);
    void refuseNextTransfer(int value) { m_nTransferRefusal = value; }
    // The next download ends after `bytes`, short of the total it announced.
    void cutNextDownload(int bytes) { m_nDownloadCut = bytes; }
    int dropConnections();
    int sendAlarm(int channel, int code, int status);

    // For the sessions.
    int takeFailure(const std::string& operation, int channel);
    // True, with the number of answered live streams it waits for, when the live stream of
    // `channel` is the one to answer late.
    bool takeLateStream(int channel, int& answeredBefore);
    void noteStreamAnswered() { ++m_nStreamsAnswered; }
    int streamsAnswered() const { return m_nStreamsAnswered; }
    int takeTransferRefusal();
    // -1 when the download goes whole.
    int takeDownloadCut();
    int checkLogin(const Json::Value& request, std::string& cloudError) const;
    Json::Value deviceInfo() const;
    std::shared_ptr<const Clip> clip(int channel, int streamType) const;
    QVector<RecordingSpec> recordings(const Json::Value& request) const;
    void noteUpgrade(const Json::Value& upgrade) { m_upgrades.append(upgrade); }

    Json::Value status() const;

private slots:
    void onNewConnection();

private:
    // A server listening at `address`; null with `error` set when the address is taken.
    std::unique_ptr<QTcpServer> listenAt(const QString& address, quint16 port, QString& error);
    int loggedInSessions() const;

    DeviceSpec m_spec;
    const MediaLibrary& m_media;
    DeviceData m_data;
    std::unique_ptr<QTcpServer> m_pServer;
    QList<DeviceSession*> m_sessions;
    int m_nLoginError = 0;
    std::string m_loginCloudError;
    bool m_bRefusing = false;
    std::map<std::pair<std::string, int>, int> m_failures; // (operation, channel) -> code
    int m_nLateChannel = -1;
    int m_nLateAfter = 0;
    int m_nStreamsAnswered = 0;
    int m_nTransferRefusal = 0;
    int m_nDownloadCut = -1;
    Json::Value m_upgrades{Json::arrayValue};
};
