// The skeleton instance that an instance of a skeleton sprite owns.
#pragma once

class CInstance;
class CSkeletonInstance;

// The instance's skeleton instance, made on demand (and remade after a sprite
// change); null when its sprite is not a skeleton sprite with data.
CSkeletonInstance* Instance_SkeletonAnimation(CInstance* inst);
// Gives the instance a copy of the source's skeleton instance (none when the
// source has none).
void Instance_CopySkeleton(CInstance* inst, const CInstance* source);
// Releases it (with the instance).
void Instance_FreeSkeleton(CInstance* inst);
// For an instance that collides by its skeleton: sets its box from the posed
// skeleton's bounds (its position when there are none) and answers true; false
// for any other instance, whose box is left to the sprite box.
bool Instance_SkeletonBoundingBox(CInstance* inst);
