// System status events and the session key.

#include <cstring>

#include <QRandomGenerator>

#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginJson.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"

void generateAesKey(char (&key)[32])
{
    std::memset(key, 0, sizeof key);
    // The key encrypts the page's session: it must not be guessable from the clock.
    QRandomGenerator* random = QRandomGenerator::system();
    for (int i = 0; i < 16; ++i)
        key[i] = char(random->bounded(33, 127));
}

void CPluginManage::onSendSystemStatus(int nAppCpuStatus, int nSystemCpuStatus, int nAppMemory)
{
    if (m_devInfo.lLoginID <= 0 || nAppCpuStatus < 0 || nSystemCpuStatus < 0)
        return;
    m_devInfo.nAppCpu = nAppCpuStatus;
    m_devInfo.nSystemCpu = nSystemCpuStatus;
    m_devInfo.nAppMemory = nAppMemory;

    Json::Value event(Json::objectValue);
    event["MainEvent"] = 0;
    event["SubEvent"] = 5;
    event["AppCpu"] = nAppCpuStatus;
    event["SystemCpu"] = nSystemCpuStatus;
    event["AppMemory"] = nAppMemory;
    sendJson(event, false);
}

void CPluginManage::onMainMsgConsultAesKey(const Json::Value& request)
{
    char key[32];
    generateAesKey(key);

    Json::Value answer = answerFor(request);
    answer["key"]["key"] = key;
    answer["key"]["iv"] = "";
    answer["Ret"] = kRetSuccess;
    const QString text = messageText(answer);
    printPluginLog(text, "CPluginManage::onMainMsgConsultAesKey");
    // Sentamo takes the key from this very answer, which it passes on unencrypted.
    emit sendWebSocketMsgSig(text);
}
