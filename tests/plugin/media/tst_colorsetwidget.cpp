// The colour-setting page: one channel alone on a decode port of its own, reached through the
// plug-in window's colour forwarders.
#include <QTemporaryDir>
#include <QTest>

#include "ColourStream.h"
#include "PluginTestLog.h"
#include "platform/pictor/Pictor.h"
#include "plugin/media/CColorSetWidget.h"
#include "plugin/media/CRealPlayWidget.h"
#include "plugin/media/CVideoFrame.h"
#include "plugin/media/PlayWidget.h"
#include "tests/support/ChildProcess.h"

namespace {

constexpr int kPort = 320;

int decoded()
{
    return PICTOR_GetBufferValue(kPort, PICTOR_BUF_DECODED_PICTURES);
}

} // namespace

class TestColorSetWidget : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    ColourStream::Blocks m_green;

    // Feeds the stream to `input` until the port has decoded every picture.
    template <typename Input> bool play(Input input)
    {
        for (const auto& block : m_green) {
            if (input(block.data(), int(block.size())) != 0)
                return false;
        }
        return waitUntil([&] { return decoded() == int(m_green.size()); });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        PluginTestLog::useQuietApplicationFolder(m_folder.path());
        m_green = ColourStream::make(m_folder.path(), ColourStream::solid(Qt::green));
        QVERIFY(!m_green.empty());
    }

    void nothingBeforeAStart()
    {
        CColorSetWidget page;
        QCOMPARE(page.PreviewStop(), -1);
        QCOMPARE(page.GetPlayStatus(), -1);
        QCOMPARE(page.InputData(m_green[0].data(), int(m_green[0].size())), -1);
    }

    void previewPlaysOnItsOwnPort()
    {
        CColorSetWidget page;
        page.resize(352, 288);
        page.show();
        QCOMPARE(page.PreviewStart(0), 0);
        QCOMPARE(page.GetPlayStatus(), 0);
        // No region can be dragged on the colour page's picture.
        QVERIFY(!page.GetVideoFrame()->GetPreviewStatus());
        QVERIFY(
            play([&](const uint8_t* data, int length) { return page.InputData(data, length); }));

        QCOMPARE(page.PreviewStop(), 0);
        QCOMPARE(page.GetPlayStatus(), 1);
        QCOMPARE(decoded(), -1); // the port is closed
        // The channel stays until the next start: blocks are still taken (and dropped).
        QCOMPARE(page.InputData(m_green[0].data(), int(m_green[0].size())), 0);
    }

    // The port can be opened only once: the second start works only when the first channel
    // has gone.
    void secondStartReplacesTheChannel()
    {
        CColorSetWidget page;
        QCOMPARE(page.PreviewStart(0), 0);
        QCOMPARE(page.PreviewStart(1), 0);
        QVERIFY(
            play([&](const uint8_t* data, int length) { return page.InputData(data, length); }));
    }

    void failedStartKeepsTheChannelUntilAStop()
    {
        const unsigned char header = 0;
        QVERIFY(PICTOR_OpenStream(kPort, &header, 1, 1 << 20)); // someone else holds the port
        CColorSetWidget page;
        QCOMPARE(page.PreviewStart(0), -2);
        QCOMPARE(page.GetPlayStatus(), 1);
        QCOMPARE(page.PreviewStop(), 0);
        QVERIFY(PICTOR_CloseStream(kPort));
    }

    void deletingThePageFreesThePort()
    {
        {
            CColorSetWidget page;
            QCOMPARE(page.PreviewStart(0), 0);
        }
        const unsigned char header = 0;
        QVERIFY(PICTOR_OpenStream(kPort, &header, 1, 1 << 20));
        QVERIFY(PICTOR_CloseStream(kPort));
    }

    void windowForwarders()
    {
        PlayWidget* window = PlayWidget::getInstance();
        auto* page = window->findChild<CColorSetWidget*>();
        QVERIFY(page);
        window->SetPageIndex(PlayWidget::PAGE_COLOR);
        QVERIFY(!page->isHidden());
        QVERIFY(window->findChild<CRealPlayWidget*>()->isHidden());
        QCOMPARE(window->GetPlayStatus(PlayWidget::PAGE_COLOR, 0), -1);
        QCOMPARE(window->GetCurChannel(PlayWidget::PAGE_CURRENT), -1);
        QCOMPARE(window->GetCurWndIndex(), -1);
        QCOMPARE(window->ChangeSplit(1), 0);

        QCOMPARE(window->ColorSetPreviewStart(1), 0);
        QCOMPARE(window->GetPlayStatus(PlayWidget::PAGE_COLOR, 0), int(PlayWidget::STATUS_PLAYING));
        QVERIFY(play(&PlayWidget::InputColorSetData));
        QCOMPARE(window->ColorSetPreviewStop(), 0);
        QCOMPARE(window->GetPlayStatus(PlayWidget::PAGE_COLOR, 0), int(PlayWidget::STATUS_STOPPED));

        PlayWidget::releaseInstance();
        QCOMPARE(PlayWidget::InputColorSetData(m_green[0].data(), int(m_green[0].size())), -1);
    }
};

QTEST_MAIN(TestColorSetWidget)
#include "tst_colorsetwidget.moc"
