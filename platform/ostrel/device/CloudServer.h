#pragma once

#include <QMap>
#include <QObject>
#include <QTcpServer>

#include "SimulatedDevice.h"

// The cloud directory: tells the library where a device with a given serial number is, after
// checking its cloud token when one is given.
class CloudServer : public QObject
{
    Q_OBJECT

public:
    CloudServer(QVector<SimulatedDevice*> devices, QString appKey, QObject* parent = nullptr);
    bool listen(quint16 port, QString& error);
    quint16 port() const { return m_server.serverPort(); }
    // Makes look-ups of this device fail with the cloud's reason `text` (empty: no longer).
    void setError(const QString& serial, const QString& text);

private:
    void onNewConnection();
    Json::Value lookUp(const Json::Value& request) const;

    QVector<SimulatedDevice*> m_devices;
    const QString m_strAppKey;
    QMap<QString, QString> m_errors;
    QTcpServer m_server;
};
