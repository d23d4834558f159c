/*
 * Declares DeviceSession, the QObject that owns one client socket of a SimulatedDevice. All
 * request handlers share one signature: the JSON request and the request binary go in, a JSON
 * reply comes out, and an optional reply binary is filled. That is what lets handlers() hold them
 * as member pointers. Open tasks live in m_tasks by handle, and backlog() and drained() expose how
 * much the socket has still to send.
 */
#pragma once

#include <map>

#include <QMap>
#include <QObject>
#include <QTcpSocket>

#include "platform/ostrel/wire/OstrelWire.h"

class SimulatedDevice;
class SessionTask;

// One connection of the library to a device: it answers requests and carries the streams,
// playbacks, downloads, upgrades, file transfers and talks opened on it.
class DeviceSession : public QObject
{
    Q_OBJECT

public:
    // Reparents the socket to the session and connects its signals; the device becomes the
    // session's parent.
    DeviceSession(SimulatedDevice& device, QTcpSocket* socket);

    SimulatedDevice& device() { return m_device; }
    bool isLoggedIn() const { return m_bLoggedIn; }
    bool alarmsOn() const { return m_bAlarms; }
    void sendEvent(int handle, const Json::Value& event);
    void sendData(int handle, const QByteArray& data);
    // Bytes the socket still holds unsent; drained() is emitted once this drops below 256 KiB.
    qint64 backlog() const { return m_pSocket->bytesToWrite(); }
    // Aborts the connection at once, discarding unsent data, and stops reading.
    void drop();
    Json::Value status() const;

signals:
    // Emitted when the socket disconnects, with this session as argument.
    void ended(DeviceSession* session);
    // The socket has taken what it had to send below the low-water mark.
    void drained();

private slots:
    void onReadyRead();
    void onBytesWritten();

private:
    using Handler = Json::Value (DeviceSession::*)(const Json::Value&, const QByteArray&,
                                                   QByteArray&);
    // Maps each "op" name to its handler; one table serves every session.
    static const std::map<std::string, Handler>& handlers();

    void handleRequest(const OstrelWire::Message& message);
    // Answers the live stream held back by the control interface once its turn has come.
    void answerLateStream();
    void send(uint32_t type, uint32_t id, const Json::Value& json, const QByteArray& binary);
    void addTask(SessionTask* task);
    bool handleIsFree(const Json::Value& request) const;

    Json::Value onLogin(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onLogout(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onAlarmOn(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onRealPlay(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onKeyFrame(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onStop(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onPlayback(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onPlayControl(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onDownload(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onUpgrade(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onUpgradeOnline(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onGetConfig(const Json::Value& request, const QByteArray&, QByteArray& reply);
    Json::Value onSetConfig(const Json::Value& request, const QByteArray& block, QByteArray&);
    Json::Value onGetJson(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onOperation(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onChannelAbility(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onAbility(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onSendFile(const Json::Value& request, const QByteArray&, QByteArray&);
    Json::Value onTalk(const Json::Value& request, const QByteArray&, QByteArray&);

    SimulatedDevice& m_device;
    QTcpSocket* m_pSocket;
    OstrelWire::Reader m_reader;
    // Set by a successful login; until then only "login" is handled and data messages are ignored.
    bool m_bLoggedIn = false;
    bool m_bAlarms = false;
    // Set by logout or drop; it stops the read loop and, after a reply, disconnects.
    bool m_bClosing = false;
    std::string m_user;
    Json::Value m_client;
    Json::Value m_fileAnnouncement; // the last "OPFile" description, until a transfer uses it
    int m_nKeyFrameRequests = 0;
    // Open tasks by handle; the same number is the message id of their events and data.
    QMap<int, SessionTask*> m_tasks;
    // The one realplay request the device holds back, with its message id so that the delayed
    // reply matches it.
    struct LateStream {
        uint32_t id = 0; // of the request; 0 when none waits
        Json::Value request;
        // The value streamsAnswered() must reach before the held stream is answered.
        int answeredBefore = 0;
    } m_lateStream;
};
