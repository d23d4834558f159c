#pragma once

#include <memory>

#include <QMap>
#include <QString>
#include <QTcpSocket>

#include <json/json.h>

#include "platform/ostrel/Ostrel.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchBin.h"

// The simulated device program run for a test from a scratch copy of build/bin, on free
// loopback ports, with a device file of tests/fixtures/devices. Clips are cached across tests
// in the build folder.
class DeviceProgram
{
public:
    DeviceProgram() = default;
    ~DeviceProgram();

    // Starts OstrelDevice with the fixture `deviceFile`; false when it does not come up.
    bool start(const QString& deviceFile);
    void kill();

    int cloudPort() const { return m_nCloudPort; }
    int port(const QString& serial) const { return m_ports.value(serial); }
    // "host:port" of the cloud directory, as the library reads it from OSTREL_CLOUD.
    QByteArray cloudSetting() const;

    // Sends one control command; the answer without its "OK " ("" for a bare OK), or a null
    // string when the device answered ERR or did not answer. One connection carries every
    // command, so that polling leaves no trail of closed connections holding ports.
    QString control(const QString& command);
    Json::Value status(const QString& serial);

    // Logs in as "admin" by address to the device `serial` with `login`, the library's
    // OSTREL_Login linked or through the loader; the log-in id, 0 when refused.
    template <typename Login>
    int loginAsAdmin(Login login, const QString& serial, const char* password) const
    {
        OSTREL_DEVICE_INFO info{};
        int error = 0;
        return login("127.0.0.1", port(serial), "admin", password, &info, &error,
                     OSTREL_CONNECT_DIRECT);
    }

private:
    ScratchBin m_bin;
    ChildProcess m_process;
    int m_nCloudPort = 0;
    int m_nControlPort = 0;
    QMap<QString, int> m_ports;
    std::unique_ptr<QTcpSocket> m_pControl;
};
