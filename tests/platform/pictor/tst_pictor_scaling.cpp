#include <cstring>
#include <functional>

#include <QtTest>

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/pictor/DisplayScaler.h"
#include "platform/pictor/I420Planes.h"
#include "platform/pictor/Picture.h"
#include "platform/pictor/RgbConverter.h"

namespace {

// A plane of `width` by `height` samples from f(x, y), rows `stride` apart.
struct TestPlane {
    int width;
    int height;
    int stride;
    std::vector<uint8_t> samples;

    TestPlane(int w, int h, const std::function<int(int, int)>& f)
        : width(w), height(h), stride(w + 7), samples(size_t(stride) * size_t(h), 0xee)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                samples[size_t(y * stride + x)] = uint8_t(f(x, y));
    }
    int at(int x, int y) const { return samples[size_t(y * stride + x)]; }
};

// A view whose three planes are `luma` and two chroma planes of constant 128.
struct TestPicture {
    TestPlane luma;
    TestPlane chroma;

    TestPicture(int w, int h, const std::function<int(int, int)>& f)
        : luma(w, h, f),
          chroma(I420View::chromaSide(w), I420View::chromaSide(h), [](int, int) { return 128; })
    {
    }
    I420View view() const
    {
        I420View view;
        view.width = luma.width;
        view.height = luma.height;
        view.data[0] = luma.samples.data();
        view.stride[0] = luma.stride;
        for (int plane = 1; plane < 3; ++plane) {
            view.data[plane] = chroma.samples.data();
            view.stride[plane] = chroma.stride;
        }
        return view;
    }
};

int sampleOf(const I420View& view, int plane, int x, int y)
{
    return view.data[plane][y * view.stride[plane] + x];
}

// A decoded picture: `fill` gives the luma, chroma is neutral.
std::shared_ptr<const Picture> makePicture(int width, int height,
                                           const std::function<int(int, int)>& fill)
{
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, 0) < 0)
        return nullptr;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame->data[0][y * frame->linesize[0] + x] = uint8_t(fill(x, y));
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < (height + 1) / 2; ++y)
            std::memset(frame->data[plane] + y * frame->linesize[plane], 128, (width + 1) / 2);
    auto picture = Picture::make(frame, ColorSettings(), 0);
    av_frame_free(&frame);
    return picture;
}

int grey(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y));
}

// What the window shows of a prepared picture.
QImage imageOf(const ShownPicture& shown)
{
    if (!shown.image.isNull())
        return shown.image;
    RgbConverter converter;
    return converter.toImage(shown.planes);
}

QImage shownImage(DisplayScaler& scaler, const std::shared_ptr<const Picture>& picture,
                  const PICTOR_RECT& region, const QSize& size)
{
    return imageOf(scaler.prepare(picture, region, size));
}

} // namespace

class TestPictorScaling : public QObject
{
    Q_OBJECT

private slots:
    // Every sample of the shrunk picture is the rounded mean of the 2 by 2 (2 by 1, 1 by 2)
    // samples around its block's middle: the whole box when halving, the middle two of each four
    // when quartering; also where a side does not divide and the last row or column stands in
    // for the missing ones. The SIMD part of a row and its tail agree.
    void shrinkingAveragesAroundEachBlocksMiddle_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("widthFactor");
        QTest::addColumn<int>("heightFactor");
        QTest::newRow("halved, even") << QSize(96, 6) << 2 << 2;
        QTest::newRow("halved, odd") << QSize(71, 5) << 2 << 2;
        QTest::newRow("width halved") << QSize(67, 3) << 2 << 1;
        QTest::newRow("height halved") << QSize(45, 7) << 1 << 2;
        QTest::newRow("quartered") << QSize(136, 12) << 4 << 4;
        QTest::newRow("quartered, sides not divisible") << QSize(102, 6) << 4 << 4;
        QTest::newRow("width quartered, height halved") << QSize(99, 9) << 4 << 2;
        QTest::newRow("width halved, height quartered") << QSize(70, 11) << 2 << 4;
        QTest::newRow("width quartered") << QSize(131, 3) << 4 << 1;
        QTest::newRow("height quartered") << QSize(40, 14) << 1 << 4;
    }
    void shrinkingAveragesAroundEachBlocksMiddle()
    {
        QFETCH(QSize, size);
        QFETCH(int, widthFactor);
        QFETCH(int, heightFactor);
        const TestPicture picture(size.width(), size.height(),
                                  [](int x, int y) { return (x * 37 + y * 91) % 256; });
        I420Buffer out;
        shrinkPicture(picture.view(), widthFactor, heightFactor, out);
        const I420View shrunk = out.view();
        QCOMPARE(shrunk.width, (size.width() + widthFactor - 1) / widthFactor);
        QCOMPARE(shrunk.height, (size.height() + heightFactor - 1) / heightFactor);
        const auto in = [&](int x, int y) {
            return picture.luma.at(qMin(x, size.width() - 1), qMin(y, size.height() - 1));
        };
        const auto firstTap = [](int index, int factor) {
            return factor == 4 ? 4 * index + 1 : factor * index;
        };
        for (int y = 0; y < shrunk.height; ++y) {
            for (int x = 0; x < shrunk.width; ++x) {
                const int x0 = firstTap(x, widthFactor);
                const int y0 = firstTap(y, heightFactor);
                const int x1 = widthFactor > 1 ? x0 + 1 : x0;
                const int y1 = heightFactor > 1 ? y0 + 1 : y0;
                const int mean = (in(x0, y0) + in(x1, y0) + in(x0, y1) + in(x1, y1) + 2) / 4;
                QCOMPARE(sampleOf(shrunk, 0, x, y), mean);
            }
        }
        QCOMPARE(sampleOf(shrunk, 1, shrunk.planeWidth(1) - 1, shrunk.planeHeight(1) - 1), 128);
    }

    // Shrinking by less than half keeps whole samples, spread evenly: 10 to 7 keeps the ones
    // under the centres of the seven.
    void nearestSamplesAreKept()
    {
        const TestPicture picture(10, 4, [](int x, int y) { return x + 10 * y; });
        I420Buffer out;
        pickNearest(picture.view(), 7, 3, out);
        const I420View picked = out.view();
        QCOMPARE(QSize(picked.width, picked.height), QSize(7, 3));
        const int columns[] = {0, 2, 3, 5, 6, 7, 9};
        const int rows[] = {0, 2, 3};
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                QCOMPARE(sampleOf(picked, 0, x, y), columns[x] + 10 * rows[y]);
    }

    // 1080p into a cell of a 4 by 4 grid: a pattern finer than the cell's pixels comes out as
    // its mean grey rather than as one of its two values, and the quarters stay in place.
    void shrinkingAveragesFineDetail()
    {
        const auto picture = makePicture(1920, 1080, [](int x, int y) {
            if (y < 540)
                return (x + y) % 2 ? 235 : 16; // a one-pixel checkerboard: mid-grey from afar
            return x < 960 ? 16 : 235;
        });
        QVERIFY(picture);
        DisplayScaler scaler;
        const QImage image = shownImage(scaler, picture, kWholePicture, QSize(478, 268));
        QCOMPARE(image.size(), QSize(478, 268));
        for (const QPoint& point : {QPoint(10, 10), QPoint(240, 60), QPoint(470, 120)})
            QVERIFY2(qAbs(grey(image, point.x(), point.y()) - 128) < 12,
                     qPrintable(QString::number(grey(image, point.x(), point.y()))));
        QVERIFY(grey(image, 100, 200) < 10);
        QVERIFY(grey(image, 400, 200) > 245);
        QVERIFY(grey(image, 477, 267) > 245); // the last column is written too
    }

    // A region is cut out before scaling; a picture smaller than the window is enlarged.
    void regionsAndEnlargingFillTheWindow()
    {
        const auto picture = makePicture(352, 288, [](int x, int) { return x < 176 ? 16 : 235; });
        QVERIFY(picture);
        DisplayScaler scaler;
        const PICTOR_RECT rightHalf{4096, 0, 8192, 8192};
        const QImage right = shownImage(scaler, picture, rightHalf, QSize(100, 50));
        QCOMPARE(right.size(), QSize(100, 50));
        QVERIFY(grey(right, 0, 0) > 245 && grey(right, 99, 49) > 245);
        const QImage enlarged = shownImage(scaler, picture, kWholePicture, QSize(1000, 800));
        QCOMPARE(enlarged.size(), QSize(1000, 800));
        QVERIFY(grey(enlarged, 10, 400) < 10);
        QVERIFY(grey(enlarged, 990, 400) > 245);
    }

    // Planes or an image handed out are never written again while someone holds them: the
    // scaler reuses only what the window has let go of.
    void picturesHeldElsewhereStayUntouched_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("halved") << QSize(32, 32);
        QTest::newRow("quartered, then picked") << QSize(15, 15);
        QTest::newRow("enlarged") << QSize(100, 100);
    }

    void picturesHeldElsewhereStayUntouched()
    {
        QFETCH(QSize, size);
        const auto dark = makePicture(64, 64, [](int, int) { return 16; });
        const auto light = makePicture(64, 64, [](int, int) { return 235; });
        DisplayScaler scaler;
        const ShownPicture first = scaler.prepare(dark, kWholePicture, size);
        const ShownPicture second = scaler.prepare(light, kWholePicture, size);
        const ShownPicture third = scaler.prepare(dark, kWholePicture, size);
        QVERIFY(grey(imageOf(first), 5, 5) < 10);
        QVERIFY(grey(imageOf(second), 5, 5) > 245);
        QVERIFY(grey(imageOf(third), 5, 5) < 10);
    }

    // Rows are converted into a part of a larger image, as into a window's backing store: every
    // pixel of the width is written, opaque, and not one byte past it, whatever the width.
    void conversionWritesEachRowWithinItsWidth_data()
    {
        QTest::addColumn<int>("width");
        for (const int width : {2, 15, 16, 17, 31, 33, 352, 478, 479})
            QTest::addRow("%d wide", width) << width;
    }

    void conversionWritesEachRowWithinItsWidth()
    {
        QFETCH(int, width);
        constexpr int kHeight = 6;
        constexpr int kLeft = 3;
        constexpr QRgb kUntouched = 0x12345678;
        I420Buffer planes;
        const TestPicture ramp(width, kHeight, [](int x, int) { return 16 + x % 220; });
        pickNearest(ramp.view(), width, kHeight, planes);
        QImage canvas(width + 2 * kLeft + 40, kHeight + 2, QImage::Format_ARGB32);
        canvas.fill(kUntouched);
        RgbConverter converter;
        QVERIFY(converter.convert(planes.view(), canvas.bits() + canvas.bytesPerLine() + kLeft * 4,
                                  int(canvas.bytesPerLine())));
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                const QRgb pixel = canvas.pixel(x, y);
                const bool inside = y >= 1 && y <= kHeight && x >= kLeft && x < kLeft + width;
                if (!inside) {
                    QCOMPARE(pixel, kUntouched);
                    continue;
                }
                QCOMPARE(qAlpha(pixel), 255);
                const int expected = ((16 + (x - kLeft) % 220) - 16) * 255 / 219;
                QVERIFY2(
                    qAbs(qGray(pixel) - expected) <= 3,
                    qPrintable(QStringLiteral("%1 at %2, %3").arg(qGray(pixel)).arg(x).arg(y)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestPictorScaling)
#include "tst_pictor_scaling.moc"
