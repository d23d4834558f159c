// The two-lens zoom slider: its range, its label and where the label sits beside the handle.
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "PluginTestLog.h"
#include "plugin/media/CScaleSlider.h"

// Builds a CScaleSlider on a parent QWidget and checks its range, steps, object name and the child
// label named "ScaleLabel".
class TestScaleSlider : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

private slots:
    // Logging is switched off into the temporary folder for the whole run.
    void initTestCase() { PluginTestLog::switchOff(m_folder.path()); }

    void rangeOfTheLargestFactor_data()
    {
        QTest::addColumn<float>("maxTimes");
        QTest::addColumn<int>("maximum");
        // The maximum is ten steps per factor above 1: 8 gives (8 − 1) × 10 = 70, and 2.5 gives
        // (2.5 − 1) × 10 = 15.
        QTest::newRow("8 times") << 8.0f << 70;
        QTest::newRow("4 times") << 4.0f << 30;
        QTest::newRow("2.5 times") << 2.5f << 15;
    }

    void rangeOfTheLargestFactor()
    {
        QFETCH(float, maxTimes);
        QFETCH(int, maximum);
        QWidget cell;
        CScaleSlider slider(&cell, 0, maxTimes);
        QCOMPARE(slider.minimum(), 0);
        QCOMPARE(slider.maximum(), maximum);
        QCOMPARE(slider.singleStep(), 1);
        QCOMPARE(slider.pageStep(), 1);
        QCOMPARE(slider.objectName(), QStringLiteral("ScaleSlider"));
    }

    void labelFollowsTheHandle_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        // The text is 1 plus a tenth of the value: 23 gives 1 + 2.3 = "3.3". Per the row names,
        // the label sits right of the handle in the lower half and left of it from the middle up.
        QTest::addColumn<int>("x"); // on a slider 700 pixels wide, range 0 to 70
        QTest::newRow("lowest") << 0 << "1.0" << 5;
        QTest::newRow("lower half, right of the handle") << 23 << "3.3" << 235;
        QTest::newRow("middle, left of the handle") << 35 << "4.5" << 315;
        QTest::newRow("highest") << 70 << "8.0" << 665;
    }

    void labelFollowsTheHandle()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        QFETCH(int, x);
        QWidget cell;
        CScaleSlider slider(&cell, 3, 8.0f);
        slider.resize(700, 35);
        slider.setValue(value);
        const auto* label = slider.findChild<QLabel*>(QStringLiteral("ScaleLabel"));
        QVERIFY(label);
        QCOMPARE(label->text(), text);
        QCOMPARE(label->pos(), QPoint(x, 0));
        QCOMPARE(label->size(), QSize(25, 20));
        // The label lets mouse events through, so it cannot block drags on the slider beneath it.
        QVERIFY(label->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
};

QTEST_MAIN(TestScaleSlider)
#include "tst_scaleslider.moc"
