#pragma once

#include <functional>

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTemporaryDir>

#include "platform/native/window/NativeWindows.h"
#include "platform/native/window/SimulatedWindowTree.h"
#include "tests/platform/ostrel/DeviceProgram.h"
#include "tests/support/PageMessages.h"
#include "tests/support/ScratchBin.h"

class CPluginManage;

// The command dispatcher in the test's process, with the real window offscreen over a simulated
// browser and the real device library talking to simulated devices. Requests go in as text;
// what the dispatcher sends comes back on the test's thread, in order.
class DispatcherFixture : public QObject
{
    Q_OBJECT

public:
    static const QString kTitle;

    // Before anything else of the test: quiet log, settings folder, browser window, device
    // library, device program with `deviceFile` and the dispatcher.
    bool start(const QString& deviceFile);

    CPluginManage* dispatcher() const { return m_pDispatcher; }
    DeviceProgram& device() { return m_device; }
    SimulatedWindowTree& windows() { return m_windows; }
    WindowHandle browser() const { return m_browser; }
    WindowHandle page() const { return m_page; }
    QString folder() const { return m_folder.path(); }

    // Exactly what the dispatcher sent for `request`, events and answer, in order: the request
    // runs between two probes on the worker thread, so nothing else falls in between (except
    // events the device library's threads send themselves). System status events are left out.
    QList<QJsonObject> exchange(const QJsonObject& request);
    // The last message of the exchange, the answer as a rule; empty when nothing was sent.
    QJsonObject answerTo(const QJsonObject& request);

    // A log-in request by address to the device `serial` of the device program.
    QJsonObject loginRequest(const QString& serial, const QString& password,
                             const QJsonObject& extra = {});

    // Everything received so far, and waiting for more.
    int received() const { return m_messages.size(); }
    QList<QJsonObject> receivedSince(int mark) const { return m_messages.mid(mark); }
    // The first message after `mark` with that "MainEvent" and "SubEvent"; empty on time-out.
    QJsonObject waitForEvent(int mark, int mainEvent, int subEvent, int timeoutMs = 10000);

    // Runs f on the dispatcher's worker thread and waits for it.
    void onWorker(const std::function<void()>& f);

private slots:
    void onMessage(const QString& text);

private:
    QTemporaryDir m_folder;
    ScratchBin m_bin;
    DeviceProgram m_device;
    SimulatedWindowTree m_windows;
    WindowHandle m_browser = 0;
    WindowHandle m_page = 0;
    CPluginManage* m_pDispatcher = nullptr;
    QList<QJsonObject> m_messages;
    int m_nProbe = 0;
};
