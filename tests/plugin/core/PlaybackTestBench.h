#pragma once

#include <functional>
#include <memory>

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>

#include "DispatcherProbe.h"
#include "tests/platform/ostrel/DeviceProgram.h"
#include "tests/support/ScratchBin.h"

class CPluginManage;

// The dispatcher in this process over the simulated device of the "playback.json" fixture,
// logged in with the device connection as the log-in request does, with the plug-in window
// on the test's (GUI) thread showing the playback page.
class PlaybackTestBench
{
public:
    static const QString kSerial;

    // Loads the device library and starts the device; once.
    bool setUp();
    QString folder() const { return m_folder.path(); }

    // A new logged-in dispatcher; `settings` is its "ClientCfg.ini".
    bool start(const QByteArray& settings);
    // Ends playback and downloads, logs out and ends the dispatcher's thread.
    void stop();
    DispatcherProbe& probe() { return *m_pProbe; }
    DeviceProgram& device() { return m_device; }
    CPluginManage* dispatcher() const { return m_pProbe->dispatcher(); }
    void onWorker(const std::function<void()>& f) { m_pProbe->onWorker(f); }

    // Sends the request ("MainType" 5 unless given, "MsgID" added) and waits for its answer.
    QJsonObject ask(QJsonObject request);
    // Everything sent so far, and once the requests sent before have been handled.
    const QList<QJsonObject>& messages() const { return m_pProbe->messages(); }
    const QList<QJsonObject>& messagesSoFar();
    QJsonObject waitForEvent(int mainEvent, int subEvent, int from = 0);
    // Events of that kind from place `from` on.
    QList<QJsonObject> events(int mainEvent, int subEvent, int from = 0) const;

    // The playback task of the device's session, or an empty object.
    QJsonObject devicePlayback();

private:
    QTemporaryDir m_folder;
    ScratchBin m_bin;
    DeviceProgram m_device;
    std::unique_ptr<DispatcherProbe> m_pProbe;
    int m_nNextMsgId = 1;
};

// A "FileInfo" entry of a file list or a download.
QJsonObject fileEntry(const QString& name, const QString& begin, const QString& end);
// A "FileInfo" entry of a playback by time.
QJsonObject timeEntry(int channel, const QString& begin, const QString& end, int wnd);
