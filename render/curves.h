#pragma once
// Piecewise-linear curves of one variable, used for particle size, alpha and lift
// over a particle's age.

#include <vector>

class LinearCurve {
public:
    struct Point {
        float x = 0;
        float y = 0;
    };

    // After every point whose x is <= x: points of equal x keep their insertion order.
    void insert(float x, float y);
    // The first y at or before the first point, the last y at or after the last one,
    // linear in between. An empty curve gives 0; a NaN x gives the last y.
    float evaluate(float x) const;

    bool empty() const { return points.empty(); }
    void clear() { points.clear(); }

    std::vector<Point> points;  // sorted by x
};
