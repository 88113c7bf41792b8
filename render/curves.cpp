#include "render/curves.h"

#include <algorithm>
#include <cmath>

void LinearCurve::insert(float x, float y)
{
    auto at = std::upper_bound(points.begin(), points.end(), x, [](float v, const Point& p) { return v < p.x; });
    points.insert(at, Point{x, y});
}

float LinearCurve::evaluate(float x) const
{
    if (points.empty())
        return 0;
    if (x <= points.front().x)
        return points.front().y;
    // NaN fails every comparison; it ends here instead of searching past the end.
    if (!(x < points.back().x))
        return points.back().y;
    // The segment k with x_k <= x < x_k+1: the first point beyond x closes it.
    auto next = std::upper_bound(points.begin(), points.end(), x, [](float v, const Point& p) { return v < p.x; });
    const Point& b = *next;
    const Point& a = *(next - 1);
    return a.y + (x - a.x) / (b.x - a.x) * (b.y - a.y);
}
