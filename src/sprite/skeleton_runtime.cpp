// Posing, skins, animation state, bounds and clipping of our skeleton runtime.
#include "sprite/skeleton_runtime.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Multiplying by this turns degrees into radians and dividing turns them back; the pose fields
// hold degrees while the trigonometric calls take radians.
constexpr float kDegRad = 3.14159265358979323846f / 180.0f;
// Shared by all skeletons in the process. It enters the pose only through the root bones' y scale,
// from where child bones inherit it, so a change shows once world transforms are computed again.
bool g_yDown = false;

// The run-time constraints of a skeleton, one for each of its data: bound to
// the skeleton's own bones and to their target among `targets`.
template <typename Constraint, typename Data, typename Target>
void AddConstraints(spSkeleton* sk, const std::vector<Data*>& list, const std::vector<Target*>& targets,
                    std::vector<Constraint*>& out) {
    // Needs `sk->bones` already filled, because data bones are translated to run-time ones by
    // index. `targets` is indexed the same way: it is the bone list for IK and transform
    // constraints and the slot list for path constraints.
    for (Data* d : list) {
        auto* c = new Constraint;
        c->data = d;
        for (spBoneData* b : d->bones) c->bones.push_back(sk->bones[b->index]);
        c->target = targets[d->target->index];
        out.push_back(c);
    }
}

}  // namespace

void spColor_setFromFloats(spColor* c, float r, float g, float b, float a) { *c = spColor{r, g, b, a}; }

// ---------------------------------------------------------------- attachments

void spRegionAttachment_setUVs(spRegionAttachment* a, float u, float v, float u2, float v2, bool rotate) {
    // Corner order: bottom-left, top-left, top-right, bottom-right.
    if (rotate) {
        // Seen against the unrotated order below, the corners here take the UV of the corner
        // before them: bottom-left gets what is normally bottom-right's (u2, v2), top-left gets
        // bottom-left's (u, v2), and so on round.
        const float uv[8] = {u2, v2, u, v2, u, v, u2, v};
        std::memcpy(a->uvs, uv, sizeof uv);
    } else {
        const float uv[8] = {u, v2, u, v, u2, v, u2, v2};
        std::memcpy(a->uvs, uv, sizeof uv);
    }
}

// Bakes size, scale, rotation and position into four corner offsets in bone space, so that
// computeWorldVertices needs nothing but the bone matrix. It has to run again after a change to
// one of those inputs or to the region, or the old corners stay in use.
void spRegionAttachment_updateOffset(spRegionAttachment* a) {
    const spAtlasRegion* r = a->region;
    // Without a usable region these defaults make the quad the full attachment size: ow equals
    // width, so sx below comes down to scaleX.
    float ow = a->width, oh = a->height, rw = a->width, rh = a->height, ox = 0, oy = 0;
    if (r != nullptr && r->originalWidth > 0 && r->originalHeight > 0) {
        ow = static_cast<float>(r->originalWidth);
        oh = static_cast<float>(r->originalHeight);
        // For a region turned by 90 degrees the stored width and height trade places, so that rw
        // and rh are measured along the attachment's own axes.
        rw = static_cast<float>(r->degrees == 90 ? r->height : r->width);
        rh = static_cast<float>(r->degrees == 90 ? r->width : r->height);
        ox = r->offsetX;
        oy = r->offsetY;
    }
    // Units per original pixel. The zero test keeps an attachment of no width from dividing by
    // zero; the quad then collapses on that axis.
    const float sx = ow != 0 ? a->width / ow * a->scaleX : 0;
    const float sy = oh != 0 ? a->height / oh * a->scaleY : 0;
    // The left edge of the trimmed image, measured from the centre of the untrimmed one. With
    // width 100, original width 50, packed width 40, offsetX 5 and scale 1, sx is 2, lx is -50 +
    // 10 = -40 and lx2 is -40 + 80 = 40.
    const float lx = -a->width / 2 * a->scaleX + ox * sx;
    const float ly = -a->height / 2 * a->scaleY + oy * sy;
    const float lx2 = lx + rw * sx;
    const float ly2 = ly + rh * sy;
    const float c = std::cos(a->rotation * kDegRad), s = std::sin(a->rotation * kDegRad);
    // The products of the rotation x' = x*c - y*s + a->x and y' = x*s + y*c + a->y, worked out
    // once per edge and combined per corner below.
    const float lxc = lx * c + a->x, lxs = lx * s, lyc = ly * c + a->y, lys = ly * s;
    const float lx2c = lx2 * c + a->x, lx2s = lx2 * s, ly2c = ly2 * c + a->y, ly2s = ly2 * s;
    a->offset[0] = lxc - lys;  // bottom-left
    a->offset[1] = lyc + lxs;
    a->offset[2] = lxc - ly2s;  // top-left
    a->offset[3] = ly2c + lxs;
    a->offset[4] = lx2c - ly2s;  // top-right
    a->offset[5] = ly2c + lx2s;
    a->offset[6] = lx2c - lys;  // bottom-right
    a->offset[7] = lyc + lx2s;
}

// Writes four x, y pairs, `stride` floats apart and starting at `offset`, in the corner order of
// setUVs. The stride lets the caller interleave other vertex data. The offsets must be current and
// the bone's world transform computed first.
void spRegionAttachment_computeWorldVertices(const spRegionAttachment* a, const spBone* bone, float* out, int offset,
                                             int stride) {
    for (int i = 0; i < 4; ++i) {
        const float ox = a->offset[i * 2], oy = a->offset[i * 2 + 1];
        // Columns (a, c) and (b, d) are the world directions of the bone's x and y axes.
        out[offset] = ox * bone->a + oy * bone->b + bone->worldX;
        out[offset + 1] = ox * bone->c + oy * bone->d + bone->worldY;
        offset += stride;
    }
}

// The number of floats a deform for this attachment must hold. Unweighted vertices are x, y pairs
// and are replaced one for one. Weighted ones store x, y, weight per bone influence and the deform
// carries just x and y, so 12 influences are 36 floats and need a deform of 24.
int32_t spVertexAttachment_deformLength(const spVertexAttachment* a) {
    return static_cast<int32_t>(a->bones.empty() ? a->vertices.size() : a->vertices.size() / 3 * 2);
}

// `start` and `count` are in floats, two per vertex, while `offset` and `stride` describe the
// output buffer. World transforms must be up to date, as the bones' matrices are read as they
// stand.
void spVertexAttachment_computeWorldVertices(const spVertexAttachment* a, const spSlot* slot, int start, int count,
                                             float* out, int offset, int stride) {
    // From here `count` is the end position in `out`, not a number of floats. With count 8, offset
    // 2 and stride 5 it becomes 2 + 4 * 5 = 22, and the loops write at 2, 7, 12 and 17.
    count = offset + (count >> 1) * stride;
    const spSkeleton* skeleton = slot->bone->skeleton;
    // A deform keyed for this attachment (or the one it follows) replaces or moves its vertices.
    const float* deform = nullptr;
    // The slot may still hold a deform made for an attachment it showed earlier. Both the owner
    // and the length must fit before it is used, since the loops below index it without further
    // checks.
    if (slot->deformAttachment != nullptr && slot->deformAttachment == a->timelineAttachment &&
        static_cast<int32_t>(slot->deform.size()) == spVertexAttachment_deformLength(a))
        deform = slot->deform.data();
    if (a->bones.empty()) {
        const spBone* bone = slot->bone;
        // For unweighted attachments a deform holds complete positions, so it stands in for the
        // vertex array instead of being added to it.
        const float* vertices = deform != nullptr ? deform : a->vertices.data();
        for (int v = start, w = offset; w < count; v += 2, w += stride) {
            if (v + 1 >= static_cast<int>(a->vertices.size())) break;
            const float vx = vertices[v], vy = vertices[v + 1];
            out[w] = vx * bone->a + vy * bone->b + bone->worldX;
            out[w + 1] = vx * bone->c + vy * bone->d + bone->worldY;
        }
        return;
    }
    // Weighted: skip to the start vertex.
    size_t v = 0, b = 0, f = 0;
    // `bones` holds, per vertex, an influence count n followed by n bone indices. Three cursors
    // move together: v over `bones`, b over the x, y, weight triples and f over the deform pairs.
    // A vertex with 2 influences moves them by 3, 6 and 4.
    for (int i = 0; i < start && v < a->bones.size(); i += 2) {
        const int n = a->bones[v];
        v += n + 1;
        b += n * 3;
        f += n * 2;
    }
    for (int w = offset; w < count; w += stride) {
        float wx = 0, wy = 0;
        if (v >= a->bones.size()) break;
        const int n = a->bones[v++];
        for (int k = 0; k < n && v < a->bones.size(); ++k, ++v, b += 3, f += 2) {
            const int bi = a->bones[v];
            // An influence that can't be resolved adds nothing. `continue` still runs the loop's
            // increments, so v, b and f stay in step for the influences after it.
            if (bi < 0 || bi >= static_cast<int>(skeleton->bones.size()) || b + 2 >= a->vertices.size()) continue;
            const spBone* bone = skeleton->bones[bi];
            float vx = a->vertices[b], vy = a->vertices[b + 1];
            const float weight = a->vertices[b + 2];
            // Deforms of weighted attachments are offsets in the space of the influencing bone, so
            // they are added before the bone transform.
            if (deform != nullptr) {
                vx += deform[f];
                vy += deform[f + 1];
            }
            // A weighted sum of the vertex as seen by its bones. The weights are used as stored
            // and not normalised here, so they should add up to 1.
            wx += (vx * bone->a + vy * bone->b + bone->worldX) * weight;
            wy += (vx * bone->c + vy * bone->d + bone->worldY) * weight;
        }
        out[w] = wx;
        out[w + 1] = wy;
    }
}

// Maps the mesh's own 0 to 1 coordinates into its region of the atlas page. Call it again after
// changing `region` or `regionUVs`, as `uvs` is a derived copy.
void spMeshAttachment_updateUVs(spMeshAttachment* m) {
    m->uvs.resize(m->regionUVs.size());
    // With no region the identity mapping applies and `regionUVs` pass through unchanged.
    float u = 0, v = 0, w = 1, h = 1;
    bool rotate = false;
    if (m->region != nullptr) {
        u = m->region->u;
        v = m->region->v;
        w = m->region->u2 - u;
        h = m->region->v2 - v;
        rotate = m->region->degrees == 90;
    }
    for (size_t i = 0; i + 1 < m->regionUVs.size(); i += 2) {
        if (rotate) {
            // For a region turned by 90 degrees the mesh's v runs along the page's u, and its u
            // runs backwards along the page's v. The mesh's top-left (0, 0) lands on (u, v2),
            // which agrees with the rotated corners of spRegionAttachment_setUVs.
            m->uvs[i] = u + m->regionUVs[i + 1] * w;
            m->uvs[i + 1] = v + h - m->regionUVs[i] * h;
        } else {
            m->uvs[i] = u + m->regionUVs[i] * w;
            m->uvs[i + 1] = v + m->regionUVs[i + 1] * h;
        }
    }
}

// Makes m a linked mesh by copying the parent's geometry, so the parent must be complete before
// this call and later changes to it don't reach m. The region stays m's own, and should be set
// first because the UVs are derived from it at the end.
void spMeshAttachment_setParentMesh(spMeshAttachment* m, spMeshAttachment* parent, bool inheritDeform) {
    m->parentMesh = parent;
    m->bones = parent->bones;
    m->vertices = parent->vertices;
    m->worldVerticesLength = parent->worldVerticesLength;
    m->regionUVs = parent->regionUVs;
    m->triangles = parent->triangles;
    m->hullLength = parent->hullLength;
    // Deform keys are matched through this pointer. Taking the parent's value, not the parent
    // itself, lets a chain of linked meshes follow the one mesh whose keys they share; otherwise m
    // answers just to keys made for itself.
    m->timelineAttachment = inheritDeform ? parent->timelineAttachment : m;
    spMeshAttachment_updateUVs(m);
}

// ---------------------------------------------------------------- skins

spSkin::~spSkin() {
    // A skin without ownership merely points at attachments that belong elsewhere, so deleting
    // them here would free them twice.
    if (!ownsAttachments) return;
    for (auto& e : attachments) delete e.second;
}
spSkin* spSkin_create(const char* name) {
    auto* s = new spSkin;
    s->name = name != nullptr ? name : "";
    return s;
}
void spSkin_dispose(spSkin* skin) { delete skin; }

// Entries are keyed by slot and name together, so two slots can use the same name for different
// attachments. `name` must not be null, as a string is built from it directly.
void spSkin_setAttachment(spSkin* skin, int32_t slotIndex, const char* name, spAttachment* attachment) {
    auto key = std::make_pair(slotIndex, std::string(name));
    auto it = skin->attachments.find(key);
    if (it != skin->attachments.end()) {
        // An owning skin frees the attachment being replaced. The comparison covers setting the
        // same pointer again, which would otherwise leave the entry pointing at freed memory.
        if (skin->ownsAttachments && it->second != attachment) delete it->second;
        it->second = attachment;
    } else {
        skin->attachments.emplace(std::move(key), attachment);
    }
}

spAttachment* spSkin_getAttachment(const spSkin* skin, int32_t slotIndex, const char* name) {
    if (skin == nullptr || name == nullptr) return nullptr;
    auto it = skin->attachments.find(std::make_pair(slotIndex, std::string(name)));
    return it != skin->attachments.end() ? it->second : nullptr;
}

// The entries point at the names inside the skin's map and don't copy them, so the result must not
// be used once the skin or those entries are gone.
std::vector<spSkinEntry> spSkin_getAttachments(const spSkin* skin) {
    std::vector<spSkinEntry> out;
    for (const auto& e : skin->attachments) out.push_back({e.first.first, &e.first.second, e.second});
    return out;
}

void spSkin_copySkin(spSkin* skin, const spSkin* other) {
    // Adds the other skin's bones without duplicates, then its attachments by pointer. Both skins
    // refer to the same attachment objects afterwards, and for an equal slot and name the other
    // skin's entry wins.
    for (spBoneData* b : other->bones)
        if (std::find(skin->bones.begin(), skin->bones.end(), b) == skin->bones.end()) skin->bones.push_back(b);
    for (const auto& e : other->attachments) skin->attachments[e.first] = e.second;
}

// ---------------------------------------------------------------- skeleton data

spSkeletonData::~spSkeletonData() {
    // Skeletons made by spSkeleton_create keep raw pointers into these objects, so they must be
    // out of use before the data is disposed.
    for (auto* s : skins) delete s;
    for (auto* a : animations) delete a;
    for (auto* e : events) delete e;
    for (auto* c : ikConstraints) delete c;
    for (auto* c : transformConstraints) delete c;
    for (auto* c : pathConstraints) delete c;
    for (auto* s : slots) delete s;
    for (auto* b : bones) delete b;
}
void spSkeletonData_dispose(spSkeletonData* data) { delete data; }

// A linear search in which the first of several equal names wins. Callers that look up by name
// each frame do better to keep the pointer.
spAnimation* spSkeletonData_findAnimation(const spSkeletonData* data, const char* name) {
    if (data == nullptr || name == nullptr) return nullptr;
    for (auto* a : data->animations)
        if (a->name == name) return a;
    return nullptr;
}
spSkin* spSkeletonData_findSkin(const spSkeletonData* data, const char* name) {
    if (data == nullptr || name == nullptr) return nullptr;
    for (auto* s : data->skins)
        if (s->name == name) return s;
    return nullptr;
}
spSlotData* spSkeletonData_findSlot(const spSkeletonData* data, const char* name) {
    const int32_t i = spSkeletonData_findSlotIndex(data, name);
    return i >= 0 ? data->slots[i] : nullptr;
}
// -1 stands for both a missing name and null arguments, which lets findSlot turn one test into its
// null result.
int32_t spSkeletonData_findSlotIndex(const spSkeletonData* data, const char* name) {
    if (data == nullptr || name == nullptr) return -1;
    for (size_t i = 0; i < data->slots.size(); ++i)
        if (data->slots[i]->name == name) return static_cast<int32_t>(i);
    return -1;
}
spBoneData* spSkeletonData_findBone(const spSkeletonData* data, const char* name) {
    if (data == nullptr || name == nullptr) return nullptr;
    for (auto* b : data->bones)
        if (b->name == name) return b;
    return nullptr;
}

// ---------------------------------------------------------------- bones

void spBone_setYDown(int yDown) { g_yDown = yDown != 0; }
int spBone_isYDown() { return g_yDown ? 1 : 0; }

// Resets the local values alone. The applied values and the world matrix keep their old pose until
// spBone_updateWorldTransform runs.
void spBone_setToSetupPose(spBone* bone) {
    const spBoneData* d = bone->data;
    bone->x = d->x;
    bone->y = d->y;
    bone->rotation = d->rotation;
    bone->scaleX = d->scaleX;
    bone->scaleY = d->scaleY;
    bone->shearX = d->shearX;
    bone->shearY = d->shearY;
}

// Copies the local pose into the applied one and computes the world matrix from that. Constraint
// results live in the applied values, so the copy also discards those of the previous update,
// while the animated local pose is left alone.
void spBone_updateWorldTransform(spBone* bone) {
    bone->ax = bone->x;
    bone->ay = bone->y;
    bone->appliedRotation = bone->rotation;
    bone->ascaleX = bone->scaleX;
    bone->ascaleY = bone->scaleY;
    bone->ashearX = bone->shearX;
    bone->ashearY = bone->shearY;
    spBone_updateWorldTransformApplied(bone);
}

// Builds the local matrix from the applied values and puts the parent's world matrix in front of
// it. The parent must be computed already, or the bone follows its parent's old position.
void spBone_updateWorldTransformApplied(spBone* bone) {
    const float rx = (bone->appliedRotation + bone->ashearX) * kDegRad;
    // The y axis is turned 90 degrees ahead of the x axis. At rotation 90 with scale 1 and no
    // shear the angles are 90 and 180, so a, b, c, d are 0, -1, 1, 0 and local (1, 0) points to
    // (0, 1).
    const float ry = (bone->appliedRotation + 90 + bone->ashearY) * kDegRad;
    const float la = std::cos(rx) * bone->ascaleX, lb = std::cos(ry) * bone->ascaleY;
    const float lc = std::sin(rx) * bone->ascaleX, ld = std::sin(ry) * bone->ascaleY;
    const spSkeleton* sk = bone->skeleton;
    const spBone* p = bone->parent;
    if (p == nullptr) {
        // A root has the skeleton's scale and position as its parent frame. With y pointing down
        // the y scale is negated here, once, and child bones inherit the flip through their
        // parent's matrix.
        const float sx = sk->scaleX, sy = g_yDown ? -sk->scaleY : sk->scaleY;
        bone->a = la * sx;
        bone->b = lb * sx;
        bone->c = lc * sy;
        bone->d = ld * sy;
        bone->worldX = bone->ax * sx + sk->x;
        bone->worldY = bone->ay * sy + sk->y;
        return;
    }
    bone->worldX = p->a * bone->ax + p->b * bone->ay + p->worldX;
    bone->worldY = p->c * bone->ax + p->d * bone->ay + p->worldY;
    // Parent matrix times local matrix, column by column: (a, c) is the local x axis and (b, d)
    // the local y axis carried into world space.
    bone->a = p->a * la + p->b * lc;
    bone->b = p->a * lb + p->b * ld;
    bone->c = p->c * la + p->d * lc;
    bone->d = p->c * lb + p->d * ld;
}

// The inverse of spBone_updateWorldTransformApplied: recovers applied values from a world matrix
// that was written directly. Without it the next recomputation from applied values would undo that
// change.
void spBone_updateAppliedTransform(spBone* bone) {
    // The parent's frame: its world transform, or the skeleton's for a root.
    float pa, pb, pc, pd, px, py;
    const spSkeleton* sk = bone->skeleton;
    if (bone->parent != nullptr) {
        const spBone* p = bone->parent;
        pa = p->a, pb = p->b, pc = p->c, pd = p->d, px = p->worldX, py = p->worldY;
    } else {
        // Must match the root case of updateWorldTransformApplied, including the flip for y down,
        // or a root would not survive the round trip.
        pa = sk->scaleX, pb = 0, pc = 0, pd = g_yDown ? -sk->scaleY : sk->scaleY, px = sk->x, py = sk->y;
    }
    const float det = pa * pd - pb * pc;
    // A parent scaled to zero on an axis has no inverse, so the applied values are left as they
    // were.
    if (det == 0) return;
    const float id = 1 / det;
    const float dx = bone->worldX - px, dy = bone->worldY - py;
    // The world offset from the parent multiplied by the inverse of the parent's matrix, giving
    // the position in the parent's frame.
    bone->ax = (dx * pd - dy * pb) * id;
    bone->ay = (dy * pa - dx * pc) * id;
    // The local matrix: the parent's inverse times the world one.
    const float ra = (pd * bone->a - pb * bone->c) * id, rb = (pd * bone->b - pb * bone->d) * id;
    const float rc = (pa * bone->c - pc * bone->a) * id, rd = (pa * bone->d - pc * bone->b) * id;
    // Six matrix values can't tell rotation from x shear. The x axis is taken as pure rotation and
    // the whole shear goes to y; the values may differ from those first applied but they give the
    // same matrix.
    bone->ashearX = 0;
    bone->ascaleX = std::sqrt(ra * ra + rc * rc);
    if (bone->ascaleX > 1e-4f) {
        bone->appliedRotation = std::atan2(rc, ra) / kDegRad;
        float sy = std::sqrt(rb * rb + rd * rd);
        // A negative determinant means the axes are mirrored. The length of an axis can't show
        // that, so the sign is put on the y scale.
        if (ra * rd - rb * rc < 0) sy = -sy;
        bone->ascaleY = sy;
        if (sy != 0) {
            // Dividing by the signed sy turns a mirrored y axis back before its angle is taken.
            // What exceeds rotation + 90 is shear.
            float shear = std::atan2(rd / sy, rb / sy) / kDegRad - bone->appliedRotation - 90;
            // Brings the shear into -180 up to 180. With rotation 170 and the y axis at -100
            // degrees the raw value is -360, the floor gives -1, and the result is 0.
            shear -= std::floor((shear + 180) / 360) * 360;
            bone->ashearY = shear;
        } else {
            bone->ashearY = 0;
        }
    } else {
        // The x axis has collapsed and has no direction to read, so the rotation is taken from the
        // y axis, less its 90 degrees.
        bone->ascaleX = 0;
        bone->ascaleY = std::sqrt(rb * rb + rd * rd);
        bone->ashearY = 0;
        bone->appliedRotation = std::atan2(rd, rb) / kDegRad - 90;
    }
}

// Inverts the bone's world matrix for a single point. A bone with no area can't be inverted and
// answers (0, 0). Skeleton scale and the y direction are already part of the matrix and need no
// extra handling.
void spBone_worldToLocal(const spBone* bone, float worldX, float worldY, float* localX, float* localY) {
    const float det = bone->a * bone->d - bone->b * bone->c;
    const float x = worldX - bone->worldX, y = worldY - bone->worldY;
    if (det == 0) {
        *localX = 0;
        *localY = 0;
        return;
    }
    *localX = (x * bone->d - y * bone->b) / det;
    *localY = (y * bone->a - x * bone->c) / det;
}
void spBone_localToWorld(const spBone* bone, float localX, float localY, float* worldX, float* worldY) {
    *worldX = localX * bone->a + localY * bone->b + bone->worldX;
    *worldY = localX * bone->c + localY * bone->d + bone->worldY;
}
// Degrees from -180 to 180, read from the world x axis. It includes what the parents and the y
// direction add, so it is not comparable with the local `rotation`.
float spBone_getWorldRotationX(const spBone* bone) { return std::atan2(bone->c, bone->a) / kDegRad; }
// The direction of the y axis itself, not its deviation from x: a bone with the identity matrix
// answers 90.
float spBone_getWorldRotationY(const spBone* bone) { return std::atan2(bone->d, bone->b) / kDegRad; }
// The length of the axis, hence not negative. A mirrored bone can't be recognised from it.
float spBone_getWorldScaleX(const spBone* bone) { return std::sqrt(bone->a * bone->a + bone->c * bone->c); }
float spBone_getWorldScaleY(const spBone* bone) { return std::sqrt(bone->b * bone->b + bone->d * bone->d); }

// ---------------------------------------------------------------- slots and skeletons

void spSlot_setAttachment(spSlot* slot, spAttachment* attachment) { slot->attachment = attachment; }

// Puts colours, attachment and deform back to the data's values. The attachment is looked up by
// name through the skeleton, so the current skin decides which one is shown, and the slot ends up
// empty if neither that skin nor the default one has the name.
void spSlot_setToSetupPose(spSlot* slot) {
    slot->color = slot->data->color;
    slot->darkColor = slot->data->darkColor;
    slot->hasDarkColor = slot->data->hasDarkColor;
    slot->attachment = nullptr;
    // The deform belongs to the attachment just dropped, so it goes together with its owner
    // pointer.
    slot->deform.clear();
    slot->deformAttachment = nullptr;
    if (slot->data->hasAttachmentName)
        slot->attachment = spSkeleton_getAttachmentForSlotIndex(slot->bone->skeleton, slot->data->index,
                                                                slot->data->attachmentName.c_str());
}

spSkeleton::~spSkeleton() {
    // Frees the run-time objects made by spSkeleton_create. The data, the skin and the attachments
    // are only referred to and remain.
    for (auto* c : ikConstraints) delete c;
    for (auto* c : transformConstraints) delete c;
    for (auto* c : pathConstraints) delete c;
    for (auto* s : slots) delete s;
    for (auto* b : bones) delete b;
}

// Builds bones, slots and constraints in that order, since the later ones look up the earlier ones
// by index. World transforms are not computed here, so spSkeleton_updateWorldTransform is needed
// before vertices are. The caller releases the result with spSkeleton_dispose.
spSkeleton* spSkeleton_create(spSkeletonData* data) {
    auto* sk = new spSkeleton;
    sk->data = data;
    for (spBoneData* bd : data->bones) {
        auto* b = new spBone;
        b->data = bd;
        b->skeleton = sk;
        // Works because the data lists parents before their children: the parent's run-time bone
        // must already be in `sk->bones`.
        b->parent = bd->parent != nullptr ? sk->bones[bd->parent->index] : nullptr;
        spBone_setToSetupPose(b);
        sk->bones.push_back(b);
    }
    for (spSlotData* sd : data->slots) {
        auto* s = new spSlot;
        s->data = sd;
        s->bone = sk->bones[sd->boneData->index];
        sk->slots.push_back(s);
    }
    AddConstraints(sk, data->ikConstraints, sk->bones, sk->ikConstraints);
    AddConstraints(sk, data->transformConstraints, sk->bones, sk->transformConstraints);
    AddConstraints(sk, data->pathConstraints, sk->slots, sk->pathConstraints);
    sk->drawOrder = sk->slots;
    // The bones were set up above already. This call also fills the constraints, which did not
    // exist then.
    spSkeleton_setBonesToSetupPose(sk);
    spSkeleton_setSlotsToSetupPose(sk);
    return sk;
}
void spSkeleton_dispose(spSkeleton* skeleton) { delete skeleton; }

// The step between posing and drawing: call it after animations have been applied and before world
// vertices, bounds or clipping are computed. It starts from the local pose each time, so
// constraint results don't pile up over repeated calls.
void spSkeleton_updateWorldTransform(spSkeleton* skeleton) {
    // Bones are listed parents first.
    for (spBone* b : skeleton->bones) spBone_updateWorldTransform(b);
    // Without constraints the first pass is final, and the sorting below is skipped.
    if (skeleton->ikConstraints.empty() && skeleton->transformConstraints.empty() &&
        skeleton->pathConstraints.empty())
        return;
    // Constraints in their order; after each, every bone is computed again from
    // the applied values so that the bones under a changed one follow it.
    struct Step {
        int32_t order;
        // 0 is IK, 1 transform and 2 path; `index` counts within the list of that kind.
        int kind;
        size_t index;
    };
    std::vector<Step> steps;
    for (size_t i = 0; i < skeleton->ikConstraints.size(); ++i)
        steps.push_back({skeleton->ikConstraints[i]->data->order, 0, i});
    for (size_t i = 0; i < skeleton->transformConstraints.size(); ++i)
        steps.push_back({skeleton->transformConstraints[i]->data->order, 1, i});
    for (size_t i = 0; i < skeleton->pathConstraints.size(); ++i)
        steps.push_back({skeleton->pathConstraints[i]->data->order, 2, i});
    // `order` runs across the three kinds. The sort is stable, so steps of equal order keep the
    // sequence in which they were added: IK, then transform, then path.
    std::stable_sort(steps.begin(), steps.end(), [](const Step& x, const Step& y) { return x.order < y.order; });
    for (const Step& s : steps) {
        if (s.kind == 0)
            spIkConstraint_apply(skeleton->ikConstraints[s.index]);
        else if (s.kind == 1)
            spTransformConstraint_apply(skeleton->transformConstraints[s.index]);
        else
            spPathConstraint_apply(skeleton->pathConstraints[s.index]);
        // The applied variant is essential here: spBone_updateWorldTransform would copy the local
        // pose over the applied values and wipe out the constraint just run.
        for (spBone* b : skeleton->bones) spBone_updateWorldTransformApplied(b);
    }
}
// Covers the constraints too, because timelines key their mixes and settings just as they key
// bones.
void spSkeleton_setBonesToSetupPose(spSkeleton* skeleton) {
    for (spBone* b : skeleton->bones) spBone_setToSetupPose(b);
    for (spIkConstraint* c : skeleton->ikConstraints) {
        c->mix = c->data->mix;
        c->softness = c->data->softness;
        c->bendDirection = c->data->bendDirection;
        c->compress = c->data->compress;
        c->stretch = c->data->stretch;
    }
    for (spTransformConstraint* c : skeleton->transformConstraints) {
        const spTransformConstraintData* d = c->data;
        c->mixRotate = d->mixRotate, c->mixX = d->mixX, c->mixY = d->mixY;
        c->mixScaleX = d->mixScaleX, c->mixScaleY = d->mixScaleY, c->mixShearY = d->mixShearY;
    }
    for (spPathConstraint* c : skeleton->pathConstraints) {
        const spPathConstraintData* d = c->data;
        c->position = d->position, c->spacing = d->spacing;
        c->mixRotate = d->mixRotate, c->mixX = d->mixX, c->mixY = d->mixY;
    }
}
void spSkeleton_setSlotsToSetupPose(spSkeleton* skeleton) {
    // Timelines rearrange `drawOrder` alone. `slots` keeps the data's order, which makes it the
    // source for this reset and keeps slot indices valid.
    skeleton->drawOrder = skeleton->slots;
    for (spSlot* s : skeleton->slots) spSlot_setToSetupPose(s);
}
void spSkeleton_setToSetupPose(spSkeleton* skeleton) {
    spSkeleton_setBonesToSetupPose(skeleton);
    spSkeleton_setSlotsToSetupPose(skeleton);
}

spBone* spSkeleton_findBone(const spSkeleton* skeleton, const char* name) {
    if (name == nullptr) return nullptr;
    for (spBone* b : skeleton->bones)
        if (b->data->name == name) return b;
    return nullptr;
}
int32_t spSkeleton_findSlotIndex(const spSkeleton* skeleton, const char* name) {
    if (name == nullptr) return -1;
    for (size_t i = 0; i < skeleton->slots.size(); ++i)
        if (skeleton->slots[i]->data->name == name) return static_cast<int32_t>(i);
    return -1;
}
spSlot* spSkeleton_findSlot(const spSkeleton* skeleton, const char* name) {
    const int32_t i = spSkeleton_findSlotIndex(skeleton, name);
    return i >= 0 ? skeleton->slots[i] : nullptr;
}

// Swaps attachments only where the new skin has a match; other slots keep what they show. Clearing
// the skin with null also leaves the shown attachments, so call spSkeleton_setSlotsToSetupPose
// afterwards if they should be looked up afresh.
void spSkeleton_setSkin(spSkeleton* skeleton, spSkin* skin) {
    if (skin == skeleton->skin) return;
    if (skin != nullptr) {
        if (skeleton->skin != nullptr) {
            // Slots showing an attachment of the old skin take the new skin's one of that name.
            for (spSlot* slot : skeleton->slots) {
                if (slot->attachment == nullptr) continue;
                // The lookup uses the attachment's own name, so a swap happens when the new skin
                // lists its counterpart for this slot under that name.
                spAttachment* a = spSkin_getAttachment(skin, slot->data->index, slot->attachment->name.c_str());
                if (a != nullptr) slot->attachment = a;
            }
        } else {
            for (spSlot* slot : skeleton->slots) {
                // With no skin before, the setup names decide. A slot without one is left alone,
                // and a slot showing something else is switched if the new skin has its setup
                // attachment.
                if (!slot->data->hasAttachmentName) continue;
                spAttachment* a = spSkin_getAttachment(skin, slot->data->index, slot->data->attachmentName.c_str());
                if (a != nullptr) slot->attachment = a;
            }
        }
    }
    skeleton->skin = skin;
}

// Answers 1 on success, which includes clearing the skin with a null name, and 0 for an unknown
// name, in which case the current skin stays.
int spSkeleton_setSkinByName(spSkeleton* skeleton, const char* name) {
    if (name == nullptr) {
        spSkeleton_setSkin(skeleton, nullptr);
        return 1;
    }
    spSkin* s = spSkeletonData_findSkin(skeleton->data, name);
    if (s == nullptr) return 0;
    spSkeleton_setSkin(skeleton, s);
    return 1;
}

// The skeleton's skin is asked first and the data's default skin second. A skin therefore needs to
// hold just the attachments in which it differs.
spAttachment* spSkeleton_getAttachmentForSlotIndex(const spSkeleton* skeleton, int32_t slotIndex, const char* name) {
    if (name == nullptr) return nullptr;
    if (skeleton->skin != nullptr) {
        spAttachment* a = spSkin_getAttachment(skeleton->skin, slotIndex, name);
        if (a != nullptr) return a;
    }
    return skeleton->data->defaultSkin != nullptr ? spSkin_getAttachment(skeleton->data->defaultSkin, slotIndex, name)
                                                  : nullptr;
}

// A null attachment name empties the slot and counts as success. An unknown slot or attachment
// answers 0 and changes nothing.
int spSkeleton_setAttachment(spSkeleton* skeleton, const char* slotName, const char* attachmentName) {
    spSlot* slot = spSkeleton_findSlot(skeleton, slotName);
    if (slot == nullptr) return 0;
    if (attachmentName == nullptr) {
        slot->attachment = nullptr;
        return 1;
    }
    spAttachment* a = spSkeleton_getAttachmentForSlotIndex(skeleton, slot->data->index, attachmentName);
    if (a == nullptr) return 0;
    slot->attachment = a;
    return 1;
}

// ---------------------------------------------------------------- curves and timelines

float spCurve_percent(const spCurve& c, float t) {
    // Maps progress between two keys to progress between their values. Stepped stays at 0, so the
    // first key's value holds until the next key is reached.
    if (c.type == SP_CURVE_STEPPED) return 0;
    if (c.type == SP_CURVE_LINEAR) return t;
    // Bezier from (0, 0) to (1, 1): find the parameter whose x is t by
    // bisection, then answer its y.
    float lo = 0, hi = 1, u = t;
    // Thirty halvings narrow the range to about one part in a billion, finer than a float resolves
    // near 1. The search relies on x rising with u, which holds while cx1 and cx2 lie between 0
    // and 1.
    for (int i = 0; i < 30; ++i) {
        u = (lo + hi) / 2;
        const float iu = 1 - u;
        const float x = 3 * iu * iu * u * c.cx1 + 3 * iu * u * u * c.cx2 + u * u * u;
        if (x < t)
            lo = u;
        else
            hi = u;
    }
    const float iu = 1 - u;
    // With control points (1/3, 1) and (2/3, 1), x equals u, so t = 0.5 gives u = 0.5 and the
    // answer is 0.375 + 0.375 + 0.125 = 0.875.
    return 3 * iu * iu * u * c.cy1 + 3 * iu * u * u * c.cy2 + u * u * u;
}

namespace {

// The key at or before time (keys sorted), -1 when time lies before the first.
int KeyAt(const std::vector<float>& times, float time) {
    // upper_bound finds the first key after `time`, so the one before it is wanted. With keys 0,
    // 1, 2 a time of 1 gives index 1, and -0.5 gives -1. Of several keys at the same time the last
    // one is chosen.
    auto it = std::upper_bound(times.begin(), times.end(), time);
    return static_cast<int>(it - times.begin()) - 1;
}

// The interpolated values of key k toward k + 1 at time: the first n of the
// stride floats each key holds (stride n when 0).
void Sample(const spTimeline& t, float time, int n, float* out, int stride = 0) {
    if (stride == 0) stride = n;
    // Callers must have ruled out a time before the first key, since k = -1 would index in front
    // of the arrays.
    const int k = KeyAt(t.times, time);
    const int last = static_cast<int>(t.times.size()) - 1;
    // At or past the last key its values hold. There is no key to move toward.
    if (k >= last) {
        for (int i = 0; i < n; ++i) out[i] = t.values[last * stride + i];
        return;
    }
    const float t0 = t.times[k], t1 = t.times[k + 1];
    // Two keys at the same time would divide by zero, hence the test. With linear keys at 0 and 2
    // holding 10 and 30, time 0.5 gives p = 0.25 and the value 15.
    const float p = spCurve_percent(t.curves[k], t1 > t0 ? (time - t0) / (t1 - t0) : 0);
    for (int i = 0; i < n; ++i) {
        const float a = t.values[k * stride + i], b = t.values[(k + 1) * stride + i];
        out[i] = a + (b - a) * p;
    }
}

// A deform key blended into the slot's deform while the slot shows the keyed
// attachment (or a linked mesh that follows it).
void ApplyDeform(const spTimeline& t, spSkeleton* sk, float time, bool before, float alpha, bool fromSetup) {
    if (t.index < 0 || t.index >= static_cast<int32_t>(sk->slots.size()) || t.attachment == nullptr) return;
    spSlot* s = sk->slots[t.index];
    // The cast filters out empty slots and attachments without deformable vertices, such as
    // regions.
    const auto* shown = dynamic_cast<const spVertexAttachment*>(s->attachment);
    if (shown == nullptr || shown->timelineAttachment != t.attachment) return;
    if (before) {
        // Before the first key the setup shape applies, and that is expressed by having no deform.
        // When layering on the current pose the slot is left as it is.
        if (fromSetup) {
            s->deform.clear();
            s->deformAttachment = nullptr;
        }
        return;
    }
    const size_t n = static_cast<size_t>(spVertexAttachment_deformLength(t.attachment));
    // The setup shape: the plain vertices, or no offsets for weighted ones.
    std::vector<float> setup = t.attachment->bones.empty() ? t.attachment->vertices : std::vector<float>(n, 0.0f);
    const int k = KeyAt(t.times, time);
    const int last = static_cast<int>(t.times.size()) - 1;
    std::vector<float> target(n);
    if (k >= last) {
        target = t.deforms[static_cast<size_t>(last)];
    } else {
        const float t0 = t.times[k], t1 = t.times[k + 1];
        const float p = spCurve_percent(t.curves[k], t1 > t0 ? (time - t0) / (t1 - t0) : 0);
        // The keys must hold n floats each, matching spVertexAttachment_deformLength, as they are
        // indexed without a check.
        const std::vector<float>& a = t.deforms[static_cast<size_t>(k)];
        const std::vector<float>& b = t.deforms[static_cast<size_t>(k) + 1];
        for (size_t i = 0; i < n; ++i) target[i] = a[i] + (b[i] - a[i]) * p;
    }
    // Blending may start from the slot's deform only if it was made for the same attachment and
    // has the right size. Otherwise the values describe another mesh, and the blend starts from
    // the setup shape.
    const bool fromCurrent = !fromSetup && s->deformAttachment == t.attachment && s->deform.size() == n;
    if (!fromCurrent) s->deform = setup;
    // At alpha 1 this lands on the key's shape; at 0.25 a vertex moves a quarter of the way from
    // where it was.
    for (size_t i = 0; i < n; ++i) s->deform[i] += (target[i] - s->deform[i]) * alpha;
    // Marks whose deform this is. spVertexAttachment_computeWorldVertices ignores a deform whose
    // owner doesn't match.
    s->deformAttachment = t.attachment;
}

// Brings an angle difference into -180 to 180 so that blending turns the short way. The large
// constant keeps the cast's argument positive, where truncation acts as floor. For 350: 16384.5 -
// 0.97 truncates to 16383, one turn is taken off, and -10 remains.
float WrapAngle(float d) { return d - (16384 - static_cast<int>(16384.499999999996 - d / 360)) * 360; }

// Open at the start and closed at the end, so successive calls that pass the previous time as
// `last` report an event once. A `last` of -1 lets events at time 0 through.
void FireEvents(const spTimeline& t, float last, float time, std::vector<const spEvent*>* out) {
    if (out == nullptr) return;
    for (const spEvent& e : t.events)
        if (e.time > last && e.time <= time) out->push_back(&e);
}

}  // namespace

// Poses the skeleton at `time` and collects the events passed since `lastTime`. `alpha` blends
// from the setup pose if `fromSetup` is set and from the current pose otherwise. Both times come
// unwrapped for looping animations, because the number of loops passed is worked out from them.
// Changes go to local values, so world transforms must be updated afterwards.
void spAnimation_apply(const spAnimation* anim, spSkeleton* sk, float lastTime, float time, bool loop,
                       std::vector<const spEvent*>* events, float alpha, bool fromSetup) {
    const float duration = anim->duration;
    if (loop && duration > 0) {
        // Events of every loop passed, then the time wrapped into the animation.
        if (events != nullptr && lastTime < time) {
            // The first apply (lastTime below 0) crosses no loop.
            const float loopNow = std::floor(time / duration);
            const float lastLoop = lastTime < 0 ? loopNow : std::floor(lastTime / duration);
            const float lastWrapped = lastTime < 0 ? -1 : lastTime - lastLoop * duration;
            const float nowWrapped = time - loopNow * duration;
            for (const spTimeline& t : anim->timelines) {
                if (t.type != SP_TIMELINE_EVENT) continue;
                if (loopNow > lastLoop) {
                    FireEvents(t, lastWrapped, duration, events);
                    for (float k = std::max(lastLoop + 1, 0.0f); k < loopNow; k += 1) FireEvents(t, -1, duration, events);
                    FireEvents(t, -1, nowWrapped, events);
                } else {
                    FireEvents(t, lastWrapped, nowWrapped, events);
                }
            }
            events = nullptr;
        }
        time = std::fmod(time, duration);
        // fmod keeps the sign of its first argument, so a negative time is moved up into the
        // animation's range.
        if (time < 0) time += duration;
    } else if (events != nullptr && lastTime < time) {
        // An animation that doesn't loop has its event range cut at the duration.
        for (const spTimeline& t : anim->timelines)
            if (t.type == SP_TIMELINE_EVENT) FireEvents(t, lastTime, std::min(time, duration), events);
        events = nullptr;
    }
    for (const spTimeline& t : anim->timelines) {
        if (t.times.empty()) continue;
        const bool before = time < t.times[0];
        switch (t.type) {
            case SP_TIMELINE_ROTATE: {
                spBone* b = sk->bones[t.index];
                float r = 0;
                if (!before) Sample(t, time, 1, &r);
                const float target = b->data->rotation + r;
                // Before the first key a timeline has no say over a layered pose. When posing from
                // setup, r stays 0 and the code below writes the setup rotation, clearing what an
                // earlier frame left.
                if (before && !fromSetup) break;
                const float from = fromSetup ? b->data->rotation : b->rotation;
                // From 10 toward a key of +350 the target is 360 and the difference 350 wraps to
                // -10, so alpha 0.5 gives 5 and not 185.
                b->rotation = from + WrapAngle(target - from) * alpha;
                break;
            }
            case SP_TIMELINE_TRANSLATE:
            case SP_TIMELINE_SCALE:
            case SP_TIMELINE_SHEAR: {
                spBone* b = sk->bones[t.index];
                if (before && !fromSetup) break;
                float v[2] = {0, 0};
                // Keys are relative to the setup pose: translation and shear are added, scale is
                // multiplied. The neutral value is therefore 0 for the first two and 1 for scale,
                // and before the first key it yields the setup value.
                if (t.type == SP_TIMELINE_SCALE) v[0] = v[1] = 1;
                if (!before) Sample(t, time, 2, v);
                float *px, *py, sx, sy, tx, ty;
                if (t.type == SP_TIMELINE_TRANSLATE) {
                    px = &b->x, py = &b->y, sx = b->data->x, sy = b->data->y, tx = sx + v[0], ty = sy + v[1];
                } else if (t.type == SP_TIMELINE_SCALE) {
                    px = &b->scaleX, py = &b->scaleY, sx = b->data->scaleX, sy = b->data->scaleY;
                    tx = sx * v[0], ty = sy * v[1];
                } else {
                    px = &b->shearX, py = &b->shearY, sx = b->data->shearX, sy = b->data->shearY;
                    tx = sx + v[0], ty = sy + v[1];
                }
                const float fx = fromSetup ? sx : *px, fy = fromSetup ? sy : *py;
                *px = fx + (tx - fx) * alpha;
                *py = fy + (ty - fy) * alpha;
                break;
            }
            case SP_TIMELINE_COLOR: {
                spSlot* s = sk->slots[t.index];
                if (before && !fromSetup) break;
                // Colour keys are absolute, unlike those of bones, so the fallback before the
                // first key is the setup colour itself.
                float c[4] = {s->data->color.r, s->data->color.g, s->data->color.b, s->data->color.a};
                if (!before) Sample(t, time, 4, c);
                const spColor f = fromSetup ? s->data->color : s->color;
                s->color = spColor{f.r + (c[0] - f.r) * alpha, f.g + (c[1] - f.g) * alpha,
                                   f.b + (c[2] - f.b) * alpha, f.a + (c[3] - f.a) * alpha};
                break;
            }
            case SP_TIMELINE_ATTACHMENT: {
                // Attachments switch only under the stronger weight.
                if (alpha < 0.5f) break;
                spSlot* s = sk->slots[t.index];
                if (before) {
                    if (fromSetup) spSlot_setToSetupPose(s);
                    break;
                }
                const int k = std::max(KeyAt(t.times, time), 0);
                // The key stores a name and not an attachment, so the current skin decides what
                // appears. A key without a name empties the slot.
                s->attachment = t.hasName[k] ? spSkeleton_getAttachmentForSlotIndex(sk, t.index, t.names[k].c_str())
                                             : nullptr;
                break;
            }
            case SP_TIMELINE_DRAWORDER: {
                if (alpha < 0.5f) break;
                if (before) {
                    if (fromSetup) sk->drawOrder = sk->slots;
                    break;
                }
                // Entry i of a key is the index of the slot drawn at position i. An empty key
                // stands for the setup order.
                const auto& order = t.drawOrders[std::max(KeyAt(t.times, time), 0)];
                if (order.empty()) {
                    sk->drawOrder = sk->slots;
                } else {
                    for (size_t i = 0; i < order.size() && i < sk->drawOrder.size(); ++i)
                        sk->drawOrder[i] = sk->slots[order[i]];
                }
                break;
            }
            case SP_TIMELINE_DEFORM: ApplyDeform(t, sk, time, before, alpha, fromSetup); break;
            case SP_TIMELINE_IK: {
                if (t.index < 0 || t.index >= static_cast<int32_t>(sk->ikConstraints.size())) break;
                if (before && !fromSetup) break;
                spIkConstraint* c = sk->ikConstraints[t.index];
                const spIkConstraintData* d = c->data;
                // The switches travel as floats among the key's values: mix, softness, bend
                // direction, compress, stretch. Starting from the setup values covers a time
                // before the first key.
                float v[5] = {d->mix, d->softness, static_cast<float>(d->bendDirection), d->compress ? 1.0f : 0.0f,
                              d->stretch ? 1.0f : 0.0f};
                if (!before) {
                    // The first two of five floats are interpolated. The other three are switches
                    // and are taken from the key at or before the time, since a value halfway
                    // between two settings means nothing.
                    Sample(t, time, 2, v, 5);
                    const int k = std::max(KeyAt(t.times, time), 0);
                    for (int i = 2; i < 5; ++i) v[i] = t.values[k * 5 + i];
                }
                const float fm = fromSetup ? d->mix : c->mix, fs = fromSetup ? d->softness : c->softness;
                c->mix = fm + (v[0] - fm) * alpha;
                c->softness = fs + (v[1] - fs) * alpha;
                // The switches follow the stronger weight, as attachments do.
                if (alpha >= 0.5f || fromSetup) {
                    c->bendDirection = v[2] < 0 ? -1 : 1;
                    c->compress = v[3] != 0;
                    c->stretch = v[4] != 0;
                }
                break;
            }
            case SP_TIMELINE_TRANSFORM: {
                if (t.index < 0 || t.index >= static_cast<int32_t>(sk->transformConstraints.size())) break;
                if (before && !fromSetup) break;
                spTransformConstraint* c = sk->transformConstraints[t.index];
                const spTransformConstraintData* d = c->data;
                const float setup[6] = {d->mixRotate, d->mixX, d->mixY, d->mixScaleX, d->mixScaleY, d->mixShearY};
                float v[6];
                std::copy(setup, setup + 6, v);
                if (!before) Sample(t, time, 6, v);
                // Pointers to the fields in the order of `setup` and of the key's floats, so one
                // loop can blend the six mixes. The three lists must stay in the same order.
                float* cur[6] = {&c->mixRotate, &c->mixX, &c->mixY, &c->mixScaleX, &c->mixScaleY, &c->mixShearY};
                for (int i = 0; i < 6; ++i) {
                    const float f = fromSetup ? setup[i] : *cur[i];
                    *cur[i] = f + (v[i] - f) * alpha;
                }
                break;
            }
            case SP_TIMELINE_PATH_POSITION:
            case SP_TIMELINE_PATH_SPACING:
            case SP_TIMELINE_PATH_MIX: {
                if (t.index < 0 || t.index >= static_cast<int32_t>(sk->pathConstraints.size())) break;
                if (before && !fromSetup) break;
                spPathConstraint* c = sk->pathConstraints[t.index];
                const spPathConstraintData* d = c->data;
                float setup[3] = {0.0f, 0.0f, 0.0f};
                float* cur[3];
                // Position and spacing key a single float and the mixes three. The entries of
                // `cur` past n stay unset and must not be touched.
                int n = 1;
                if (t.type == SP_TIMELINE_PATH_POSITION) {
                    setup[0] = d->position, cur[0] = &c->position;
                } else if (t.type == SP_TIMELINE_PATH_SPACING) {
                    setup[0] = d->spacing, cur[0] = &c->spacing;
                } else {
                    n = 3;
                    setup[0] = d->mixRotate, setup[1] = d->mixX, setup[2] = d->mixY;
                    cur[0] = &c->mixRotate, cur[1] = &c->mixX, cur[2] = &c->mixY;
                }
                float v[3] = {setup[0], setup[1], setup[2]};
                if (!before) Sample(t, time, n, v);
                for (int i = 0; i < n; ++i) {
                    const float f = fromSetup ? setup[i] : *cur[i];
                    *cur[i] = f + (v[i] - f) * alpha;
                }
                break;
            }
            case SP_TIMELINE_EVENT: break;
        }
    }
}

// ---------------------------------------------------------------- animation state

spAnimationStateData* spAnimationStateData_create(spSkeletonData* data) {
    auto* d = new spAnimationStateData;
    d->skeletonData = data;
    return d;
}
void spAnimationStateData_dispose(spAnimationStateData* data) { delete data; }
void spAnimationStateData_setMix(spAnimationStateData* data, const spAnimation* from, const spAnimation* to,
                                 float duration) {
    // The pair has a direction: a mix set from one animation to another says nothing about the way
    // back.
    data->mixes[std::make_pair(from, to)] = duration;
}
void spAnimationStateData_setMixByName(spAnimationStateData* data, const char* from, const char* to, float duration) {
    const spAnimation* f = spSkeletonData_findAnimation(data->skeletonData, from);
    const spAnimation* t = spSkeletonData_findAnimation(data->skeletonData, to);
    // Names that aren't found leave the table unchanged, without a report.
    if (f == nullptr || t == nullptr) return;
    spAnimationStateData_setMix(data, f, t, duration);
}
float spAnimationStateData_getMix(const spAnimationStateData* data, const spAnimation* from, const spAnimation* to) {
    auto it = data->mixes.find(std::make_pair(from, to));
    // A pair with no entry of its own takes the default mix.
    return it != data->mixes.end() ? it->second : data->defaultMix;
}

float spTrackEntry::animationEnd() const { return animation != nullptr ? animation->duration : 0; }

spAnimation* spAnimation_empty() {
    // One shared object with no timelines and no duration. Callers get a pointer to it and must
    // not delete it; entries don't delete their animation, so they can use it like another.
    static spAnimation empty{"<empty>", 0, {}};
    return &empty;
}

namespace {

// Frees an entry together with the chain it is mixing from. A null entry is fine and does nothing,
// which callers use for empty tracks.
void DisposeEntry(spTrackEntry* e) {
    while (e != nullptr) {
        spTrackEntry* from = e->mixingFrom;
        delete e;
        e = from;
    }
}

void Grow(spAnimationState* s, int index) {
    // New places are null, meaning an unused track. The vector may move its storage here, so
    // references to its elements don't survive the call.
    if (index >= static_cast<int>(s->tracks.size())) s->tracks.resize(index + 1, nullptr);
}

float EntryTime(const spTrackEntry* e, float trackTime) {
    const float d = e->animationEnd();
    // Looping entries pass the unwrapped time on, because spAnimation_apply needs it to count
    // loops. Others stop at the end: a track time of 3 on a 2 second animation gives 2, which
    // holds the last pose.
    if (e->loop && d > 0) return trackTime;
    return std::min(trackTime, d);
}

}  // namespace

spAnimationState::~spAnimationState() {
    for (auto* t : tracks) DisposeEntry(t);
}
spAnimationState* spAnimationState_create(spAnimationStateData* data) {
    auto* s = new spAnimationState;
    s->data = data;
    return s;
}
void spAnimationState_dispose(spAnimationState* state) { delete state; }

// Advances time only; the skeleton changes in spAnimationState_apply. `delta` is scaled by the
// state and then by the entry.
void spAnimationState_update(spAnimationState* state, float delta) {
    delta *= state->timeScale;
    for (auto*& e : state->tracks) {
        if (e == nullptr) continue;
        e->trackTime += delta * e->timeScale;
        // A negative time scale can run an entry backwards, but not past its start.
        if (e->trackTime < 0) e->trackTime = 0;
        if (e->mixingFrom != nullptr) {
            e->mixingFrom->trackTime += delta * e->mixingFrom->timeScale;
            // The mix runs on the state's clock and not on the entry's, so a slowed-down entry
            // still fades in over the full mixDuration as set.
            e->mixTime += delta;
            if (e->mixTime >= e->mixDuration) {
                // The mix is complete and the old entry is freed, so pointers to it that a caller
                // kept from setAnimation are no longer valid.
                DisposeEntry(e->mixingFrom);
                e->mixingFrom = nullptr;
            }
        }
    }
}

// Applies the tracks from low to high, so a higher track overrides what it keys on the ones below.
// Answers 1 if at least one track had an entry. World transforms are left to the caller.
int spAnimationState_apply(spAnimationState* state, spSkeleton* skeleton) {
    int applied = 0;
    std::vector<const spEvent*> events;
    for (size_t i = 0; i < state->tracks.size(); ++i) {
        spTrackEntry* e = state->tracks[i];
        if (e == nullptr) continue;
        applied = 1;
        // Track 0 poses from the setup pose, which removes the previous frame's values for what it
        // keys. Higher tracks start from the pose built so far.
        const bool base = i == 0;
        float alpha = 1;
        if (e->mixingFrom != nullptr && e->mixDuration > 0) {
            spTrackEntry* f = e->mixingFrom;
            // During a mix the old animation is applied in full first, and the new one is blended
            // over it with growing weight. The old one gets no event list, so an animation on its
            // way out fires none.
            spAnimation_apply(f->animation, skeleton, f->lastApplied, EntryTime(f, f->trackTime), f->loop, nullptr, 1,
                              base);
            f->lastApplied = f->trackTime;
            // Halfway through a mix of 0.4 seconds, mixTime is 0.2 and the new animation has
            // weight 0.5, the point at which attachment and draw order keys begin to switch.
            alpha = std::min(1.0f, e->mixTime / e->mixDuration);
            spAnimation_apply(e->animation, skeleton, e->lastApplied, EntryTime(e, e->trackTime), e->loop, &events,
                              alpha, false);
        } else {
            spAnimation_apply(e->animation, skeleton, e->lastApplied, EntryTime(e, e->trackTime), e->loop, &events, 1,
                              base);
        }
        // Stored after clamping, so a finished animation that doesn't loop has equal last and
        // current times next time and repeats no events.
        e->lastApplied = EntryTime(e, e->trackTime);
        // Listeners run once this track's pose is in place, before higher tracks are applied. `e`
        // is passed to each call, so it has to stay alive until the loop ends.
        if (state->listener != nullptr)
            for (const spEvent* ev : events) state->listener(state, SP_ANIMATION_EVENT, e, ev);
        events.clear();
    }
    return applied;
}

// Replaces the track's entry and starts a mix if the state data gives the pair a duration. The
// state owns the returned entry; it stays valid until it is replaced, mixed out or cleared.
spTrackEntry* spAnimationState_setAnimation(spAnimationState* state, int trackIndex, spAnimation* animation,
                                            int loop) {
    if (trackIndex < 0 || animation == nullptr) return nullptr;
    Grow(state, trackIndex);
    auto* e = new spTrackEntry;
    e->animation = animation;
    e->trackIndex = trackIndex;
    e->loop = loop != 0;
    e->rendererObject = nullptr;
    spTrackEntry* current = state->tracks[trackIndex];
    if (current != nullptr) {
        e->mixDuration = spAnimationStateData_getMix(state->data, current->animation, animation);
        if (e->mixDuration > 0) {
            // The old entry mixes out; anything it was mixing from goes.
            DisposeEntry(current->mixingFrom);
            // Must be cut before `current` becomes the source of the new mix: its old source is
            // already freed, and update and apply handle one level of mixing per track.
            current->mixingFrom = nullptr;
            e->mixingFrom = current;
        } else {
            DisposeEntry(current);
        }
    }
    state->tracks[trackIndex] = e;
    return e;
}

spTrackEntry* spAnimationState_setAnimationByName(spAnimationState* state, int trackIndex, const char* name,
                                                  int loop) {
    // An unknown name arrives as a null animation, so the track keeps playing and the result is
    // null.
    return spAnimationState_setAnimation(state, trackIndex,
                                         spSkeletonData_findAnimation(state->data->skeletonData, name), loop);
}

spTrackEntry* spAnimationState_setEmptyAnimation(spAnimationState* state, int trackIndex, float mixDuration) {
    if (trackIndex < 0) return nullptr;
    Grow(state, trackIndex);
    auto* e = new spTrackEntry;
    e->animation = spAnimation_empty();
    e->trackIndex = trackIndex;
    e->mixDuration = mixDuration;
    spTrackEntry* current = state->tracks[trackIndex];
    // The duration comes from the caller and not from the mix table. With no duration, or nothing
    // on the track, the old entry is dropped at once.
    if (current != nullptr && mixDuration > 0) {
        DisposeEntry(current->mixingFrom);
        current->mixingFrom = nullptr;
        e->mixingFrom = current;
    } else {
        DisposeEntry(current);
    }
    state->tracks[trackIndex] = e;
    return e;
}

void spAnimationState_clearTrack(spAnimationState* state, int trackIndex) {
    if (trackIndex < 0 || trackIndex >= static_cast<int>(state->tracks.size())) return;
    DisposeEntry(state->tracks[trackIndex]);
    // The place is kept and set to null so that other tracks keep their indices. The skeleton
    // stays in the pose last applied.
    state->tracks[trackIndex] = nullptr;
}

spTrackEntry* spAnimationState_getCurrent(const spAnimationState* state, int trackIndex) {
    if (trackIndex < 0 || trackIndex >= static_cast<int>(state->tracks.size())) return nullptr;
    return state->tracks[trackIndex];
}

// ---------------------------------------------------------------- bounds

spSkeletonBounds* spSkeletonBounds_create() { return new spSkeletonBounds; }
void spSkeletonBounds_dispose(spSkeletonBounds* bounds) { delete bounds; }

// Collects the world polygons of the bounding boxes shown by the slots; world transforms must be
// current. The containment and segment queries read this snapshot, so repeat the call after the
// pose changes. With `updateAabb` off the former extents stay.
void spSkeletonBounds_update(spSkeletonBounds* bounds, spSkeleton* skeleton, int updateAabb) {
    bounds->count = 0;
    bounds->boundingBoxes.clear();
    // An inverted, practically infinite box, so the first vertex sets all four sides.
    float minX = 3.4e38f, minY = 3.4e38f, maxX = -3.4e38f, maxY = -3.4e38f;
    for (spSlot* slot : skeleton->slots) {
        spAttachment* a = slot->attachment;
        if (a == nullptr || a->type != SP_ATTACHMENT_BOUNDING_BOX) continue;
        auto* box = static_cast<spBoundingBoxAttachment*>(a);
        // Polygons are kept from one update to the next to reuse their storage. `count`, not the
        // size of the vector, says how many are valid.
        if (static_cast<int32_t>(bounds->polygons.size()) <= bounds->count) bounds->polygons.emplace_back();
        spPolygon& p = bounds->polygons[bounds->count];
        // The storage grows but doesn't shrink, so it can hold stale floats past the end. Readers
        // must go by `p.count`.
        p.vertices.resize(std::max<size_t>(p.vertices.size(), box->worldVerticesLength));
        p.count = box->worldVerticesLength;
        spVertexAttachment_computeWorldVertices(box, slot, 0, p.count, p.vertices.data(), 0, 2);
        bounds->boundingBoxes.push_back(box);
        ++bounds->count;
        if (updateAabb) {
            for (int i = 0; i + 1 < p.count; i += 2) {
                minX = std::min(minX, p.vertices[i]);
                maxX = std::max(maxX, p.vertices[i]);
                minY = std::min(minY, p.vertices[i + 1]);
                maxY = std::max(maxY, p.vertices[i + 1]);
            }
        }
    }
    if (updateAabb) {
        // Still inverted means no vertex was seen, and the extents become an empty box at the
        // origin.
        if (minX > maxX) minX = minY = maxX = maxY = 0;
        bounds->minX = minX;
        bounds->minY = minY;
        bounds->maxX = maxX;
        bounds->maxY = maxY;
    }
}

bool spPolygon_containsPoint(const spPolygon& p, float x, float y) {
    // Even-odd rule over the edges.
    const int n = p.count & ~1;
    // Six floats are three vertices, the least that encloses an area.
    if (n < 6) return false;
    bool inside = false;
    int prev = n - 2;
    for (int i = 0; i < n; i += 2) {
        const float yi = p.vertices[i + 1], yp = p.vertices[prev + 1];
        // An edge counts if one end is strictly below y and the other at or above it. A vertex
        // exactly at y is thus counted for one of the two edges that pass through it, and
        // horizontal edges drop out, which also keeps yp - yi from being zero.
        if ((yi < y && yp >= y) || (yp < y && yi >= y)) {
            const float xi = p.vertices[i];
            // Counts the crossings to the left of the point; an odd number means inside.
            if (xi + (y - yi) / (yp - yi) * (p.vertices[prev] - xi) < x) inside = !inside;
        }
        prev = i;
    }
    return inside;
}

// Tests the segment against the edges, touching included. A segment that lies wholly inside the
// polygon crosses no edge and answers false.
bool spPolygon_intersectsSegment(const spPolygon& p, float x1, float y1, float x2, float y2) {
    const int n = p.count & ~1;
    if (n < 4) return false;
    const float w12 = x1 - x2, h12 = y1 - y2, det1 = x1 * y2 - y1 * x2;
    // Starting from the last vertex makes the first pass test the closing edge.
    float x3 = p.vertices[n - 2], y3 = p.vertices[n - 1];
    for (int i = 0; i < n; i += 2) {
        const float x4 = p.vertices[i], y4 = p.vertices[i + 1];
        const float det2 = x3 * y4 - y3 * x4, w34 = x3 - x4, h34 = y3 - y4;
        // Zero for parallel lines, which have no single crossing point; such an edge is passed
        // over.
        const float det3 = w12 * h34 - h12 * w34;
        if (det3 != 0) {
            const float x = (det1 * w34 - w12 * det2) / det3;
            const float y = (det1 * h34 - h12 * det2) / det3;
            // (x, y) is where the two infinite lines meet. It counts if it lies within the bounds
            // of both the edge and the segment.
            if (((x >= x3 && x <= x4) || (x >= x4 && x <= x3)) && ((x >= x1 && x <= x2) || (x >= x2 && x <= x1)) &&
                ((y >= y3 && y <= y4) || (y >= y4 && y <= y3)) && ((y >= y1 && y <= y2) || (y >= y2 && y <= y1)))
                return true;
        }
        x3 = x4;
        y3 = y4;
    }
    return false;
}

spBoundingBoxAttachment* spSkeletonBounds_containsPoint(const spSkeletonBounds* bounds, float x, float y) {
    // Boxes are stored in slot order and not in draw order, and the first hit wins. Entry i of
    // `polygons` belongs to entry i of `boundingBoxes`.
    for (int i = 0; i < bounds->count; ++i)
        if (spPolygon_containsPoint(bounds->polygons[i], x, y)) return bounds->boundingBoxes[i];
    return nullptr;
}
spBoundingBoxAttachment* spSkeletonBounds_intersectsSegment(const spSkeletonBounds* bounds, float x1, float y1,
                                                            float x2, float y2) {
    for (int i = 0; i < bounds->count; ++i)
        if (spPolygon_intersectsSegment(bounds->polygons[i], x1, y1, x2, y2)) return bounds->boundingBoxes[i];
    return nullptr;
}

// ---------------------------------------------------------------- clipping

spSkeletonClipping* spSkeletonClipping_create() { return new spSkeletonClipping; }
void spSkeletonClipping_dispose(spSkeletonClipping* clipper) { delete clipper; }

// Begins clipping and answers the number of polygon vertices, or 0 if it didn't begin. Clips don't
// nest: while one is active another start is refused. The slot's bones need current world
// transforms, as the polygon is computed once, here.
int spSkeletonClipping_clipStart(spSkeletonClipping* clipper, spSlot* slot, spClippingAttachment* clip) {
    if (clipper->clipAttachment != nullptr) return 0;
    const int n = clip->worldVerticesLength;
    if (n < 6) return 0;
    clipper->clipAttachment = clip;
    clipper->clippingPolygon.assign(n, 0);
    spVertexAttachment_computeWorldVertices(clip, slot, 0, n, clipper->clippingPolygon.data(), 0, 2);
    // Make the polygon counter-clockwise in its own coordinates.
    float area = 0;
    for (int i = 0; i < n; i += 2) {
        const int j = (i + 2) % n;
        // Twice the signed area, negative for clockwise order. For (0,0), (0,1), (1,1), (1,0) the
        // terms are 0, -1, -1, 0, so the sum of -2 leads to a reversal.
        area += clipper->clippingPolygon[i] * clipper->clippingPolygon[j + 1] -
                clipper->clippingPolygon[j] * clipper->clippingPolygon[i + 1];
    }
    if (area < 0) {
        // Swaps whole vertices from both ends, which reverses the order while x and y stay paired.
        for (int i = 0, j = n - 2; i < j; i += 2, j -= 2) {
            std::swap(clipper->clippingPolygon[i], clipper->clippingPolygon[j]);
            std::swap(clipper->clippingPolygon[i + 1], clipper->clippingPolygon[j + 1]);
        }
    }
    return n / 2;
}

void spSkeletonClipping_clipEnd(spSkeletonClipping* clipper, const spSlot* slot) {
    // Call it after each slot drawn. Clipping ends once the slot named by the attachment has been
    // passed; other slots leave it running.
    if (clipper->clipAttachment != nullptr && clipper->clipAttachment->endSlot == slot->data)
        spSkeletonClipping_clipEnd2(clipper);
}
void spSkeletonClipping_clipEnd2(spSkeletonClipping* clipper) {
    // Ends clipping whichever slot is current. Clearing the attachment is what allows the next
    // clipStart; the vectors are emptied as well, so take the clipped output before this.
    clipper->clipAttachment = nullptr;
    clipper->clippingPolygon.clear();
    clipper->clippedVertices.clear();
    clipper->clippedUVs.clear();
    clipper->clippedTriangles.clear();
}
int spSkeletonClipping_isClipping(const spSkeletonClipping* clipper) { return clipper->clipAttachment != nullptr; }

namespace {

// Position and texture coordinates travel together, so that reordering or cutting a vertex keeps
// both in step.
struct ClipVert {
    float x, y, u, v;
};

// Sutherland-Hodgman against a counter-clockwise convex polygon.
std::vector<ClipVert> ClipPolygon(std::vector<ClipVert> in, const std::vector<float>& clip) {
    const int n = static_cast<int>(clip.size());
    // Cuts the polygon by one clip edge after another, each working on the result of the last, and
    // stops early once nothing is left. An empty `clip` returns the input unchanged.
    for (int e = 0; e < n && !in.empty(); e += 2) {
        const float ax = clip[e], ay = clip[e + 1], bx = clip[(e + 2) % n], by = clip[(e + 3) % n];
        // Positive to the left of the edge from a to b, which is the inside of a counter-clockwise
        // polygon, and zero on the edge.
        auto side = [&](const ClipVert& p) { return (bx - ax) * (p.y - ay) - (by - ay) * (p.x - ax); };
        std::vector<ClipVert> out;
        for (size_t i = 0; i < in.size(); ++i) {
            const ClipVert& p = in[i];
            const ClipVert& q = in[(i + 1) % in.size()];
            const float sp = side(p), sq = side(q);
            if (sp >= 0) out.push_back(p);
            // The side changes between p and q, so the point on the edge is added. With sp = 3 and
            // sq = -1, t is 0.75. The signs differ, so sp - sq can't be zero.
            if ((sp >= 0) != (sq >= 0)) {
                const float t = sp / (sp - sq);
                out.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.u + (q.u - p.u) * t,
                               p.v + (q.v - p.v) * t});
            }
        }
        in = std::move(out);
    }
    return in;
}

}  // namespace

// Clips each triangle on its own and replaces the clipper's output vectors. `vertices` and `uvs`
// are tightly packed pairs sharing one index, and `verticesLength` counts floats. The output
// repeats vertices shared by neighbouring triangles, so it can be larger than the input.
void spSkeletonClipping_clipTriangles(spSkeletonClipping* clipper, const float* vertices, int verticesLength,
                                      const uint16_t* triangles, int trianglesLength, const float* uvs, int stride) {
    clipper->clippedVertices.clear();
    clipper->clippedUVs.clear();
    clipper->clippedTriangles.clear();
    (void)stride;
    for (int i = 0; i + 2 < trianglesLength; i += 3) {
        std::vector<ClipVert> tri;
        for (int k = 0; k < 3; ++k) {
            const int idx = triangles[i + k] * 2;
            // An index outside the vertices ends the whole call; triangles clipped before it
            // remain in the output.
            if (idx + 1 >= verticesLength) return;
            tri.push_back({vertices[idx], vertices[idx + 1], uvs[idx], uvs[idx + 1]});
        }
        // Clockwise triangles are turned so that the clip's inside test holds.
        const float cross = (tri[1].x - tri[0].x) * (tri[2].y - tri[0].y) - (tri[1].y - tri[0].y) * (tri[2].x - tri[0].x);
        if (cross < 0) std::swap(tri[1], tri[2]);
        const std::vector<ClipVert> poly = ClipPolygon(std::move(tri), clipper->clippingPolygon);
        // Fewer than three vertices means the triangle lies outside the clip or merely touches it.
        if (poly.size() < 3) continue;
        // Position of this polygon's first vertex in the output. Indices are 16 bits wide, so one
        // call's output has to stay within 65536 vertices.
        const auto base = static_cast<uint16_t>(clipper->clippedVertices.size() / 2);
        for (const ClipVert& p : poly) {
            clipper->clippedVertices.push_back(p.x);
            clipper->clippedVertices.push_back(p.y);
            clipper->clippedUVs.push_back(p.u);
            clipper->clippedUVs.push_back(p.v);
        }
        // A triangle cut by convex edges stays convex, so a fan from its first vertex covers it.
        // Five vertices give the triangles 0-1-2, 0-2-3 and 0-3-4, shifted by `base`.
        for (size_t k = 1; k + 1 < poly.size(); ++k) {
            clipper->clippedTriangles.push_back(base);
            clipper->clippedTriangles.push_back(static_cast<uint16_t>(base + k));
            clipper->clippedTriangles.push_back(static_cast<uint16_t>(base + k + 1));
        }
    }
}
