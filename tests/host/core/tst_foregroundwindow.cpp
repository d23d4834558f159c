#include <QElapsedTimer>
#include <QtTest>

#include "TestXWindow.h"
#include "host/core/ForegroundWindow.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/x11/HangingDisplay.h"
#include "tests/support/x11/XvfbServer.h"

// The foreground window asked within a bound: a display that accepts the connection and never
// answers gives a caller nothing once its wait is over, holds up no query of another display,
// and answers again once it recovers.
class TestForegroundWindow : public QObject
{
    Q_OBJECT

private:
    static constexpr int kWaitMs = 300;

    static std::optional<ForegroundWindow> askOn(const QString& display, int waitMs,
                                                 qint64* elapsed = nullptr)
    {
        qputenv("DISPLAY", display.toLocal8Bit());
        QElapsedTimer timer;
        timer.start();
        const std::optional<ForegroundWindow> window = ForegroundWindow::queryWithin(waitMs);
        if (elapsed)
            *elapsed = timer.elapsed();
        return window;
    }

private slots:
    void aDisplayThatNeverAnswers()
    {
        XvfbServer xvfb;
        QVERIFY(xvfb.start(640, 480));
        const TestXWindow window(xvfb.display(), "Device portal - Chromium");
        QVERIFY(window.id() != 0);
        HangingDisplay hanging;
        QVERIFY(hanging.start());

        // Twice: the second caller finds the first query still hanging and waits its own time.
        for (int i = 0; i < 2; ++i) {
            qint64 elapsed = 0;
            QVERIFY(!askOn(hanging.display(), kWaitMs, &elapsed));
            QVERIFY2(elapsed >= kWaitMs - 10 && elapsed < 5 * kWaitMs,
                     qPrintable(QString::number(elapsed)));
        }

        std::optional<ForegroundWindow> found = askOn(xvfb.display(), kTestWaitMs);
        QVERIFY(found);
        QCOMPARE(found->handle, window.id());
        QCOMPARE(found->title, QStringLiteral("Device portal - Chromium"));

        // The display recovers: the query that hung ends, and the next caller's query answers.
        QVERIFY(hanging.answerThrough(xvfb.display()));
        found = askOn(hanging.display(), kTestWaitMs);
        QVERIFY(found);
        QCOMPARE(found->handle, window.id());
    }
};

QTEST_GUILESS_MAIN(TestForegroundWindow)
#include "tst_foregroundwindow.moc"
