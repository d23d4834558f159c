#include <climits>

#include <QImage>
#include <QPainter>
#include <QTest>

#include "plugin/media/AnalyzeRule.h"

namespace {

const QSize kPicture(800, 600);

// Rule coordinates for a pixel of the 800 x 600 picture.
int ruleX(int x)
{
    return x * 8192 / kPicture.width();
}
int ruleY(int y)
{
    return y * 8192 / kPicture.height();
}

QImage draw(const AnalyzeRuleInfo& rule)
{
    QImage picture(kPicture, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    drawAnalyzeRule(painter, kPicture, rule);
    return picture;
}

bool isBlue(const QImage& picture, const QPoint& at)
{
    const QColor colour = picture.pixelColor(at);
    return colour.blue() > 200 && colour.red() < 100 && colour.green() < 100;
}

AnalyzeRuleInfo lineRule(const QPoint& from, const QPoint& to, int direction)
{
    AnalyzeRuleInfo rule{};
    rule.ShowRule = 1;
    rule.RuleType = AnalyzeRuleInfo::RULE_LINE;
    rule.AlarmDirectLine = static_cast<uint8_t>(direction);
    rule.RuleLine = {ruleX(from.x()), ruleY(from.y()), ruleX(to.x()), ruleY(to.y())};
    return rule;
}

} // namespace

class TestAnalyzeRule : public QObject
{
    Q_OBJECT

private slots:
    // A line from (100, 300) to (700, 300): the arrow crosses its middle (400, 300) and points
    // to the right of the walk from start to stop, that is down the screen.
    void arrowsShowTheAlarmDirection_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("below");
        QTest::addColumn<bool>("above");
        QTest::newRow("1: start to stop") << 1 << true << false;
        QTest::newRow("0: stop to start") << 0 << false << true;
        QTest::newRow("2: both") << 2 << true << true;
    }

    void arrowsShowTheAlarmDirection()
    {
        QFETCH(int, direction);
        QFETCH(bool, below);
        QFETCH(bool, above);
        const QImage picture = draw(lineRule(QPoint(100, 300), QPoint(700, 300), direction));
        QVERIFY(isBlue(picture, QPoint(100, 300)));
        QVERIFY(isBlue(picture, QPoint(650, 300)));
        QVERIFY(isBlue(picture, QPoint(400, 313))); // the shaft, across the line
        QVERIFY(isBlue(picture, QPoint(400, 287)));
        // The head's strokes, 10 pixels either side of the shaft.
        QCOMPARE(isBlue(picture, QPoint(405, 310)), below);
        QCOMPARE(isBlue(picture, QPoint(395, 310)), below);
        QCOMPARE(isBlue(picture, QPoint(405, 290)), above);
        QCOMPARE(isBlue(picture, QPoint(395, 290)), above);
    }

    void verticalLineArrowPointsRightWhenWalkingUp()
    {
        const QImage picture = draw(lineRule(QPoint(400, 500), QPoint(400, 100), 1));
        QVERIFY(isBlue(picture, QPoint(410, 305)));
        QVERIFY(!isBlue(picture, QPoint(390, 305)));
    }

    void regionIsAClosedPolygon()
    {
        AnalyzeRuleInfo rule{};
        rule.ShowRule = 1;
        rule.RuleType = AnalyzeRuleInfo::RULE_REGION;
        rule.AlarmDirectRegion = 1;
        rule.ptsNum = 12; // more than the record holds: the first 8 count
        const QPoint corners[] = {{100, 100}, {700, 100}, {700, 500}, {100, 500}};
        for (int i = 0; i < AnalyzeRuleInfo::MAX_REGION_POINTS; ++i)
            rule.RuleRegion[i] = {ruleX(corners[i % 4].x()), ruleY(corners[i % 4].y())};
        const QImage picture = draw(rule);
        QVERIFY(isBlue(picture, QPoint(700, 300)));  // right edge
        QVERIFY(isBlue(picture, QPoint(100, 300)));  // closing edge
        QVERIFY(!isBlue(picture, QPoint(400, 300))); // not filled
        // The arrow on the first edge points into the region (right of the walk, y down).
        QVERIFY(isBlue(picture, QPoint(405, 110)));
        QVERIFY(!isBlue(picture, QPoint(405, 90)));
    }

    // Coordinates from the page beyond the picture keep to its edges, however far out.
    void coordinatesKeepToThePicture_data()
    {
        QTest::addColumn<int>("startX");
        QTest::addColumn<int>("stopX");
        QTest::newRow("just outside") << -1 << 8193;
        QTest::newRow("the ends of int") << INT_MIN << INT_MAX;
    }

    void coordinatesKeepToThePicture()
    {
        QFETCH(int, startX);
        QFETCH(int, stopX);
        AnalyzeRuleInfo rule = lineRule(QPoint(0, 300), QPoint(0, 300), 2);
        rule.RuleLine.StartX = startX;
        rule.RuleLine.StopX = stopX;
        rule.ptsNum = INT_MIN;
        for (AnalyzeRuleInfo::Point& point : rule.RuleRegion)
            point = {INT_MAX, INT_MIN};
        const AnalyzeRuleInfo kept = clampedToPicture(rule);
        QCOMPARE(kept.RuleLine.StartX, 0);
        QCOMPARE(kept.RuleLine.StopX, 8192);
        QCOMPARE(kept.RuleLine.StartY, rule.RuleLine.StartY);
        QCOMPARE(kept.ptsNum, 0);
        for (const AnalyzeRuleInfo::Point& point : kept.RuleRegion)
            QVERIFY(point.X == 8192 && point.Y == 0);
        // Drawn across the whole picture, with its arrows in the middle.
        const QImage picture = draw(rule);
        QVERIFY(isBlue(picture, QPoint(2, 300)));
        QVERIFY(isBlue(picture, QPoint(797, 300)));
        QVERIFY(isBlue(picture, QPoint(400, 313)));
    }

    void nothingWithoutShowRule()
    {
        AnalyzeRuleInfo rule = lineRule(QPoint(100, 300), QPoint(700, 300), 2);
        rule.ShowRule = 0;
        const QImage picture = draw(rule);
        QImage blank(kPicture, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QCOMPARE(picture, blank);
    }

    void pointLikeLineDrawsNoArrow()
    {
        // Start and stop on one pixel: no direction to show, and no division by zero.
        const QImage picture = draw(lineRule(QPoint(400, 300), QPoint(400, 300), 2));
        QVERIFY(!isBlue(picture, QPoint(400, 315)));
    }
};

QTEST_MAIN(TestAnalyzeRule)
#include "tst_analyzerule.moc"
