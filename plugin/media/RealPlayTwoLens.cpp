// The live page's questions to the device: gun-ball cameras, whose picture keeps its ratio, and
// two-lens zoom, whose factor the slider and the page's zoom buttons set.
#include <algorithm>
#include <optional>
#include <vector>

#include <QPointer>

#include <json/json.h>

#include "CPlayWindowManage.h"
#include "CRealPlayWidget.h"
#include "DeviceQuery.h"
#include "platform/ostrel/OstrelLoader.h"
#include "plugin/base/CTQConnect.h"
#include "plugin/base/LightWeightLog.h"

namespace {

constexpr int kAbilityTimeoutMs = 10000;
constexpr float kMaxSwitchTimes = 7.0f;
const char* const kGunBallPath = "SystemFunction/OtherFunction/SupportGunBallTwoSensorCamera";
const char* const kGunBallName = "ChannelSystemFunction@SupportGunBallTwoSensorCamera";

// A recorder answers for all its channels: {"Ret": 100, "Name": N, N: [bool per channel]};
// nothing when it does not answer so. Away from the GUI thread.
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

// A camera's one picture: the answer holds it for every channel.
std::optional<std::vector<bool>> cameraGunBallChannels(int nLoginId)
{
    const bool bGunBall = OstrelLoader::instance().OSTREL_GetAbilityByPath(nLoginId, kGunBallPath,
                                                                           kAbilityTimeoutMs) > 0;
    return std::vector<bool>(CRealPlayWidget::MAX_CHANNEL, bGunBall);
}

bool isGunBall(const std::optional<std::vector<bool>>& channels, int nChannel)
{
    return channels && nChannel >= 0 && size_t(nChannel) < channels->size() &&
           (*channels)[size_t(nChannel)];
}

struct TwoLensAnswer {
    bool bAbility = false;
    bool bConfigured = false;
    float fTimes = 0;
    float fMaxTimes = 0;
};

} // namespace

// Every question to the device goes away from the GUI thread, and its answer comes back to it:
// the window keeps its turns however long the device takes. A question already on its way is
// not asked again; the answer serves all that wait for it.

// A recorder's answer covers all its channels, which stay as they are while it is logged in: it
// is kept for the log-in (until it answers, a preview asks again). The picture is stretched
// until the answer says it keeps its ratio.
void CRealPlayWidget::GunBallDeivcePlayOriginal(int nChannel, int nWndIndex)
{
    m_cellChannel[nWndIndex] = nChannel;
    m_pPlayWindowManage->SetAspectMode(nWndIndex, ASPECT_STRETCH);
    m_nAspectState[nChannel] = ASPECT_STRETCH;
    if (!m_bIsIPC && m_nGunBallLoginId == m_nLoginId && m_gunBallChannels) {
        if (isGunBall(m_gunBallChannels, nChannel))
            showGunBallPicture(nChannel);
        return;
    }
    m_bGunBallPending[nChannel] = true;
    if (!m_bGunBallAsking)
        askGunBallChannels();
}

void CRealPlayWidget::askGunBallChannels()
{
    m_bGunBallAsking = true;
    const int nLoginId = m_nLoginId;
    const bool bIsIPC = m_bIsIPC;
    QPointer<CRealPlayWidget> self(this);
    askDevice<std::optional<std::vector<bool>>>(
        [nLoginId, bIsIPC] {
            return bIsIPC ? cameraGunBallChannels(nLoginId) : recorderGunBallChannels(nLoginId);
        },
        [self, nLoginId, bIsIPC](const std::optional<std::vector<bool>>& channels) {
            if (self)
                self->onGunBallChannels(nLoginId, bIsIPC, channels);
        });
}

void CRealPlayWidget::onGunBallChannels(int nLoginId, bool bIsIPC,
                                        const std::optional<std::vector<bool>>& channels)
{
    m_bGunBallAsking = false;
    if (nLoginId != m_nLoginId || bIsIPC != m_bIsIPC) {
        // Asked of a device left meanwhile: the previews since then ask the one logged in now.
        if (std::find(m_bGunBallPending.begin(), m_bGunBallPending.end(), true) !=
            m_bGunBallPending.end())
            askGunBallChannels();
        return;
    }
    if (!bIsIPC) {
        m_nGunBallLoginId = nLoginId;
        m_gunBallChannels = channels;
    }
    for (int i = 0; i < MAX_CHANNEL; ++i) {
        if (!m_bGunBallPending[i])
            continue;
        m_bGunBallPending[i] = false;
        if (isGunBall(channels, i))
            showGunBallPicture(i);
    }
}

bool CRealPlayWidget::IsAskingDevice() const
{
    return m_bGunBallAsking || std::find(m_bTwoLensAsking.begin(), m_bTwoLensAsking.end(), true) !=
                                   m_bTwoLensAsking.end();
}

void CRealPlayWidget::showGunBallPicture(int nChannel)
{
    // A preview opens before the device sends anything: without a picture yet, the first one's
    // size lays the cell out.
    if (PlayOriginal(nChannel) != 0)
        showOriginalRatio(nChannel, -1, -1);
}

void CRealPlayWidget::slot_GetScaleTwoLensAbility(int nWndNo)
{
    printPluginLog(QStringLiteral("slot_GetScaleTwoLensAbility----------->devType:%1")
                       .arg(m_bIsIPC ? "IPC" : "Not IPC"),
                   "CRealPlayWidget::slot_GetScaleTwoLensAbility");
    const int nChannel = GetWndChannel(nWndNo);
    printPluginLog(QStringLiteral("GetScaleTwoLens------>Channel:%1").arg(nChannel),
                   "CRealPlayWidget::slot_GetScaleTwoLensAbility");
    if (!isChannel(nChannel) || m_bTwoLensAsking[nChannel])
        return;
    m_bTwoLensAsking[nChannel] = true;
    const int nLoginId = m_nLoginId;
    const bool bIsIPC = m_bIsIPC;
    const int nStream = m_nStreamType[nChannel];
    QPointer<CRealPlayWidget> self(this);
    askDevice<TwoLensAnswer>(
        [nLoginId, bIsIPC, nChannel, nStream] {
            CTQConnect* device = CTQConnect::GetInstance();
            TwoLensAnswer answer;
            answer.bAbility = device->GetScaleTwoLensAbility(nLoginId, nChannel, bIsIPC);
            answer.bConfigured = answer.bAbility && device->GetScaleTwoLensConfig(
                                                        nLoginId, nChannel, nStream, &answer.fTimes,
                                                        bIsIPC, &answer.fMaxTimes) > 0;
            return answer;
        },
        [self, nLoginId, nChannel, nWndNo](const TwoLensAnswer& answer) {
            if (self)
                self->onTwoLensAnswer(nLoginId, nChannel, nWndNo, answer.bAbility,
                                      answer.bConfigured, answer.fTimes, answer.fMaxTimes);
        });
}

void CRealPlayWidget::onTwoLensAnswer(int nLoginId, int nChannel, int nWndNo, bool bAbility,
                                      bool bConfigured, float fTimes, float fMaxTimes)
{
    m_bTwoLensAsking[nChannel] = false;
    // The cell may show another channel, or another device's, by now.
    if (nLoginId != m_nLoginId || GetWndChannel(nWndNo) != nChannel)
        return;
    m_bTwoLensAbility[nChannel] = bAbility;
    if (bConfigured) {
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
    setScaleTwoLensTimes(fTimes, nWndNo, nullptr);
}

void CRealPlayWidget::setScaleTwoLensTimes(float fTimes, int nWndNo,
                                           const std::function<void(bool)>& taken)
{
    const int nChannel = GetWndChannel(nWndNo);
    if (!isChannel(nChannel)) {
        if (taken)
            taken(false);
        return;
    }
    printPluginLog(QStringLiteral("fLastTimes=%1------fTimes=%2------Channel=%3------Stream=%4")
                       .arg(m_fLastTimes)
                       .arg(fTimes)
                       .arg(nChannel)
                       .arg(m_nStreamType[nChannel]),
                   "CRealPlayWidget::slot_SetScaleTwoLensTimes");
    const int nLoginId = m_nLoginId;
    const int nDeviceChannel = m_bIsIPC ? -1 : nChannel;
    const int nStream = m_nStreamType[nChannel];
    const float fLastTimes = m_fLastTimes;
    QPointer<CRealPlayWidget> self(this);
    askDevice<bool>(
        [nLoginId, nDeviceChannel, nStream, fLastTimes, fTimes] {
            return CTQConnect::GetInstance()->SetScaleTwoLensConfig(
                       nLoginId, nDeviceChannel, nStream, fLastTimes, fTimes) > 0;
        },
        [self, nLoginId, nChannel, nWndNo, fTimes, taken](const bool& bTaken) {
            if (self && bTaken && nLoginId == self->m_nLoginId) {
                self->m_fLastTimes = fTimes;
                if (self->isLargeCellMode() && self->GetWndChannel(nWndNo) == nChannel)
                    self->m_pPlayWindowManage->SetSliderTimes(nWndNo, fTimes);
            }
            if (taken)
                taken(bTaken);
        });
}

void CRealPlayWidget::ScaleSwitch(int nDirection, int nStep, const std::function<void(bool)>& taken)
{
    printPluginLog(QStringLiteral("click to scale"), "CRealPlayWidget::ScaleSwitch");
    if (GetCurChannel() < 0) {
        if (taken)
            taken(false);
        return;
    }
    // Other directions leave the factor as it is.
    float fTimes = m_fLastTimes;
    if (nDirection == 0)
        fTimes += nStep * 0.1f;
    else if (nDirection == 1)
        fTimes -= nStep * 0.1f;
    setScaleTwoLensTimes(qBound(0.0f, fTimes, kMaxSwitchTimes), GetCurWndIndex(), taken);
}
