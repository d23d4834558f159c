/*
 * Keeps a plug-in widget placed over a browser's page area through the NativeWindows wrapper.
 * Placement requests set m_bShowPlugin, m_bPosValid and the stored rectangle. ReqShowPlugin and
 * MovePlayWidget act only when the page asked to show, the last rectangle was valid, and the page
 * window is visible or absent. The track timer, started by AttachBrowseWnd and stopped for full
 * screen, re-owns the window and updates page visibility. The follow timer, started by the first
 * show request, moves the window whenever the browser origin changes. Entering full screen stops
 * tracking, and a check 500 ms later restarts it if full screen did not take effect.
 */
#include "BrowserOverlay.h"

#include <QTimer>
#include <QTimerEvent>
#include <QWidget>

#include "plugin/base/LightWeightLog.h"

namespace {

// Both the track and the follow timer tick at this interval.
constexpr int kTimerMs = 100;
constexpr int kFullScreenCheckMs = 500;

QString hex8(WindowHandle window)
{
    // Pads to at least 8 hex digits for the log.
    return QStringLiteral("%1").arg(static_cast<qulonglong>(window), 8, 16, QLatin1Char('0'));
}

bool isPageWindowClass(const QString& className, int nBrowseType)
{
    // Only kinds 0, 2, 6 and 9 are recognised, and the class name is matched as a substring.
    switch (nBrowseType) {
    case 0:
        return className.contains(QLatin1String("Internet Explorer_Server"));
    case 2:
    case 6:
    case 9:
        return className.contains(QLatin1String("Chrome_RenderWidgetHostHWND"));
    default:
        return false;
    }
}

} // namespace

BrowserOverlay::BrowserOverlay(QWidget* window) : QObject(window), m_pWindow(window) {}

// Logs each visited window indented by one dash per level. Returns the first match in pre-order,
// or 0 when the subtree holds none.
WindowHandle BrowserOverlay::ErgodicAllChild(WindowHandle window, int nBrowseType, int nDepth)
{
    const NativeWindows& windows = NativeWindows::instance();
    const QString className = windows.className(window);
    printPluginLog(QString(nDepth, QLatin1Char('-')) +
                       QStringLiteral("class name:%1,class handle:%2 wndName:%3 BrowseType:%4\n")
                           .arg(className)
                           .arg(static_cast<qulonglong>(window))
                           .arg(windows.caption(window))
                           .arg(nBrowseType),
                   "PlayWidget::ErgodicAllChild");
    if (isPageWindowClass(className, nBrowseType))
        return window;
    const QVector<WindowHandle> children = windows.children(window);
    for (WindowHandle child : children) {
        // A child's non-zero result ends the search, so later siblings are not visited.
        if (const WindowHandle found = ErgodicAllChild(child, nBrowseType, nDepth + 1))
            return found;
    }
    return 0;
}

WindowHandle BrowserOverlay::ownHandle() const
{
    // internalWinId gives 0 while no native window exists and does not create one, unlike winId.
    return m_pWindow->internalWinId();
}

void BrowserOverlay::AttachBrowseWnd(WindowHandle hBrowser, WindowHandle hClient,
                                     const QString& strTitle, int nBrowseType)
{
    m_hCurBrowseClientWnd = hClient;
    m_hCurBrowseWnd = hBrowser;
    m_strBrowserTitle = strTitle;
    m_nBrowseType = nBrowseType;
    // Decides whether visibility and origin come from the page window or from the browser window.
    m_bHasClient = hClient != 0;
    SetParentToBrowser(hBrowser);
    m_strWndName = NativeWindows::instance().caption(hBrowser);
    // Starts the timer only when it is idle, so a repeated attach does not reset it.
    startTrackTimer();
}

void BrowserOverlay::startTrackTimer()
{
    if (!m_trackTimer.isActive())
        m_trackTimer.start(kTimerMs, Qt::CoarseTimer, this);
}

void BrowserOverlay::SetParentToBrowser(WindowHandle hParent)
{
    NativeWindows& windows = NativeWindows::instance();
    // winId creates the native window if it does not exist yet.
    const WindowHandle own = m_pWindow->winId();
    // No parent at all leaves the window on its own; a handle that names no window changes
    // nothing.
    if (hParent == 0) {
        windows.setOwner(own, 0);
        return;
    }
    if (!windows.isWindow(hParent))
        return;
    // Ownership is set before restacking so the window is stacked relative to its owner.
    windows.setOwner(own, hParent);
    windows.keepAbove(own, hParent);
}

QPoint BrowserOverlay::GetBrowserOrigin() const
{
    const NativeWindows& windows = NativeWindows::instance();
    if (!windows.isWindow(m_hCurBrowseWnd))
        return QPoint(0, 0);
    // If the browser window is gone, or clientOrigin yields nothing, the origin is (0,0).
    const WindowHandle measured = m_bHasClient ? m_hCurBrowseClientWnd : m_hCurBrowseWnd;
    return windows.clientOrigin(measured).value_or(QPoint(0, 0));
}

// Returns true only when the visibility actually changed.
bool BrowserOverlay::ReqShowPlugin(bool bShow)
{
    if (!bShow) {
        if (!m_pWindow->isVisible())
            return false;
        m_pWindow->hide();
        return true;
    }
    if (m_pWindow->isVisible())
        return false;
    // A missing page window counts as visible. Otherwise the three flags must all hold, and the
    // failure is logged.
    if (m_bShowPlugin && (m_bBrowseClientVisible || !m_bHasClient) && m_bPosValid) {
        m_pWindow->show();
        NativeWindows::instance().keepAbove(ownHandle(), m_hCurBrowseWnd);
        return true;
    }
    printPluginLog(QStringLiteral("can't show window reason:ShowPlugin:%1,BrowseClientVisible:%2,"
                                  "PosValid:%3")
                       .arg(m_bShowPlugin)
                       .arg(m_bBrowseClientVisible)
                       .arg(m_bPosValid),
                   "PlayWidget::ReqShowPlugin", LOG_WARNING);
    return false;
}

void BrowserOverlay::MovePlayWidget(const QRect& rect)
{
    // A refused move leaves m_storedRect unchanged.
    if (!m_bPosValid || !m_bShowPlugin) {
        printPluginLog(QStringLiteral("wnd can't move,reason:ShowPlugin:%1,PosValid:%2")
                           .arg(m_bShowPlugin)
                           .arg(m_bPosValid),
                       "PlayWidget::MovePlayWidget", LOG_WARNING);
        return;
    }
    printPluginLog(QStringLiteral("move begin"), "PlayWidget::MovePlayWidget");
    // Page offsets become screen coordinates. Example: origin (100,200) and rect at (10,20) put
    // the window at (110,220).
    const QPoint position = GetBrowserOrigin() + rect.topLeft();
    printPluginLog(QStringLiteral("nLeft:%1,nTop:%2,Width:%3,Height:%4")
                       .arg(position.x())
                       .arg(position.y())
                       .arg(rect.width())
                       .arg(rect.height()),
                   "PlayWidget::MovePlayWidget");
    m_pWindow->resize(rect.size());
    m_pWindow->move(position);
    m_pWindow->update();
    // Kept so the timers and full-screen exit can replay the placement.
    m_storedRect = rect;
    printPluginLog(QStringLiteral("move end"), "PlayWidget::MovePlayWidget");
}

void BrowserOverlay::onWidgetStatuChange(int nKind, int nLeft, int nTop, int nWidth, int nHeight)
{
    const NativeWindows& windows = NativeWindows::instance();
    if (!m_pWindow->internalWinId()) {
        printPluginLog(QStringLiteral("m_playWidget is invalid window"),
                       "PlayWidget::onWidgetStatuChange");
        return;
    }
    if (!windows.isWindow(m_hCurBrowseWnd)) {
        printPluginLog(QStringLiteral("m_hCurBrowseWnd is invalid window"),
                       "PlayWidget::onWidgetStatuChange");
        return;
    }
    const QRect rect(nLeft, nTop, nWidth, nHeight);
    // A zero size or a negative offset is invalid. Example: (0,0,640,480) is valid and
    // (-1,0,640,480) is not.
    const bool bValid = nWidth > 0 && nHeight > 0 && nLeft >= 0 && nTop >= 0;
    switch (nKind) {
    case STATUS_HIDE:
        printPluginLog(QStringLiteral("WebCtrlHide call"), "PlayWidget::onWidgetStatuChange");
        // Cleared so later moves and shows are refused until the next show request.
        m_bShowPlugin = false;
        ReqShowPlugin(false);
        break;
    case STATUS_SHOW:
        printPluginLog(QStringLiteral("WebCtrlShow call"), "PlayWidget::onWidgetStatuChange");
        m_bShowPlugin = true;
        // Flags are set before the show and the move, because both read them.
        m_bPosValid = bValid;
        ReqShowPlugin(true);
        MovePlayWidget(rect);
        // Started on the first show and kept running through later hides.
        if (!m_followTimer.isActive())
            m_followTimer.start(kTimerMs, Qt::CoarseTimer, this);
        break;
    case STATUS_MOVE:
        printPluginLog(QStringLiteral("WebCtrlMove call"), "PlayWidget::onWidgetStatuChange");
        m_bPosValid = bValid;
        // An invalid rectangle hides the window.
        ReqShowPlugin(bValid);
        MovePlayWidget(rect);
        break;
    default:
        break;
    }
}

void BrowserOverlay::timerEvent(QTimerEvent* event)
{
    // Dispatches on the timer id; other timer events are ignored.
    if (event->timerId() == m_trackTimer.timerId())
        onTrackTimer();
    else if (event->timerId() == m_followTimer.timerId())
        onFollowTimer();
}

void BrowserOverlay::onFollowTimer()
{
    if (!m_pWindow->internalWinId())
        return;
    if (m_pWindow->isVisible())
        NativeWindows::instance().keepAbove(ownHandle(), m_hCurBrowseWnd);
    const QPoint origin = GetBrowserOrigin();
    // The first tick compares against the default (0,0), so a browser already at the origin causes
    // no move.
    if (origin == m_lastOrigin)
        return;
    // Only the position is replayed; the size stays as last set.
    const QPoint position = origin + m_storedRect.topLeft();
    m_pWindow->move(position);
    m_lastOrigin = origin;
    printPluginLog(QStringLiteral("move pt.x=%1 pt.y=%2").arg(position.x()).arg(position.y()),
                   "PlayWidget::timerEvent");
}

void BrowserOverlay::onTrackTimer()
{
    NativeWindows& windows = NativeWindows::instance();
    const WindowHandle currentParent = windows.owner(ownHandle());
    // With no page window, only ownership is tracked.
    if (!m_bHasClient) {
        if (currentParent != m_hCurBrowseWnd) {
            SetParentToBrowser(m_hCurBrowseWnd);
            MovePlayWidget(m_storedRect);
        }
        return;
    }

    const WindowHandle root = windows.topLevel(m_hCurBrowseClientWnd);
    const WindowHandle foreground = windows.foregroundWindow();
    const QString foregroundCaption = windows.caption(foreground);
    // m_strWndName holds the caption captured at attach time, or at the last follow.
    if (!m_strWndName.contains(m_strBrowserTitle)) {
        printPluginLog(QStringLiteral("m_strWndName.indexOf(m_strBrowserTitle)"),
                       "PlayWidget::timerEvent");
        // The page's tab went to another browser window: follow it there.
        if (foregroundCaption.contains(m_strBrowserTitle)) {
            m_hCurBrowseWnd = foreground;
            m_hCurBrowseClientWnd = ErgodicAllChild(foreground, m_nBrowseType, 0);
            SetParentToBrowser(foreground);
            m_bHasClient = m_hCurBrowseClientWnd != 0;
            m_strWndName = foregroundCaption;
        }
    }
    // When the page window's top-level window is not the current owner, that top-level window
    // becomes the browser window and owner.
    if (root != currentParent) {
        printPluginLog(QStringLiteral("m_playWidget handle:%1\tm_hCurBrowseClientWnd:%2\tbefore "
                                      "parent handle:%3\tnow parent handle:%4")
                           .arg(hex8(ownHandle()), hex8(m_hCurBrowseClientWnd),
                                hex8(m_hCurBrowseWnd), hex8(root)),
                       "PlayWidget::timerEvent");
        m_hCurBrowseWnd = root;
        SetParentToBrowser(root);
        MovePlayWidget(m_storedRect);
    }
    // Switching tabs changes the browser caption, so a caption without the title counts as hidden.
    const bool bVisible = windows.isVisible(m_hCurBrowseClientWnd) &&
                          windows.caption(m_hCurBrowseWnd).contains(m_strBrowserTitle);
    // Acts only on a change, so show and hide are not requested on every 100-ms tick.
    if (bVisible != m_bBrowseClientVisible) {
        m_bBrowseClientVisible = bVisible;
        ReqShowPlugin(bVisible);
        if (bVisible)
            MovePlayWidget(m_storedRect);
    }
}

void BrowserOverlay::onFullScreen()
{
    printPluginLog(QStringLiteral("fullscreen begin"), "PlayWidget::onFullScreen");
    // Stopped so tracking cannot re-own or hide the full-screen window.
    m_trackTimer.stop();
    // Escape must reach the window to leave full screen.
    m_pWindow->activateWindow();
    m_pWindow->raise();
    printPluginLog(QStringLiteral("showFullScreen begin"), "PlayWidget::onFullScreen");
    m_pWindow->showFullScreen();
    emit fullScreenBegan();
    printPluginLog(QStringLiteral("showFullScreen end"), "PlayWidget::onFullScreen");
    printPluginLog(QStringLiteral("fullscreen end"), "PlayWidget::onFullScreen");
    // Bound to this object, so the check does not fire after the overlay is destroyed.
    QTimer::singleShot(kFullScreenCheckMs, this, &BrowserOverlay::checkFullScreen);
}

void BrowserOverlay::checkFullScreen()
{
    // On success, tracking stays stopped until onExitFullscreen.
    if (m_pWindow->isFullScreen())
        return;
    printPluginLog(QStringLiteral("fullscreen unsuccessful"), "PlayWidget::onFullScreen");
    startTrackTimer();
    emit fullScreenEnded();
}

void BrowserOverlay::onExitFullscreen()
{
    // Returns at once when not full screen, so fullScreenEnded is not emitted twice.
    if (!m_pWindow->isFullScreen())
        return;
    printPluginLog(QStringLiteral("exit fullscreen"), "PlayWidget::onExitFullscreen");
    m_pWindow->showNormal();
    // Re-owning, showing and moving to the stored rectangle happen before tracking restarts, so
    // the first tick sees a settled window.
    SetParentToBrowser(m_hCurBrowseWnd);
    ReqShowPlugin(true);
    MovePlayWidget(m_storedRect);
    emit fullScreenEnded();
    startTrackTimer();
}
