// The smooth curves of the trend chart: both pass through every given point, the
// monotone one never swings past its neighbours, and neither breaks on repeated points,
// a point that does not move forward, or too few points.
#include "VellumtideApp/design/Interpolation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vt;

namespace {

using Points = std::vector<QPointF>;

// Exactly, not within QPointF's fuzzy equality.
bool same(const QPointF& a, const QPointF& b) { return a.x() == b.x() && a.y() == b.y(); }

bool holds(const Points& curve, const QPointF& point) {
    return std::any_of(curve.begin(), curve.end(), [&](const QPointF& p) { return same(p, point); });
}

// Point sets a trend can take: rising, a weekly reset's saw tooth, bunched and far apart,
// repeated points, two points, one point, none.
const std::vector<Points> kShapes = {
    {{0, 10}, {1, 20}, {2, 35}, {3, 50}},
    {{0, 12}, {1, 44}, {2, 71}, {3, 4}, {4, 27}, {5, 69}, {6, 8}},
    {{0, 0}, {0.01, 80}, {0.02, 3}, {10, 50}, {10.5, 49}},
    {{0, 5}, {1, 5}, {1, 5}, {2, 30}},
    {{1781795045000, 62.5}, {1781881445000, 63.25}},
    {{3, 42}},
    {},
};

TEST(Interpolation, BothCurvesPassThroughEveryPoint) {
    for (const Points& points : kShapes) {
        const Points catmull = Interpolation::catmullRom(points, 0.5, 12);
        const Points monotone = Interpolation::monotoneCubic(points, 12);
        for (const QPointF& point : points) {
            EXPECT_TRUE(holds(catmull, point)) << point.x() << "," << point.y();
            EXPECT_TRUE(holds(monotone, point)) << point.x() << "," << point.y();
        }
        for (const QPointF& point : catmull) EXPECT_TRUE(std::isfinite(point.x()) && std::isfinite(point.y()));
        for (const QPointF& point : monotone) EXPECT_TRUE(std::isfinite(point.x()) && std::isfinite(point.y()));
    }
    // Scaling x for the knot spacing moves the curve between the points, never off them.
    const Points& sawTooth = kShapes[1];
    const Points scaled = Interpolation::catmullRom(sawTooth, 0.5, 12, 1e-6);
    for (const QPointF& point : sawTooth) EXPECT_TRUE(holds(scaled, point));
}

TEST(Interpolation, CurvesAreDenseBetweenPointsAndEndOnTheLastOne) {
    const Points& rising = kShapes[0];
    const Points catmull = Interpolation::catmullRom(rising, 0.5, 12);
    EXPECT_EQ(catmull.size(), 3u * 12 + 1);
    EXPECT_TRUE(same(catmull.front(), rising.front()));
    EXPECT_TRUE(same(catmull.back(), rising.back()));
    EXPECT_EQ(Interpolation::monotoneCubic(rising, 12).size(), 3u * 12 + 1);
    // Too few points or pieces: the points as they are.
    EXPECT_EQ(Interpolation::catmullRom(kShapes[5]), kShapes[5]);
    EXPECT_EQ(Interpolation::monotoneCubic(rising, 1), rising);
}

TEST(Interpolation, MonotoneCurveStaysBetweenNeighbours) {
    for (const Points& points : kShapes) {
        const Points curve = Interpolation::monotoneCubic(points, 16);
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const double low = std::min(points[i].y(), points[i + 1].y());
            const double high = std::max(points[i].y(), points[i + 1].y());
            for (const QPointF& point : curve)
                if (point.x() > points[i].x() && point.x() < points[i + 1].x()) {
                    EXPECT_GE(point.y(), low - 1e-9) << "segment " << i;
                    EXPECT_LE(point.y(), high + 1e-9) << "segment " << i;
                }
        }
    }
}

TEST(Interpolation, StraightPointsGiveAStraightCurve) {
    const Points line = {{0, 0}, {1, 10}, {2, 20}, {4, 40}};
    for (const Points& curve : {Interpolation::catmullRom(line), Interpolation::monotoneCubic(line)})
        for (const QPointF& point : curve) EXPECT_NEAR(point.y(), 10 * point.x(), 1e-9);
}

TEST(Interpolation, MonotoneCurveKeepsASegmentThatDoesNotMoveForwardStraight) {
    const Points stepped = {{0, 10}, {1, 20}, {1, 60}, {2, 70}};
    const Points curve = Interpolation::monotoneCubic(stepped, 8);
    // Nothing between the two points at x = 1: the curve goes straight up there.
    const auto first = std::find_if(curve.begin(), curve.end(), [&](const QPointF& p) { return same(p, stepped[1]); });
    ASSERT_NE(first, curve.end());
    EXPECT_TRUE(same(*(first + 1), stepped[2]));
}

}  // namespace
