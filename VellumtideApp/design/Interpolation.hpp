// Smooth curves through a chart's points, as dense polylines that a line or area series
// draws. Both curves pass through every given point exactly: Qt's own spline is neither
// of these and does not promise that.
#pragma once

#include <vector>

#include <QPointF>

namespace vt::Interpolation {

// Centripetal Catmull-Rom (knots spaced by distance to the power `alpha`, 0.5 for the
// centripetal form): a curve through the points that neither loops nor overshoots much
// where they bunch up. Each segment gets `steps` pieces; repeated points count once.
// Distances weigh one unit of x as `xScale` units of y, so that points on axes of
// different units are spaced as they are seen.
std::vector<QPointF> catmullRom(const std::vector<QPointF>& points, double alpha = 0.5, int steps = 12,
                                double xScale = 1);

// A cubic through points ordered by x that never swings beyond its neighbours: between
// two points it rises or falls only as they do, so it adds no false peaks. A segment whose
// x does not move forward stays straight.
std::vector<QPointF> monotoneCubic(const std::vector<QPointF>& points, int steps = 12);

}  // namespace vt::Interpolation
