/*
 * Draws an analysis rule over a picture. The rule is first clamped into the 0–8192 coordinate
 * space, with its point count limited to the size of the region array. The result is then scaled
 * to pixels of the target size and painted as a line or polygon with direction arrows. The public
 * clampedToPicture builds the copy that drawAnalyzeRule paints, so no point count past the array
 * and no coordinate off the picture reaches the loops or the scaling.
 */
#include "AnalyzeRule.h"

#include <cmath>

#include <QPainter>
#include <QPolygon>

namespace {

constexpr int kFullRegion = 8192;

int clampedToPicture(int coordinate)
{
    // Values below 0 become 0 and values above 8192 become 8192, so every scaled point lands
    // inside the picture.
    return qBound(0, coordinate, kFullRegion);
}

QPoint toPixels(const QSize& size, int x, int y)
{
    // The product is widened to 64 bits before dividing so large sizes cannot overflow int, and
    // the division truncates. Example: x 4096 on width 1920 gives 1920*4096/8192 = 960.
    return QPoint(int(qint64(size.width()) * x / kFullRegion),
                  int(qint64(size.height()) * y / kFullRegion));
}

QPointF floorPoint(const QPointF& point)
{
    return QPointF(std::floor(point.x()), std::floor(point.y()));
}

// An arrow across the middle of P -> Q pointing to the right of the walk from P to Q (screen
// coordinates, y down): a 30-pixel shaft with a head 10 pixels deep and 20 wide. `bLine` picks
// the side for a vertical edge the way line and region rules expect it.
void drawArrow(QPainter& painter, const QPoint& p, const QPoint& q, bool bLine)
{
    const QPointF d = q - p;
    const double length = std::hypot(d.x(), d.y());
    if (length == 0)
        return; // no edge, no direction
    // The normal (-dy, dx)/length points to the right of P→Q with y down. Example: P=(0,0),
    // Q=(10,0) gives (0,1), which points downward.
    QPointF normal(-d.y() / length, d.x() / length);
    // For a line rule this matches the computed normal. For a region rule, a vertical edge gets
    // the opposite side: an upward edge points left and a downward edge points right.
    if (p.x() == q.x()) {
        const bool right = (bLine && q.y() < p.y()) || (!bLine && q.y() > p.y());
        normal = QPointF(right ? 1 : -1, 0);
    }
    const QPointF along = d / length;
    const QPointF middle = QPointF(p + q) / 2;
    const QPointF tipSide = middle + 30 * normal;
    const QPointF base = middle + 20 * normal;
    const QPointF corner1 = floorPoint(base + 10 * along);
    const QPointF corner2 = floorPoint(base - 10 * along);
    // Traced for P=(0,0), Q=(100,0): the middle is (50,0) and the tip is (50,15). The shaft runs
    // to (50,-15). The corners (60,20) and (40,20), shifted by -15 along the normal, give head
    // ends (60,5) and (40,5).
    const QPointF tip = (tipSide + middle) / 2;
    painter.drawLine(tip.toPoint(), (middle * 2 - tip).toPoint());
    painter.drawLine(tip.toPoint(), (corner1 - (tip - middle)).toPoint());
    painter.drawLine(tip.toPoint(), (corner2 - (tip - middle)).toPoint());
}

void drawArrows(QPainter& painter, const QPoint& p, const QPoint& q, int nDirection, bool bLine)
{
    // Backward draws the arrow with the ends swapped, so it points to the other side. Both draws
    // two arrows, and any other value draws none.
    if (nDirection == AnalyzeRuleInfo::DIRECT_FORWARD || nDirection == AnalyzeRuleInfo::DIRECT_BOTH)
        drawArrow(painter, p, q, bLine);
    if (nDirection == AnalyzeRuleInfo::DIRECT_BACKWARD ||
        nDirection == AnalyzeRuleInfo::DIRECT_BOTH)
        drawArrow(painter, q, p, bLine);
}

} // namespace

AnalyzeRuleInfo clampedToPicture(const AnalyzeRuleInfo& rule)
{
    AnalyzeRuleInfo clamped = rule;
    // A negative count becomes 0 and anything above 8 becomes 8, which bounds the region loop in
    // drawAnalyzeRule.
    clamped.ptsNum = qBound(0, rule.ptsNum, int(AnalyzeRuleInfo::MAX_REGION_POINTS));
    AnalyzeRuleInfo::Line& line = clamped.RuleLine;
    for (int* coordinate : {&line.StartX, &line.StartY, &line.StopX, &line.StopY})
        *coordinate = clampedToPicture(*coordinate);
    // All eight slots are clamped, including those past ptsNum.
    for (AnalyzeRuleInfo::Point& point : clamped.RuleRegion) {
        point.X = clampedToPicture(point.X);
        point.Y = clampedToPicture(point.Y);
    }
    return clamped;
}

void drawAnalyzeRule(QPainter& painter, const QSize& size, const AnalyzeRuleInfo& unclamped)
{
    // Returns before touching the painter, so nothing is saved or restored.
    if (!unclamped.ShowRule)
        return;
    const AnalyzeRuleInfo rule = clampedToPicture(unclamped);
    painter.save();
    painter.setPen(QPen(QColor(0, 0, 255), 4));
    // A RuleType other than line or region draws nothing between save and restore.
    if (rule.RuleType == AnalyzeRuleInfo::RULE_LINE) {
        const QPoint start = toPixels(size, rule.RuleLine.StartX, rule.RuleLine.StartY);
        const QPoint stop = toPixels(size, rule.RuleLine.StopX, rule.RuleLine.StopY);
        painter.drawLine(start, stop);
        drawArrows(painter, start, stop, rule.AlarmDirectLine, true);
    } else if (rule.RuleType == AnalyzeRuleInfo::RULE_REGION) {
        QPolygon polygon;
        const int count = rule.ptsNum;
        for (int i = 0; i < count; ++i)
            polygon << toPixels(size, rule.RuleRegion[i].X, rule.RuleRegion[i].Y);
        painter.drawPolygon(polygon);
        // Arrows need an edge, so they go on the first-to-second point edge; with fewer than two
        // points the polygon is drawn without arrows.
        if (count >= 2)
            drawArrows(painter, polygon[0], polygon[1], rule.AlarmDirectRegion, false);
    }
    painter.restore();
}
