#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "AutoTestState.h"

// Runs automatic-test requests in this process, as the browser web-socket server does, over
// a result root of its own; the log goes below a temporary folder.
class AutoTestHarness
{
public:
    AutoTestHarness();

    // The answer to `request` (a JSON object text), parsed; an empty object for no answer.
    QJsonObject ask(const QByteArray& request);
    QByteArray askRaw(const QByteArray& request);
    // Hands a plug-in answer with "Msg" 302 to the state, as it passes through the server.
    void pluginAnswer(const QByteArray& answer);
    // The plug-in's answers that give the result root, the report folder and its folders.
    void knowFolders();

    AutoTestState& state() { return m_state; }
    QString root() const { return m_root.path() + QStringLiteral("/result"); }
    QString reportFolder() const { return m_root.path() + QStringLiteral("/report"); }
    QString path(const QString& relative) const { return m_root.filePath(relative); }

private:
    QTemporaryDir m_root;
    AutoTestState m_state;
};
