#pragma once

#include <functional>

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include "tests/plugin/base/PluginTestLog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PageMessages.h"

class CPluginManage;

// The command dispatcher in the test's process: requests go to its worker thread as the local
// link hands them over, and what it sends is collected on the test's thread.
class DispatcherProbe : public QObject
{
    Q_OBJECT

public:
    // The plug-in's folder is `appFolder` (made when missing); its log goes to a folder of its
    // own. Before anything of the plug-in logs.
    explicit DispatcherProbe(const QString& appFolder);
    // Ends the worker thread; the dispatcher itself is never deleted, as in the program.
    ~DispatcherProbe() override;

    CPluginManage* dispatcher() const { return m_pDispatcher; }
    const PluginTestLog& log() const { return m_log; }

    void request(const QString& text);
    // Everything sent for `text` up to the answer of a request sent after it: requests are
    // handled in order, so what comes before that answer belongs to `text`. Work that answers
    // later (a chooser, the network) is not in it.
    QList<QJsonObject> answersTo(const QString& text);
    // The one answer to `text`; {"answers": n} when there were n others.
    QJsonObject answerTo(const QString& text);
    // The first message from `from` on that `match` accepts, waiting for it.
    QJsonObject waitFor(const std::function<bool(const QJsonObject&)>& match, int from = 0,
                        int timeoutMs = kTestWaitMs);
    // The answer with this "Msg" and "MsgID", waiting for it.
    QJsonObject answer(int msg, int msgId, int from = 0, int timeoutMs = kTestWaitMs);
    // Runs `f` on the worker thread, between requests, and waits for it.
    void onWorker(const std::function<void()>& f);

    // Everything sent so far, oldest first.
    const QList<QJsonObject>& messages() const { return m_messages; }

private slots:
    void onMessage(const QString& msg);

private:
    PluginTestLog m_log;
    CPluginManage* m_pDispatcher;
    QList<QJsonObject> m_messages;
};

// Writes an executable shell script: a stand-in for an outside program.
bool writeStandinProgram(const QString& path, const QByteArray& script);
