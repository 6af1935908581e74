/*
 * Holds the working state of live instances and keeps the structures that point at them in step
 * with it. Setters for sprite, mask, scale, angle, position and velocity write their fields and
 * mark the bounding box dirty; Compute_BoundingBox later turns those fields into a box and passes
 * it to the collision structures. A change of object or activation during a step is only noted in
 * global pending lists, because other lists may still hold the instance under its old state.
 * Teardown runs in a fixed order: the global links are cut first, then the variables are freed,
 * then the instance is deleted.
 */
#include "instance/instance.h"
#include "instance/skeleton_link.h"

#include "core/gc.h"
#include "instance/instance_hooks.h"
#include "instance/objects.h"
#include "physics/physics_host.h"
#include "sprite/sprites.h"
#include "core/game_options.h"
#include "vm/error.h"

#include <algorithm>
#include <cmath>

CInstanceIdTable CInstance::ms_ID2Instance;
std::vector<CInstance*> g_InstanceChangeArray;
std::unordered_set<CInstance*> g_InstanceActivateDeactive;
std::vector<CInstance*> g_InstanceChangeDepth;
bool g_ActiveListDirty = false;
bool g_DeactiveListDirty = false;
bool g_fast_collision_add_all_objects = false;
uint64_t CInstance::ms_CurrentCreateCounter = 0;
uint64_t CInstance::ms_HighestCreateCounter = 0;
int32_t CInstance::ms_markedCount = 0;
int32_t CInstance::ms_provisionallyDeadCount = 0;

std::vector<CInstance*> ActivationChangesById() {
    std::vector<CInstance*> out(g_InstanceActivateDeactive.begin(), g_InstanceActivateDeactive.end());
    // The set hashes pointers, so its own order depends on memory addresses. Sorting by id makes
    // the result repeatable; the creation counter decides between instances that share an id.
    std::sort(out.begin(), out.end(), [](const CInstance* a, const CInstance* b) {
        if (a->m_ID != b->m_ID) return a->m_ID < b->m_ID;
        return a->m_CreateCounter < b->m_CreateCounter;
    });
    return out;
}

// ---- the id table ----

CInstanceIdTable::~CInstanceIdTable() { Clear(); }

void CInstanceIdTable::Insert(CInstance* instance) {
    if (instance == nullptr || Find(instance->m_ID) != nullptr) return;
    // The unsigned cast and mask work as a modulo because kBuckets is a power of two. Id 100001
    // goes to bucket 161, and ids that lie 512 apart share a chain.
    Bucket& bucket = m_buckets[static_cast<uint32_t>(instance->m_ID) & (kBuckets - 1)];
    Node* node = new Node{nullptr, instance->m_ID, instance};
    // An empty bucket has both pointers null and a filled one has both set, so testing the tail is
    // enough to tell which link to write.
    if (bucket.m_pLast != nullptr)
        bucket.m_pLast->m_pNext = node;
    else
        bucket.m_pFirst = node;
    bucket.m_pLast = node;
    ++m_count;
}

bool CInstanceIdTable::Remove(int32_t id) {
    Bucket& bucket = m_buckets[static_cast<uint32_t>(id) & (kBuckets - 1)];
    Node* previous = nullptr;
    // The chain is singly linked, so `previous` trails one node behind to let the found node be
    // bridged over. It is still null when the match is the head.
    for (Node* node = bucket.m_pFirst; node != nullptr; previous = node, node = node->m_pNext) {
        if (node->m_id != id) continue;
        if (previous != nullptr)
            previous->m_pNext = node->m_pNext;
        else
            bucket.m_pFirst = node->m_pNext;
        // Removing the tail moves m_pLast back, to null if the chain is now empty. Without this
        // the next Insert would write through a deleted node.
        if (bucket.m_pLast == node) bucket.m_pLast = previous;
        delete node;
        --m_count;
        return true;
    }
    return false;
}

CInstance* CInstanceIdTable::Find(int32_t id) const {
    if (id < 0) return nullptr;
    const Bucket& bucket = m_buckets[static_cast<uint32_t>(id) & (kBuckets - 1)];
    for (const Node* node = bucket.m_pFirst; node != nullptr; node = node->m_pNext)
        if (node->m_id == id) return node->m_pInstance;
    return nullptr;
}

void CInstanceIdTable::CollectInstances(std::vector<CInstance*>& out) const {
    // The order is by bucket and then by time of entry, not by id: id 512 sits in bucket 0 and
    // comes out before id 1.
    for (const Bucket& bucket : m_buckets)
        for (const Node* node = bucket.m_pFirst; node != nullptr; node = node->m_pNext) out.push_back(node->m_pInstance);
}

void CInstanceIdTable::Clear() {
    for (Bucket& bucket : m_buckets) {
        for (Node* node = bucket.m_pFirst; node != nullptr;) {
            // The link has to be read before the node that holds it is deleted.
            Node* next = node->m_pNext;
            delete node;
            node = next;
        }
        // Head and tail are both reset, so the table can be filled again after a Clear.
        bucket = Bucket{};
    }
    m_count = 0;
}

// ---- instances ----

namespace {

constexpr float kPi = 3.1415927f;
float Radians(float degrees) { return degrees * kPi / 180.0f; }

// Rounds to the nearest whole number (halves to even) and takes that when it is
// within 0.0001 of the exact value.
float Snap(float v) {
    // Trigonometry in float leaves small residue: cos of 90 degrees times a speed of 4 gives about
    // -0.0000002, which becomes zero here, while 2.5 comes back unchanged.
    const float r = std::nearbyint(v);
    return std::fabs(r - v) < 0.0001f ? r : v;
}

// The search is linear and a repeat keeps its first place, so the list stays in order of first
// change.
void AddOnce(std::vector<CInstance*>& list, CInstance* instance) {
    if (std::find(list.begin(), list.end(), instance) == list.end()) list.push_back(instance);
}

// These lists hold plain pointers, so an instance has to leave them before it is freed. Erasing
// one that is not in a list does nothing.
void RemoveFromActiveLists(CInstance* instance) {
    std::erase(g_InstanceChangeArray, instance);
    g_InstanceActivateDeactive.erase(instance);
    std::erase(g_InstanceChangeDepth, instance);
}

void SetFlag(uint32_t& flags, uint32_t bit, bool on) {
    if (on)
        flags |= bit;
    else
        flags &= ~bit;
}

}  // namespace

// The counter value lets a dispatch pass skip instances made while it runs. If a pass takes 5, the
// shared counter moves to 6, an instance made now stores 6, and CreatedAfter(5) is true for it.
CInstance::CInstance(float x, float y, int32_t id, int32_t objectIndex, bool addToObjectLists)
    : ZZObjectBase(0, VALUE_UNSET),
      m_ID(id),
      m_CreateCounter(ms_CurrentCreateCounter),
      i_x(x),
      i_y(y),
      i_xstart(x),
      i_ystart(y),
      i_xprevious(x),
      i_yprevious(y) {
    m_kind = OBJECT_KIND_INSTANCE;
    // This assigns the whole flag word, so it has to come before SetObjectIndex, which adds the
    // solid, visible, persistent, managed and dirty bits.
    m_Instflags = INSTANCE_FLAG_DRAWN_BY_SEQUENCE;
    SetCreateCounter(m_CreateCounter);  // keeps the highest counter value
    // The collector frees an instance once nothing holds it: the room keeps it
    // alive as a global object while it is in the room.
    RegisterNew(this);
    // -1 marks an alarm that is not set; GetTimer returns the same value for an index out of
    // range.
    for (int32_t& alarm : timer) alarm = -1;
    SetObjectIndex(objectIndex, addToObjectLists);
    m_ID = id;
}

CInstance::~CInstance() {
    // After PreFree the links are already cut. The check keeps the delete in ThreadFree, which may
    // run on another thread, away from the global lists and the id table.
    if (!m_linksCut) CutLinks();
    Instance_FreeSkeleton(this);
    delete pPath;
    m_pSequenceInstance = nullptr;
    if (m_slot != -1) {
        FreeSlot(m_slot);
        m_slot = -1;
    }
}

// ---- memory hooks ----

bool CInstance::Mark4GC(uint32_t* markMap, int numSlots) {
    const bool marked = ZZObjectBase::Mark4GC(markMap, numSlots);
    // The sequence instance is not owned, so it is reported to the collector as a reference, and
    // only when the base call returned true.
    if (marked && m_pSequenceInstance != nullptr) AddGCRefObj(m_pSequenceInstance, false);
    return marked;
}

// Takes the instance out of the pending lists, the collision structures, its
// objects' instance lists and the id table.
void CInstance::CutLinks() {
    DeletePhysicsBody();
    RemoveFromActiveLists(this);
    CollisionRemove(this);
    if (m_pObject != nullptr) m_pObject->RemoveInstance(this);
    // After an object change the old object's lists hold the instance until RelinkObjectTypes
    // runs, so an instance freed in between has to leave those as well.
    if (m_pOldObject != nullptr && m_pOldObject != m_pObject) m_pOldObject->RemoveInstance(this);
    m_pObject = m_pOldObject = nullptr;
    // Assign can give two instances the same id. The entry is removed only if it points here, so
    // that freeing a copy does not unregister the other instance.
    if (ms_ID2Instance.Find(m_ID) == this) ms_ID2Instance.Remove(m_ID);
    m_linksCut = true;
}

void CInstance::PreFree() {
    CutLinks();
    ZZObjectBase::PreFree();
}

void CInstance::Free(bool flag) {
    // The links go while the instance is still whole. The destructor then finds m_linksCut set and
    // does not cut them again.
    PreFree();
    FreeVars(this, flag, nullptr);
    delete this;
}

void CInstance::ThreadFree(bool flag, GCContext* context) {
    // Relies on an earlier PreFree. The instance is gone when this returns, so the caller must not
    // touch it afterwards.
    FreeVars(this, flag, context);
    delete this;
}

// ---- object ----

// Solidity, visibility, persistence and the sprite that an instance takes from
// its object, with the collision bookkeeping that solidity needs.
void CInstance::TakeObjectSettings(const CObjectVQ* object) {
    SetSolid((object->m_Flags & OBJECT_FLAG_SOLID) != 0, object);
    SetFlag(m_Instflags, INSTANCE_FLAG_VISIBLE, (object->m_Flags & OBJECT_FLAG_VISIBLE) != 0);
    SetFlag(m_Instflags, INSTANCE_FLAG_PERSISTENT, (object->m_Flags & OBJECT_FLAG_PERSISTENT) != 0);
    SetSpriteIndex(object->m_SpriteIndex);
}

// The flag tells Maybe_Compute_BoundingBox to recompute, and the call tells the collision side
// that the stored box is out of date. Changing a field that shapes the box without both leaves
// queries on the old box.
void CInstance::MarkBoxDirty() {
    m_Instflags |= INSTANCE_FLAG_BBOX_DIRTY;
    CollisionMarkDirty(this);
}

// A solid instance is in the collision structures; one that is not leaves them
// unless its object (or the setting to add every object) keeps it there.
void CInstance::SetSolid(bool solid, const CObjectVQ* object) {
    if (solid) {
        m_Instflags |= INSTANCE_FLAG_SOLID;
        MarkBoxDirty();
        return;
    }
    m_Instflags &= ~INSTANCE_FLAG_SOLID;
    // Non-solid instances can still take part in collisions, so the object's collision flags or
    // the global setting keep them in. With a null object only the global setting can.
    const bool kept = g_fast_collision_add_all_objects ||
                      (object != nullptr && (object->m_Flags & (OBJECT_FLAG_COLLISION | OBJECT_FLAG_IN_COLLISION)) != 0);
    if (!kept) CollisionRemove(this);
}

void CInstance::SetObjectIndex(int32_t objectIndex, bool addToObjectLists) {
    i_objectindex = objectIndex;
    if (m_pObject != nullptr) {
        m_pObject->RemoveInstance(this);
        m_pObject = nullptr;
    }
    // The field stores 0 for "no object", but the lookup below still uses the parameter, so -1 is
    // not looked up as object 0.
    if (objectIndex == -1) i_objectindex = 0;
    CObjectVQ* object = g_ObjectHash.Find(objectIndex);
    // With an unknown index the instance ends up without an object, and its depth, mask, sprite
    // and flags stay as they were.
    if (object == nullptr) return;
    m_pObject = object;
    if (addToObjectLists) object->AddInstance(this);
    i_maskindex = object->m_MaskIndex;
    i_depth = static_cast<float>(object->m_Depth);
    TakeObjectSettings(object);
    SetFlag(m_Instflags, INSTANCE_FLAG_MANAGED, (object->m_Flags & OBJECT_FLAG_MANAGED) != 0);
    // SetSpriteIndex marks the box only when the sprite differs, so a new mask under the same
    // sprite depends on this call.
    MarkBoxDirty();
}

void CInstance::ChangeObjectIndex(int32_t objectIndex) {
    AddOnce(g_InstanceChangeArray, this);
    i_objectindex = objectIndex;
    m_Instflags |= INSTANCE_FLAG_OBJECT_CHANGED;
    // Only the first change is recorded. When an instance goes from A to B to C before the lists
    // are updated, A is kept, because A's lists are the ones that still hold it.
    if (m_pOldObject == nullptr) m_pOldObject = m_pObject;
    CObjectVQ* object = g_ObjectHash.Find(objectIndex);
    if (object == nullptr) {
        m_pObject = nullptr;
        return;
    }
    m_pObject = object;
    i_maskindex = object->m_MaskIndex;
    TakeObjectSettings(object);
    // The body is built from the object's physics settings, so the old one is dropped even if the
    // new object has no physics. Without a currentRoom hook the room passed on is null.
    DeletePhysicsBody();
    if (object->m_physicsObject) CreatePhysicsBody(g_PhysicsHost.currentRoom != nullptr ? g_PhysicsHost.currentRoom() : nullptr);
    MarkBoxDirty();
}

// Completes what ChangeObjectIndex began. It clears neither INSTANCE_FLAG_OBJECT_CHANGED nor the
// entry in g_InstanceChangeArray; those are left to the caller.
void CInstance::RelinkObjectTypes() {
    if (m_pOldObject != nullptr) {
        m_pOldObject->RemoveInstance(this);
        m_pOldObject = nullptr;
    }
    if (m_pObject != nullptr) m_pObject->AddInstance(this);
}

// Unlike CutLinks, this leaves the id table entry and m_pOldObject in place and does not set
// m_linksCut, so the full cut still happens when the instance is freed.
void CInstance::DisconnectFromLists() {
    RemoveFromActiveLists(this);
    CollisionRemove(this);
    if (m_pObject != nullptr) {
        m_pObject->RemoveInstance(this);
        m_pObject = nullptr;
    }
}

void CInstance::Assign(CInstance* s, bool addToObjectLists) {
    if (s == nullptr || s == this) return;
    // The instance has to leave its present object's lists before m_pObject is overwritten below,
    // or that object would keep a pointer to it.
    if (m_pObject != nullptr) {
        m_pObject->RemoveInstance(this);
        m_pObject = nullptr;
    }
    i_lastImageNumber = -1;
    // Only the field is copied. The id table is not touched, so a lookup of this id still gives
    // whichever instance was entered under it.
    m_ID = s->m_ID;
    i_spriteindex = s->i_spriteindex;
    i_sequencePos = s->i_sequencePos;
    i_lastSequencePos = s->i_lastSequencePos;
    i_sequenceDir = s->i_sequenceDir;
    i_imageindex = s->i_imageindex;
    i_imageindexPending = s->i_imageindexPending;
    i_imagespeed = s->i_imagespeed;
    i_imagescalex = s->i_imagescalex;
    i_imagescaley = s->i_imagescaley;
    i_imageangle = s->i_imageangle;
    i_imagealpha = s->i_imagealpha;
    i_imageblend = s->i_imageblend;
    i_maskindex = s->i_maskindex;
    i_depth = s->i_depth;
    i_x = s->i_x;
    i_y = s->i_y;
    i_xstart = s->i_xstart;
    i_ystart = s->i_ystart;
    i_xprevious = s->i_xprevious;
    i_yprevious = s->i_yprevious;
    i_direction = s->i_direction;
    i_speed = s->i_speed;
    i_friction = s->i_friction;
    i_gravitydir = s->i_gravitydir;
    i_gravity = s->i_gravity;
    i_hspeed = s->i_hspeed;
    i_vspeed = s->i_vspeed;
    if ((s->m_Instflags & INSTANCE_FLAG_BBOX_DIRTY) != 0) {
        // What lasts from this call is the notice to the collision structures, since the whole
        // flag word is replaced by the source's further down.
        MarkBoxDirty();
    } else {
        m_Instflags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    }
    i_bbox = s->i_bbox;
    i_objectindex = s->i_objectindex;
    m_pObject = s->m_pObject;
    if (addToObjectLists && m_pObject != nullptr) m_pObject->AddInstance(this);
    for (int i = 0; i < kAlarmCount; ++i) timer[i] = s->timer[i];
    if (s->m_yyvarsMap != nullptr) AssignVars(s, false);
    m_Instflags = s->m_Instflags;
    // The record is copied by value because each instance deletes its own pPath. If the source has
    // none, a record already present here stays.
    if (s->pPath != nullptr) {
        *PathRecord() = *s->pPath;
        pPath->i_pathposition = std::clamp(pPath->i_pathposition, 0.0f, 1.0f);
    }
    // The skeleton state: a copy of the source's (animations, skin, custom
    // attachments, slots and pose).
    Instance_CopySkeleton(this, s);
    m_nLayerID = s->m_nLayerID;
}

// ---- activation ----

void CInstance::Deactivate() {
    // The set collects instances whose state may no longer match the room list they are on. One
    // already on the deactivated list needs no move and is not added.
    if ((m_Instflags & INSTANCE_FLAG_IN_DEACTIVE_LIST) == 0) g_InstanceActivateDeactive.insert(this);
    const bool changed = (m_Instflags & INSTANCE_FLAG_DEACTIVATED) == 0;
    m_Instflags |= INSTANCE_FLAG_DEACTIVATED;
    if (changed) g_ActiveListDirty = g_DeactiveListDirty = true;
}

void CInstance::Activate() {
    // Mirrors Deactivate: only an instance on the deactivated list has to move. One that is
    // deactivated and activated again before the list update stays in the set with its flag clear,
    // so a reader of the set has to check the flags.
    if ((m_Instflags & INSTANCE_FLAG_IN_DEACTIVE_LIST) != 0) g_InstanceActivateDeactive.insert(this);
    if ((m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0) {
        CollisionMarkDirty(this);
        m_Instflags &= ~INSTANCE_FLAG_DEACTIVATED;
        g_ActiveListDirty = g_DeactiveListDirty = true;
    }
}

// Changes the flag and dirties the cached lists, but does not enter the instance into
// g_InstanceActivateDeactive as Deactivate and Activate do.
void CInstance::SetDeactivated(bool deactivated) {
    const bool was = (m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0;
    if (was == deactivated) return;
    if (deactivated) {
        m_Instflags |= INSTANCE_FLAG_DEACTIVATED;
    } else {
        m_Instflags &= ~INSTANCE_FLAG_DEACTIVATED;
        CollisionMarkDirty(this);
    }
    g_ActiveListDirty = g_DeactiveListDirty = true;
}

// ---- image and geometry ----

void CInstance::SetSpriteIndex(int32_t sprite) {
    if (sprite == i_spriteindex) return;
    i_lastImageNumber = -1;
    i_spriteindex = sprite;
    const CSprite* info = Sprite_Data(sprite);
    const int32_t frames = info != nullptr ? info->m_numb : 0;
    // Keeps the frame inside the new sprite. With 4 frames an index of 3.7 stays and 4.0 goes back
    // to 0; a missing sprite counts as 0 frames, so an index of 0 or more becomes 0.
    if (std::trunc(i_imageindex) >= static_cast<float>(frames)) i_imageindex = 0;
    i_imageindexPending = 0;
    MarkBoxDirty();
}

void CInstance::Set_MaskIndex(int32_t mask) {
    if (mask == i_maskindex) return;
    i_maskindex = mask;
    MarkBoxDirty();
}

void CInstance::UpdatePlainImageFlag() {
    const bool plain = i_imagescalex == 1.0f && i_imagescaley == 1.0f && i_imageangle == 0.0f &&
                       i_imageblend == 0xFFFFFFu && i_imagealpha == 1.0f;
    SetFlag(m_Instflags, INSTANCE_FLAG_PLAIN_IMAGE, plain);
}

void CInstance::SetImageScaleX(float scale) {
    if (scale == i_imagescalex) return;
    i_imagescalex = scale;
    UpdatePlainImageFlag();
    MarkBoxDirty();
}

void CInstance::SetImageScaleY(float scale) {
    if (scale == i_imagescaley) return;
    i_imagescaley = scale;
    UpdatePlainImageFlag();
    MarkBoxDirty();
}

void CInstance::SetImageAngle(float angle) {
    if (angle == i_imageangle) return;
    // NaN compares unequal to everything, itself included, so it always gets past the equality
    // test above and reaches this check.
    if (std::isnan(angle)) ZZError("Attempting to set image angle to NaN");
    i_imageangle = angle;
    UpdatePlainImageFlag();
    MarkBoxDirty();
}

void CInstance::SetPosition(float x, float y) {
    if (x == i_x && y == i_y) return;
    i_x = x;
    i_y = y;
    MarkBoxDirty();
}

// ---- motion ----

namespace {

// Direction and speed from the components; the components stay as they are.
void DeriveDirectionAndSpeed(CInstance* inst) {
    // With both components zero no branch below applies, so an instance that stops keeps its last
    // heading.
    float direction = inst->i_direction;
    if (inst->i_hspeed != 0.0f) {
        // Room y grows downward while angles run counter-clockwise, so the sign is turned. Speeds
        // (3, -4) give a = -53.13, hence direction 53.13 and speed 5; speeds (3, 3) give a = 45,
        // hence 315.
        const float a = std::atan2(inst->i_vspeed, inst->i_hspeed) * 180.0f / kPi;
        direction = a <= 0.0f ? -a : 360.0f - a;
    } else if (inst->i_vspeed > 0.0f) {
        direction = 270.0f;
    } else if (inst->i_vspeed < 0.0f) {
        direction = 90.0f;
    }
    // Snapping can round 359.99995 up to 360, and the fmod brings that back to 0, so the result
    // stays below 360.
    inst->i_direction = std::fmod(Snap(direction), 360.0f);
    inst->i_speed = Snap(std::sqrt(inst->i_hspeed * inst->i_hspeed + inst->i_vspeed * inst->i_vspeed));
}

void ComponentsFromSpeed(CInstance* inst) {
    const float r = Radians(inst->i_direction);
    inst->i_hspeed = Snap(std::cos(r) * inst->i_speed);
    // The minus makes direction 90 point up the screen: at speed 4 it gives hspeed 0 and vspeed
    // -4.
    inst->i_vspeed = Snap(-std::sin(r) * inst->i_speed);
}

}  // namespace

void CInstance::SetDirection(float direction) {
    float d = std::fmod(direction, 360.0f);
    // fmod keeps the sign of its argument, so -450 leaves -90 and ends as 270. The stored
    // direction is therefore not negative.
    if (d < 0.0f) d += 360.0f;
    i_direction = d;
    ComponentsFromSpeed(this);
    MarkBoxDirty();
}

// The direction is left alone, even at speed 0, so a later speed resumes the same heading. A
// negative speed is stored as given and reverses the components: -2 at direction 0 gives hspeed
// -2.
void CInstance::SetSpeed(float speed) {
    if (speed == i_speed) return;
    i_speed = speed;
    ComponentsFromSpeed(this);
    MarkBoxDirty();
}

void CInstance::SetHspeed(float hspeed) {
    if (hspeed == i_hspeed) return;
    i_hspeed = hspeed;
    DeriveDirectionAndSpeed(this);
    MarkBoxDirty();
}

void CInstance::SetVspeed(float vspeed) {
    if (vspeed == i_vspeed) return;
    i_vspeed = vspeed;
    DeriveDirectionAndSpeed(this);
    MarkBoxDirty();
}

float CInstance::AddTo_Speed(float direction, float amount) {
    const float r = Radians(direction);
    i_hspeed += amount * std::cos(r);
    i_vspeed -= amount * std::sin(r);
    // The sums above are not snapped, but the derived values are. From rest, adding 2 at direction
    // 90 leaves a trace of hspeed near zero, yet direction comes out as 90 and speed as 2.
    DeriveDirectionAndSpeed(this);
    MarkBoxDirty();
    return i_speed;
}

// ---- paths ----

CPathAndTimeline* CInstance::PathRecord() {
    if (pPath == nullptr) pPath = new CPathAndTimeline();
    return pPath;
}

void CInstance::SetPathPosition(float position) {
    PathRecord()->i_pathposition = std::clamp(position, 0.0f, 1.0f);
}

void CInstance::SetPathPositionPrevious(float position) {
    PathRecord()->i_pathpositionprevious = std::clamp(position, 0.0f, 1.0f);
}

void CInstance::SetPathIndex(int32_t path) { PathRecord()->i_pathindex = path; }

// ---- alarms ----

int32_t CInstance::GetTimer(int index) const { return index >= 0 && index < kAlarmCount ? timer[index] : -1; }

void CInstance::SetTimer(int index, int32_t value) {
    // An index outside 0 to 11 is ignored, so a bad index from a caller cannot write past the
    // array.
    if (index >= 0 && index < kAlarmCount) timer[index] = value;
}

// ---- image queries ----

float CInstance::GetImageIndex() { return i_imageindex; }

int32_t CInstance::GetImageNumber() const {
    const CSprite* info = Sprite_Data(i_spriteindex);
    return info != nullptr ? info->m_numb : 0;
}

float CInstance::CollisionImageIndex(bool consume) {
    const CSprite* mask = i_maskindex >= 0 ? Sprite_Data(i_maskindex) : nullptr;
    // A skeleton mask uses frame 0. This returns before the pending part is consumed, so that
    // amount stays stored.
    if (mask != nullptr && mask->m_collisionKind == eCollision_Skeleton) return 0;
    float index = i_imageindex;
    if (consume) {
        // The pending advance goes into the returned index only, and i_imageindex is not changed.
        // Clearing it makes sure that it is handed out once.
        index += i_imageindexPending;
        i_imageindexPending = 0;
    }
    return index;
}

// ---- bounding box ----

void CInstance::Compute_BoundingBox(bool updateCollisionTree) {
    // Saved before the box is overwritten, because CollisionUpdate is given the old box along with
    // the instance.
    const CBBox oldBox = i_bbox;
    // A mask sprite takes precedence over the drawn sprite, both for the box and for the precise
    // flag set below.
    const CSprite* sprite = Sprite_Data(i_maskindex >= 0 ? i_maskindex : i_spriteindex);
    bool update = updateCollisionTree;
    if (Instance_SkeletonBoundingBox(this)) {
        m_Instflags &= ~INSTANCE_FLAG_PRECISE_SHAPE;
    } else if (sprite == nullptr) {
        i_bbox = CBBox{i_x, i_y, i_x, i_y};
        m_Instflags &= ~INSTANCE_FLAG_PRECISE_SHAPE;
        // Without a sprite the box shrinks to the instance's position, and the collision
        // structures are not updated even if the caller asked for it.
        update = false;
    } else {
        const bool compat = g_Collision_Compatibility_Mode;
        const float L = sprite->m_bbox.left, T = sprite->m_bbox.top, R = sprite->m_bbox.right, B = sprite->m_bbox.bottom;
        const float xo = static_cast<float>(sprite->m_xOrigin), yo = static_cast<float>(sprite->m_yOrigin);
        const float sx = i_imagescalex, sy = i_imagescaley;
        if (i_imageangle == 0.0f) {
            float left = i_x + sx * (L - xo);
            // Sprite edges are inclusive pixels, hence the +1. Edges 0 to 31 with origin 16, at x
            // 100 and scale 1, give 84 to 116.
            float right = left + sx * (R - L + 1);
            float top = i_y + sy * (T - yo);
            float bottom = top + sy * (B - T + 1);
            if (compat) {
                left = std::nearbyint(left);
                right = std::nearbyint(right);
                top = std::nearbyint(top);
                bottom = std::nearbyint(bottom);
            }
            // A negative scale turns the edges round: the same sprite at scale -1 gives left 116
            // and right 84. The swap has to precede the subtraction below, which must hit the
            // larger edge.
            if (left > right) std::swap(left, right);
            if (top > bottom) std::swap(top, bottom);
            if (compat) {
                // Compatibility mode works with whole, inclusive pixels, so 84 to 116 becomes 84
                // to 115.
                right -= 1;
                bottom -= 1;
            }
            i_bbox = CBBox{left, top, right, bottom};
        } else {
            // These are scaled edge offsets from the origin. A negative scale can make l larger
            // than r or t larger than b; the min and max below sort that out.
            const float l = sx * (std::min(L, R) - xo), r = sx * (std::max(L, R) - xo + 1);
            const float t = sy * (std::min(T, B) - yo), b = sy * (std::max(T, B) - yo + 1);
            const float a = Radians(i_imageangle);
            const float c = std::cos(a), s = std::sin(a);
            // A rotated corner lies at x + u*c + v*s and y + v*c - u*s. The u and v terms vary
            // independently, so taking the extreme of each gives the enclosing box without
            // visiting four corners. A 32 by 16 sprite with origin 0 at (100, 100), turned 90
            // degrees, spans 100 to 116 across and 68 to 100 down.
            float left = i_x + std::min(l * c, r * c) + std::min(t * s, b * s);
            float right = i_x + std::max(l * c, r * c) + std::max(t * s, b * s);
            float top = i_y + std::min(t * c, b * c) - std::max(l * s, r * s);
            float bottom = i_y + std::max(t * c, b * c) - std::min(l * s, r * s);
            if (compat) {
                left = std::nearbyint(left);
                top = std::nearbyint(top);
                right = std::nearbyint(right) - 1;
                bottom = std::nearbyint(bottom) - 1;
            }
            i_bbox = CBBox{left, top, right, bottom};
        }
        SetFlag(m_Instflags, INSTANCE_FLAG_PRECISE_SHAPE, sprite->m_collisionKind == eCollision_Precise);
    }
    // Cleared before the validity check, so a box that is not finite is not computed and reported
    // again until something marks it dirty.
    m_Instflags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    const CBBox& bb = i_bbox;
    if (!std::isfinite(bb.left) || !std::isfinite(bb.top) || !std::isfinite(bb.right) || !std::isfinite(bb.bottom)) {
        if (m_pObject != nullptr)
            ZZError("Attempting to set Instance id %d with Object Index %d (%s) with invalid bound top %f bottom %f "
                    "left %f right %f\n",
                    m_ID, i_objectindex, m_pObject->m_pName != nullptr ? m_pObject->m_pName : "",
                    static_cast<double>(bb.top), static_cast<double>(bb.bottom), static_cast<double>(bb.left),
                    static_cast<double>(bb.right));
        else
            ZZError("Attempting to set Instance id %d with Object Index %d with invalid bound top %f bottom %f left %f "
                    "right %f\n",
                    m_ID, i_objectindex, static_cast<double>(bb.top), static_cast<double>(bb.bottom),
                    static_cast<double>(bb.left), static_cast<double>(bb.right));
        // Leaving here keeps infinite or NaN edges from being passed to CollisionUpdate.
        return;
    }
    if (update) CollisionUpdate(this, oldBox);
}

void CInstance::Maybe_Compute_BoundingBox(bool updateCollisionTree) {
    // A clean box makes this a no-op, so updateCollisionTree has an effect only when the box
    // really is recomputed.
    if ((m_Instflags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(updateCollisionTree);
}

namespace {
// The cast does not check the kind, so callers may pass only objects that are instances. The
// initialiser below stores this function's address in the value layer's hook during static
// initialisation; the comma expression only supplies the bool.
int32_t InstanceIdOfObject(const ZZObjectBase* obj) { return static_cast<const CInstance*>(obj)->m_ID; }
// The value layer names instances by their ids.
const bool kInstanceIdInstalled = (g_pfnInstanceIdOf = &InstanceIdOfObject, true);
}  // namespace
