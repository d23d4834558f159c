#pragma once

#include <cstdint>

class QPainter;
class QSize;

// An intelligent-analysis rule to draw over a live picture; coordinates in 1/8192 of the
// picture's width and height.
struct AnalyzeRuleInfo {
    enum { RULE_LINE = 0, RULE_REGION = 1 };
    enum { MAX_REGION_POINTS = 8 };
    // Alarm directions: which side of an edge the arrows point to.
    enum { DIRECT_BACKWARD = 0, DIRECT_FORWARD = 1, DIRECT_BOTH = 2 };

    struct Point {
        int X;
        int Y;
    };
    struct Line {
        int StartX;
        int StartY;
        int StopX;
        int StopY;
    };

    int Channel;
    uint8_t RuleType;
    uint8_t ShowRule;
    uint8_t AlarmDirectLine;
    uint8_t AlarmDirectRegion;
    int ptsNum;
    Line RuleLine;
    Point RuleRegion[MAX_REGION_POINTS];
};
static_assert(sizeof(AnalyzeRuleInfo) == 92, "the rule record is 92 bytes");

// The rule as it may be kept: every coordinate moved into the picture (0 to 8192) and the point
// count into 0 to MAX_REGION_POINTS.
AnalyzeRuleInfo clampedToPicture(const AnalyzeRuleInfo& rule);

// Draws the rule (clamped to the picture) over a picture of `size` pixels: a blue line or closed
// polygon 4 pixels wide with 30-pixel arrows across the middle of the line (or the polygon's first
// edge) that show the alarm direction. Nothing when ShowRule is clear.
void drawAnalyzeRule(QPainter& painter, const QSize& size, const AnalyzeRuleInfo& rule);
