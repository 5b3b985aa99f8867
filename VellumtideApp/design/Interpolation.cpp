#include "VellumtideApp/design/Interpolation.hpp"

#include <algorithm>
#include <cmath>

namespace vt::Interpolation {

namespace {

QPointF mix(const QPointF& a, double wa, const QPointF& b, double wb) { return a * wa + b * wb; }

// The point at knot value `t` of the segment from p1 (knot t1) to p2 (knot t2), with the
// neighbours p0 and p3 (Barry and Goldman's pyramid of linear blends).
QPointF catmullRomAt(const QPointF (&p)[4], const double (&k)[4], double t) {
    const QPointF a1 = mix(p[0], (k[1] - t) / (k[1] - k[0]), p[1], (t - k[0]) / (k[1] - k[0]));
    const QPointF a2 = mix(p[1], (k[2] - t) / (k[2] - k[1]), p[2], (t - k[1]) / (k[2] - k[1]));
    const QPointF a3 = mix(p[2], (k[3] - t) / (k[3] - k[2]), p[3], (t - k[2]) / (k[3] - k[2]));
    const QPointF b1 = mix(a1, (k[2] - t) / (k[2] - k[0]), a2, (t - k[0]) / (k[2] - k[0]));
    const QPointF b2 = mix(a2, (k[3] - t) / (k[3] - k[1]), a3, (t - k[1]) / (k[3] - k[1]));
    return mix(b1, (k[2] - t) / (k[2] - k[1]), b2, (t - k[1]) / (k[2] - k[1]));
}

double sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

}  // namespace

std::vector<QPointF> catmullRom(const std::vector<QPointF>& points, double alpha, int steps, double xScale) {
    // A repeated point would make a knot interval of 0.
    std::vector<QPointF> p;
    for (const QPointF& point : points)
        if (p.empty() || point != p.back()) p.push_back(point);
    if (p.size() < 2 || steps < 2) return p;

    // The ends continue straight past the first and the last point.
    const std::size_t n = p.size();
    const QPointF before = p[0] * 2 - p[1];
    const QPointF after = p[n - 1] * 2 - p[n - 2];
    const auto knotStep = [alpha, xScale](const QPointF& a, const QPointF& b) {
        return std::pow(std::hypot((b.x() - a.x()) * xScale, b.y() - a.y()), alpha);
    };

    std::vector<QPointF> curve;
    curve.reserve((n - 1) * std::size_t(steps) + 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const QPointF segment[4] = {i == 0 ? before : p[i - 1], p[i], p[i + 1], i + 2 < n ? p[i + 2] : after};
        double knots[4] = {0, 0, 0, 0};
        for (int j = 1; j < 4; ++j) knots[j] = knots[j - 1] + knotStep(segment[j - 1], segment[j]);
        // The given point itself, not a value computed to land on it.
        curve.push_back(p[i]);
        for (int s = 1; s < steps; ++s)
            curve.push_back(catmullRomAt(segment, knots, knots[1] + (knots[2] - knots[1]) * s / steps));
    }
    curve.push_back(p[n - 1]);
    return curve;
}

std::vector<QPointF> monotoneCubic(const std::vector<QPointF>& points, int steps) {
    const std::size_t n = points.size();
    if (n < 2 || steps < 2) return points;

    // The secants; a segment that does not move forward in x counts as flat.
    std::vector<double> width(n - 1), secant(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        width[i] = points[i + 1].x() - points[i].x();
        secant[i] = width[i] > 0 ? (points[i + 1].y() - points[i].y()) / width[i] : 0;
    }
    // The tangent at each inner point (Steffen): 0 at a peak or a trough, otherwise no
    // steeper than either neighbouring secant allows without overshooting.
    std::vector<double> tangent(n, 0);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double span = width[i - 1] + width[i];
        const double blend = span > 0 ? (secant[i - 1] * width[i] + secant[i] * width[i - 1]) / span : 0;
        tangent[i] = (sign(secant[i - 1]) + sign(secant[i])) *
                     std::min({std::fabs(secant[i - 1]), std::fabs(secant[i]), 0.5 * std::fabs(blend)});
    }
    // The ends: a parabola through the end segment with the inner tangent at its far end.
    if (n == 2) {
        tangent[0] = tangent[1] = secant[0];
    } else {
        tangent[0] = (3 * secant[0] - tangent[1]) / 2;
        tangent[n - 1] = (3 * secant[n - 2] - tangent[n - 2]) / 2;
    }

    std::vector<QPointF> curve;
    curve.reserve((n - 1) * std::size_t(steps) + 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        curve.push_back(points[i]);
        const double h = width[i];
        if (!(h > 0)) continue;
        const double y0 = points[i].y(), y1 = points[i + 1].y();
        for (int s = 1; s < steps; ++s) {
            const double t = double(s) / steps, t2 = t * t, t3 = t2 * t;
            const double y = (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * h * tangent[i] +
                             (-2 * t3 + 3 * t2) * y1 + (t3 - t2) * h * tangent[i + 1];
            curve.emplace_back(points[i].x() + t * h, y);
        }
    }
    curve.push_back(points[n - 1]);
    return curve;
}

}  // namespace vt::Interpolation
