#pragma once

#include <QBasicTimer>
#include <QObject>
#include <QPoint>
#include <QRect>

#include "platform/native/window/NativeWindows.h"

class QWidget;

// Lays the plug-in's top-level window over the page area of a browser window and keeps it
// there: the page places it with show, hide and move requests in pixels from the page's
// origin; a track timer follows the browser's page window (re-attaching to the foreground
// window when the page's title moved there) and hides the plug-in window while the page's tab
// is not the one shown or the browser is minimised; a follow timer moves it with the browser.
//
// The plug-in window is a top-level window owned by the browser window, positioned in screen
// coordinates and kept stacked right above it. GUI thread only.
class BrowserOverlay : public QObject
{
    Q_OBJECT

public:
    // Placement request kinds.
    enum { STATUS_HIDE = 1, STATUS_SHOW = 2, STATUS_NOTHING = 3, STATUS_MOVE = 4 };

    // `window` is the plug-in's top-level window; it must outlive the overlay.
    explicit BrowserOverlay(QWidget* window);

    // The page-rendering window of the browser kind below `window`: a depth-first search,
    // children before siblings. Kind 0 looks for "Internet Explorer_Server", kinds 2, 6 and 9
    // for "Chrome_RenderWidgetHostHWND", other kinds find nothing. Depth 0 visits no siblings.
    static WindowHandle ErgodicAllChild(WindowHandle window, int nBrowseType, int nDepth);

    // Attaches to the browser window and its page-rendering window (may be 0); `title` is the
    // text the browser's caption holds while the page's tab is the one shown.
    void AttachBrowseWnd(WindowHandle hBrowser, WindowHandle hClient, const QString& strTitle,
                         int nBrowseType);
    // The page's placement request: kind 1 hide, 2 show, 4 move; others change nothing.
    void onWidgetStatuChange(int nKind, int nLeft, int nTop, int nWidth, int nHeight);
    void onFullScreen();
    void onExitFullscreen();

    WindowHandle browserWindow() const { return m_hCurBrowseWnd; }
    WindowHandle clientWindow() const { return m_hCurBrowseClientWnd; }
    QRect storedRect() const { return m_storedRect; }

signals:
    void fullScreenBegan();
    void fullScreenEnded();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    WindowHandle ownHandle() const;
    void SetParentToBrowser(WindowHandle hParent);
    QPoint GetBrowserOrigin() const;
    bool ReqShowPlugin(bool bShow);
    void MovePlayWidget(const QRect& rect);
    void onTrackTimer();
    void onFollowTimer();
    void startTrackTimer();
    void checkFullScreen();

    QWidget* m_pWindow;
    WindowHandle m_hCurBrowseWnd = 0;
    WindowHandle m_hCurBrowseClientWnd = 0;
    bool m_bHasClient = false;
    QString m_strBrowserTitle;
    QString m_strWndName;
    int m_nBrowseType = 0;
    bool m_bShowPlugin = false;
    bool m_bBrowseClientVisible = false;
    bool m_bPosValid = false;
    QRect m_storedRect;
    QPoint m_lastOrigin;
    QBasicTimer m_followTimer;
    QBasicTimer m_trackTimer;
};
