/*
 * Runs automatic-test requests in-process through CAutoTestHandler, with one AutoTestState shared
 * by every call, and sends the log to a Log folder under its own temporary root.
 */
#include "AutoTestHarness.h"

#include <QDir>

#include "CAutoTestHandler.h"
#include "CLogWriter.h"
#include "JsonText.h"

AutoTestHarness::AutoTestHarness()
{
    CLogWriter::getInstance()->setLogRoot(m_root.filePath(QStringLiteral("Log")), LOG_PURGE_NONE);
}

QByteArray AutoTestHarness::askRaw(const QByteArray& request)
{
    return CAutoTestHandler::handle(request, 7, m_state, nullptr);
}

QJsonObject AutoTestHarness::ask(const QByteArray& request)
{
    // A reply that is not a JSON object gives an empty object.
    return QJsonDocument::fromJson(askRaw(request)).object();
}

void AutoTestHarness::pluginAnswer(const QByteArray& answer)
{
    Json::Value parsed;
    // Answers that do not parse as a JSON object are dropped without notice.
    if (JsonText::parseObject(answer, parsed))
        m_state.takePluginAnswer(parsed);
}

void AutoTestHarness::knowFolders()
{
    // Both folders are made before the answer names them to the state.
    QDir().mkpath(root());
    QDir().mkpath(reportFolder());
    pluginAnswer(QStringLiteral(R"({"Msg":302,"SubMsg":3,"Ret":100,"ResultFilePath":"%1",)"
                                R"("ExportTestResultPath":"%2"})")
                     .arg(root(), reportFolder())
                     .toUtf8());
}
