#include "AutoTestHarness.h"

#include <QDir>

#include "common/JsonText.h"
#include "host/core/CLogWriter.h"

AutoTestHarness::AutoTestHarness()
{
    CLogWriter::getInstance()->setLogRoot(m_root.filePath(QStringLiteral("Log")), LOG_PURGE_NONE);
}

QByteArray AutoTestHarness::askRaw(const QByteArray& request, int nSessionID)
{
    return m_sessions.handle(request, nSessionID, nullptr);
}

QJsonObject AutoTestHarness::ask(const QByteArray& request, int nSessionID)
{
    return QJsonDocument::fromJson(askRaw(request, nSessionID)).object();
}

void AutoTestHarness::pluginAnswer(const QByteArray& answer, int nSessionID)
{
    Json::Value parsed;
    if (JsonText::parseObject(answer, parsed))
        m_sessions.takePluginAnswer(nSessionID, parsed);
}

void AutoTestHarness::knowFolders(int nSessionID)
{
    QDir().mkpath(root());
    QDir().mkpath(reportFolder());
    pluginAnswer(QStringLiteral(R"({"Msg":302,"SubMsg":3,"Ret":100,"ResultFilePath":"%1",)"
                                R"("ExportTestResultPath":"%2"})")
                     .arg(root(), reportFolder())
                     .toUtf8(),
                 nSessionID);
}
