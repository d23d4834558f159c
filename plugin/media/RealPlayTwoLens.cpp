// The live page's questions to the device: gun-ball cameras, whose picture keeps its ratio, and
// two-lens zoom, whose factor the slider and the page's zoom buttons set.
#include <optional>
#include <vector>

#include <json/json.h>

#include "CPlayWindowManage.h"
#include "CRealPlayWidget.h"
#include "platform/ostrel/OstrelLoader.h"
#include "plugin/base/CTQConnect.h"
#include "plugin/base/LightWeightLog.h"

namespace {

constexpr int kAbilityTimeoutMs = 10000;
constexpr float kMaxSwitchTimes = 7.0f;
const char* const kGunBallPath = "SystemFunction/OtherFunction/SupportGunBallTwoSensorCamera";
const char* const kGunBallName = "ChannelSystemFunction@SupportGunBallTwoSensorCamera";

// A recorder answers for all its channels: {"Ret": 100, "Name": N, N: [bool per channel]};
// nothing when it does not answer so.
std::optional<std::vector<bool>> recorderGunBallChannels(int nLoginId)
{
    const char* function = "CRealPlayWidget::GunBallDeivcePlayOriginal";
    char answer[1024] = {};
    int nReturned = 0;
    const int nResult = OstrelLoader::instance().OSTREL_GetChannelAbility_Json(
        nLoginId, kGunBallName, -1, answer, sizeof answer - 1, &nReturned, kAbilityTimeoutMs);
    if (nResult != 1) {
        printPluginLog(QStringLiteral("GetChanenlAbility Failed(%1)-------Ret: %2 ")
                           .arg(QLatin1String(kGunBallName))
                           .arg(nResult),
                       function);
        return std::nullopt;
    }
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const size_t length = strnlen(answer, sizeof answer);
    try {
        // Within the try: an answer nested deeper than the reader goes throws.
        if (!reader->parse(answer, answer + length, &root, &errors)) {
            printPluginLog(QStringLiteral("Json::Reader Parse Failed!"), function);
            return std::nullopt;
        }
        if (root["Ret"].asInt() != 100) {
            printPluginLog(QStringLiteral("ChannelAbility GunBallDevice Json: %1")
                               .arg(QString::fromUtf8(answer, static_cast<int>(length))),
                           function);
            return std::nullopt;
        }
        std::vector<bool> gunBall;
        const Json::Value& channels = root[root["Name"].asString()];
        if (channels.isArray()) {
            for (const Json::Value& channel : channels)
                gunBall.push_back(channel.asBool());
        }
        return gunBall;
    } catch (const Json::Exception&) {
        printPluginLog(QStringLiteral("Json::Value Exception"), function);
        return std::nullopt;
    }
}

} // namespace

// A recorder's answer covers all its channels, which stay as they are while it is logged in: it
// is asked once per log-in (until it answers), not once per channel opened.
bool CRealPlayWidget::IsRecorderGunBallChannel(int nChannel)
{
    if (m_nGunBallLoginId != m_nLoginId || !m_gunBallChannels) {
        m_gunBallChannels = recorderGunBallChannels(m_nLoginId);
        m_nGunBallLoginId = m_nLoginId;
    }
    return m_gunBallChannels && nChannel >= 0 && size_t(nChannel) < m_gunBallChannels->size() &&
           (*m_gunBallChannels)[size_t(nChannel)];
}

void CRealPlayWidget::GunBallDeivcePlayOriginal(int nChannel, int nWndIndex)
{
    const bool bGunBall = m_bIsIPC ? OstrelLoader::instance().OSTREL_GetAbilityByPath(
                                         m_nLoginId, kGunBallPath, kAbilityTimeoutMs) > 0
                                   : IsRecorderGunBallChannel(nChannel);
    m_cellChannel[nWndIndex] = nChannel;
    if (bGunBall) {
        // A preview opens before the device sends anything: without a picture yet, the
        // first one's size lays the cell out.
        if (PlayOriginal(nChannel) != 0)
            showOriginalRatio(nChannel, -1, -1);
        return;
    }
    m_pPlayWindowManage->SetAspectMode(nWndIndex, ASPECT_STRETCH);
    m_nAspectState[nChannel] = ASPECT_STRETCH;
}

void CRealPlayWidget::slot_GetScaleTwoLensAbility(int nWndNo)
{
    printPluginLog(QStringLiteral("slot_GetScaleTwoLensAbility----------->devType:%1")
                       .arg(m_bIsIPC ? "IPC" : "Not IPC"),
                   "CRealPlayWidget::slot_GetScaleTwoLensAbility");
    const int nChannel = GetWndChannel(nWndNo);
    printPluginLog(QStringLiteral("GetScaleTwoLens------>Channel:%1").arg(nChannel),
                   "CRealPlayWidget::slot_GetScaleTwoLensAbility");
    if (!isChannel(nChannel))
        return;
    CTQConnect* device = CTQConnect::GetInstance();
    m_bTwoLensAbility[nChannel] = device->GetScaleTwoLensAbility(m_nLoginId, nChannel, m_bIsIPC);
    float fTimes = 0;
    float fMaxTimes = 0;
    if (m_bTwoLensAbility[nChannel] &&
        device->GetScaleTwoLensConfig(m_nLoginId, nChannel, m_nStreamType[nChannel], &fTimes,
                                      m_bIsIPC, &fMaxTimes) > 0) {
        if (isLargeCellMode() && !m_bFullScreen) {
            printPluginLog(QStringLiteral("slot_GetScaleTwoLensAbility----------->fMaxtimes:%1")
                               .arg(fMaxTimes),
                           "CRealPlayWidget::slot_GetScaleTwoLensAbility");
            m_pPlayWindowManage->ShowScaleSlider(nWndNo, true, fMaxTimes);
            m_fLastTimes = fTimes;
            m_pPlayWindowManage->SetSliderTimes(nWndNo, fTimes);
        }
        return;
    }
    m_pPlayWindowManage->ShowScaleSlider(nWndNo, false, 0);
}

void CRealPlayWidget::slot_SetScaleTwoLensTimes(float fTimes, int nWndNo)
{
    setScaleTwoLensTimes(fTimes, nWndNo);
}

bool CRealPlayWidget::setScaleTwoLensTimes(float fTimes, int nWndNo)
{
    const int nChannel = GetWndChannel(nWndNo);
    if (!isChannel(nChannel))
        return false;
    printPluginLog(QStringLiteral("fLastTimes=%1------fTimes=%2------Channel=%3------Stream=%4")
                       .arg(m_fLastTimes)
                       .arg(fTimes)
                       .arg(nChannel)
                       .arg(m_nStreamType[nChannel]),
                   "CRealPlayWidget::slot_SetScaleTwoLensTimes");
    if (CTQConnect::GetInstance()->SetScaleTwoLensConfig(m_nLoginId, m_bIsIPC ? -1 : nChannel,
                                                         m_nStreamType[nChannel], m_fLastTimes,
                                                         fTimes) <= 0)
        return false;
    m_fLastTimes = fTimes;
    if (isLargeCellMode())
        m_pPlayWindowManage->SetSliderTimes(nWndNo, fTimes);
    return true;
}

bool CRealPlayWidget::ScaleSwitch(int nDirection, int nStep)
{
    printPluginLog(QStringLiteral("click to scale"), "CRealPlayWidget::ScaleSwitch");
    if (GetCurChannel() < 0)
        return false;
    // Other directions leave the factor as it is.
    float fTimes = m_fLastTimes;
    if (nDirection == 0)
        fTimes += nStep * 0.1f;
    else if (nDirection == 1)
        fTimes -= nStep * 0.1f;
    return setScaleTwoLensTimes(qBound(0.0f, fTimes, kMaxSwitchTimes), GetCurWndIndex());
}
