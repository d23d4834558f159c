/*
 * Keeps the one plug-in window and routes GUI-thread commands to its overlay and pages, and
 * device-thread stream blocks to the pages. getInstance builds the window on first use and
 * publishes it in an atomic pointer. Each stream input counts itself in through InputGuard before
 * reading that pointer, and releaseInstance clears the pointer and waits for the count to fall to
 * zero before deleting. The constructor lays the three pages side by side in one layout, loads the
 * local settings, shows the live page and relays the pages' window-index and the overlay's
 * full-screen signals.
 */
#include "PlayWidget.h"

#include <atomic>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QThread>

#include "BrowserOverlay.h"
#include "CColorSetWidget.h"
#include "CPlaybackWidget.h"
#include "CRealPlayWidget.h"
#include "plugin/base/LightWeightLog.h"

namespace {

PlayWidget* g_pInstance = nullptr; // GUI thread only

// The stream inputs of device threads take no lock and never wait: each counts itself in, then
// reads the window. The window is deleted only after it was withdrawn here and no input is
// counted in any more (both sequentially consistent, so one side always sees the other).
std::atomic<PlayWidget*> g_pInputWindow{nullptr};
std::atomic<int> g_nInputsRunning{0};

class InputGuard
{
public:
    // Counting in before window() reads the pointer is what lets releaseInstance conclude that no
    // input can still hold the old window once the count reads zero.
    InputGuard() { ++g_nInputsRunning; }
    ~InputGuard() { --g_nInputsRunning; }
    InputGuard(const InputGuard&) = delete;
    InputGuard& operator=(const InputGuard&) = delete;
    PlayWidget* window() const { return g_pInputWindow; }
};

} // namespace

PlayWidget* PlayWidget::getInstance()
{
    if (!g_pInstance) {
        g_pInstance = new PlayWidget;
        // Published only after the window is fully constructed, so an input never reads a
        // half-built window.
        g_pInputWindow = g_pInstance;
    }
    return g_pInstance;
}

PlayWidget* PlayWidget::existingInstance()
{
    return g_pInstance;
}

void PlayWidget::releaseInstance()
{
    PlayWidget* window = g_pInstance;
    // Both pointers are cleared before the wait: an input that counts in from now on reads null,
    // and one already counted in finishes before the delete.
    g_pInstance = nullptr;
    g_pInputWindow = nullptr;
    // Streams are stopped before the window goes, so this rarely has to wait.
    while (g_nInputsRunning != 0)
        QThread::yieldCurrentThread();
    delete window;
}

int PlayWidget::InputRealPlayData(int nChannel, const unsigned char* pData, int nLength,
                                  const OSTREL_FRAME_INFO* pFrame)
{
    const InputGuard guard;
    PlayWidget* window = guard.window();
    // -1 is the dropped-block answer once the window has been withdrawn.
    return window ? window->m_pRealPlay->InputData(nChannel, pData, nLength, pFrame) : -1;
}

int PlayWidget::InputColorSetData(const unsigned char* pData, int nLength)
{
    const InputGuard guard;
    PlayWidget* window = guard.window();
    return window ? window->m_pColorPage->InputData(pData, nLength) : -1;
}

int PlayWidget::InputPlaybackData(int nWndIndex, const unsigned char* pData, int nLength)
{
    const InputGuard guard;
    PlayWidget* window = guard.window();
    return window ? window->m_pPlayback->InputData(nWndIndex, pData, nLength) : -1;
}

void PlayWidget::postKeyEvent(QObject* receiver, int nKey)
{
    // postEvent takes ownership of the event and delivers it on the receiver's thread, which is
    // why device threads may call this.
    QCoreApplication::postEvent(receiver, new QKeyEvent(QEvent::KeyRelease, nKey, Qt::NoModifier));
}

WindowHandle PlayWidget::ErgodicAllChild(WindowHandle window, int nBrowseType, int nDepth)
{
    return BrowserOverlay::ErgodicAllChild(window, nBrowseType, nDepth);
}

PlayWidget::PlayWidget()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::CustomizeWindowHint),
      m_pRealPlay(new CRealPlayWidget(this)), m_pPlayback(new CPlaybackWidget(this)),
      m_pColorPage(new CColorSetWidget(this)), m_pOverlay(new BrowserOverlay(this))
{
    // The browser keeps the keyboard while the window is shown over it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    hide();
    // Forces the native window to be created now, while the widget is still hidden.
    winId();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* page : pages()) {
        page->hide();
        layout->addWidget(page);
    }
    // An empty style reads the version from "SentamoVersion.ini".
    LoadLocalInfo(m_localInfo, QString());
    // Runs after every page is in the layout and hidden, so only the live page is visible when
    // construction ends.
    SetPageIndex(PAGE_LIVE);
    connect(m_pRealPlay, &CRealPlayWidget::curWndIndexSig, this, &PlayWidget::onCurWndIndexChange);
    connect(m_pPlayback, &CPlaybackWidget::curWndIndexSig, this, &PlayWidget::onCurWndIndexChange);
    connect(m_pRealPlay, &CRealPlayWidget::changePTZELectPage, this,
            &PlayWidget::changePTZELectPage);
    connect(m_pOverlay, &BrowserOverlay::fullScreenBegan, m_pRealPlay,
            &CRealPlayWidget::OnFullScreen);
    connect(m_pOverlay, &BrowserOverlay::fullScreenEnded, m_pRealPlay,
            &CRealPlayWidget::OnExitFullScreen);
}

PlayWidget::~PlayWidget() = default;

QList<QWidget*> PlayWidget::pages() const
{
    return {m_pRealPlay, m_pPlayback, m_pColorPage};
}

void PlayWidget::AttachBrowseWnd(WindowHandle hBrowser, WindowHandle hClient,
                                 const QString& strTitle, int nBrowseType)
{
    m_pOverlay->AttachBrowseWnd(hBrowser, hClient, strTitle, nBrowseType);
}

void PlayWidget::onWidgetStatuChange(int nKind, int nLeft, int nTop, int nWidth, int nHeight)
{
    m_pOverlay->onWidgetStatuChange(nKind, nLeft, nTop, nWidth, nHeight);
}

void PlayWidget::onFullScreen()
{
    m_pOverlay->onFullScreen();
}

void PlayWidget::onExitFullscreen()
{
    m_pOverlay->onExitFullscreen();
}

void PlayWidget::keyReleaseEvent(QKeyEvent* event)
{
    printPluginLog(QStringLiteral("keyReleaseEvent"), "PlayWidget::keyReleaseEvent");
    if (event->key() == Qt::Key_Escape) {
        printPluginLog(QStringLiteral("keyReleaseEvent release"), "PlayWidget::keyReleaseEvent");
        onExitFullscreen();
    }
}

void PlayWidget::onCurWndIndexChange(int nIndex)
{
    // The page id is the current page index rather than the emitting page, since both pages'
    // signals land here.
    emit curWndIndexSig(m_nCurPageIndex, nIndex);
}

void PlayWidget::SetPageIndex(int nIndex)
{
    // The index is stored before the range check, so an out-of-range value still changes the
    // current page the forwarders see while the visible page stays as it was.
    m_nCurPageIndex = nIndex;
    if (nIndex < PAGE_LIVE || nIndex > PAGE_COLOR)
        return;
    printPluginLog(QStringLiteral("m_nCurPageIndex = %1").arg(nIndex), "PlayWidget::SetPageIndex");
    const QList<QWidget*> all = pages();
    for (QWidget* page : all)
        page->setVisible(page == all.at(nIndex));
}

int PlayWidget::ChangeSplit(int nMode)
{
    // The colour page has no split and answers 0 without any page being called.
    if (m_nCurPageIndex != PAGE_LIVE && m_nCurPageIndex != PAGE_PLAYBACK)
        return 0;
    printPluginLog(QStringLiteral("pageid=%1 mode=%2").arg(m_nCurPageIndex).arg(nMode),
                   "PlayWidget::ChangeSplit");
    return m_nCurPageIndex == PAGE_LIVE ? m_pRealPlay->ChangeSplit(nMode)
                                        : m_pPlayback->ChangeSplit(nMode);
}

void PlayWidget::SetTheme(const QString& strTheme)
{
    m_pPlayback->SetTheme(strTheme);
    m_pRealPlay->SetTheme(strTheme);
}

void PlayWidget::SetLoginInfo(int nLoginId, bool bIsIPC)
{
    m_pRealPlay->SetLoginInfo(nLoginId, bIsIPC);
}

void PlayWidget::LoadLocalInfo(LocalInfo& info, const QString& strStyle)
{
    LocalSettings::loadLocalInfo(info, strStyle);
}
