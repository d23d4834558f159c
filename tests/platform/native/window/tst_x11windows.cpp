/*
 * Drives NativeWindows, the platform's window queries, against a StandinBrowser on the Xvfb
 * display that XVFB_TEST_MAIN serves. init() gives each slot a fresh browser: a top-level window
 * captioned kTitle at kFrame, with one page child at kPage inside it. As a result, moves,
 * minimising and destroyed windows do not carry over between slots. Stacking order is read
 * directly through Xlib, so keepAbove is checked independently of NativeWindows.
 */
#include <QApplication>
#include <QTest>
#include <QWidget>

#include "platform/native/window/NativeWindows.h"
#include "tests/support/x11/StandinBrowser.h"
#include "tests/support/x11/XvfbServer.h"

// Last: Xlib's macros break Qt headers included after them.
#include <X11/Xlib.h>

namespace {

// The browser frame is in screen coordinates and the page rectangle is relative to it, so the
// page's client origin is (100, 80) + (0, 60) = (100, 140).
const QRect kFrame(100, 80, 640, 480);
const QRect kPage(0, 60, 640, 420);
const QString kTitle = QStringLiteral("Device page - Web Viewer");

// Top-level windows of the display, the top of the stacking order first.
QVector<Window> stackingOrder()
{
    // Uses a display connection of its own, opened and closed per call, apart from the one Qt
    // holds.
    Display* display = XOpenDisplay(nullptr);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    QVector<Window> order;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    // XQueryTree lists children bottom-most first, so walking from the last child gives the top of
    // the stack first.
    for (unsigned int i = count; i > 0; --i)
        order.append(children[i - 1]);
    XFree(children);
    XCloseDisplay(display);
    return order;
}

} // namespace

// The X11 desktop seen through a stand-in browser window on a private Xvfb display.
class TestX11Windows : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // reset deletes the previous slot's browser before the new one starts.
        m_browser.reset(new StandinBrowser);
        QVERIFY(m_browser->start(kTitle, kFrame, kPage));
    }

    void findsThePageWindowInsideTheBrowser()
    {
        NativeWindows& windows = NativeWindows::instance();
        const WindowHandle browser = m_browser->window();
        const WindowHandle page = m_browser->page();

        QVERIFY(windows.isWindow(browser));
        QCOMPARE(windows.caption(browser), kTitle);
        QCOMPARE(windows.className(page), QStringLiteral("Chrome_RenderWidgetHostHWND"));
        QCOMPARE(windows.children(browser), QVector<WindowHandle>{page});
        QCOMPARE(windows.parent(page), browser);
        // A top-level window has parent 0, and topLevel climbs from the page up to the browser.
        QCOMPARE(windows.parent(browser), WindowHandle(0));
        QCOMPARE(windows.topLevel(page), browser);
        QCOMPARE(windows.foregroundWindow(), browser);
    }

    void followsMovesAndVisibility()
    {
        NativeWindows& windows = NativeWindows::instance();
        const WindowHandle page = m_browser->page();
        QCOMPARE(windows.clientOrigin(page), kFrame.topLeft() + kPage.topLeft());
        QVERIFY(windows.isVisible(page));

        QVERIFY(m_browser->move(300, 200));
        // Only the frame origin changes after the move: (300, 200) + (0, 60) = (300, 260).
        QCOMPARE(windows.clientOrigin(page), QPoint(300, 200) + kPage.topLeft());

        QVERIFY(m_browser->minimise());
        // A minimised browser makes its page count as not visible, and restoring makes it visible
        // again.
        QVERIFY(!windows.isVisible(page));
        QVERIFY(m_browser->restore());
        QVERIFY(windows.isVisible(page));

        QVERIFY(m_browser->setTitle(QStringLiteral("Another tab")));
        QCOMPARE(windows.caption(m_browser->window()), QStringLiteral("Another tab"));
    }

    void destroyedWindowsAreNoWindows()
    {
        NativeWindows& windows = NativeWindows::instance();
        const WindowHandle page = m_browser->page();
        QVERIFY(m_browser->command(QStringLiteral("destroy-page")));
        // After the page is destroyed, every query on its stale handle gives the empty answer:
        // false, an empty caption, no origin, and no children listed for the browser.
        QVERIFY(!windows.isWindow(page));
        QVERIFY(!windows.isVisible(page));
        QCOMPARE(windows.caption(page), QString());
        QCOMPARE(windows.clientOrigin(page), std::nullopt);
        QVERIFY(windows.children(m_browser->window()).isEmpty());
    }

    void keepsOurWindowAboveItsOwner()
    {
        NativeWindows& windows = NativeWindows::instance();
        QWidget own(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        // The tool window is shown without activation, so showing it does not take the foreground
        // away from the browser.
        own.setAttribute(Qt::WA_ShowWithoutActivating);
        own.setGeometry(150, 150, 200, 100);
        own.show();
        const WindowHandle ownHandle = own.winId();
        QVERIFY(QTest::qWaitForWindowExposed(&own));

        windows.setOwner(ownHandle, m_browser->window());
        QCOMPARE(windows.owner(ownHandle), m_browser->window());

        QVERIFY(m_browser->raise());
        // The list runs top first, so after raising the browser, a larger index for our window
        // means it is below the browser.
        QVERIFY(stackingOrder().indexOf(ownHandle) > stackingOrder().indexOf(m_browser->window()));
        windows.keepAbove(ownHandle, m_browser->window());
        const QVector<Window> order = stackingOrder();
        // keepAbove must place our window directly above the browser, exactly one index before it.
        QCOMPARE(order.indexOf(ownHandle) + 1, order.indexOf(m_browser->window()));

        // Owner 0 clears the owner again.
        windows.setOwner(ownHandle, 0);
        QCOMPARE(windows.owner(ownHandle), WindowHandle(0));
    }

private:
    QScopedPointer<StandinBrowser> m_browser;
};

XVFB_TEST_MAIN(TestX11Windows)
#include "tst_x11windows.moc"
