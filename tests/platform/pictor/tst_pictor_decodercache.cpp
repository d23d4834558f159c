/*
 * Checks DecoderCache, which holds opened FFmpeg decoder contexts and hands one back only for a
 * matching codec and picture size, newest first. keep() passes a context to the cache, and take()
 * passes it back to the caller, who must free it. Kept contexts are freed once the keep time
 * passes, and no more than kMaxKept are held.
 */
#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/pictor/DecoderCache.h"

namespace {

// An opened decoder that last decoded pictures of `size`.
AVCodecContext* openedDecoder(AVCodecID codecId, const QSize& size)
{
    const AVCodec* codec = avcodec_find_decoder(codecId);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // Set before opening so the context carries the picture size the cache matches on.
    context->width = size.width();
    context->height = size.height();
    if (avcodec_open2(context, codec, nullptr) < 0)
        avcodec_free_context(&context);
    return context;
}

} // namespace

class TestPictorDecoderCache : public QObject
{
    Q_OBJECT

private slots:
    // A decoder goes only to a port of its codec and picture size, newest first.
    void keptDecodersFitTheirCodecAndSize()
    {
        DecoderCache cache(std::chrono::seconds(60));
        AVCodecContext* older = openedDecoder(AV_CODEC_ID_H264, QSize(176, 144));
        AVCodecContext* newer = openedDecoder(AV_CODEC_ID_H264, QSize(176, 144));
        QVERIFY(older && newer);
        cache.keep(older);
        cache.keep(newer);
        QCOMPARE(cache.take(AV_CODEC_ID_HEVC, 176, 144), nullptr);
        QCOMPARE(cache.take(AV_CODEC_ID_H264, 352, 288), nullptr);
        AVCodecContext* taken = cache.take(AV_CODEC_ID_H264, 176, 144);
        QCOMPARE(taken, newer);
        QCOMPARE(cache.take(AV_CODEC_ID_H264, 176, 144), older);
        // Both contexts taken back now belong to the test, which frees them.
        QCOMPARE(cache.size(), size_t(0));
        avcodec_free_context(&taken);
        avcodec_free_context(&older);
    }

    // Nothing is kept longer than the keep time, nor more than the limit.
    void decodersNotTakenInTimeAreFreed()
    {
        DecoderCache briefly(std::chrono::milliseconds(100));
        // Ownership passes to the cache, which must free these contexts when the 100 ms run out.
        briefly.keep(openedDecoder(AV_CODEC_ID_H264, QSize(176, 144)));
        briefly.keep(openedDecoder(AV_CODEC_ID_HEVC, QSize(176, 144)));
        QVERIFY(QTest::qWaitFor([&] { return briefly.size() == 0; }, 5000));

        DecoderCache cache(std::chrono::seconds(60));
        // Two more than the limit are kept, yet the size stays at kMaxKept.
        for (size_t i = 0; i < DecoderCache::kMaxKept + 2; ++i)
            cache.keep(openedDecoder(AV_CODEC_ID_H264, QSize(176, 144)));
        QCOMPARE(cache.size(), DecoderCache::kMaxKept);
    }
};

QTEST_GUILESS_MAIN(TestPictorDecoderCache)
#include "tst_pictor_decodercache.moc"
