#pragma once

#include <QObject>
#include <QTcpServer>

#include "CloudServer.h"
#include "SimulatedDevice.h"

// The loopback control interface tests drive: one command a line, one answer a line
// ("OK ..." or "ERR reason"). Commands are listed in platform/ostrel/README.md.
class ControlServer : public QObject
{
    Q_OBJECT

public:
    ControlServer(QVector<SimulatedDevice*> devices, CloudServer& cloud, QObject* parent = nullptr);
    bool listen(quint16 port, QString& error);
    quint16 port() const { return m_server.serverPort(); }
    QString execute(const QString& line);

signals:
    void quitRequested();

private:
    void onNewConnection();
    SimulatedDevice* device(const QString& serial) const;

    QVector<SimulatedDevice*> m_devices;
    CloudServer& m_cloud;
    QTcpServer m_server;
};
