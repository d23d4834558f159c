/*
 * Tests Pictor's audio paths against RecordingBackend, which replaces the sound card. init
 * installs a fresh backend before each test, and cleanup closes all three ports, stops any capture
 * and restores the real backend. The tests send G.711 blocks from audioBlocks and compare what the
 * sinks received with ffmpeg's decode. They also check that sinks exist only for ports asked to
 * play sound, and drive the capture callback by hand through speak. The ten-picture H.264 clip
 * from initTestCase supplies video wherever audio must sit among pictures.
 */
#include <QAudioDeviceInfo>
#include <QtTest>

#include "MediaFixture.h"
#include "platform/mediaformat/DeviceMediaBlock.h"
#include "platform/pictor/AudioBackend.h"
#include "platform/pictor/Pictor.h"

using namespace MediaFixture;

namespace {

constexpr int kSoundPort = 499;
constexpr int kLivePort = 3;
constexpr int kOtherLivePort = 4;
// G.711 is one byte per sample, so a block holds at most 160 bytes, which is 20 ms at 8 kHz.
constexpr int kBlockSamples = 160;

// Stands in for the sound card: keeps what each port plays and hands out microphone blocks
// when the test asks.
class RecordingBackend : public AudioBackend
{
public:
    // Shared through shared_ptr by the backend and every sink it creates. The mutex guards pcm and
    // sampleRate against writes from whichever thread plays sound, and sinks counts the live
    // sinks.
    struct Played {
        QMutex mutex;
        QByteArray pcm;
        int sampleRate = 0;
        QAtomicInt sinks;
    };

    // All sinks append to one buffer, so sound from several ports would be interleaved in
    // played().
    std::unique_ptr<PcmSink> createSink() override { return std::make_unique<Sink>(m_pPlayed); }

    // Records the request so tests can check the rate and block size, and always succeeds.
    bool startCapture(int sampleRate, int samplesPerBlock, CaptureCallback callback) override
    {
        m_nCaptureRate = sampleRate;
        m_nCaptureBlock = samplesPerBlock;
        m_capture = std::move(callback);
        return true;
    }

    void stopCapture() override { m_capture = nullptr; }

    QByteArray played()
    {
        QMutexLocker lock(&m_pPlayed->mutex);
        return m_pPlayed->pcm;
    }
    int playedRate()
    {
        QMutexLocker lock(&m_pPlayed->mutex);
        return m_pPlayed->sampleRate;
    }
    int sinks() const { return m_pPlayed->sinks.loadAcquire(); }
    // Calls the stored callback on the test thread. It is only valid while capture is running,
    // because an empty std::function throws std::bad_function_call.
    void speak(const std::vector<int16_t>& samples) { m_capture(samples.data(), samples.size()); }
    bool capturing() const { return bool(m_capture); }

    int m_nCaptureRate = 0;
    int m_nCaptureBlock = 0;

private:
    class Sink : public PcmSink
    {
    public:
        explicit Sink(std::shared_ptr<Played> played) : m_pPlayed(std::move(played))
        {
            m_pPlayed->sinks.fetchAndAddOrdered(1);
        }
        ~Sink() override { m_pPlayed->sinks.fetchAndAddOrdered(-1); }
        void write(const int16_t* samples, size_t count, int sampleRate) override
        {
            QMutexLocker lock(&m_pPlayed->mutex);
            // Two bytes per 16-bit sample.
            m_pPlayed->pcm.append(reinterpret_cast<const char*>(samples), int(count * 2));
            m_pPlayed->sampleRate = sampleRate;
        }

    private:
        std::shared_ptr<Played> m_pPlayed;
    };

    std::shared_ptr<Played> m_pPlayed = std::make_shared<Played>();
    CaptureCallback m_capture;
};

// Cuts the bytes into blocks of at most kBlockSamples, with the last one shorter. Example: 1600
// bytes give 10 blocks and 1601 give 11, the last holding 1 byte.
std::vector<uint8_t> audioBlocks(const QByteArray& samples, uint8_t codec, uint8_t rateCode)
{
    std::vector<uint8_t> stream;
    for (int offset = 0; offset < samples.size(); offset += kBlockSamples)
        DeviceMedia::appendAudio(stream, codec, rateCode,
                                 reinterpret_cast<const uint8_t*>(samples.constData()) + offset,
                                 size_t(std::min(kBlockSamples, samples.size() - offset)));
    return stream;
}

// QVERIFY in a helper returns only from the helper, so the calling test goes on after a failure
// here.
void openStream(int port)
{
    const unsigned char header = 0;
    QVERIFY(PICTOR_OpenStream(port, &header, 1, 2560000));
    QVERIFY(PICTOR_Play(port, 0));
}

struct Heard {
    QMutex mutex;
    QByteArray pcm;
};

// Capture callback. The user value must point to a Heard, and bytes are appended under its mutex.
void hear(const char* pcm, int length, void* user)
{
    auto* heard = static_cast<Heard*>(user);
    QMutexLocker lock(&heard->mutex);
    heard->pcm.append(pcm, length);
}

} // namespace

class TestPictorAudio : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::shared_ptr<RecordingBackend> m_pBackend;
    std::vector<uint8_t> m_video;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString raw = m_dir.filePath("clip.h264");
        QVERIFY(encodeRaw(raw, QStringLiteral("testsrc=size=176x144:rate=25"), 10, Codec::H264));
        // With the default gop of 25, only the first of the 10 pictures is a key picture, at time
        // 0.
        m_video = blockStream(accessUnits(raw), Codec::H264, 25, 176, 144, 0);
    }

    void init()
    {
        m_pBackend = std::make_shared<RecordingBackend>();
        // A new backend for each test, so sink counts and capture state start from zero.
        AudioBackend::replace(m_pBackend);
    }

    void cleanup()
    {
        for (int port : {kSoundPort, kLivePort, kOtherLivePort})
            PICTOR_CloseStream(port);
        // A stop with no capture running returns 0 and must report PICTOR_ERR_ORDER. A successful
        // stop needs no check.
        if (PICTOR_StopAudioCapture() == 0)
            QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_ORDER));
        AudioBackend::replace(nullptr);
    }

    void g711ReachesTheSoundDevice_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("rateCode");
        QTest::addColumn<int>("sampleRate");
        // sampleRate is the rate the sink must report for each row's rate code.
        QTest::newRow("A-law, device rate 8 kHz") << "alaw" << 14 << 8 << 8000;
        QTest::newRow("A-law, talk code 2 (8 kHz)") << "alaw" << 14 << 2 << 8000;
        QTest::newRow("A-law, talk code 4 (16 kHz)") << "alaw" << 14 << 4 << 16000;
        QTest::newRow("mu-law, 8 kHz") << "mulaw" << 10 << 8 << 8000;
    }

    void g711ReachesTheSoundDevice()
    {
        QFETCH(QString, format);
        QFETCH(int, codec);
        QFETCH(int, rateCode);
        QFETCH(int, sampleRate);
        const QByteArray tone = g711Tone(format, sampleRate, 0.2);
        QVERIFY(!tone.isEmpty());
        const QByteArray expected = decodeG711(m_dir.path(), format, tone, sampleRate);
        // Each G.711 byte decodes to one 16-bit sample. Example: 1600 bytes of tone give 3200
        // bytes of PCM.
        QCOMPARE(expected.size(), tone.size() * 2);

        openStream(kSoundPort);
        QVERIFY(PICTOR_PlaySoundShare(kSoundPort));
        const auto blocks = audioBlocks(tone, uint8_t(codec), uint8_t(rateCode));
        QVERIFY(PICTOR_InputData(kSoundPort, blocks.data(), int(blocks.size())));
        // Playback may run on another thread, so this waits, for up to 5 seconds, until the whole
        // expected length has arrived.
        QVERIFY(
            QTest::qWaitFor([&] { return m_pBackend->played().size() == expected.size(); }, 5000));
        QCOMPARE(m_pBackend->played(), expected);
        QCOMPARE(m_pBackend->playedRate(), sampleRate);
    }

    void silentPortsPlayNothing()
    {
        openStream(kLivePort);
        std::vector<uint8_t> stream = m_video;
        // The stream is 10 pictures, then the tone, then 10 more pictures. Waiting for 20 decoded
        // pictures makes sure the audio between them has been handled before checking that nothing
        // played and no sink exists.
        const auto sound = audioBlocks(g711Tone("alaw", 8000, 0.1), DeviceMedia::AUDIO_G711A, 8);
        stream.insert(stream.end(), sound.begin(), sound.end());
        stream.insert(stream.end(), m_video.begin(), m_video.end());
        QVERIFY(PICTOR_InputData(kLivePort, stream.data(), int(stream.size())));
        QVERIFY(QTest::qWaitFor(
            [] { return PICTOR_GetBufferValue(kLivePort, PICTOR_BUF_DECODED_PICTURES) == 20; },
            5000));
        QCOMPARE(m_pBackend->played().size(), 0);
        QCOMPARE(m_pBackend->sinks(), 0);
    }

    void exclusiveSoundMovesSharedSoundAdds()
    {
        openStream(kLivePort);
        openStream(kOtherLivePort);
        // PlaySound gives a port the one exclusive sink. PlaySoundShare adds a sink, and StopSound
        // and CloseStream each drop the port's sink.
        QVERIFY(PICTOR_PlaySound(kLivePort));
        QCOMPARE(m_pBackend->sinks(), 1);
        QVERIFY(PICTOR_PlaySound(kOtherLivePort)); // takes the sound from the first port
        QCOMPARE(m_pBackend->sinks(), 1);
        QVERIFY(PICTOR_PlaySoundShare(kLivePort));
        QCOMPARE(m_pBackend->sinks(), 2);
        QVERIFY(PICTOR_StopSound(kOtherLivePort));
        QCOMPARE(m_pBackend->sinks(), 1);
        QVERIFY(PICTOR_CloseStream(kLivePort));
        QCOMPARE(m_pBackend->sinks(), 0);
        QVERIFY(!PICTOR_PlaySound(kLivePort));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_NOT_OPEN));
    }

    void microphoneBlocksReachTheCallback()
    {
        Heard heard;
        // 16 bits, 8000 Hz and 320 samples per block must reach the backend unchanged, and a
        // second start while one runs is refused.
        QVERIFY(PICTOR_StartAudioCapture(hear, 16, 8000, 320, &heard));
        QCOMPARE(m_pBackend->m_nCaptureRate, 8000);
        QCOMPARE(m_pBackend->m_nCaptureBlock, 320);
        QVERIFY(!PICTOR_StartAudioCapture(hear, 16, 8000, 320, &heard)); // one at a time
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_ORDER));
        std::vector<int16_t> block(320);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = int16_t(i * 97);
        m_pBackend->speak(block);
        // Compared right after speak with no wait, so the test expects the block to reach hear
        // before speak returns.
        QCOMPARE(heard.pcm, QByteArray(reinterpret_cast<const char*>(block.data()), 640));
        QVERIFY(PICTOR_StopAudioCapture());
        QVERIFY(!m_pBackend->capturing());
    }

    void badCaptureRequestsAreRefused_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("samples");
        // Each row breaks one rule: 8-bit samples, a 44.1 kHz rate, or zero samples per block. All
        // must fail with PICTOR_ERR_PARAMETER and never start the backend.
        QTest::newRow("8 bits") << 8 << 8000 << 320;
        QTest::newRow("44.1 kHz") << 16 << 44100 << 320;
        QTest::newRow("no samples") << 16 << 8000 << 0;
    }

    void badCaptureRequestsAreRefused()
    {
        QFETCH(int, bits);
        QFETCH(int, rate);
        QFETCH(int, samples);
        Heard heard;
        QVERIFY(!PICTOR_StartAudioCapture(hear, bits, rate, samples, &heard));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_PARAMETER));
        QVERIFY(!m_pBackend->capturing());
    }

    void withoutASoundCardSoundFailsAndVideoGoesOn()
    {
        // Passing null restores the real backend. The test is skipped when any input or output
        // device exists, since it needs none.
        AudioBackend::replace(nullptr); // the real sound card, through Qt Multimedia
        if (!QAudioDeviceInfo::defaultOutputDevice().isNull() ||
            !QAudioDeviceInfo::defaultInputDevice().isNull())
            QSKIP("this machine has a sound device");
        openStream(kLivePort);
        QVERIFY(!PICTOR_PlaySound(kLivePort));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_NO_AUDIO));
        Heard heard;
        QVERIFY(!PICTOR_StartAudioCapture(hear, 16, 8000, 320, &heard));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_NO_AUDIO));
        // Video still decodes without sound: all 10 pictures.
        QVERIFY(PICTOR_InputData(kLivePort, m_video.data(), int(m_video.size())));
        QVERIFY(QTest::qWaitFor(
            [] { return PICTOR_GetBufferValue(kLivePort, PICTOR_BUF_DECODED_PICTURES) == 10; },
            5000));
    }
};

QTEST_MAIN(TestPictorAudio)
#include "tst_pictor_audio.moc"
