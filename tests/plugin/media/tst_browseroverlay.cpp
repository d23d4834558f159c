/*
 * Drives BrowserOverlay against a SimulatedWindowTree installed as the NativeWindows instance.
 * Each test gets a fresh browser window at kBrowserAt holding a page window at kPageAt, plus a
 * frameless tool widget for the plug-in window with an overlay built on it. Requests go through
 * onWidgetStatuChange in page coordinates, and onScreen turns them into the expected screen
 * rectangle. QTRY checks wait for changes that land on a timer; plain checks expect the change at
 * once.
 */
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "PluginTestLog.h"
#include "platform/native/window/SimulatedWindowTree.h"
#include "plugin/media/BrowserOverlay.h"

namespace {

// The overlay looks for this title in the browser's caption. "Devices - Web Viewer" holds it;
// "Mail - Inbox" does not.
const QString kTitle = QStringLiteral("Web Viewer");
const QPoint kBrowserAt(100, 80);
const QPoint kPageAt(0, 60); // below the tool bar
const QRect kRect(10, 20, 300, 200);

// Where the plug-in window belongs for a rectangle of the page.
QRect onScreen(const QRect& rect, const QPoint& browserAt = kBrowserAt)
{
    // kRect (10, 20, 300, 200), with the browser at (100, 80) and the page at (0, 60), gives (110,
    // 160, 300, 200).
    return rect.translated(browserAt + kPageAt);
}

} // namespace

// The plug-in window over a simulated browser: placement requests, the track and follow
// timers, full screen.
class TestBrowserOverlay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_logFolder.isValid());
        // The log is switched off once for the whole run, before any overlay exists.
        PluginTestLog::switchOff(m_logFolder.path());
    }

    void init()
    {
        m_tree.reset(new SimulatedWindowTree);
        // Every test starts from an empty tree. m_tree owns it, and cleanup takes it out of
        // NativeWindows again.
        NativeWindows::setInstance(m_tree.data());
        m_browser = m_tree->addWindow(0, "Chrome_WidgetWin_1", "Devices - " + kTitle,
                                      QRect(kBrowserAt, QSize(800, 600)));
        m_page = m_tree->addWindow(m_browser, "Chrome_RenderWidgetHostHWND", QString(),
                                   QRect(kPageAt, QSize(800, 540)));
        m_tree->setForeground(m_browser);
        m_window.reset(new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint));
        m_window->setAttribute(Qt::WA_ShowWithoutActivating);
        // winId makes the widget a native window from the start, so the tree can record its owner
        // and its keep-above window.
        m_window->winId();
        m_overlay = new BrowserOverlay(m_window.data());
    }

    void cleanup()
    {
        m_window.reset();
        NativeWindows::setInstance(nullptr);
    }

    void findsThePageWindow_data()
    {
        QTest::addColumn<int>("browseType");
        QTest::addColumn<QString>("found");
        // Kinds 2 and 9 look for the Chromium page class, kind 0 for the Internet Explorer one,
        // and kind 1 for neither.
        QTest::newRow("Chromium kind 2") << 2 << "chrome page";
        QTest::newRow("Chromium kind 9") << 9 << "chrome page";
        QTest::newRow("Internet Explorer kind 0") << 0 << "ie page";
        QTest::newRow("kind 1 looks for none") << 1 << "";
    }

    void findsThePageWindow()
    {
        QFETCH(int, browseType);
        QFETCH(QString, found);
        // browser > (frame > ie page), (shell > (view > chrome page)); depth first.
        SimulatedWindowTree& tree = *m_tree;
        const WindowHandle top = tree.addWindow(0, "Browser", "b", QRect(0, 0, 100, 100));
        const WindowHandle shell = tree.addWindow(top, "Shell", "", QRect());
        const WindowHandle view = tree.addWindow(shell, "View", "", QRect());
        const WindowHandle chrome =
            tree.addWindow(view, "Chrome_RenderWidgetHostHWND", "", QRect());
        // Frame, added last, sits on top of the stack, yet each kind still reaches its own class
        // wherever it lies in the tree.
        const WindowHandle frame = tree.addWindow(top, "Frame", "", QRect()); // top of stack
        const WindowHandle ie = tree.addWindow(frame, "Internet Explorer_Server", "", QRect());
        const WindowHandle expected = found == "chrome page" ? chrome : found == "ie page" ? ie : 0;
        QCOMPARE(BrowserOverlay::ErgodicAllChild(top, browseType, 0), expected);
        // Depth 0 searches one window's own subtree, never its siblings.
        if (browseType == 2)
            QCOMPARE(BrowserOverlay::ErgodicAllChild(frame, browseType, 0), WindowHandle(0));
    }

    void showAndMoveOverThePage()
    {
        attach(m_page);
        m_overlay->onWidgetStatuChange(BrowserOverlay::STATUS_SHOW, 10, 20, 300, 200);
        // With a page window, the first show waits for the track timer, hence QTRY. The window
        // then belongs to the browser and is kept above it.
        QTRY_VERIFY(m_window->isVisible());
        QCOMPARE(m_window->geometry(), onScreen(kRect));
        QCOMPARE(m_tree->owner(m_window->winId()), m_browser);
        QCOMPARE(m_tree->keptAbove(m_window->winId()), m_browser);

        m_overlay->onWidgetStatuChange(BrowserOverlay::STATUS_MOVE, 50, 60, 320, 240);
        QCOMPARE(m_window->geometry(), onScreen(QRect(50, 60, 320, 240)));
        // storedRect follows the last valid rectangle.
        QCOMPARE(m_overlay->storedRect(), QRect(50, 60, 320, 240));

        m_overlay->onWidgetStatuChange(BrowserOverlay::STATUS_HIDE, 0, 0, 0, 0);
        QVERIFY(!m_window->isVisible());
        m_overlay->onWidgetStatuChange(BrowserOverlay::STATUS_SHOW, 10, 20, 300, 200);
        // Once tracking has run, a show after a hide takes effect at once.
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_window->geometry(), onScreen(kRect));
    }

    void invalidRectangles()
    {
        attachAndShow();
        // A move with a negative top hides the window and leaves it where it was.
        m_overlay->onWidgetStatuChange(BrowserOverlay::STATUS_MOVE, 10, -1, 300, 200);
        QVERIFY(!m_window->isVisible());
        // The rejected rectangle is not stored, so kRect remains.
        QCOMPARE(m_overlay->storedRect(), kRect);
        m_overlay->onWidgetStatuChange(BrowserOverlay::STATUS_MOVE, 30, 40, 300, 200);
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_window->geometry(), onScreen(QRect(30, 40, 300, 200)));

        // A show with width 0 stays hidden until a valid move.
        m_overlay->onWidgetStatuChange(BrowserOverlay::STATUS_HIDE, 0, 0, 0, 0);
        m_overlay->onWidgetStatuChange(BrowserOverlay::STATUS_SHOW, 10, 20, 0, 200);
        QVERIFY(!m_window->isVisible());
        // A valid move both stores the rectangle and shows the window the zero-width show left
        // hidden.
        m_overlay->onWidgetStatuChange(BrowserOverlay::STATUS_MOVE, 10, 20, 300, 200);
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_window->geometry(), onScreen(kRect));
    }

    void otherKindsChangeNothing_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("3") << 3;
        QTest::newRow("0") << 0;
        QTest::newRow("7") << 7;
    }

    void otherKindsChangeNothing()
    {
        QFETCH(int, kind);
        attachAndShow();
        // 3, 0 and 7 are treated as none of show, move and hide, so even a 1 x 1 rectangle leaves
        // the window as it was.
        m_overlay->onWidgetStatuChange(kind, 0, 0, 1, 1);
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_window->geometry(), onScreen(kRect));
    }

    void requestsBeforeAttachingChangeNothing()
    {
        // Before AttachBrowseWnd the overlay has no browser, and a show is ignored.
        m_overlay->onWidgetStatuChange(BrowserOverlay::STATUS_SHOW, 10, 20, 300, 200);
        QVERIFY(!m_window->isVisible());
    }

    void hidesWhileThePageIsNotShown_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("another tab") << "title";
        QTest::newRow("minimised") << "minimise";
        QTest::newRow("page window hidden") << "hide page";
    }

    void hidesWhileThePageIsNotShown()
    {
        QFETCH(QString, change);
        attachAndShow();
        if (change == "title")
            m_tree->setCaption(m_browser, "Mail - Inbox");
        else if (change == "minimise")
            m_tree->setMinimised(m_browser, true);
        else
            m_tree->setShown(m_page, false);
        QTRY_VERIFY(!m_window->isVisible());

        m_overlay->onWidgetStatuChange(BrowserOverlay::STATUS_MOVE, 30, 40, 300, 200);
        // The move is stored while hidden; 944 finds the window there once the page is back.
        QVERIFY(!m_window->isVisible()); // still not the page's tab

        m_tree->setCaption(m_browser, "Devices - " + kTitle);
        m_tree->setMinimised(m_browser, false);
        m_tree->setShown(m_page, true);
        // Only with caption, restore and page all back does the track timer show the window again.
        QTRY_VERIFY(m_window->isVisible());
        QCOMPARE(m_window->geometry(), onScreen(QRect(30, 40, 300, 200)));
    }

    void followsTheBrowser()
    {
        attachAndShow();
        m_tree->moveTo(m_browser, QPoint(400, 300));
        // The follow timer moves the window with the browser while its size stays put.
        QTRY_COMPARE(m_window->pos(), onScreen(kRect, QPoint(400, 300)).topLeft());
        QCOMPARE(m_window->size(), kRect.size());
    }

    void withoutAPageWindowOnlyRequestsCount()
    {
        attach(0);
        m_overlay->onWidgetStatuChange(BrowserOverlay::STATUS_SHOW, 10, 20, 300, 200);
        QVERIFY(m_window->isVisible()); // no track tick needed
        // Without a page window, rectangles are taken from the browser's corner, with no page
        // offset. The caption is not watched, but moves are still followed.
        QCOMPARE(m_window->geometry(), kRect.translated(kBrowserAt));
        m_tree->setCaption(m_browser, "Mail - Inbox");
        QTest::qWait(250);
        QVERIFY(m_window->isVisible());
        m_tree->moveTo(m_browser, QPoint(0, 0));
        QTRY_COMPARE(m_window->pos(), kRect.topLeft());
    }

    void followsThePageToAnotherBrowserWindow()
    {
        // Attached to a window whose caption lacks the page's title; the page's tab is in the
        // foreground window.
        const WindowHandle other =
            m_tree->addWindow(0, "Chrome_WidgetWin_1", "Mail", QRect(0, 0, 400, 300));
        const WindowHandle otherPage = m_tree->addWindow(other, "Chrome_RenderWidgetHostHWND",
                                                         QString(), QRect(0, 0, 400, 300));
        m_overlay->AttachBrowseWnd(other, otherPage, kTitle, 2);
        // The overlay leaves the window it was given for the foreground browser, whose caption
        // holds the title, and takes that browser's page window.
        QTRY_COMPARE(m_overlay->browserWindow(), m_browser);
        QCOMPARE(m_overlay->clientWindow(), m_page);
        QCOMPARE(m_tree->owner(m_window->winId()), m_browser);
    }

    void survivesTheBrowsersEnd()
    {
        attachAndShow();
        m_tree->destroyWindow(m_browser);
        // Once the browser window is gone, the window hides and loses its owner, and later shows
        // are ignored.
        QTRY_VERIFY(!m_window->isVisible());
        QCOMPARE(m_overlay->browserWindow(), WindowHandle(0));
        QCOMPARE(m_tree->owner(m_window->winId()), WindowHandle(0));
        m_overlay->onWidgetStatuChange(BrowserOverlay::STATUS_SHOW, 10, 20, 300, 200);
        QVERIFY(!m_window->isVisible());
    }

    void fullScreenAndBack()
    {
        attachAndShow();
        QSignalSpy began(m_overlay, &BrowserOverlay::fullScreenBegan);
        QSignalSpy ended(m_overlay, &BrowserOverlay::fullScreenEnded);
        m_overlay->onFullScreen();
        QVERIFY(m_window->isFullScreen());
        QCOMPARE(began.count(), 1);
        // The page's tab leaving does not hide a full-screen window: tracking stops.
        m_tree->setCaption(m_browser, "Mail - Inbox");
        // The wait leaves the timers room to run; the window stays, and no end signal fires.
        QTest::qWait(600);
        QVERIFY(m_window->isVisible());
        QCOMPARE(ended.count(), 0);

        m_tree->setCaption(m_browser, "Devices - " + kTitle);
        m_overlay->onExitFullscreen();
        QVERIFY(!m_window->isFullScreen());
        QCOMPARE(ended.count(), 1);
        // Leaving full screen returns the window to the stored page rectangle once the timer
        // places it, hence QTRY.
        QTRY_COMPARE(m_window->geometry(), onScreen(kRect));
        m_overlay->onExitFullscreen(); // not full screen: nothing
        QCOMPARE(ended.count(), 1);
    }

private:
    // Every test attaches with kind 2, the Chromium page class.
    void attach(WindowHandle page) { m_overlay->AttachBrowseWnd(m_browser, page, kTitle, 2); }

    void attachAndShow()
    {
        attach(m_page);
        m_overlay->onWidgetStatuChange(BrowserOverlay::STATUS_SHOW, 10, 20, 300, 200);
        QTRY_VERIFY(m_window->isVisible());
        QCOMPARE(m_window->geometry(), onScreen(kRect));
    }

    QTemporaryDir m_logFolder;
    QScopedPointer<SimulatedWindowTree> m_tree;
    QScopedPointer<QWidget> m_window;
    // Only a pointer is kept; this class never deletes the overlay.
    BrowserOverlay* m_overlay = nullptr;
    WindowHandle m_browser = 0;
    WindowHandle m_page = 0;
};

QTEST_MAIN(TestBrowserOverlay)
#include "tst_browseroverlay.moc"
