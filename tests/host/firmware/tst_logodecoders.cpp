/*
 * Tests the firmware logo decoders: GIF decoding through LoadGifFile and GifDecoder, JPEG decoding
 * through LoadJpegFile, PNG size reading through GetPNGWidthHeight, and 16-bit pixel packing
 * through RgbToPixel16. Inputs are either made by ImageMagick's convert from PPM pictures or
 * assembled byte by byte with GifBuilder. Decoded pixels are checked against the same pattern
 * functions that drew the inputs. All tests share one temporary directory, and initTestCase must
 * run first because it writes the two PPM pictures that later tests convert. Decoder messages are
 * captured with captureOutput so that some tests can compare them exactly.
 */
#include <functional>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "FirmwareFixtures.h"
#include "GifBuilder.h"
#include "host/firmware/GifDecoder.h"
#include "host/firmware/LogoFiles.h"

using namespace FirmwareFixtures;
using Colour = GifBuilder::Colour;
// Lets Colour be used as a QTest data column, as decodesJpegs_data does.
Q_DECLARE_METATYPE(Colour)

namespace {

// Every test that builds its input through run() or converted() needs the converter at this exact
// path.
const QString kConvert = QStringLiteral("/usr/bin/convert");
// The patterns return indices 0..3 into this table; index 2 is pure blue, which the "transparent"
// GIF row marks transparent.
const QVector<Colour> kPalette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

using Pattern = std::function<int(int x, int y)>;

// The index moves by 2 per row, so (0,0)=0, (0,1)=2 and (1,1)=3, and all four palette entries
// appear.
int diagonal(int x, int y)
{
    return (x + 2 * y) % 4;
}

// Each index spans two columns and the run shifts by one per row: row 0 of width 4 is 0,0,1,1 and
// row 1 is 1,1,2,2.
int stripes(int x, int y)
{
    return (x / 2 + y) % 4;
}

// A picture of palette colours as a binary PPM file, for ImageMagick to convert.
QByteArray ppm(int width, int height, const Pattern& pattern)
{
    // The binary PPM header is followed directly by raw RGB triplets, row by row, with no padding;
    // a 7x11 picture has 231 triplets, or 693 bytes.
    QByteArray file = QStringLiteral("P6 %1 %2 255\n").arg(width).arg(height).toLatin1();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Colour colour = kPalette[pattern(x, y)];
            file.append(char(colour.red)).append(char(colour.green)).append(char(colour.blue));
        }
    return file;
}

// Format 0 is the layout every GIF result is checked to have (image->format == 0).
uint16_t packed(const Colour& colour, int format = 0)
{
    return RgbToPixel16(format, colour.red, colour.green, colour.blue);
}

// Builds one byte per pixel, row-major, in the form GifBuilder frames take, so pattern values must
// fit in a byte (the wide-code test uses up to 255).
QByteArray indicesOf(int width, int height, const Pattern& pattern)
{
    QByteArray indices;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            indices.append(char(pattern(x, y)));
    return indices;
}

// Pixels that differ from `pattern`, -1 standing for a pixel left untouched (0).
QString mismatches(const DecodedImage& image, const Pattern& pattern)
{
    // The result is empty when everything matches, so QCOMPARE against an empty QString prints the
    // wrong coordinates on failure.
    QStringList wrong;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const int index = pattern(x, y);
            const uint16_t expected = index < 0 ? 0 : packed(kPalette[index]);
            if (image.pixelAt(x, y) != expected)
                wrong << QStringLiteral("(%1,%2)").arg(x).arg(y);
        }
    return wrong.join(' ');
}

// The colour of a 16-bit pixel, each component back on the 0..255 scale.
Colour unpacked(uint16_t pixel, int format)
{
    // Format 1 is 5-6-5 (6 green bits); any other format is read as 5-5-5 with bit 15 ignored. Low
    // bits come back as zero, so 255 returns as 248 and a 6-bit green of 63 as 252.
    if (format == 1)
        return {quint8((pixel >> 11) << 3), quint8(((pixel >> 5) & 0x3F) << 2),
                quint8((pixel & 0x1F) << 3)};
    return {quint8(((pixel >> 10) & 0x1F) << 3), quint8(((pixel >> 5) & 0x1F) << 3),
            quint8((pixel & 0x1F) << 3)};
}

// JPEG is lossy: a component may land one step of the 5-bit scale away.
bool closeTo(const Colour& actual, const Colour& expected)
{
    // 8 is one step on the 5-bit scale (256/32). It also absorbs the truncation in unpacked, where
    // 255 returns as 248.
    return qAbs(actual.red - expected.red) <= 8 && qAbs(actual.green - expected.green) <= 8 &&
           qAbs(actual.blue - expected.blue) <= 8;
}

// Writes the value big-endian, the order PNG uses for chunk lengths and IHDR sizes; 200 becomes 00
// 00 00 C8.
QByteArray be32(quint32 value)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char(value >> shift));
    return bytes;
}

// Other Frame fields keep their defaults. Tests then set position, interlacing, local table, data
// size or end code as needed.
GifBuilder::Frame frameOf(int width, int height, const Pattern& pattern)
{
    GifBuilder::Frame frame;
    frame.width = width;
    frame.height = height;
    frame.indices = indicesOf(width, height, pattern);
    return frame;
}

} // namespace

// Each private slot is one QtTest test. A slot ending in _data supplies the rows for the slot of
// the same name without the suffix.
class TestLogoDecoders : public QObject
{
    Q_OBJECT

private:
    // One directory serves the whole run. Names such as logo.gif and logo.jpg are rewritten by
    // each test that uses them.
    QTemporaryDir m_dir;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // Writes the bytes to logo.gif and decodes that file, so every call replaces the previous
    // file. The loader's printed output is swallowed, and a failed decode returns null.
    std::unique_ptr<DecodedImage> loadGif(const QByteArray& content)
    {
        writeFile(path("logo.gif"), content);
        std::unique_ptr<DecodedImage> image;
        captureOutput(
            [&] { image = LoadGifFile(QFile::encodeName(path("logo.gif")).constData()); });
        return image;
    }

    // Decodes an existing file; format selects the 16-bit layout of the result, as RgbToPixel16
    // does.
    std::unique_ptr<DecodedImage> loadJpeg(const QString& file, int format = 0)
    {
        std::unique_ptr<DecodedImage> image;
        captureOutput([&] { image = LoadJpegFile(QFile::encodeName(file).constData(), format); });
        return image;
    }

    // The output path goes last, where convert expects it. An empty string signals failure, which
    // callers check with QVERIFY(!isEmpty()).
    QString converted(const QString& name, const QStringList& arguments)
    {
        const QString output = path(name);
        if (!run(kConvert, QStringList(arguments) << output))
            return QString();
        return output;
    }

private slots:
    // QtTest runs this before any test slot, so the PPM files exist before any test converts them.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(writeFile(path("diagonal.ppm"), ppm(7, 11, diagonal)));
        QVERIFY(writeFile(path("stripes.ppm"), ppm(7, 11, stripes)));
    }

    // In the "transparent" row, blue becomes transparent, which is palette index 2, so those
    // pixels must stay 0. In the "animated" row the result must show the second, striped frame.
    void decodesImageMagickGifs_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<int>("transparent"); // palette index left untouched, or -1
        QTest::addColumn<bool>("lastFrameStripes");
        const QString diagonalPpm = path("diagonal.ppm");
        QTest::newRow("87a") << QStringList{diagonalPpm, "gif87:"} << QByteArray("GIF87a") << -1
                             << false;
        QTest::newRow("89a") << QStringList{diagonalPpm} << QByteArray("GIF89a") << -1 << false;
        QTest::newRow("interlaced")
            << QStringList{diagonalPpm, "-interlace", "GIF"} << QByteArray("GIF89a") << -1 << false;
        QTest::newRow("transparent") << QStringList{diagonalPpm, "-transparent", "rgb(0,0,255)"}
                                     << QByteArray("GIF89a") << 2 << false;
        QTest::newRow("animated") << QStringList{"-delay", "20", diagonalPpm, path("stripes.ppm"),
                                                 "-loop",  "0"}
                                  << QByteArray("GIF89a") << -1 << true;
    }

    void decodesImageMagickGifs()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, signature);
        QFETCH(int, transparent);
        QFETCH(bool, lastFrameStripes);
        // "gif87:" is a prefix of the output name.
        const bool prefixed = arguments.last() == "gif87:";
        if (prefixed)
            arguments.removeLast();
        const QString gif = path("magick.gif");
        QVERIFY(run(kConvert, QStringList(arguments) << (prefixed ? "gif87:" + gif : gif)));
        // Confirms convert really wrote the GIF version the row claims before the decoder is
        // judged.
        QCOMPARE(readFile(gif).left(6), signature);

        const std::unique_ptr<DecodedImage> image = loadGif(readFile(gif));
        QVERIFY(image);
        QCOMPARE(image->width, 7);
        QCOMPARE(image->height, 11);
        QCOMPARE(image->format, 0);
        // Seven 16-bit pixels take 14 bytes, yet the pitch is 16, so GIF rows are laid out wider
        // than their pixels.
        QCOMPARE(image->pitch, 16);
        QCOMPARE(image->planes, 1);
        // Mapping the transparent index to -1 makes mismatches expect 0 there, since nothing was
        // drawn at those pixels.
        const Pattern expected = [&](int x, int y) {
            const int index = lastFrameStripes ? stripes(x, y) : diagonal(x, y);
            return index == transparent ? -1 : index;
        };
        QCOMPARE(mismatches(*image, expected), QString());
    }

    void placesFramesAndKeepsTransparentPixels()
    {
        // A 2x2 frame placed at (1,2) on the 4x4 screen: its diagonal is white (index 3,
        // transparent in its graphic control) and the rest is green. Traced: (2,2) and (1,3)
        // become green, while (1,2) and (2,3) keep the first frame's red.
        GifBuilder::Frame second = frameOf(2, 2, [](int x, int y) { return x == y ? 3 : 1; });
        second.x = 1;
        second.y = 2;
        const QByteArray gif = GifBuilder()
                                   .screen(4, 4, kPalette)
                                   .loopExtension(1, 5)
                                   .graphicControl(-1, 10)
                                   .image(frameOf(4, 4, [](int, int) { return 0; }))
                                   .comment("second frame: white is transparent")
                                   .graphicControl(3, 25)
                                   .image(second)
                                   .trailer()
                                   .bytes();
        const std::unique_ptr<DecodedImage> image = loadGif(gif);
        QVERIFY(image);
        QCOMPARE(mismatches(*image,
                            [](int x, int y) {
                                return x == 2 && y == 2 ? 1 : x == 1 && y == 3 ? 1 : 0;
                            }),
                 QString());

        // A separate decoder fed the whole buffer at once exposes the loop count and delay, which
        // DecodedImage does not carry.
        GifDecoder decoder;
        QVERIFY(
            decoder.feed(reinterpret_cast<const uint8_t*>(gif.constData()), size_t(gif.size())));
        QCOMPARE(decoder.loopCount(), 5);
        // The second graphic control gave 25 hundredths of a second, which reads back as 250 ms;
        // the first frame's 10 is not what is reported.
        QCOMPARE(decoder.frameDelayMs(), 250);
    }

    void decodesInterlacedRowsInPlace()
    {
        // Nineteen rows give every interlace pass a different row count: 0,8,16, then 4,12, then
        // 2,6,…,18, then the odd rows.
        GifBuilder::Frame frame = frameOf(3, 19, stripes);
        frame.interlaced = true;
        const std::unique_ptr<DecodedImage> image =
            loadGif(GifBuilder().screen(3, 19, kPalette).image(frame).trailer().bytes());
        QVERIFY(image);
        QCOMPARE(mismatches(*image, stripes), QString());
    }

    void decodesWideCodesAndLocalTables()
    {
        // 256 colours: 9-bit codes; the frame's own table replaces the global one.
        QVector<Colour> table;
        for (int i = 0; i < 256; ++i)
            table << Colour{quint8(i), quint8(255 - i), quint8(i / 2)};
        // frameOf only supplies the size; the next line replaces the indices so each of the 256
        // pixels uses a different one.
        GifBuilder::Frame frame = frameOf(16, 16, [](int x, int y) { return (y * 16 + x) % 4; });
        frame.indices = indicesOf(16, 16, [](int x, int y) { return y * 16 + x; });
        frame.localTable = table;
        frame.dataSize = 8;
        const std::unique_ptr<DecodedImage> image =
            loadGif(GifBuilder().screen(16, 16, kPalette).image(frame).trailer().bytes());
        QVERIFY(image);
        QCOMPARE(image->pixelAt(0, 0), packed(table[0]));
        // (5,9) is index 149, so the pixel must be {149,106,74}. The global table has only 4
        // entries, so a match shows the local table was used.
        QCOMPARE(image->pixelAt(5, 9), packed(table[9 * 16 + 5]));
        QCOMPARE(image->pixelAt(15, 15), packed(table[255]));
    }

    void feedingInPiecesGivesTheSameImage()
    {
        // An interlaced file, so row position must survive between calls when the decoder is fed
        // one byte at a time.
        const QString gif = converted("pieces.gif", {path("diagonal.ppm"), "-interlace", "GIF"});
        QVERIFY(!gif.isEmpty());
        const QByteArray content = readFile(gif);
        const auto* bytes = reinterpret_cast<const uint8_t*>(content.constData());
        GifDecoder whole;
        QVERIFY(whole.feed(bytes, size_t(content.size())));
        // takeImage moves the image out of the decoder, so expected owns it.
        const std::unique_ptr<DecodedImage> expected = whole.takeImage();
        GifDecoder bytewise;
        const DecodedImage* last = nullptr;
        for (int i = 0; i < content.size(); ++i)
            last = bytewise.feed(bytes + i, 1);
        QVERIFY(last);
        QCOMPARE(last->pixels, expected->pixels);
    }

    void gifResults_data()
    {
        QTest::addColumn<QByteArray>("gif");
        QTest::addColumn<bool>("decoded");
        const GifBuilder::Frame pixel = frameOf(1, 1, [](int, int) { return 1; });
        const QByteArray screen = GifBuilder().screen(3, 2, kPalette).bytes();
        // Three of the four indices. Together with the default end code this gives "early";
        // without the end code it gives "cut".
        GifBuilder::Frame early = frameOf(2, 2, diagonal);
        early.indices.chop(1);
        GifBuilder::Frame cut = early;
        cut.endCode = false;
        GifBuilder::Frame wideData = pixel;
        wideData.dataSize = 12;
        GifBuilder::Frame empty = pixel;
        empty.width = empty.height = 0;

        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("signature only") << QByteArray("GIF89a") << false;
        QTest::newRow("unknown signature") << GifBuilder("GIF88a").screen(3, 2).bytes() << false;
        // The signature takes 6 bytes and the logical screen descriptor 7, so 10 bytes stop inside
        // the descriptor.
        QTest::newRow("screen cut short") << screen.left(10) << false;
        // A screen without any image or palette still counts as decoded.
        QTest::newRow("screen only") << GifBuilder().screen(3, 2).bytes() << true;
        QTest::newRow("stray byte before any image")
            << GifBuilder().screen(1, 1, kPalette).raw("x").image(pixel).bytes() << false;
        QTest::newRow("stray byte after an image")
            << GifBuilder().screen(1, 1, kPalette).image(pixel).raw("x").bytes() << true;
        QTest::newRow("no trailer")
            << GifBuilder().screen(1, 1, kPalette).image(pixel).bytes() << true;
        QTest::newRow("cut inside the image data")
            << GifBuilder().screen(1, 1, kPalette).image(pixel).bytes().chopped(3) << true;
        // GIF codes are at most 12 bits, so a starting data size of 12 is rejected.
        QTest::newRow("data size 12")
            << GifBuilder().screen(1, 1, kPalette).image(wideData).bytes() << false;
        // An end code that arrives before all pixels is rejected, while data that simply runs out
        // (next row) is accepted.
        QTest::newRow("end code before the last row")
            << GifBuilder().screen(2, 2, kPalette).image(early).trailer().bytes() << false;
        QTest::newRow("data stops before the last row")
            << GifBuilder().screen(2, 2, kPalette).image(cut).trailer().bytes() << true;
        QTest::newRow("no colour table")
            << GifBuilder().screen(1, 1).image(pixel).trailer().bytes() << false;
        QTest::newRow("zero size on a zero screen")
            << GifBuilder().screen(0, 0, kPalette).image(empty).trailer().bytes() << false;
        // Loop extension kinds 1 and 2 are accepted and kind 3 is rejected.
        QTest::newRow("loop kind 1")
            << GifBuilder().screen(1, 1, kPalette).loopExtension(1, 0).image(pixel).bytes() << true;
        QTest::newRow("loop kind 2")
            << GifBuilder().screen(1, 1, kPalette).loopExtension(2, 0).image(pixel).bytes() << true;
        QTest::newRow("loop kind 3")
            << GifBuilder().screen(1, 1, kPalette).loopExtension(3, 0).image(pixel).bytes()
            << false;
        QTest::newRow("short graphic control")
            << GifBuilder().screen(1, 1, kPalette).graphicControl(1, 0, 2).image(pixel).bytes()
            << true;
        // One column wider than the 4096x4096 screens decodingEndsWhenTheCallerGivesUp uses
        // successfully.
        QTest::newRow("screen larger than a logo may be")
            << GifBuilder().screen(4097, 4096, kPalette).bytes() << false;
    }

    void gifResults()
    {
        QFETCH(QByteArray, gif);
        QFETCH(bool, decoded);
        // Only success or failure is compared; pixel content is tested elsewhere.
        QCOMPARE(bool(loadGif(gif)), decoded);
    }

    void partialImagesKeepTheirSize()
    {
        GifBuilder::Frame cut = frameOf(2, 2, diagonal);
        cut.indices.chop(1);
        cut.endCode = false;
        const std::unique_ptr<DecodedImage> image =
            loadGif(GifBuilder().screen(2, 2, kPalette).image(cut).trailer().bytes());
        QVERIFY(image);
        QCOMPARE(image->width, 2);
        QCOMPARE(image->height, 2);
        // Row 1 must stay wholly untouched, including (0,1), even though its index was in the
        // data. The size still comes from the image descriptor.
        QCOMPARE(mismatches(*image, [](int x, int y) { return y == 0 ? diagonal(x, y) : -1; }),
                 QString());
    }

    void outOfTablePixelsAreBlack()
    {
        // A two-entry table, so indices 2 and 3 of the frame point past its end.
        const QVector<Colour> two = {{255, 255, 255}, {0, 255, 0}};
        const GifBuilder::Frame frame = frameOf(4, 1, [](int x, int) { return x; });
        const std::unique_ptr<DecodedImage> image =
            loadGif(GifBuilder().screen(4, 1, two).image(frame).trailer().bytes());
        QVERIFY(image);
        QCOMPARE(image->pixelAt(1, 0), packed(two[1]));
        QCOMPARE(image->pixelAt(2, 0), uint16_t(0));
        QCOMPARE(image->pixelAt(3, 0), uint16_t(0));
    }

    // A file far longer than its picture (here a picture, its trailer and 16 GiB of nothing) is
    // read up to the trailer only: it is never held whole.
    void aGifIsReadUpToItsTrailer()
    {
        const QByteArray picture =
            GifBuilder().screen(4, 1, kPalette).image(frameOf(4, 1, stripes)).trailer().bytes();
        QVERIFY(writeFile(path("long.gif"), picture));
        QFile file(path("long.gif"));
        // The cast makes the shift 64-bit: 16 << 30 is 17179869184, which an int cannot hold.
        QVERIFY(file.resize(qint64(16) << 30));
        std::unique_ptr<DecodedImage> image;
        captureOutput([&] { image = LoadGifFile(QFile::encodeName(file.fileName()).constData()); });
        QVERIFY(image);
        QCOMPARE(mismatches(*image, [](int x, int) { return stripes(x, 0); }), QString());
        // Removes the 16 GiB file so it does not stay in the shared directory for the rest of the
        // run.
        file.remove();
    }

    // Frames of the largest screen coded as the longest LZW strings: a few kilobytes each that
    // decode to 16 million pixels. Decoding such a file of 2 MB takes minutes; a decode the
    // caller gives up ends at once, whichever decoder.
    void decodingEndsWhenTheCallerGivesUp()
    {
        // 2 << 20 bytes is 2 MiB of compressed data, the file described above that would take
        // minutes to decode.
        const QByteArray slow = GifBuilder().slowFrames(4096, 4096, 2 << 20).bytes();
        QVERIFY(writeFile(path("slow.gif"), slow));
        // A 20000-byte file that decodes completely in a normal run, as the next lines check.
        const QByteArray twoFrames = GifBuilder().slowFrames(4096, 4096, 20000).bytes();
        QVERIFY(writeFile(path("two.gif"), twoFrames));
        const std::unique_ptr<DecodedImage> whole = loadGif(twoFrames);
        QVERIFY(whole);
        // The bottom-right corner being red shows the whole last frame was decoded.
        QCOMPARE(whole->pixelAt(4095, 4095), packed({255, 0, 0}));

        QElapsedTimer timer;
        timer.start();
        // Gives up once 100 ms have passed; the decode must then end within the 5 s allowed below.
        const DecodeGiveUp afterAMoment = [&timer] { return timer.elapsed() > 100; };
        std::unique_ptr<DecodedImage> image;
        captureOutput([&] {
            image = LoadGifFile(QFile::encodeName(path("slow.gif")).constData(), afterAMoment);
        });
        QVERIFY(!image);
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));

        const QString jpeg = converted("large.jpg", {"-size", "2048x2048", "xc:red"});
        QVERIFY(!jpeg.isEmpty());
        int asked = 0;
        // Answers yes on the third call; asked == 3 afterwards shows the loader stops asking once
        // told to give up.
        const DecodeGiveUp onTheThirdQuestion = [&asked] { return ++asked >= 3; };
        captureOutput([&] {
            image = LoadJpegFile(QFile::encodeName(jpeg).constData(), 0, onTheThirdQuestion);
        });
        QVERIFY(!image);
        QCOMPARE(asked, 3);
        // The same file decodes without a give-up callback, so the null result above came from
        // giving up and not from a bad file.
        QVERIFY(loadJpeg(jpeg));
    }

    void missingFilesReportTheirPath()
    {
        std::unique_ptr<DecodedImage> gif;
        std::unique_ptr<DecodedImage> jpeg;
        const QByteArray missing = QFile::encodeName(path("missing.img"));
        const QByteArray output = captureOutput([&] {
            gif = LoadGifFile(missing.constData());
            jpeg = LoadJpegFile(missing.constData(), 0);
        });
        QVERIFY(!gif);
        QVERIFY(!jpeg);
        // GIF's message comes before JPEG's because of the call order above.
        QCOMPARE(output, "open " + missing + " failed\nopen " + missing + " failed\n");
    }

    void decodesJpegs_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("format");
        QTest::addColumn<Colour>("expected");
        QTest::addColumn<int>("reportedWidth");
        // reportedWidth shows odd widths reported one lower (801 gives 800, 33 gives 32). The
        // pitch stays at two bytes per requested column.
        QTest::newRow("even width")
            << 800 << "rgb(200,40,16)" << QStringList{} << 0 << Colour{200, 40, 16} << 800;
        QTest::newRow("odd width")
            << 801 << "rgb(200,40,16)" << QStringList{} << 0 << Colour{200, 40, 16} << 800;
        QTest::newRow("5-6-5") << 32 << "rgb(16,200,96)" << QStringList{} << 1
                               << Colour{16, 200, 96} << 32;
        // Greyscale and CMYK files must still decode to the RGB colour they were drawn with.
        QTest::newRow("greyscale") << 33 << "rgb(128,128,128)" << QStringList{"-colorspace", "Gray"}
                                   << 0 << Colour{128, 128, 128} << 32;
        QTest::newRow("cmyk") << 16 << "rgb(200,40,16)" << QStringList{"-colorspace", "CMYK"} << 0
                              << Colour{200, 40, 16} << 16;
    }

    void decodesJpegs()
    {
        QFETCH(int, width);
        QFETCH(QString, colour);
        QFETCH(QStringList, options);
        QFETCH(int, format);
        QFETCH(Colour, expected);
        QFETCH(int, reportedWidth);
        const QString jpeg =
            converted("logo.jpg", QStringList{"-size", QStringLiteral("%1x6").arg(width),
                                              "xc:" + colour, "-quality", "100"}
                                      << options);
        QVERIFY(!jpeg.isEmpty());
        const std::unique_ptr<DecodedImage> image = loadJpeg(jpeg, format);
        QVERIFY(image);
        QCOMPARE(image->width, reportedWidth);
        QCOMPARE(image->height, 6);
        QCOMPARE(image->format, format);
        // Uses the requested width, so 801 columns give a pitch of 1602 even though 800 is
        // reported.
        QCOMPARE(image->pitch, 2 * width);
        // The picture is one flat colour, so the first and the bottom-right pixels stand for it.
        for (const auto& [x, y] : {std::pair{0, 0}, {width - 1, 5}}) {
            const Colour actual = unpacked(image->pixelAt(x, y), format);
            QVERIFY2(closeTo(actual, expected), qPrintable(QStringLiteral("(%1,%2,%3)")
                                                               .arg(actual.red)
                                                               .arg(actual.green)
                                                               .arg(actual.blue)));
        }
    }

    void jpegErrorsReturnToTheReader_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("decoded");
        const QString jpeg =
            converted("sample.jpg", {"-size", "64x48", "gradient:red-blue", "-quality", "90"});
        const QByteArray sample = readFile(jpeg);
        QByteArray huge = sample;
        const int frameHeader = huge.indexOf("\xFF\xC0");
        QVERIFY(frameHeader > 0);
        // In a baseline frame header, offset 5 is the high byte of the height.
        huge[frameHeader + 5] = '\xFF'; // height 65280 and more
        // Offset 7 is the high byte of the width, so both sizes become at least 65280.
        huge[frameHeader + 7] = '\xFF';

        QTest::newRow("not a JPEG") << QByteArray("GIF89a and more") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("cut in the header") << sample.left(100) << false;
        // Keeps the start-of-scan marker and 40 bytes beyond it; a JPEG cut inside its data still
        // decodes, at its full 64x48 size.
        QTest::newRow("cut in the data") << sample.left(sample.indexOf("\xFF\xDA") + 40) << true;
        QTest::newRow("larger than a logo may be") << huge << false;
    }

    void jpegErrorsReturnToTheReader()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, decoded);
        QVERIFY(writeFile(path("broken.jpg"), content));
        const std::unique_ptr<DecodedImage> image = loadJpeg(path("broken.jpg"));
        QCOMPARE(bool(image), decoded);
        if (image) {
            QCOMPARE(image->width, 64);
            QCOMPARE(image->height, 48);
        }
    }

    void readsPngSizes_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QByteArray>("message");
        const QByteArray signature("\x89PNG\r\n\x1A\n", 8);
        const QString png = converted("web.png", {"-size", "417x223", "xc:white"});
        QTest::newRow("web logo") << readFile(png) << 0 << 417 << 223 << QByteArray();
        // The size is read from bytes 16..23 (8 signature, 4 length, 4 type) whatever the chunk
        // type, so 200x50 is reported.
        QTest::newRow("first chunk not IHDR")
            << signature + be32(13) + "tEXt" + be32(200) + be32(50) << 0 << 200 << 50
            << QByteArray();
        QTest::newRow("not a PNG") << QByteArray("GIF89a and some more bytes") << -1 << 0 << 0
                                   << QByteArray("[GetPNGWidthHeight]:png format error\n");
        // Only 20 bytes, so the height field is missing and the read fails.
        QTest::newRow("ends before the size")
            << signature + be32(13) + "IHDR" + be32(200) << -1 << 0 << 0
            << QByteArray("[GetPNGWidthHeight]:png format error\n");
    }

    void readsPngSizes()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, result);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QByteArray, message);
        QVERIFY(writeFile(path("logo.png"), content));
        // Starts from values no row expects, so each comparison proves the function wrote them.
        // Failure resets the sizes to 0 and returns -1.
        int readResult = 1;
        int readWidth = -1;
        int readHeight = -1;
        const QByteArray output = captureOutput([&] {
            readResult = GetPNGWidthHeight(QFile::encodeName(path("logo.png")).constData(),
                                           readWidth, readHeight);
        });
        QCOMPARE(readResult, result);
        QCOMPARE(readWidth, width);
        QCOMPARE(readHeight, height);
        QCOMPARE(output, message);
    }

    void missingPngReportsItsPath()
    {
        int width = -1;
        int height = -1;
        const QByteArray missing = QFile::encodeName(path("missing.png"));
        int result = 0;
        const QByteArray output =
            captureOutput([&] { result = GetPNGWidthHeight(missing.constData(), width, height); });
        QCOMPARE(result, -1);
        // The failure leaves both sizes at 0, as with a malformed PNG.
        QCOMPARE(output, "[GetPNGWidthHeight]:can't open file:" + missing + "\n");
        QCOMPARE(width, 0);
        QCOMPARE(height, 0);
    }

    void packsPixels_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("red");
        QTest::addColumn<int>("green");
        QTest::addColumn<int>("blue");
        QTest::addColumn<int>("expected");
        QTest::newRow("white 5-5-5") << 0 << 255 << 255 << 255 << 0x7FFF;
        QTest::newRow("white 5-6-5") << 1 << 255 << 255 << 255 << 0xFFFF;
        // 300 clamps to 255 (31 << 10), -5 clamps to 0 and 8 becomes 1, giving 0x7C01.
        QTest::newRow("clamped") << 0 << 300 << -5 << 8 << ((255 >> 3) << 10 | (8 >> 3));
        // In 5-6-5, green 4 is 4 >> 2 = 1 in the 6-bit field at bit 5.
        QTest::newRow("green 5-6-5") << 1 << 0 << 4 << 0 << (1 << 5);
        // An unknown format gives 0xFF00 from these inputs.
        QTest::newRow("unknown format") << 2 << 1 << 2 << 3 << 0xFF00;
    }

    void packsPixels()
    {
        QFETCH(int, format);
        QFETCH(int, red);
        QFETCH(int, green);
        QFETCH(int, blue);
        QFETCH(int, expected);
        QCOMPARE(int(RgbToPixel16(format, red, green, blue)), expected);
    }
};

// Runs the tests with a QCoreApplication and no GUI. The class is declared in this .cpp, so its
// moc output is included right after.
QTEST_GUILESS_MAIN(TestLogoDecoders)
#include "tst_logodecoders.moc"
