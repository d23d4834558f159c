#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QString>
#include <QStringList>

#include "common/PipeFrame.h"
#include "tests/support/ChildProcess.h"

class ScratchBin;

// Sentamo's side of the local link, for tests of the real Lorimex: listens under a private
// server name, starts x64/Lorimex_x64 of a ScratchBin with its five arguments and exchanges
// PipeFrames with it.
class FakeSentamoLink
{
public:
    explicit FakeSentamoLink(const ScratchBin& bin);
    ~FakeSentamoLink();
    FakeSentamoLink(const FakeSentamoLink&) = delete;
    FakeSentamoLink& operator=(const FakeSentamoLink&) = delete;

    QString serverName() const { return m_server.serverName(); }
    QString programPath() const;
    QString workFolder() const;

    // Starts the plug-in as Sentamo does and waits for it to connect back; device-library
    // settings go in a file of the scratch folder that only this user can read
    // (sdkInfoFileOf).
    bool startPlugin(int sessionId = 1, const QString& wndHandle = QString(),
                     const QString& sdkInfo = QString());
    // The settings file of a session, relative to the scratch folder.
    static QString sdkInfoFileOf(int sessionId);
    // Starts the plug-in with any command line, without waiting for a connection.
    bool startPluginWith(const QStringList& arguments);
    bool waitForConnection(int timeoutMs = kTestWaitMs);

    void send(const QByteArray& payload);
    void sendRaw(const QByteArray& bytes);
    // The next message from the plug-in; empty when none came within the time.
    QByteArray nextMessage(int timeoutMs = kTestWaitMs);
    // Closes the link as Sentamo does when the browser session ends.
    void closeLink();

    ChildProcess& plugin() { return m_plugin; }

private:
    const ScratchBin& m_bin;
    QLocalServer m_server;
    std::unique_ptr<QLocalSocket> m_pSocket;
    PipeFrameReader m_reader;
    QList<QByteArray> m_received;
    ChildProcess m_plugin;
};
