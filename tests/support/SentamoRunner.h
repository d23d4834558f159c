#pragma once

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "ChildProcess.h"
#include "ScratchBin.h"

// The environment of a program under test: its own runtime and temporary folders (made
// private here), so its local sockets, locks and System V keys never meet those of a copy the
// developer runs by hand, and the offscreen platform.
QProcessEnvironment privateProgramEnvironment(const QString& runtimeFolder);

// Sentamo run from a scratch copy of build/bin with its own runtime and temporary folders,
// so tests never meet a copy the developer runs by hand.
class SentamoRunner
{
public:
    SentamoRunner();

    ScratchBin& bin() { return m_bin; }
    QProcessEnvironment& environment() { return m_environment; }
    // Sentamo and the programs it starts show their windows on the X display `display` (":n").
    void showOn(const QString& display);
    // Puts a stand-in program in place of the plug-in.
    bool usePlugin(const QString& programPath);
    // Starts Sentamo and waits until its browser web-socket endpoint accepts connections.
    bool start(quint16 expectedPort = 54466);
    ChildProcess& process() { return m_process; }
    QString runtimeFolder() const { return m_runtime.path(); }

private:
    QTemporaryDir m_runtime;
    ScratchBin m_bin;
    QProcessEnvironment m_environment;
    ChildProcess m_process;
};
