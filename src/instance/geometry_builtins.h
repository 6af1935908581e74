// Point and rectangle tests against rectangles, triangles and circles.
#pragma once

#include "core/value.h"

class CInstance;

// Whether (px, py) lies in the triangle: on the edges from the first corner,
// not on the edge between the second and third. A degenerate triangle holds no
// point. Double precision.
bool PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3);
// 0 apart, 1 the rectangle lies wholly in the other shape, 2 they overlap.
int RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2, float dy2);
int RectangleInTriangle(float sx1, float sy1, float sx2, float sy2, float x1, float y1, float x2, float y2, float x3,
                        float y3);
int RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float r);

void F_PointInRectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PointInTriangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PointInCircle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RectangleInRectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RectangleInTriangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RectangleInCircle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
