// Our own skeletal-animation runtime: atlases, skeleton data read from the
// skeleton JSON text, skeletons posed by bones, slots and attachments, skins,
// animations with linear, stepped and bezier keys, an animation state with
// tracks and mixing, bounding-box polygons and convex clipping.
//
// Coordinates of skeleton data are y-up; while the process-wide y-down switch
// is on, world transforms flip y so that poses land in screen space.
//
// Everything here reads untrusted text: every read is bounds-checked and a
// malformed text gives no data with the reader's error text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// ---- atlas ----
struct spAtlas;
struct spAtlasPage {
    spAtlas* atlas = nullptr;
    std::string name;
    int32_t width = 0, height = 0;
    bool pma = false;
    void* rendererObject = nullptr;  // the host's page texture record
    spAtlasPage* next = nullptr;
};
struct spAtlasRegion {
    std::string name;
    spAtlasPage* page = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t originalWidth = 0, originalHeight = 0;
    float offsetX = 0, offsetY = 0;
    float u = 0, v = 0, u2 = 1, v2 = 1;
    int32_t degrees = 0;  // 0 or 90
    spAtlasRegion* next = nullptr;
};
struct spAtlas {
    spAtlasPage* pages = nullptr;
    spAtlasRegion* regions = nullptr;
    void* rendererObject = nullptr;
};

// Made by the host for every page of a new atlas, in file order; path is the
// page image's path (directory + page name).
void _spAtlasPage_createTexture(spAtlasPage* page, const char* path);
void _spAtlasPage_disposeTexture(spAtlasPage* page);

spAtlas* spAtlas_create(const char* text, int length, const char* directory, void* rendererObject);
void spAtlas_dispose(spAtlas* atlas);
spAtlasRegion* spAtlas_findRegion(const spAtlas* atlas, const char* name);
spAtlasPage* spAtlasPage_create(spAtlas* atlas, const char* name);
spAtlasRegion* spAtlasRegion_create();

// ---- colours ----
struct spColor {
    float r = 1, g = 1, b = 1, a = 1;
};
void spColor_setFromFloats(spColor* c, float r, float g, float b, float a);

// ---- attachments ----
enum spAttachmentType : int32_t {
    SP_ATTACHMENT_REGION = 0,
    SP_ATTACHMENT_BOUNDING_BOX = 1,
    SP_ATTACHMENT_MESH = 2,
    SP_ATTACHMENT_LINKED_MESH = 3,
    SP_ATTACHMENT_PATH = 4,
    SP_ATTACHMENT_POINT = 5,
    SP_ATTACHMENT_CLIPPING = 6,
};
enum spBlendMode : int32_t { SP_BLEND_NORMAL = 0, SP_BLEND_ADDITIVE = 1, SP_BLEND_MULTIPLY = 2, SP_BLEND_SCREEN = 3 };

struct spSlotData;
struct spSlot;
struct spBone;
struct spSkeleton;

struct spAttachment {
    std::string name;
    spAttachmentType type = SP_ATTACHMENT_REGION;
    virtual ~spAttachment() = default;
};

struct spRegionAttachment : spAttachment {
    std::string path;
    float x = 0, y = 0, scaleX = 1, scaleY = 1, rotation = 0, width = 0, height = 0;
    spColor color;
    spAtlasRegion* region = nullptr;  // its region (page texture) or none
    float offset[8] = {};             // corner offsets in bone space, after spRegionAttachment_updateOffset
    float uvs[8] = {};
};
void spRegionAttachment_setUVs(spRegionAttachment* a, float u, float v, float u2, float v2, bool rotate);
void spRegionAttachment_updateOffset(spRegionAttachment* a);
// Corners in the order bottom-left, top-left, top-right, bottom-right.
void spRegionAttachment_computeWorldVertices(const spRegionAttachment* a, const spBone* bone, float* out, int offset,
                                             int stride);

// Meshes, bounding boxes and clipping polygons: vertices either plain (x, y in
// the bone's space) or weighted (bones holds, per vertex, a count then bone
// indices; vertices holds x, y, weight per bone).
struct spVertexAttachment : spAttachment {
    std::vector<int32_t> bones;
    std::vector<float> vertices;
    int32_t worldVerticesLength = 0;  // floats: 2 per vertex
    // The attachment whose deform keys this one follows: itself, or for a
    // linked mesh that inherits them, its parent's.
    spVertexAttachment* timelineAttachment = this;
};
// Floats of a deform key of the attachment: the plain vertices (x, y), or one
// offset pair per weight of a weighted one.
int32_t spVertexAttachment_deformLength(const spVertexAttachment* a);
void spVertexAttachment_computeWorldVertices(const spVertexAttachment* a, const spSlot* slot, int start, int count,
                                             float* out, int offset, int stride);

struct spMeshAttachment : spVertexAttachment {
    std::string path;
    spColor color;
    spAtlasRegion* region = nullptr;
    std::vector<float> regionUVs;
    std::vector<float> uvs;
    std::vector<uint16_t> triangles;
    int32_t hullLength = 0;
    // A linked mesh shares its parent's vertices, weights and triangles and
    // maps them onto its own region.
    spMeshAttachment* parentMesh = nullptr;
};
// Makes m a linked mesh of parent (copies the geometry, keeps m's region).
void spMeshAttachment_setParentMesh(spMeshAttachment* m, spMeshAttachment* parent, bool inheritDeform);
void spMeshAttachment_updateUVs(spMeshAttachment* m);
struct spBoundingBoxAttachment : spVertexAttachment {};
struct spClippingAttachment : spVertexAttachment {
    spSlotData* endSlot = nullptr;
};
// A chain of cubic curves: per point, its incoming handle, the point and its
// outgoing handle; bones follow it through path constraints.
struct spPathAttachment : spVertexAttachment {
    bool closed = false;
    bool constantSpeed = true;
};
struct spPointAttachment : spAttachment {
    float x = 0, y = 0, rotation = 0;
};

// ---- skeleton data ----
struct spBoneData {
    int32_t index = 0;
    std::string name;
    spBoneData* parent = nullptr;
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
};
struct spSlotData {
    int32_t index = 0;
    std::string name;
    spBoneData* boneData = nullptr;
    spColor color;
    bool hasDarkColor = false;
    spColor darkColor{0, 0, 0, 1};
    std::string attachmentName;  // empty: none
    bool hasAttachmentName = false;
    spBlendMode blendMode = SP_BLEND_NORMAL;
};
struct spEventData {
    std::string name;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
};
struct spEvent {
    const spEventData* data = nullptr;
    float time = 0;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    bool hasString = false;
};

struct spSkin {
    std::string name;
    // (slot index, attachment name) -> attachment, owned by the skin unless shared.
    std::map<std::pair<int32_t, std::string>, spAttachment*> attachments;
    std::vector<spBoneData*> bones;
    bool ownsAttachments = true;
    ~spSkin();
};
spSkin* spSkin_create(const char* name);
void spSkin_dispose(spSkin* skin);
void spSkin_setAttachment(spSkin* skin, int32_t slotIndex, const char* name, spAttachment* attachment);
spAttachment* spSkin_getAttachment(const spSkin* skin, int32_t slotIndex, const char* name);
// The attachments of a skin (slot index, name, attachment), in slot then name order.
struct spSkinEntry {
    int32_t slotIndex;
    const std::string* name;
    spAttachment* attachment;
};
std::vector<spSkinEntry> spSkin_getAttachments(const spSkin* skin);
// Adds to skin what other holds (the attachments are shared, not copied).
void spSkin_copySkin(spSkin* skin, const spSkin* other);

// Curves of a timeline key: linear, stepped or a bezier in normalised time and value.
enum : uint8_t { SP_CURVE_LINEAR = 0, SP_CURVE_STEPPED = 1, SP_CURVE_BEZIER = 2 };
struct spCurve {
    uint8_t type = SP_CURVE_LINEAR;
    float cx1 = 0, cy1 = 0, cx2 = 1, cy2 = 1;
};
float spCurve_percent(const spCurve& c, float t);

enum spTimelineType : int32_t {
    SP_TIMELINE_ROTATE,
    SP_TIMELINE_TRANSLATE,
    SP_TIMELINE_SCALE,
    SP_TIMELINE_SHEAR,
    SP_TIMELINE_ATTACHMENT,
    SP_TIMELINE_COLOR,
    SP_TIMELINE_EVENT,
    SP_TIMELINE_DRAWORDER,
    SP_TIMELINE_DEFORM,         // per key a whole deform array (deforms)
    SP_TIMELINE_IK,             // mix, softness, bend direction, compress, stretch
    SP_TIMELINE_TRANSFORM,      // mixes: rotate, x, y, scale x, scale y, shear y
    SP_TIMELINE_PATH_POSITION,  // position
    SP_TIMELINE_PATH_SPACING,   // spacing
    SP_TIMELINE_PATH_MIX,       // mixes: rotate, x, y
};
struct spTimeline {
    spTimelineType type;
    int32_t index = 0;  // bone or slot index
    std::vector<float> times;
    std::vector<float> values;  // per key: 1 (rotate), 2 (translate, scale, shear) or 4 (colour) floats
    std::vector<spCurve> curves;
    std::vector<std::string> names;  // attachment keys (empty: none)
    std::vector<bool> hasName;
    std::vector<spEvent> events;
    std::vector<std::vector<int32_t>> drawOrders;  // per key: slot indices in draw order (empty: setup)
    spVertexAttachment* attachment = nullptr;        // deform: the attachment keyed
    std::vector<std::vector<float>> deforms;         // deform: per key, spVertexAttachment_deformLength floats
};
struct spAnimation {
    std::string name;
    float duration = 0;
    std::vector<spTimeline> timelines;
};

// ---- constraints ----
struct spIkConstraintData {
    std::string name;
    int32_t order = 0;
    std::vector<spBoneData*> bones;  // one or two (parent then child)
    spBoneData* target = nullptr;
    float mix = 1, softness = 0;
    int32_t bendDirection = 1;
    bool compress = false, stretch = false, uniform = false;
};
struct spTransformConstraintData {
    std::string name;
    int32_t order = 0;
    std::vector<spBoneData*> bones;
    spBoneData* target = nullptr;
    float mixRotate = 1, mixX = 1, mixY = 1, mixScaleX = 1, mixScaleY = 1, mixShearY = 1;
    float offsetRotation = 0, offsetX = 0, offsetY = 0, offsetScaleX = 0, offsetScaleY = 0, offsetShearY = 0;
    bool relative = false, local = false;
};
enum spPositionMode : int32_t { SP_POSITION_FIXED = 0, SP_POSITION_PERCENT = 1 };
enum spSpacingMode : int32_t { SP_SPACING_LENGTH = 0, SP_SPACING_FIXED = 1, SP_SPACING_PERCENT = 2, SP_SPACING_PROPORTIONAL = 3 };
enum spRotateMode : int32_t { SP_ROTATE_TANGENT = 0, SP_ROTATE_CHAIN = 1, SP_ROTATE_CHAIN_SCALE = 2 };
struct spPathConstraintData {
    std::string name;
    int32_t order = 0;
    std::vector<spBoneData*> bones;
    spSlotData* target = nullptr;  // the slot showing the path
    spPositionMode positionMode = SP_POSITION_PERCENT;
    spSpacingMode spacingMode = SP_SPACING_LENGTH;
    spRotateMode rotateMode = SP_ROTATE_TANGENT;
    float offsetRotation = 0, position = 0, spacing = 0, mixRotate = 1, mixX = 1, mixY = 1;
};

struct spSkeletonData {
    std::vector<spBoneData*> bones;
    std::vector<spSlotData*> slots;
    std::vector<spSkin*> skins;
    spSkin* defaultSkin = nullptr;
    std::vector<spEventData*> events;
    std::vector<spAnimation*> animations;
    std::vector<spIkConstraintData*> ikConstraints;
    std::vector<spTransformConstraintData*> transformConstraints;
    std::vector<spPathConstraintData*> pathConstraints;
    float x = 0, y = 0, width = 0, height = 0;
    ~spSkeletonData();
};
void spSkeletonData_dispose(spSkeletonData* data);
spAnimation* spSkeletonData_findAnimation(const spSkeletonData* data, const char* name);
spSkin* spSkeletonData_findSkin(const spSkeletonData* data, const char* name);
spSlotData* spSkeletonData_findSlot(const spSkeletonData* data, const char* name);
spBoneData* spSkeletonData_findBone(const spSkeletonData* data, const char* name);
int32_t spSkeletonData_findSlotIndex(const spSkeletonData* data, const char* name);

// ---- attachment loader and JSON reader ----
struct spAttachmentLoader {
    spAtlas* atlas = nullptr;
    std::string error;
};
spAttachmentLoader* spAtlasAttachmentLoader_create(spAtlas* atlas);
void spAttachmentLoader_dispose(spAttachmentLoader* loader);
// A new attachment of the kind, its region looked up in the loader's atlas by
// path; none (with the loader's error) when a region or mesh has no region.
spAttachment* spAttachmentLoader_createAttachment(spAttachmentLoader* loader, spSkin* skin, spAttachmentType type,
                                                  const char* name, const char* path);

struct spSkeletonJson {
    spAttachmentLoader* loader = nullptr;
    bool ownsLoader = false;
    float scale = 1;
    std::string error;
};
spSkeletonJson* spSkeletonJson_create(spAtlas* atlas);
void spSkeletonJson_dispose(spSkeletonJson* json);
spSkeletonData* spSkeletonJson_readSkeletonData(spSkeletonJson* json, const char* text, size_t length);

// ---- skeleton ----
struct spBone {
    spBoneData* data = nullptr;
    spSkeleton* skeleton = nullptr;
    spBone* parent = nullptr;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    // The local transform in use: the pose's own values, changed by constraints.
    float ax = 0, ay = 0, appliedRotation = 0, ascaleX = 1, ascaleY = 1, ashearX = 0, ashearY = 0;
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
};
void spBone_setYDown(int yDown);
int spBone_isYDown();
void spBone_setToSetupPose(spBone* bone);
// Takes the pose's local values as the applied ones and computes the world transform.
void spBone_updateWorldTransform(spBone* bone);
// Computes the world transform from the applied local values.
void spBone_updateWorldTransformApplied(spBone* bone);
// Sets the applied local values from the world transform (after a constraint
// changed it), so that a later update reproduces it.
void spBone_updateAppliedTransform(spBone* bone);
void spBone_worldToLocal(const spBone* bone, float worldX, float worldY, float* localX, float* localY);
void spBone_localToWorld(const spBone* bone, float localX, float localY, float* worldX, float* worldY);
float spBone_getWorldRotationX(const spBone* bone);
float spBone_getWorldRotationY(const spBone* bone);
float spBone_getWorldScaleX(const spBone* bone);
float spBone_getWorldScaleY(const spBone* bone);

struct spSlot {
    spSlotData* data = nullptr;
    spBone* bone = nullptr;
    spColor color;
    spColor darkColor{0, 0, 0, 1};
    bool hasDarkColor = false;
    spAttachment* attachment = nullptr;
    // Vertices a deform key gave the attachment it was keyed for (deformAttachment):
    // plain vertices, or offsets added to each weight's vertex.
    std::vector<float> deform;
    const spVertexAttachment* deformAttachment = nullptr;
};
void spSlot_setAttachment(spSlot* slot, spAttachment* attachment);
void spSlot_setToSetupPose(spSlot* slot);

struct spIkConstraint {
    spIkConstraintData* data = nullptr;
    std::vector<spBone*> bones;
    spBone* target = nullptr;
    float mix = 1, softness = 0;
    int32_t bendDirection = 1;
    bool compress = false, stretch = false;
};
struct spTransformConstraint {
    spTransformConstraintData* data = nullptr;
    std::vector<spBone*> bones;
    spBone* target = nullptr;
    float mixRotate = 1, mixX = 1, mixY = 1, mixScaleX = 1, mixScaleY = 1, mixShearY = 1;
};
struct spPathConstraint {
    spPathConstraintData* data = nullptr;
    std::vector<spBone*> bones;
    spSlot* target = nullptr;
    float position = 0, spacing = 0, mixRotate = 1, mixX = 1, mixY = 1;
};

// Each constraint changes the applied local values of its bones from the
// current world transforms (skeleton_constraints.cpp).
void spIkConstraint_apply(spIkConstraint* constraint);
void spTransformConstraint_apply(spTransformConstraint* constraint);
void spPathConstraint_apply(spPathConstraint* constraint);

struct spSkeleton {
    spSkeletonData* data = nullptr;
    std::vector<spBone*> bones;
    std::vector<spSlot*> slots;
    std::vector<spSlot*> drawOrder;
    std::vector<spIkConstraint*> ikConstraints;
    std::vector<spTransformConstraint*> transformConstraints;
    std::vector<spPathConstraint*> pathConstraints;
    spSkin* skin = nullptr;
    spColor color;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;
    ~spSkeleton();
};
spSkeleton* spSkeleton_create(spSkeletonData* data);
void spSkeleton_dispose(spSkeleton* skeleton);
// World transforms of every bone, then each constraint in its order (the bones
// under it updated again after it).
void spSkeleton_updateWorldTransform(spSkeleton* skeleton);
void spSkeleton_setToSetupPose(spSkeleton* skeleton);
void spSkeleton_setBonesToSetupPose(spSkeleton* skeleton);
void spSkeleton_setSlotsToSetupPose(spSkeleton* skeleton);
spBone* spSkeleton_findBone(const spSkeleton* skeleton, const char* name);
spSlot* spSkeleton_findSlot(const spSkeleton* skeleton, const char* name);
int32_t spSkeleton_findSlotIndex(const spSkeleton* skeleton, const char* name);
void spSkeleton_setSkin(spSkeleton* skeleton, spSkin* skin);
// 1 when the skin was found (or name is null, clearing it), else 0.
int spSkeleton_setSkinByName(spSkeleton* skeleton, const char* name);
spAttachment* spSkeleton_getAttachmentForSlotIndex(const spSkeleton* skeleton, int32_t slotIndex, const char* name);
// 1 when set (a null name empties the slot), 0 when slot or attachment is not found.
int spSkeleton_setAttachment(spSkeleton* skeleton, const char* slotName, const char* attachmentName);

// ---- animation ----
// Applies the animation at time (seconds; looping wraps) to the skeleton with
// the weight alpha; fromSetup blends from the setup pose instead of the current
// one. Events with times in (lastTime, time] are appended to events when given.
void spAnimation_apply(const spAnimation* animation, spSkeleton* skeleton, float lastTime, float time, bool loop,
                       std::vector<const spEvent*>* events, float alpha, bool fromSetup);

struct spAnimationStateData {
    spSkeletonData* skeletonData = nullptr;
    float defaultMix = 0;
    std::map<std::pair<const spAnimation*, const spAnimation*>, float> mixes;
};
spAnimationStateData* spAnimationStateData_create(spSkeletonData* data);
void spAnimationStateData_dispose(spAnimationStateData* data);
void spAnimationStateData_setMix(spAnimationStateData* data, const spAnimation* from, const spAnimation* to,
                                 float duration);
void spAnimationStateData_setMixByName(spAnimationStateData* data, const char* from, const char* to, float duration);
float spAnimationStateData_getMix(const spAnimationStateData* data, const spAnimation* from, const spAnimation* to);

enum spEventType : int32_t {
    SP_ANIMATION_START = 0,
    SP_ANIMATION_INTERRUPT = 1,
    SP_ANIMATION_END = 2,
    SP_ANIMATION_COMPLETE = 3,
    SP_ANIMATION_DISPOSE = 4,
    SP_ANIMATION_EVENT = 5,
};

struct spTrackEntry {
    spAnimation* animation = nullptr;
    int32_t trackIndex = 0;
    bool loop = false;
    float trackTime = 0;
    float lastApplied = -1;  // track time at the last apply (events fire after it)
    float trackEnd = 3.4e38f;
    float timeScale = 1;
    float mixTime = 0, mixDuration = 0;
    spTrackEntry* mixingFrom = nullptr;
    void* rendererObject = nullptr;
    float animationEnd() const;
};

struct spAnimationState;
using spAnimationStateListener = void (*)(spAnimationState* state, spEventType type, spTrackEntry* entry,
                                          const spEvent* event);
struct spAnimationState {
    spAnimationStateData* data = nullptr;
    std::vector<spTrackEntry*> tracks;
    spAnimationStateListener listener = nullptr;
    void* rendererObject = nullptr;
    float timeScale = 1;
    ~spAnimationState();
};
spAnimation* spAnimation_empty();
spAnimationState* spAnimationState_create(spAnimationStateData* data);
void spAnimationState_dispose(spAnimationState* state);
void spAnimationState_update(spAnimationState* state, float delta);
int spAnimationState_apply(spAnimationState* state, spSkeleton* skeleton);
spTrackEntry* spAnimationState_setAnimation(spAnimationState* state, int trackIndex, spAnimation* animation, int loop);
spTrackEntry* spAnimationState_setAnimationByName(spAnimationState* state, int trackIndex, const char* name, int loop);
spTrackEntry* spAnimationState_setEmptyAnimation(spAnimationState* state, int trackIndex, float mixDuration);
void spAnimationState_clearTrack(spAnimationState* state, int trackIndex);
spTrackEntry* spAnimationState_getCurrent(const spAnimationState* state, int trackIndex);

// ---- bounds ----
struct spPolygon {
    std::vector<float> vertices;
    int32_t count = 0;  // floats in use
};
struct spSkeletonBounds {
    int32_t count = 0;
    std::vector<spBoundingBoxAttachment*> boundingBoxes;
    std::vector<spPolygon> polygons;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
};
spSkeletonBounds* spSkeletonBounds_create();
void spSkeletonBounds_dispose(spSkeletonBounds* bounds);
void spSkeletonBounds_update(spSkeletonBounds* bounds, spSkeleton* skeleton, int updateAabb);
bool spPolygon_containsPoint(const spPolygon& polygon, float x, float y);
bool spPolygon_intersectsSegment(const spPolygon& polygon, float x1, float y1, float x2, float y2);
spBoundingBoxAttachment* spSkeletonBounds_containsPoint(const spSkeletonBounds* bounds, float x, float y);
spBoundingBoxAttachment* spSkeletonBounds_intersectsSegment(const spSkeletonBounds* bounds, float x1, float y1,
                                                            float x2, float y2);

// ---- clipping (convex clipping polygons) ----
struct spSkeletonClipping {
    spClippingAttachment* clipAttachment = nullptr;
    std::vector<float> clippingPolygon;
    std::vector<float> clippedVertices;
    std::vector<float> clippedUVs;
    std::vector<uint16_t> clippedTriangles;
};
spSkeletonClipping* spSkeletonClipping_create();
void spSkeletonClipping_dispose(spSkeletonClipping* clipper);
int spSkeletonClipping_clipStart(spSkeletonClipping* clipper, spSlot* slot, spClippingAttachment* clip);
void spSkeletonClipping_clipEnd(spSkeletonClipping* clipper, const spSlot* slot);
void spSkeletonClipping_clipEnd2(spSkeletonClipping* clipper);
int spSkeletonClipping_isClipping(const spSkeletonClipping* clipper);
void spSkeletonClipping_clipTriangles(spSkeletonClipping* clipper, const float* vertices, int verticesLength,
                                      const uint16_t* triangles, int trianglesLength, const float* uvs, int stride);
