/*
 * Checks how Pictor draws decoded pictures into a native widget. Each slot gets a fresh white
 * 200x100 window playing a live stream on port 12 and feeds it a 10-picture 176x144 clip, red in
 * its left half and blue in its right. Colours are read back by grabbing the window at kLeft and
 * kRight. The slots cover scaling, which pictures of a burst are drawn, display regions, colour
 * settings, draw callbacks, stop, window checks and a grid of four ports. cleanup closes the
 * stream and deletes the window, and a slot that deletes the window itself sets the pointer to
 * null first.
 */
#include <QGridLayout>
#include <QPainter>
#include <QWidget>
#include <QtTest>

#include "MediaFixture.h"
#include "platform/mediaformat/DeviceMediaBlock.h"
#include "platform/pictor/DisplayScaler.h"
#include "platform/pictor/Pictor.h"

using namespace MediaFixture;

namespace {

constexpr int kPort = 12;
constexpr int kPictures = 10;
constexpr QPoint kLeft(20, 50);
// One point in each half of the 200-pixel-wide window, so a picture stretched over it shows red at
// kLeft and blue at kRight.
constexpr QPoint kRight(180, 50);
// The 20x20 top-left square that drawOverlay paints green; the test looks for green at (5,5).
constexpr QRect kOverlay(0, 0, 20, 20);

// Atomic counters, so the test's reads see the callback's writes whatever thread the callback runs
// on.
struct DrawLog {
    QAtomicInt calls;
    QAtomicInt offGuiThread;
};

// The numbers of the pictures drawn, as the port reports them after each paint.
void noteDrawnPicture(int, QPainter*, void* user)
{
    // user must point to a QVector<int>; after each paint it records the picture number the port
    // reports as drawn.
    static_cast<QVector<int>*>(user)->append(
        PICTOR_GetBufferValue(kPort, PICTOR_BUF_DRAWN_PICTURE));
}

void drawOverlay(int value, QPainter* painter, void* user)
{
    auto* log = static_cast<DrawLog*>(user);
    log->calls.fetchAndAddOrdered(1);
    // A call counts as wrong if it runs off the GUI thread, gets a nonzero value, or gets an
    // inactive painter; the test expects none.
    if (QThread::currentThread() != qApp->thread() || value != 0 || !painter->isActive())
        log->offGuiThread.fetchAndAddOrdered(1);
    painter->fillRect(kOverlay, Qt::green);
}

bool isRed(const QColor& color)
{
    // The margins absorb the colour shift of the encoded clip: (230, 20, 15) still counts as red.
    return color.red() > 200 && color.green() < 60 && color.blue() < 60;
}

bool isBlue(const QColor& color)
{
    return color.blue() > 200 && color.red() < 60 && color.green() < 60;
}

bool isGrey(const QColor& color)
{
    // Only the differences between channels count, so black, white and every grey pass.
    return std::abs(color.red() - color.green()) < 12 &&
           std::abs(color.green() - color.blue()) < 12;
}

int luma(const QColor& color)
{
    // Weights 0.299, 0.587 and 0.114, scaled by 1000 to stay in integers; pure red (255,0,0) gives
    // 76.
    return (299 * color.red() + 587 * color.green() + 114 * color.blue()) / 1000;
}

} // namespace

class TestPictorDisplay : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::vector<uint8_t> m_stream; // red left half, blue right half
    // Created afresh by init for each slot.
    QWidget* m_pWindow = nullptr;

    QColor pixel(const QPoint& point) const
    {
        // Grabs the whole widget on every call, so each read shows what is painted at that moment.
        return m_pWindow->grab().toImage().pixelColor(point);
    }

    bool waitForPixels(const std::function<bool(const QColor&, const QColor&)>& condition) const
    {
        return QTest::qWaitFor([&] { return condition(pixel(kLeft), pixel(kRight)); }, 5000);
    }

    int decoded() const { return PICTOR_GetBufferValue(kPort, PICTOR_BUF_DECODED_PICTURES); }

    // Sends the clip (from a key picture) and waits until the port has decoded it.
    bool feedClip() const
    {
        const int before = decoded();
        if (!PICTOR_InputData(kPort, m_stream.data(), int(m_stream.size())))
            return false;
        // Compared with the count before feeding, because the counter keeps growing when a slot
        // feeds the clip more than once.
        return QTest::qWaitFor([&] { return decoded() == before + kPictures; }, 5000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString raw = m_dir.filePath("halves.h264");
        // Two 88x144 colour sources stacked side by side make the 176x144 picture, with a key
        // picture every 5.
        QVERIFY(encodeRaw(raw,
                          QStringLiteral("color=c=red:s=88x144:r=25[l];color=c=blue:s=88x144:r=25"
                                         "[r];[l][r]hstack[out0]"),
                          kPictures, Codec::H264, 5));
        // Rate 25 and start time 0.
        m_stream = blockStream(accessUnits(raw), Codec::H264, 25, 176, 144, 0);
    }

    void init()
    {
        m_pWindow = new QWidget;
        m_pWindow->resize(200, 100);
        QPalette palette = m_pWindow->palette();
        palette.setColor(QPalette::Window, Qt::white);
        m_pWindow->setPalette(palette);
        m_pWindow->setAutoFillBackground(true);
        // winId() makes the widget native before its handle is passed to PICTOR_Play.
        m_pWindow->winId();
        m_pWindow->show();
        // Waits until the window is exposed, so drawing and grabs use a real surface.
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow));
        const unsigned char header = 0;
        QVERIFY(PICTOR_OpenStream(kPort, &header, 1, 2048000));
        QVERIFY(PICTOR_Play(kPort, m_pWindow->winId()));
    }

    void cleanup()
    {
        PICTOR_CloseStream(kPort);
        delete m_pWindow;
        m_pWindow = nullptr;
    }

    void pictureFillsTheWindow()
    {
        QVERIFY(feedClip());
        QVERIFY(waitForPixels(
            [](const QColor& left, const QColor& right) { return isRed(left) && isBlue(right); }));
        // The first picture can be drawn while the clip's last ones are still on their way.
        QVERIFY(QTest::qWaitFor(
            [] { return PICTOR_GetBufferValue(kPort, PICTOR_BUF_PENDING_PICTURES) == 0; }, 5000));
    }

    // A burst of pictures is decoded whole, but only the newest is drawn: the others would be
    // stale before they reached the window.
    void onlyTheNewestPictureOfABurstIsDrawn()
    {
        QVector<int> drawn;
        QVERIFY(PICTOR_RegisterDrawCallBack(kPort, noteDrawnPicture, &drawn));
        // -1 before anything has been drawn.
        QCOMPARE(PICTOR_GetBufferValue(kPort, PICTOR_BUF_DRAWN_PICTURE), -1);
        QVERIFY(feedClip());
        QVERIFY(QTest::qWaitFor([&] { return !drawn.isEmpty(); }, 5000));
        // Lets any paints still queued run before the set is read, so a stale picture drawn late
        // would show up in it.
        QCoreApplication::processEvents();
        // Only picture 9, the last of the clip, may have been drawn.
        QCOMPARE(QSet<int>(drawn.begin(), drawn.end()), QSet<int>{kPictures - 1});
        // Unregistered before drawn, a local variable, goes out of scope.
        QVERIFY(PICTOR_RegisterDrawCallBack(kPort, nullptr, nullptr));
    }

    void playingAgainInTheSameWindowKeepsThePicture()
    {
        QVERIFY(feedClip());
        QVERIFY(waitForPixels(
            [](const QColor& left, const QColor& right) { return isRed(left) && isBlue(right); }));
        // As a return to normal speed does: the picture stays, nothing blank in between.
        QVERIFY(PICTOR_Play(kPort, m_pWindow->winId()));
        // Checked at once and again after events run, so neither moment may show a blank window.
        QVERIFY(isRed(pixel(kLeft)));
        QCoreApplication::processEvents();
        QVERIFY(isRed(pixel(kLeft)));
    }

    void displayRegionCropsThePicture_data()
    {
        QTest::addColumn<QRect>("region"); // left, top, right, bottom in 1/8192
        QTest::addColumn<bool>("leftRed");
        QTest::addColumn<bool>("rightRed");
        // The right half is all blue, so both points are blue.
        QTest::newRow("right half") << QRect(QPoint(4096, 0), QPoint(8192, 8192)) << false << false;
        QTest::newRow("left half") << QRect(QPoint(0, 0), QPoint(4096, 8192)) << true << true;
        // x 0–2048 and y 4096–8192 is the lower-left quarter of the red half, red everywhere.
        QTest::newRow("a corner of the left half")
            << QRect(QPoint(0, 4096), QPoint(2048, 8192)) << true << true;
    }

    void displayRegionCropsThePicture()
    {
        QFETCH(QRect, region);
        QFETCH(bool, leftRed);
        QFETCH(bool, rightRed);
        QVERIFY(feedClip());
        // A QRect built from two points keeps them as its corners, so right() and bottom() pass
        // 8192 through unchanged.
        const PICTOR_RECT rect{region.left(), region.top(), region.right(), region.bottom()};
        // The last argument 1 enables the region; 0 disables it below.
        QVERIFY(PICTOR_SetDisplayRegion(kPort, 0, &rect, 0, 1));
        QVERIFY(waitForPixels([&](const QColor& left, const QColor& right) {
            return (leftRed ? isRed(left) : isBlue(left)) &&
                   (rightRed ? isRed(right) : isBlue(right));
        }));
        // Disabled, or without a rectangle, the whole picture shows again.
        QVERIFY(PICTOR_SetDisplayRegion(kPort, 0, &rect, 0, 0));
        QVERIFY(waitForPixels(
            [](const QColor& left, const QColor& right) { return isRed(left) && isBlue(right); }));
    }

    void badRegionsAreRefused_data()
    {
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("bottom");
        // Rows: zero width, bottom above top, right past 8192, and a negative left.
        QTest::newRow("empty") << 4096 << 0 << 4096 << 8192;
        QTest::newRow("upside down") << 0 << 8192 << 8192 << 0;
        QTest::newRow("past the picture") << 0 << 0 << 8193 << 8192;
        QTest::newRow("negative") << -1 << 0 << 8192 << 8192;
    }

    void badRegionsAreRefused()
    {
        QFETCH(int, left);
        QFETCH(int, top);
        QFETCH(int, right);
        QFETCH(int, bottom);
        const PICTOR_RECT rect{left, top, right, bottom};
        QVERIFY(!PICTOR_SetDisplayRegion(kPort, 0, &rect, 0, 1));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_PARAMETER));
        const PICTOR_RECT whole{0, 0, 8192, 8192};
        // Even the whole-picture rectangle is refused when the second argument is 1.
        QVERIFY(!PICTOR_SetDisplayRegion(kPort, 1, &whole, 0, 1));
    }

    void colorsChangeThePicture_data()
    {
        QTest::addColumn<QVector<int>>("colors"); // brightness, contrast, saturation, hue
        QTest::addColumn<QString>("expected");
        // Each row changes one setting from 64 and leaves the other three at 64.
        QTest::newRow("no saturation") << QVector<int>{64, 64, 0, 64} << "grey";
        QTest::newRow("no contrast") << QVector<int>{64, 0, 64, 64} << "same luma";
        QTest::newRow("brighter") << QVector<int>{128, 64, 64, 64} << "lighter";
        QTest::newRow("hue turned half round") << QVector<int>{64, 64, 64, 128} << "no red";
    }

    void colorsChangeThePicture()
    {
        QFETCH(QVector<int>, colors);
        QFETCH(QString, expected);
        QVERIFY(feedClip());
        QVERIFY(waitForPixels([](const QColor& left, const QColor&) { return isRed(left); }));
        const QColor before = pixel(kLeft);
        QVERIFY(PICTOR_SetColor(kPort, 0, colors[0], colors[1], colors[2], colors[3]));
        // Fed again so that pictures decoded after the change are drawn with it.
        QVERIFY(feedClip());
        QVERIFY(waitForPixels([&](const QColor& left, const QColor& right) {
            if (expected == "grey")
                return isGrey(left) && isGrey(right);
            if (expected == "same luma")
                return std::abs(luma(left) - luma(right)) < 8;
            if (expected == "lighter")
                return left.lightness() > before.lightness() + 40;
            // Hue row: red must fall below both green and blue.
            return left.red() < left.green() && left.red() < left.blue();
        }));
        int brightness = 0, contrast = 0, saturation = 0, hue = 0;
        QVERIFY(PICTOR_GetColor(kPort, 0, &brightness, &contrast, &saturation, &hue));
        // The values read back equal the values set.
        QCOMPARE((QVector<int>{brightness, contrast, saturation, hue}), colors);

        // Brightness 129 is refused while 128 is accepted in the rows above; the previous setting
        // stays, as the next check shows.
        QVERIFY(!PICTOR_SetColor(kPort, 0, 129, 64, 64, 64));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_PARAMETER));
        QVERIFY(PICTOR_GetColor(kPort, 0, &brightness, &contrast, &saturation, &hue));
        QCOMPARE(brightness, colors[0]);
    }

    void drawCallbackPaintsOverEachPicture()
    {
        DrawLog log;
        QVERIFY(PICTOR_RegisterDrawCallBack(kPort, drawOverlay, &log));
        QVERIFY(feedClip());
        QVERIFY(QTest::qWaitFor([&] { return pixel(QPoint(5, 5)) == QColor(Qt::green); }, 5000));
        // The overlay covers only its corner, so the picture still shows at kRight.
        QVERIFY(isBlue(pixel(kRight)));
        QVERIFY(log.calls.loadAcquire() > 0);
        // Every call ran on the GUI thread with value 0 and an active painter.
        QCOMPARE(log.offGuiThread.loadAcquire(), 0);

        // The drawer stays with the port through stop and play.
        QVERIFY(PICTOR_Stop(kPort));
        QVERIFY(PICTOR_Play(kPort, m_pWindow->winId()));
        // Calls made so far; new calls after the next feed show that the callback survived stop
        // and play.
        const int calls = log.calls.loadAcquire();
        QVERIFY(feedClip());
        QVERIFY(QTest::qWaitFor([&] { return log.calls.loadAcquire() > calls; }, 5000));
    }

    void stopLetsTheWindowPaintItself()
    {
        QVERIFY(feedClip());
        QVERIFY(waitForPixels([](const QColor& left, const QColor&) { return isRed(left); }));
        QVERIFY(PICTOR_Stop(kPort));
        QVERIFY(waitForPixels([](const QColor& left, const QColor& right) {
            // After stop the window paints its own white background at both points.
            return left == QColor(Qt::white) && right == QColor(Qt::white);
        }));
    }

    void windowsThatCannotBeUsedAreRefused()
    {
        // A handle that is not a window is refused with a window error.
        QVERIFY(!PICTOR_Play(kPort, PICTOR_HWND(0x7fff1234)));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_WINDOW));
        int resultWithWindow = -1;
        int resultWithout = -1;
        // From a thread other than the GUI thread, playing into a window is refused (0), while
        // playing without one succeeds (1).
        QThread* worker = QThread::create([&] {
            resultWithWindow = PICTOR_Play(kPort, m_pWindow->winId());
            resultWithout = PICTOR_Play(kPort, 0);
        });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        QCOMPARE(resultWithWindow, 0);
        QCOMPARE(resultWithout, 1);
    }

    // A grid of cells, as live video shows: pictures that reach their windows at the same moment
    // are each drawn in their own cell, up to its last column and not past it, whether a cell
    // is given planes of its size (the bottom row) or an enlarged image (the top row).
    void cellsOfAGridEachShowTheirOwnPicture()
    {
        constexpr int kFirstPort = 20;
        constexpr QSize kCell(170, 144); // a width that ends mid-block
        const PICTOR_RECT regions[] = {
            {0, 0, 4096, 8192}, {4096, 0, 8192, 8192}, kWholePicture, kWholePicture};
        QWidget grid;
        auto* layout = new QGridLayout(&grid);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        std::vector<QWidget*> cells;
        for (int cell = 0; cell < 4; ++cell) {
            cells.push_back(new QWidget(&grid));
            cells.back()->setFixedSize(kCell);
            // A 2x2 grid with no margins or spacing, so cell edges fall at multiples of 170 across
            // and 144 down.
            layout->addWidget(cells.back(), cell / 2, cell % 2);
        }
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        const unsigned char header = 0;
        for (int cell = 0; cell < 4; ++cell) {
            const int port = kFirstPort + cell;
            QVERIFY(PICTOR_OpenStream(port, &header, 1, 2048000));
            QVERIFY(PICTOR_SetDisplayRegion(port, 0, &regions[cell], 0, 1));
            QVERIFY(PICTOR_Play(port, cells[size_t(cell)]->winId()));
        }
        // All four are fed back to back, so their pictures reach the windows at about the same
        // moment.
        for (int cell = 0; cell < 4; ++cell)
            QVERIFY(PICTOR_InputData(kFirstPort + cell, m_stream.data(), int(m_stream.size())));

        const int right = kCell.width();
        const int bottom = kCell.height();
        const auto shown = [&] {
            const QImage image = grid.grab().toImage();
            // Top, middle and bottom rows of each cell.
            for (const int y : {0, bottom / 2, bottom - 1}) {
                // Top row: cell 0 is red at both edges and cell 1 blue at both. Bottom row: each
                // whole picture is red at its left edge and blue at its right. Column right-1
                // (169) is the last column of the left cells, and right (170) the first of the
                // right cells, so a picture drawn one column too wide would fail here.
                if (!isRed(image.pixelColor(0, y)) || !isRed(image.pixelColor(right - 1, y)) ||
                    !isBlue(image.pixelColor(right, y)) ||
                    !isBlue(image.pixelColor(2 * right - 1, y)) ||
                    !isRed(image.pixelColor(0, bottom + y)) ||
                    !isBlue(image.pixelColor(right - 1, bottom + y)) ||
                    !isRed(image.pixelColor(right, bottom + y)) ||
                    !isBlue(image.pixelColor(2 * right - 1, bottom + y)))
                    return false;
            }
            return true;
        };
        const bool allShown = QTest::qWaitFor(shown, 5000);
        // Closed before QVERIFY, because a failing check returns early and would leave ports 20–23
        // open.
        for (int cell = 0; cell < 4; ++cell)
            PICTOR_CloseStream(kFirstPort + cell);
        QVERIFY(allShown);
    }

    void decodingGoesOnWithoutAVisibleWindow()
    {
        m_pWindow->hide();
        QVERIFY(feedClip());
        // The window is deleted and the pointer cleared, so cleanup has nothing to delete.
        delete m_pWindow;
        m_pWindow = nullptr;
        QVERIFY(feedClip());
        int width = 0, height = 0;
        // The picture size is still reported while nothing can be drawn.
        QVERIFY(PICTOR_GetPictureSize(kPort, &width, &height));
        QCOMPARE(QSize(width, height), QSize(176, 144));
    }
};

QTEST_MAIN(TestPictorDisplay)
#include "tst_pictor_display.moc"
