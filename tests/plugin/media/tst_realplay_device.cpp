/*
 * Runs CRealPlayWidget, the live page, against simulated devices. initTestCase loads the device
 * library, starts the device program from a JSON setup, and logs in to a recorder and a camera
 * once for all tests. Each test gets a fresh shown page and its CPlayWindowManage, sets the
 * log-in, picks a split, starts a preview and waits until the page has the device's answers.
 * DeviceStream opens a real stream and forwards each frame into the page's InputData. Results are
 * read from the page, its cells and the device program's status.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "PluginTestLog.h"
#include "platform/ostrel/OstrelLoader.h"
#include "plugin/media/CPlayWindowManage.h"
#include "plugin/media/CRealPlayWidget.h"
#include "plugin/media/CScaleSlider.h"
#include "plugin/media/CVideoFrame.h"
#include "plugin/media/CVideoWnd.h"
#include "tests/platform/ostrel/DeviceProgram.h"
#include "tests/platform/ostrel/OstrelLibrary.h"
#include "tests/support/ScratchBin.h"

namespace {

const QString kRecorder = QStringLiteral("TSTLIVE001");
const QString kCamera = QStringLiteral("TSTLIVE002");
const QSize kPageSize(802, 602);
const QSize kPicture(320, 180); // the devices' 16:9 channels

// A live stream of the device feeding the page, as the plug-in's live data callback does.
class DeviceStream
{
public:
    // The stream opens in the initializer list. The callback is set only for a positive handle,
    // and isOpen applies the same test.
    DeviceStream(CRealPlayWidget* page, int nLogin, int nChannel)
        : m_pPage(page), m_nChannel(nChannel),
          m_nHandle(OstrelLoader::instance().OSTREL_RealPlay(nLogin, nChannel, OSTREL_STREAM_MAIN))
    {
        if (m_nHandle > 0)
            OstrelLoader::instance().OSTREL_SetRealDataCallBack_V2(m_nHandle, &onFrame, this);
    }
    // Stops only a stream that opened. The object must outlive the stream, since its address is
    // the callback's user pointer.
    ~DeviceStream()
    {
        if (m_nHandle > 0)
            OstrelLoader::instance().OSTREL_StopRealPlay(m_nHandle);
    }
    bool isOpen() const { return m_nHandle > 0; }

private:
    // Called for each frame with this object as user data. It hands the payload and the frame info
    // to the page under the channel the stream was opened on.
    static int onFrame(int, const OSTREL_FRAME_INFO* frame, void* user)
    {
        auto* self = static_cast<DeviceStream*>(user);
        self->m_pPage->InputData(self->m_nChannel, frame->pData, frame->nLength, frame);
        return 1;
    }

    CRealPlayWidget* m_pPage;
    int m_nChannel;
    int m_nHandle;
};

} // namespace

// The live page's questions to simulated devices: gun-ball pictures keep their ratio, and a
// large cell gets the two-lens zoom slider whose factor reaches the device.
class TestRealPlayDevice : public QObject
{
    Q_OBJECT

private slots:
    // Order matters: the library is loaded before the device program starts, and Init runs before
    // any log-in. Both log-ins are shared by all tests.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid() && m_bin.isValid());
        PluginTestLog::useQuietApplicationFolder(m_folder.path());
        OstrelLoader& ostrel = OstrelLoader::instance();
        QVERIFY(loadOstrelLibrary(m_bin));
        QVERIFY(m_device.start(QStringLiteral("liveview2.json")));
        QCOMPARE(ostrel.OSTREL_Init(nullptr, nullptr), 1);
        m_nRecorder = m_device.loginAsAdmin(ostrel.OSTREL_Login, kRecorder, "live001");
        m_nCamera = m_device.loginAsAdmin(ostrel.OSTREL_Login, kCamera, "live002");
        QVERIFY(m_nRecorder > 0 && m_nCamera > 0);
    }

    void cleanupTestCase()
    {
        // The page goes first, so it is destroyed while the log-ins it used still exist.
        m_page.reset();
        OstrelLoader::instance().OSTREL_Logout(m_nRecorder);
        OstrelLoader::instance().OSTREL_Logout(m_nCamera);
    }

    void init()
    {
        m_page.reset(new CRealPlayWidget);
        m_page->resize(kPageSize);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.data()));
        // Points into the page and is valid only until the next init replaces it.
        m_grid = m_page->GetPlayWindowManage();
    }

    void gunBallPicturesKeepTheirRatio_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("gunBall");
        QTest::newRow("recorder channel 1") << kRecorder << 1 << true;
        QTest::newRow("recorder channel 0") << kRecorder << 0 << false;
        QTest::newRow("camera") << kCamera << 0 << true;
    }

    void gunBallPicturesKeepTheirRatio()
    {
        QFETCH(QString, device);
        QFETCH(int, channel);
        QFETCH(bool, gunBall);
        const bool bCamera = device == kCamera;
        const int nLogin = bCamera ? m_nCamera : m_nRecorder;
        m_page->SetLoginInfo(nLogin, bCamera);
        m_page->ChangeSplit(1);

        // The preview opens before the device sends anything, and before the device answers.
        QCOMPARE(m_page->PreviewPlay(0, channel, 0), 0);
        // The aspect comes from the device's answer, with no frame sent. Gun-ball channels end at
        // ASPECT_ORIGINAL with preview status off; other channels stretch with it on.
        QTRY_COMPARE(m_page->GetPlayOriginalState(channel),
                     gunBall ? int(CRealPlayWidget::ASPECT_ORIGINAL)
                             : int(CRealPlayWidget::ASPECT_STRETCH));
        QTRY_COMPARE(frame()->GetPreviewStatus(), !gunBall);

        DeviceStream stream(m_page.data(), nLogin, channel);
        QVERIFY(stream.isOpen());
        // A gun-ball picture takes the cell's full width and 180 / 320 of that as its height, so
        // an 800-wide cell gives 450.
        const QSize cell = frame()->parentWidget()->size();
        const QSize expected =
            gunBall ? QSize(cell.width(), cell.width() * kPicture.height() / kPicture.width())
                    : cell;
        QTRY_COMPARE(frame()->size(), expected);
    }

    // A recorder answers for all its channels: it is asked once per log-in, and again after
    // another log-in (here the failure the device was told to give makes that one stretch).
    void recorderIsAskedForItsGunBallChannelsOncePerLogIn()
    {
        m_page->SetLoginInfo(m_nRecorder, false);
        m_page->ChangeSplit(1);
        // The aspect at once, and once the device has answered.
        const auto aspectsAfterPreview = [&] {
            const int result = m_page->PreviewPlay(0, 1, 0);
            const int atOnce = m_page->GetPlayOriginalState(1);
            waitForAnswers();
            const int answered = m_page->GetPlayOriginalState(1);
            m_page->PreviewStop(1);
            // A failed preview yields -100 so the comparison fails with a visible value.
            return result == 0 ? qMakePair(atOnce, answered) : qMakePair(-100, -100);
        };
        const auto stretched =
            qMakePair(int(CRealPlayWidget::ASPECT_STRETCH), int(CRealPlayWidget::ASPECT_STRETCH));
        const auto answeredOriginal =
            qMakePair(int(CRealPlayWidget::ASPECT_STRETCH), int(CRealPlayWidget::ASPECT_ORIGINAL));
        const auto keptOriginal =
            qMakePair(int(CRealPlayWidget::ASPECT_ORIGINAL), int(CRealPlayWidget::ASPECT_ORIGINAL));
        // On the first preview after this log-in the channel is stretched until the answer comes,
        // then original. After the device is told to fail, the next preview is original at once,
        // because the recorder is not asked again.
        QCOMPARE(aspectsAfterPreview(), answeredOriginal);
        QVERIFY(
            !m_device.control(QStringLiteral("fail %1 chnability -10009").arg(kRecorder)).isNull());
        QCOMPARE(aspectsAfterPreview(), keptOriginal);

        OstrelLoader& ostrel = OstrelLoader::instance();
        // A new log-in asks again, and the told failure leaves it stretched. The preview after
        // that asks once more and gets original, so a failed answer is not kept.
        const int nLogin = m_device.loginAsAdmin(ostrel.OSTREL_Login, kRecorder, "live001");
        QVERIFY(nLogin > 0);
        m_page->SetLoginInfo(nLogin, false);
        QCOMPARE(aspectsAfterPreview(), stretched);
        QCOMPARE(aspectsAfterPreview(), answeredOriginal);
        ostrel.OSTREL_Logout(nLogin);
    }

    void twoLensZoomOnALargeCell()
    {
        m_page->SetLoginInfo(m_nRecorder, false);
        m_page->ChangeSplit(0); // one window
        QCOMPARE(m_page->PreviewPlay(0, 0, 0), 0);
        waitForAnswers();
        CScaleSlider* slider = m_grid->GetVideoWnd(0)->GetScaleSlider();
        QVERIFY(slider && slider->isVisible());
        // The recorder's largest factor of 8 sets maximum (8 - 1) * 10 = 70.
        QCOMPARE(slider->maximum(), 70); // the device's largest factor, 8
        QCOMPARE(slider->value(), 0);

        // Direction 0 adds the step in tenths: 5 gives 0.5, and then 5 + 68 = 73 passes 70 and is
        // clamped to 7.0. Direction 1 with 80 brings the factor down to 0.0.
        QVERIFY(scaleSwitch(0, 5));
        QCOMPARE(deviceTimes(0), 0.5);
        QCOMPARE(slider->value(), 5);
        QVERIFY(scaleSwitch(0, 68)); // 7.3 is clamped
        QCOMPARE(deviceTimes(0), 7.0);
        QCOMPARE(slider->value(), 70);
        QVERIFY(scaleSwitch(1, 80));
        QCOMPARE(deviceTimes(0), 0.0);

        // The slider sends its own factor.
        QTest::keyClick(slider, Qt::Key_Right);
        // Retried, since the factor has to reach the device program before its status shows it.
        QTRY_COMPARE(deviceTimes(0), 0.1);
    }

    void noSliderAmongSmallCells()
    {
        m_page->SetLoginInfo(m_nRecorder, false);
        m_page->ChangeSplit(1);
        // With split 1 the cell gets no visible slider, even after the device has answered.
        QCOMPARE(m_page->PreviewPlay(0, 0, 0), 0);
        waitForAnswers();
        const CScaleSlider* slider = m_grid->GetVideoWnd(0)->GetScaleSlider();
        QVERIFY(!slider || !slider->isVisible());
    }

private:
    // Until the page has the device's answers to what it asked.
    void waitForAnswers() { QTRY_VERIFY(!m_page->IsAskingDevice()); }

    // The page's zoom buttons; whether the device took the factor.
    bool scaleSwitch(int nDirection, int nStep)
    {
        // Stays -1 until the callback runs. qWaitFor returns false on timeout, so a callback that
        // never comes counts as not taken.
        int taken = -1;
        m_page->ScaleSwitch(nDirection, nStep, [&](bool bTaken) { taken = bTaken; });
        return QTest::qWaitFor([&] { return taken >= 0; }) && taken == 1;
    }

    CVideoFrame* frame() const { return m_grid->GetVideoWnd(0)->GetVideoFrame(); }

    // The two-lens factor the recorder holds for the channel's main stream.
    double deviceTimes(int nChannel)
    {
        // Times are rounded to one decimal so exact comparisons with 0.5 or 7.0 hold. -1 means the
        // channel's main stream has no entry.
        const Json::Value status = m_device.status(kRecorder);
        for (const Json::Value& entry : status["scaleTimes"]) {
            if (entry["channel"].asInt() == nChannel && entry["stream"].asInt() == 0)
                return qRound(entry["times"].asDouble() * 10) / 10.0;
        }
        return -1;
    }

    QTemporaryDir m_folder;
    ScratchBin m_bin;
    DeviceProgram m_device;
    // Log-in handles shared by every test; they are positive once initTestCase has passed.
    int m_nRecorder = 0;
    int m_nCamera = 0;
    QScopedPointer<CRealPlayWidget> m_page;
    CPlayWindowManage* m_grid = nullptr;
};

QTEST_MAIN(TestRealPlayDevice)
#include "tst_realplay_device.moc"
