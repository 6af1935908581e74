// Skeleton sprite data for tests: a small skeleton text and its atlas, and the
// skeleton block of a sprite record (scrambled texts, then the embedded texture
// or the page texture records).
//
//   std::vector<uint8_t> block = vqgame::SkeletonBlock(2, vqgame::TestSkeletonJson(),
//                                                      vqgame::TestSkeletonAtlas(), {{64, 32, 0}});
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vqgame {

// Two bones (root, and arm at x 10 on it), slots body (region 20 x 10 on root),
// hand (region 4 x 4 on arm) and hit (bounding box -10..10 x -5..5 on root), a
// skin "alt" whose hand is 8 x 8, an event "hit" (int 3), and animations:
//   swing: arm rotates 0 -> 90 over 1 s (linear); root moves x 0 -> 10 by 0.5 s,
//          then stepped, 20 at 1 s; event "hit" at 0.5 s;
//   idle:  nothing moves, 1 s long;
//   ease:  arm rotates 0 -> 100 over 1 s on the bezier (0.25, 0, 0.75, 1);
//   long:  root rotates 0 -> 100 over 10 s.
std::string TestSkeletonJson();
// Meshes, clipping and weights over the same atlas: bones root and b (x 5);
// slot m shows a 10 x 10 mesh on region body, c a clipping triangle
// (0,0)-(10,0)-(0,10) ending at slot w, w a weighted bounding box whose setup
// world vertices are (3.5, 1), (10, 0), (5, 10); animation "a" keys m's colour
// (bezier), empties w at 0.5 s, scales and shears b, and moves m to the end of
// the draw order from 0.25 s to 1.5 s.
std::string TestSkeletonMeshJson();
// Deform keys and linked meshes over the same atlas: bones root and b (x 10);
// slot m shows the mesh m (10 x 10 square, corners from (0, 0), region body),
// w a mesh weighted wholly to b with vertices (0, 0), (4, 0), (0, 4) in b's
// space. Skin "alt" holds in slot m the linked meshes "m" (region hand,
// following m's deform keys) and "still" (its own keys: none). Animation "bend"
// moves m's third vertex from (10, 10) to (12, 14) over 1 s ("deform" form) and
// holds w's second vertex 2 further along b's x ("attachments" form).
std::string TestSkeletonDeformJson();
// Constraints: IK "aim" turns bone a (length 10, at the origin) to its target
// ta at (0, 10); IK "limb" bends upper (at (20, 0), length 10) and lower (x 10
// on it, length 10) to tt at (30, 10); transform "follow" (world) pulls f at
// (0, -20) toward ft at (5, -20) rotated 30 with a rotation offset of 10,
// rotation mix 1, translate mix 0.5; transform "loc" (local) gives g the
// rotation 60 of gt and half its x scale of 2; path "along" lays p1 and p2
// (length 10 each, set up at 45 degrees) along the straight path of slot p from
// (0, 50) up to (0, 80), from 5 along it. Animation "half" keys aim's mix 0.5.
std::string TestSkeletonConstraintJson();

// One page "page.png" of 64 x 32, regions body (0, 0, 20 x 10) and hand (32, 0, 4 x 4).
std::string TestSkeletonAtlas();

// The skeleton block of a sprite record of the given version (0 to 3): the
// header words, then for versions 0 and 1 one embedded texture (texture bytes
// given), for 2 and 3 one {width, height, size} record per page texture.
std::vector<uint8_t> SkeletonBlock(uint32_t version, const std::string& json, const std::string& atlas,
                                   const std::vector<std::array<uint32_t, 3>>& pageTextures,
                                   const std::vector<uint8_t>& embedded = {});
// The bytes after the header words, as the skeleton sprite constructor reads
// them (versions 2 and 3).
std::vector<uint8_t> SkeletonRecordBody(const std::string& json, const std::string& atlas,
                                        const std::vector<std::array<uint32_t, 3>>& pageTextures);

}  // namespace vqgame
