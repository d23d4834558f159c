#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "platform/native/window/NativeWindows.h"
#include "plugin/media/PlayWidget.h"
#include "tests/plugin/media/ColourStream.h"
#include "tests/plugin/media/PluginTestLog.h"
#include "tests/support/x11/StandinBrowser.h"
#include "tests/support/x11/XvfbServer.h"

namespace {

const QString kTitle = QStringLiteral("Web Viewer");
// The plug-in starts at (100+0+40, 80+60+30) = (140, 170) on the screen.
const QRect kFrame(100, 80, 900, 700);
const QRect kPage(0, 60, 900, 640);   // below a tool bar strip
const QRect kPlace(40, 30, 640, 480); // where the page puts the plug-in
// Browser kind passed both when finding the page window and when attaching to it.
constexpr int kChromiumKind = 2;
constexpr int kFourWindows = 1; // split code

// One colour per cell of the 2 x 2 grid.
const QVector<QColor> kColours{Qt::red, Qt::green, Qt::blue, Qt::yellow};

} // namespace

// The plug-in window over a stand-in browser on a private X display: placed over the page,
// following the browser, hiding while the page is not shown, and showing decoded colour
// streams in their cells (checked on a screenshot of the screen).
class TestPluginWindowX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // Keeps the plug-in's files in the temporary folder.
        PluginTestLog::useQuietApplicationFolder(m_folder.path());
        for (const QColor& colour : kColours) {
            // Each colour's stream is a list of data blocks that is fed to the widget later.
            m_blocks.append(ColourStream::make(m_folder.path(), ColourStream::solid(colour)));
            QVERIFY(!m_blocks.last().empty());
        }
        QVERIFY(m_browser.start("Devices - " + kTitle, kFrame, kPage));
        m_window = PlayWidget::getInstance();
        const WindowHandle page = PlayWidget::ErgodicAllChild(m_browser.window(), kChromiumKind, 0);
        QCOMPARE(page, m_browser.page());
        m_window->AttachBrowseWnd(m_browser.window(), page, kTitle, kChromiumKind);
        // The page and the split are set after attaching and before any placement.
        m_window->SetPageIndex(PlayWidget::PAGE_LIVE);
        m_window->ChangeSplit(kFourWindows);
    }

    void cleanupTestCase() { PlayWidget::releaseInstance(); }

    void laysItselfOverThePage()
    {
        // Places the widget at kPlace inside the page.
        m_window->onWidgetStatuChange(2, kPlace.x(), kPlace.y(), kPlace.width(), kPlace.height());
        QTRY_VERIFY(isShownAt(kFrame.topLeft()));
        // The widget's native window is owned by the browser's top-level window.
        QCOMPARE(NativeWindows::instance().owner(m_window->winId()), m_browser.window());
    }

    void showsTheStreamsInTheirCells()
    {
        for (int i = 0; i < kColours.size(); ++i) {
            // Channel i plays in cell i, and all blocks of its colour are fed before the next
            // channel starts.
            QCOMPARE(m_window->PreviewPlay(0, i, i), 0);
            for (const std::vector<uint8_t>& block : m_blocks[i])
                PlayWidget::InputRealPlayData(i, block.data(), int(block.size()), nullptr);
        }
        for (int i = 0; i < kColours.size(); ++i)
            QCOMPARE(m_window->GetWndChannel(PlayWidget::PAGE_LIVE, i), i);
        // Waits up to 20 seconds for decoding; on failure, the message lists what each cell
        // showed.
        QVERIFY2(QTest::qWaitFor([this] { return cellsShowTheirColours(m_browserAt); }, 20000),
                 qPrintable(m_strLastScreen));
    }

    void followsTheBrowser()
    {
        // Later cases read m_browserAt, so this move must come before them.
        m_browserAt = QPoint(220, 150);
        QVERIFY(m_browser.move(m_browserAt.x(), m_browserAt.y()));
        QTRY_VERIFY(isShownAt(m_browserAt));
        QVERIFY2(QTest::qWaitFor([this] { return cellsShowTheirColours(m_browserAt); }, 10000),
                 qPrintable(m_strLastScreen));
    }

    void staysAboveTheBrowser()
    {
        QVERIFY(m_browser.raise());
        QVERIFY2(QTest::qWaitFor([this] { return cellsShowTheirColours(m_browserAt); }, 10000),
                 qPrintable(m_strLastScreen));
    }

    void hidesWhileThePageIsNotShown_data()
    {
        QTest::addColumn<QString>("hide");
        QTest::addColumn<QString>("show");
        // Each row hides the page with one browser command and shows it again with another: a
        // title change, as when another tab is chosen, or minimise and restore.
        QTest::newRow("another tab") << "title Mail - Inbox"
                                     << "title Devices - " + kTitle;
        QTest::newRow("minimised") << "minimise"
                                   << "restore";
    }

    void hidesWhileThePageIsNotShown()
    {
        QFETCH(QString, hide);
        QFETCH(QString, show);
        QVERIFY(m_browser.command(hide));
        QTRY_VERIFY(!m_window->isVisible());
        // Hidden both as a Qt widget and as a native window.
        QTRY_VERIFY(!NativeWindows::instance().isVisible(m_window->winId()));
        QVERIFY(m_browser.command(show));
        QTRY_VERIFY(isShownAt(m_browserAt));
        QVERIFY2(QTest::qWaitFor([this] { return cellsShowTheirColours(m_browserAt); }, 10000),
                 qPrintable(m_strLastScreen));
    }

private:
    // Shown, on X11 too, with its top-left corner where the page put it.
    bool isShownAt(const QPoint& browserAt) const
    {
        const NativeWindows& windows = NativeWindows::instance();
        const QPoint expected = browserAt + kPage.topLeft() + kPlace.topLeft();
        return m_window->isVisible() && windows.isVisible(m_window->winId()) &&
               windows.clientOrigin(m_window->winId()) == expected &&
               m_window->size() == kPlace.size();
    }

    // A screenshot of the whole screen, as a user would see it.
    QImage screenshot()
    {
        const QString file = m_folder.filePath(QStringLiteral("screen.png"));
        QProcess import;
        import.start(QStringLiteral("import"), {"-window", "root", file});
        if (!import.waitForFinished(20000) || import.exitCode() != 0)
            return QImage();
        return QImage(file);
    }

    bool cellsShowTheirColours(const QPoint& browserAt)
    {
        const QImage screen = screenshot();
        if (screen.isNull())
            return false;
        const QPoint origin = browserAt + kPage.topLeft() + kPlace.topLeft();
        const int w = kPlace.width() / 2;
        const int h = kPlace.height() / 2;
        // Rebuilt on every attempt, so a failure shows the colours of the last screenshot.
        m_strLastScreen.clear();
        bool all = true;
        for (int i = 0; i < kColours.size(); ++i) {
            // Columns come from i % 2 and rows from i / 2. At the first browser position, cell 3
            // is at (140+320+160, 170+240+120) = (620, 530).
            const QPoint centre = origin + QPoint((i % 2) * w + w / 2, (i / 2) * h + h / 2);
            const QColor seen = screen.pixelColor(centre);
            m_strLastScreen += QStringLiteral("cell %1 at (%2,%3): %4; ")
                                   .arg(i)
                                   .arg(centre.x())
                                   .arg(centre.y())
                                   .arg(seen.name());
            // Every cell is still sampled after a miss, so the message lists all four.
            all = all && ColourStream::near(seen, kColours[i]);
        }
        return all;
    }

    QTemporaryDir m_folder;
    StandinBrowser m_browser;
    // Singleton from PlayWidget::getInstance(), released in cleanupTestCase.
    PlayWidget* m_window = nullptr;
    QVector<ColourStream::Blocks> m_blocks;
    // Starts at the frame's corner; followsTheBrowser updates it for the cases after it.
    QPoint m_browserAt = kFrame.topLeft();
    QString m_strLastScreen;
};

XVFB_TEST_MAIN(TestPluginWindowX11)
#include "tst_plugin_window_x11.moc"
