/*
 * Runs the plug-in window offscreen over a simulated window tree that holds a browser window and a
 * render child, and checks the single instance, its pages, its placement and its forwarders. Each
 * case takes the instance and its live page in init and releases the instance in cleanup.
 * Placement needs attachAndShow: the window is attached to the browser handle and a status change
 * gives the rectangle relative to the render child. Red blocks from the folder are fed to check
 * that data is taken only while an instance exists.
 */
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "ColourStream.h"
#include "PluginTestLog.h"
#include "platform/native/window/SimulatedWindowTree.h"
#include "plugin/media/CPlayWindowManage.h"
#include "plugin/media/CRealPlayWidget.h"
#include "plugin/media/CVideoWnd.h"
#include "plugin/media/PlayWidget.h"

// The plug-in window offscreen over a simulated browser: its one instance, its pages and the
// forwarders that pick them.
class TestPlayWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        PluginTestLog::useQuietApplicationFolder(m_folder.path());
        // The tree stays installed for every case and is removed only in cleanupTestCase.
        NativeWindows::setInstance(&m_tree);
        m_browser = m_tree.addWindow(0, "Chrome_WidgetWin_1", "Devices - Web Viewer",
                                     QRect(100, 80, 900, 700));
        // The render child sits 60 pixels below the browser's top, and attachAndShow places the
        // window relative to it.
        m_page = m_tree.addWindow(m_browser, "Chrome_RenderWidgetHostHWND", QString(),
                                  QRect(0, 60, 900, 640));
        m_red = ColourStream::make(m_folder.path(), ColourStream::solid(Qt::red));
        QVERIFY(!m_red.empty());
    }

    void cleanupTestCase() { NativeWindows::setInstance(nullptr); }

    void init()
    {
        m_window = PlayWidget::getInstance();
        m_live = m_window->findChild<CRealPlayWidget*>();
        QVERIFY(m_live);
    }

    void cleanup() { PlayWidget::releaseInstance(); }

    void oneWindowUntilReleased()
    {
        QCOMPARE(PlayWidget::getInstance(), m_window);
        QVERIFY(!m_window->isVisible());
        QCOMPARE(m_window->GetCurPageIndex(), int(PlayWidget::PAGE_LIVE));
        QVERIFY(QFile::exists(m_folder.filePath("ClientCfg.ini"))); // settings loaded
        const auto& block = m_red.front();
        // While an instance exists, live data is taken (0); after release it is refused (-1).
        QCOMPARE(PlayWidget::InputRealPlayData(0, block.data(), int(block.size()), nullptr), 0);

        PlayWidget::releaseInstance();
        // Blocks that come after the window is gone are dropped.
        QCOMPARE(PlayWidget::InputRealPlayData(0, block.data(), int(block.size()), nullptr), -1);

        // A new window has no browser: placement requests change nothing.
        m_window = PlayWidget::getInstance();
        // Without AttachBrowseWnd there is nothing to place the window over, so status 2 leaves it
        // hidden.
        m_window->onWidgetStatuChange(2, 0, 0, 300, 200);
        QVERIFY(!m_window->isVisible());
    }

    void laysItselfOverTheBrowsersPage()
    {
        attachAndShow();
        // x is browser 100 plus offset 40, giving 140; y is browser 80 plus render child 60 plus
        // offset 30, giving 170; the size is passed through.
        QCOMPARE(m_window->geometry(), QRect(140, 170, 640, 480));
        QCOMPARE(m_tree.owner(m_window->winId()), m_browser);
    }

    void forwardersReachTheLivePage()
    {
        m_live->GetPlayWindowManage()->onCurWndIndexChange(2);
        // With -1 the channel goes to the current cell, here cell 2, which was just selected.
        QCOMPARE(m_window->PreviewPlay(0, 5, -1), 0);
        QCOMPARE(m_window->GetWndChannel(PlayWidget::PAGE_LIVE, 2), 5);
        QCOMPARE(m_window->GetWndIndexByChannel(PlayWidget::PAGE_LIVE, 5), 2);
        QCOMPARE(m_window->GetCurChannel(PlayWidget::PAGE_LIVE), 5);
        QCOMPARE(m_window->GetCurChannel(PlayWidget::PAGE_CURRENT), 5);
        QCOMPARE(m_window->GetCurWndIndex(), 2);
        // On the live page, GetPlayStatus takes a channel, not a cell.
        QCOMPARE(m_window->GetPlayStatus(PlayWidget::PAGE_LIVE, 5),
                 int(PlayWidget::STATUS_PLAYING));
        QCOMPARE(m_window->GetPlayOriginalState(5), int(CRealPlayWidget::ASPECT_STRETCH));

        QCOMPARE(m_window->PreviewStop(5), 0);
        QCOMPARE(m_window->GetPlayStatus(PlayWidget::PAGE_LIVE, 5),
                 int(PlayWidget::STATUS_STOPPED));
        // After the stop, channel 5 keeps its decode channel and reports stopped, while channel 9
        // never had one and gets -1.
        QCOMPARE(m_window->GetPlayStatus(PlayWidget::PAGE_LIVE, 9), -1); // no decode channel
        QCOMPARE(m_window->GetWndIndexByChannel(PlayWidget::PAGE_LIVE, 5), -1);
    }

    void otherPagesTakeTheOtherBranch()
    {
        QCOMPARE(m_window->PreviewPlay(0, 1, 0), 0);
        m_window->SetPageIndex(PlayWidget::PAGE_COLOR);
        QVERIFY(!m_live->isVisibleTo(m_window));
        // On any page other than live, the current-page queries, capture and recording report
        // nothing.
        QCOMPARE(m_window->GetCurChannel(PlayWidget::PAGE_CURRENT), -1);
        QCOMPARE(m_window->GetCurWndIndex(), -1);
        QCOMPARE(m_window->GetPlayOriginalState(1), 0);
        QVERIFY(!m_window->IsRecording(1));
        QCOMPARE(m_window->CapturePicture(1, false), -1);
        // Split still goes to the live page: code 3 gives nine cells.
        QCOMPARE(m_window->ChangeSplit(3), 0);
        QCOMPARE(m_live->GetPlayWindowManage()->GetWindowCount(), 9);
        // Page arguments still reach the live page.
        QCOMPARE(m_window->GetWndChannel(PlayWidget::PAGE_LIVE, 0), 1);
        QCOMPARE(m_window->GetWndChannel(PlayWidget::PAGE_PLAYBACK, 0), -1);
        // An unknown page number gives status 0 here, yet SetAudio with the same page fails with
        // -1.
        QCOMPARE(m_window->GetPlayStatus(7, 1), 0);
        QVERIFY(!m_window->IsAudioOpen(PlayWidget::PAGE_PLAYBACK, 1));
        QCOMPARE(m_window->SetAudio(7, 1, true), -1);

        // An index above 2 is kept but shows no other page.
        m_window->SetPageIndex(3);
        QCOMPARE(m_window->GetCurPageIndex(), 3);
        QVERIFY(!m_live->isVisibleTo(m_window));
        QCOMPARE(m_window->GetCurChannel(PlayWidget::PAGE_CURRENT), -1);

        m_window->SetPageIndex(PlayWidget::PAGE_LIVE);
        QVERIFY(m_live->isVisibleTo(m_window));
        QCOMPARE(m_window->ChangeSplit(1), 0);
        QCOMPARE(m_live->GetPlayWindowManage()->GetWindowCount(), 4);
    }

    void cellChoiceNamesThePage()
    {
        QSignalSpy current(m_window, &PlayWidget::curWndIndexSig);
        QTest::mouseClick(m_live->GetPlayWindowManage()->GetVideoWnd(4)->GetVideoFrame(),
                          Qt::LeftButton);
        QCOMPARE(current.count(), 1);
        // The signal names the page first and the cell second.
        QCOMPARE(current.at(0).at(0).toInt(), int(PlayWidget::PAGE_LIVE));
        QCOMPARE(current.at(0).at(1).toInt(), 4);
    }

    void analysisRuleOnlyOnChannelZero_data()
    {
        QTest::addColumn<int>("subType");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("result");
        // nResult is left at 100 except when subType 1 asks to draw on a channel other than 0,
        // which writes 1016.
        QTest::newRow("draw on channel 0") << 1 << 0 << 100;
        QTest::newRow("draw on channel 1") << 1 << 1 << 1016;
        QTest::newRow("keep for channel 1") << 0 << 1 << 100;
    }

    void analysisRuleOnlyOnChannelZero()
    {
        QFETCH(int, subType);
        QFETCH(int, channel);
        QFETCH(int, result);
        QCOMPARE(m_window->PreviewPlay(0, 0, 0), 0);
        AnalyzeRuleInfo rule{};
        rule.Channel = channel;
        rule.ShowRule = 1;
        int nResult = 100;
        m_window->SetAnalyzeRule(subType, rule, nResult);
        QCOMPARE(nResult, result);
    }

    void escapeLeavesFullScreen()
    {
        attachAndShow();
        CVideoWnd* cell = m_live->GetPlayWindowManage()->GetVideoWnd(0);
        // The key event is posted, so the wait lets it run before the geometry is checked.
        PlayWidget::postKeyEvent(m_window, Qt::Key_Escape); // not full screen: nothing
        QTest::qWait(50);
        QCOMPARE(m_window->geometry(), QRect(140, 170, 640, 480));

        m_window->onFullScreen();
        QVERIFY(m_window->isFullScreen());
        // The active border is hidden in full screen and comes back once Escape restores the
        // earlier geometry.
        QVERIFY(!cell->IsActive()); // no border in full screen
        PlayWidget::postKeyEvent(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!m_window->isFullScreen());
        QTRY_COMPARE(m_window->geometry(), QRect(140, 170, 640, 480));
        QVERIFY(cell->IsActive());
    }

private:
    void attachAndShow()
    {
        m_window->AttachBrowseWnd(m_browser, PlayWidget::ErgodicAllChild(m_browser, 2, 0),
                                  "Web Viewer", 2);
        // Status 2 with an offset of 40,30 and a size of 640x480 shows the window over the render
        // child.
        m_window->onWidgetStatuChange(2, 40, 30, 640, 480);
        QTRY_VERIFY(m_window->isVisible());
    }

    QTemporaryDir m_folder;
    SimulatedWindowTree m_tree;
    WindowHandle m_browser = 0;
    WindowHandle m_page = 0;
    ColourStream::Blocks m_red;
    PlayWidget* m_window = nullptr;
    CRealPlayWidget* m_live = nullptr;
};

QTEST_MAIN(TestPlayWidget)
#include "tst_playwidget.moc"
