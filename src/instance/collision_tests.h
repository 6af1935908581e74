// The exact tests of one instance against a point, a rectangle, an ellipse, a
// line segment or another instance: bounding boxes first, then the rotated
// rectangle (separating axes) or the per-pixel masks of the collision sprite.
#pragma once

#include "texture/bitmaps.h"

class CInstance;
class CSprite;

struct CollisionPoint {
    float x, y;
};

// The instance's collision sprite (mask when set, else sprite); null when none.
CSprite* CollisionSpriteOf(const CInstance* instance);

bool Collision_Point(CInstance* self, float x, float y, bool precise);
bool Collision_Rectangle(CInstance* self, float x1, float y1, float x2, float y2, bool precise);
bool Collision_Ellipse(CInstance* self, float x1, float y1, float x2, float y2, bool precise);
bool Collision_Line(CInstance* self, float x1, float y1, float x2, float y2, bool precise);
bool Collision_Instance(CInstance* self, CInstance* other, bool refreshBoxes);
bool Collision_Skeleton(CInstance* self, CInstance* other, bool precise);
bool InEll(const tagZZRECT& r, float x, float y);

// The four corners of the instance's rotated collision rectangle.
void getPoints(const CInstance* instance, CollisionPoint out[4]);
bool sa_checkCollision(const CollisionPoint a[4], const CollisionPoint b[4]);
bool sa_checkCollisionPoint(const CollisionPoint a[4], CollisionPoint p);
bool sa_checkCollisionLine(const CollisionPoint a[4], const CollisionPoint segment[2]);
bool sa_checkCollisionEllipse(const CollisionPoint a[4], CollisionPoint centre, float rx, float ry);

bool SeparatingAxisCollision(const CInstance* a, const CInstance* b);
bool SeparatingAxisCollisionPoint(const CInstance* instance, float x, float y);
bool SeparatingAxisCollisionBox(const CInstance* instance, float x1, float y1, float x2, float y2);
bool SeparatingAxisCollisionEllipse(const CInstance* instance, float x1, float y1, float x2, float y2);
bool SeparatingAxisCollisionLine(const CInstance* instance, float x1, float y1, float x2, float y2);
