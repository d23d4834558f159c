// Digital zoom and electronic pan/tilt/zoom of the live page: both show a part of the picture
// through the decode channel's display region.
#include "CDecodeChannel.h"
#include "CPlayWindowManage.h"
#include "CRealPlayWidget.h"
#include "plugin/base/LightWeightLog.h"

namespace {

// A step of electronic pan/tilt/zoom: at most the whole picture, never backwards. Anything else
// would move the region out of the picture or overflow on the way.
bool isElectStep(int nStep, const char* function)
{
    // A step of 0 passes and leaves the region where it is; VideoRegion::FULL is the whole
    // picture's extent in region units.
    if (nStep >= 0 && nStep <= VideoRegion::FULL)
        return true;
    printPluginLog(QStringLiteral("step %1 out of range").arg(nStep), function, LOG_WARNING);
    return false;
}

} // namespace

// Returns 0 when the cell's channel has no decode channel, else what SetDisplayRegion returns; the
// drag's two corners are passed as left, top, right, bottom in that order, and the zoom flag is
// set whatever the call returns.
int CRealPlayWidget::OnDigitalZoom(QPoint start, QPoint end, int nWndIndex)
{
    printPluginLog(QStringLiteral("OnDigitalZoom:nWndIndex[%1]").arg(nWndIndex),
                   "CRealPlayWidget::OnDigitalZoom");
    const int nChannel = GetWndChannel(nWndIndex);
    CDecodeChannel* channel = existingDecodeChannel(nChannel);
    if (!channel)
        return 0;
    const int nResult = channel->SetDisplayRegion(start.x(), start.y(), end.x(), end.y(), true);
    m_bDigitalZoom[nChannel] = true;
    return nResult;
}

void CRealPlayWidget::OnQuitDigitalZoom(int nWndIndex)
{
    printPluginLog(QStringLiteral("OnQuitDigitalZoom index :%1").arg(nWndIndex),
                   "CRealPlayWidget::OnQuitDigitalZoom");
    const int nChannel = GetWndChannel(nWndIndex);
    CDecodeChannel* channel = existingDecodeChannel(nChannel);
    if (!channel)
        return;
    // A zero region with false is what every reset in this file passes to show the whole picture
    // again.
    channel->SetDisplayRegion(0, 0, 0, 0, false);
    m_bDigitalZoom[nChannel] = false;
}

// Used to drop a channel's electronic PTZ: the decode channel and the cell are reset only when PTZ
// was open or had moved off the whole picture.
void CRealPlayWidget::resetElectPtz(int nChannel)
{
    ElectPtz& ptz = m_electPtz[nChannel];
    // A channel whose picture was cropped shows all of it again.
    if (ptz.bOpen || ptz.region != VideoRegion::whole()) {
        if (CDecodeChannel* channel = existingDecodeChannel(nChannel))
            channel->SetDisplayRegion(0, 0, 0, 0, false);
        const int nWndIndex = GetWndIndexByChannel(nChannel);
        if (nWndIndex >= 0)
            m_pPlayWindowManage->SetElectStatus(nWndIndex, false);
    }
    // A default ElectPtz also empties the channel's presets, unlike OnQuitPTZElect and
    // PTZElectRedu, which keep them.
    ptz = ElectPtz();
}

// Serves as the guard of the PTZ commands: they act only on the selected cell and only when it
// shows the channel asked for; otherwise it logs and returns -1.
int CRealPlayWidget::currentCellFor(int nChannel, const char* what) const
{
    const int nWndIndex = GetCurWndIndex();
    if (GetWndChannel(nWndIndex) != nChannel) {
        printPluginLog(QStringLiteral("%1 nWndIndex=%2 Channel=%3")
                           .arg(QLatin1String(what))
                           .arg(nWndIndex)
                           .arg(nChannel),
                       "CRealPlayWidget::PTZElect");
        return -1;
    }
    return nWndIndex;
}

// False when the channel has no decode channel; callers store the new region before calling, so
// the stored region changes even when this fails.
bool CRealPlayWidget::setElectRegion(int nChannel, const VideoRegion& region)
{
    CDecodeChannel* channel = existingDecodeChannel(nChannel);
    return channel &&
           channel->SetDisplayRegion(region.left, region.top, region.right, region.bottom, true);
}

bool CRealPlayWidget::PTZElectOpen(int nChannel, int nWndIndex)
{
    // -1 stands for the current cell.
    if (nWndIndex == -1)
        nWndIndex = GetCurWndIndex();
    if (GetWndChannel(nWndIndex) != nChannel || !isChannel(nChannel)) {
        printPluginLog(
            QStringLiteral("PTZElectOpen nWndIndex=%1 Channel=%2").arg(nWndIndex).arg(nChannel),
            "CRealPlayWidget::PTZElectOpen");
        return false;
    }
    ElectPtz& ptz = m_electPtz[nChannel];
    // A second open keeps the current pan and zoom and reports success without touching the decode
    // channel.
    if (ptz.bOpen)
        return true;
    if (!existingDecodeChannel(nChannel))
        return false;
    // Every open starts from the whole picture.
    ptz.region = VideoRegion::whole();
    const bool bResult = setElectRegion(nChannel, ptz.region);
    // No digital-zoom drag while the picture pans.
    m_pPlayWindowManage->setPreviewStatus(nWndIndex, false);
    m_pPlayWindowManage->SetElectStatus(nWndIndex, true);
    // Marked open even when setting the region failed; the result of that call is what is
    // returned.
    ptz.bOpen = true;
    return bResult;
}

bool CRealPlayWidget::PTZElectZoomIn(int nChannel, int nStep)
{
    if (currentCellFor(nChannel, "PTZElectZoomIn") < 0 || !existingDecodeChannel(nChannel) ||
        !isElectStep(nStep, "CRealPlayWidget::PTZElectZoomIn"))
        return false;
    ElectPtz& ptz = m_electPtz[nChannel];
    const VideoRegion& r = ptz.region;
    // Each edge moves inward by the step: step 10 turns {100, 100, 900, 900} into {110, 110, 890,
    // 890}.
    const VideoRegion zoomed{r.left + nStep, r.top + nStep, r.right - nStep, r.bottom - nStep};
    // A region that would be empty or inverted is refused and the stored region is left as it was:
    // width 20 with step 10 gives left equal to right.
    if (zoomed.left >= zoomed.right || zoomed.top >= zoomed.bottom)
        return false;
    ptz.region = zoomed;
    printPluginLog(QStringLiteral("bottom=%1").arg(zoomed.bottom),
                   "CRealPlayWidget::PTZElectZoomIn");
    if (!setElectRegion(nChannel, zoomed)) {
        printPluginLog(QStringLiteral("PTZElectZoomIn"), "CRealPlayWidget::PTZElectZoomIn");
        return false;
    }
    return true;
}

bool CRealPlayWidget::PTZElectZoomOut(int nChannel, int nStep)
{
    if (currentCellFor(nChannel, "PTZElectZoomOut") < 0 || !existingDecodeChannel(nChannel) ||
        !isElectStep(nStep, "CRealPlayWidget::PTZElectZoomOut"))
        return false;
    ElectPtz& ptz = m_electPtz[nChannel];
    const VideoRegion& r = ptz.region;
    const VideoRegion zoomed{r.left - nStep, r.top - nStep, r.right + nStep, r.bottom + nStep};
    // Zooming out past an edge is refused rather than clamped: left 5 with step 10 would give -5.
    if (zoomed.right > VideoRegion::FULL || zoomed.top < 0 || zoomed.left < 0 ||
        zoomed.bottom > VideoRegion::FULL)
        return false;
    ptz.region = zoomed;
    if (!setElectRegion(nChannel, zoomed)) {
        printPluginLog(QStringLiteral("PTZElectZoomOut"), "CRealPlayWidget::PTZElectZoomOut");
        return false;
    }
    return true;
}

bool CRealPlayWidget::PTZElectronicMove(int nChannel, int nDirection, int nStep)
{
    const char* function = "CRealPlayWidget::PTZElectronicMove";
    if (currentCellFor(nChannel, "PTZElectZoomOut") < 0 || !existingDecodeChannel(nChannel) ||
        !isElectStep(nStep, function))
        return false;
    ElectPtz& ptz = m_electPtz[nChannel];
    VideoRegion moved = ptz.region;
    // Both edges of an axis shift by the same step, so the region keeps its size; a move past an
    // edge fails without clamping, e.g. top 5 moved up by 10 gives -5.
    switch (nDirection) {
    case MOVE_UP:
        moved.top -= nStep;
        moved.bottom -= nStep;
        if (moved.top < 0) {
            printPluginLog(QStringLiteral("nRect.top:%1 nRect.top:%2").arg(moved.top).arg(nStep),
                           function);
            return false;
        }
        break;
    case MOVE_DOWN:
        moved.top += nStep;
        moved.bottom += nStep;
        if (moved.bottom > VideoRegion::FULL) {
            printPluginLog(QStringLiteral("top:%1,top:%2").arg(moved.top).arg(moved.bottom),
                           function);
            return false;
        }
        break;
    case MOVE_LEFT:
    case MOVE_RIGHT: {
        // Left shifts by -nStep, right by +nStep; one bounds check covers both.
        const int nDelta = nDirection == MOVE_LEFT ? -nStep : nStep;
        moved.left += nDelta;
        moved.right += nDelta;
        if (moved.left < 0 || moved.right > VideoRegion::FULL) {
            printPluginLog(QStringLiteral("left:%1,right:%2").arg(moved.left).arg(moved.right),
                           function);
            return false;
        }
        break;
    }
    // An unknown direction fails and leaves the region as it was.
    default:
        return false;
    }
    ptz.region = moved;
    if (!setElectRegion(nChannel, moved)) {
        printPluginLog(QStringLiteral("PTZElectronicMove"), function);
        return false;
    }
    return true;
}

// Shows the whole picture again but leaves PTZ open and the presets kept; false when the region is
// already whole.
bool CRealPlayWidget::PTZElectRedu(int nChannel)
{
    if (currentCellFor(nChannel, "PTZElectRedu") < 0)
        return false;
    CDecodeChannel* channel = existingDecodeChannel(nChannel);
    ElectPtz& ptz = m_electPtz[nChannel];
    if (!channel || ptz.region == VideoRegion::whole())
        return false;
    ptz.region = VideoRegion::whole();
    return channel->SetDisplayRegion(0, 0, 0, 0, false);
}

// Presets are per channel, keyed by number, and hold regions only; nothing is sent to the device.
bool CRealPlayWidget::PTZElectPresent(int nChannel, int nCommand, int nPreset)
{
    if (currentCellFor(nChannel, "PTZElectZoomOut") < 0 || !existingDecodeChannel(nChannel))
        return false;
    ElectPtz& ptz = m_electPtz[nChannel];
    const char* function = "CRealPlayWidget::PTZElectPresent";
    switch (nCommand) {
    case PRESET_DELETE:
        if (ptz.presets.erase(nPreset) == 0)
            return false;
        printPluginLog(QStringLiteral("Del"), function);
        return true;
    case PRESET_ADD:
        // Adding a number already used replaces its region.
        ptz.presets[nPreset] = ptz.region;
        printPluginLog(QStringLiteral("ADD"), function);
        return true;
    case PRESET_GOTO: {
        const auto preset = ptz.presets.find(nPreset);
        if (preset == ptz.presets.end())
            return false;
        // The preset becomes the stored region before it is shown, so a failed display still moves
        // the stored region.
        ptz.region = preset->second;
        if (!setElectRegion(nChannel, ptz.region))
            return false;
        printPluginLog(QStringLiteral("GO"), function);
        return true;
    }
    default:
        return false;
    }
}

// Only an open PTZ is closed: the presets stay, the digital-zoom drag is allowed again and the
// page is told to change.
void CRealPlayWidget::OnQuitPTZElect(int nWndIndex)
{
    if (nWndIndex == -1)
        nWndIndex = GetCurWndIndex();
    const int nChannel = GetWndChannel(nWndIndex);
    if (!isChannel(nChannel) || !m_electPtz[nChannel].bOpen)
        return;
    ElectPtz& ptz = m_electPtz[nChannel];
    ptz.region = VideoRegion::whole();
    if (CDecodeChannel* channel = existingDecodeChannel(nChannel))
        channel->SetDisplayRegion(0, 0, 0, 0, false);
    ptz.bOpen = false;
    m_pPlayWindowManage->setPreviewStatus(nWndIndex, true);
    printPluginLog(QStringLiteral("OnQuitPTZElect"), "CRealPlayWidget::OnQuitPTZElect");
    emit changePTZELectPage();
}
