// The instance record of a saved game: the fixed fields, the alarms, the
// optional path-and-timeline record, the layer and the script variables. The
// record has no version and no length: a reader reads exactly these fields.
#include "instance/instance.h"

#include "core/value.h"
#include "io/save_records.h"

namespace {

// The smallest variable entry: a slot and a value's kind word.
constexpr int32_t kMinVariableBytes = 8;

void SetBit(uint32_t& flags, uint32_t bit, bool on) {
    if (on)
        flags |= bit;
    else
        flags &= ~bit;
}

}  // namespace

// The order and width of these writes must match DeSerialise field by field, because nothing in
// the record would reveal a shift.
void CInstance::Serialise(IBuffer* buffer) {
    // Brought up to date before anything is written, so the stored box belongs to the stored
    // position and scale.
    if ((m_Instflags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(true);
    SaveRecordWriter w{buffer};
    w.S32(m_ID);
    w.U32(m_Instflags);
    w.S32(i_objectindex);
    w.S32(i_spriteindex);
    for (float f : {i_imageindex, i_imagespeed, i_imagescalex, i_imagescaley, i_imageangle, i_imagealpha})
        w.F32(f);
    w.U32(i_imageblend);
    w.S32(i_maskindex);
    for (float f : {i_depth, i_x, i_y, i_xstart, i_ystart, i_xprevious, i_yprevious, i_direction, i_speed,
                    i_friction, i_gravitydir, i_gravity, i_hspeed, i_vspeed})
        w.F32(f);
    // The box is written left, right, top, bottom.
    for (float f : {i_bbox.left, i_bbox.right, i_bbox.top, i_bbox.bottom}) w.F32(f);
    // These two bits are already inside the flags word. The reader applies the separate values
    // last, so they win if the two disagree.
    w.Bool((m_Instflags & INSTANCE_FLAG_PERSISTENT) != 0);
    w.Bool((m_Instflags & INSTANCE_FLAG_VISIBLE) != 0);
    for (int32_t alarm : timer) w.S32(alarm);
    if (pPath != nullptr) {
        // Presence marker: 1 means that the path and timeline fields follow, 0 that the layer
        // comes next.
        w.S32(1);
        w.S32(pPath->i_pathindex);
        for (float f : {pPath->i_pathposition, pPath->i_pathpositionprevious, pPath->i_pathspeed, pPath->i_pathscale,
                        pPath->i_pathorientation})
            w.F32(f);
        w.S32(pPath->i_pathend);
        w.F32(pPath->i_pathxstart);
        w.F32(pPath->i_pathystart);
        w.S32(pPath->i_timelineindex);
        w.F32(pPath->i_timelineprevposition);
        w.F32(pPath->i_timelineposition);
        w.F32(pPath->i_timelinespeed);
    } else {
        w.S32(0);
    }
    w.S32(m_nLayerID);
    if (m_yyvarsMap == nullptr) {
        w.S32(0);
        return;
    }
    // The reader loops exactly this many times, so the count must equal the number of entries
    // written below.
    w.S32(m_yyvarsMap->Count());
    for (auto& entry : *m_yyvarsMap) {
        w.S32(entry.m_key);
        const RValue* value = InternalGetZZVar(entry.m_key);
        value->Serialise(buffer);
    }
}

// Overwrites the instance in place and returns false when the record ends early or a value cannot
// be read. Fields read up to then stay changed, and variables that the record does not name keep
// their present values.
bool CInstance::DeSerialise(IBuffer* buffer, bool addToObjectLists) {
    SaveRecordReader r{buffer};
    m_ID = r.S32();
    // Whether the instance sits on a layer is a fact about the running room, not the save, so the
    // present bit survives: a saved set bit read into an instance that is off its layer stays
    // clear.
    const uint32_t onLayer = m_Instflags & INSTANCE_FLAG_ON_LAYER;
    m_Instflags = (r.U32() & ~INSTANCE_FLAG_ON_LAYER) | onLayer;
    const int32_t object = r.S32();
    // Checked before SetObjectIndex, so a truncated record cannot attach the instance to an object
    // index that was never read. Later failures show only in the final result.
    if (!r.ok) return false;
    // Uses the flags just read, so it has to follow them: a deactivated instance is kept out of
    // the object lists whatever the caller asked for.
    SetObjectIndex(object, addToObjectLists && (m_Instflags & INSTANCE_FLAG_DEACTIVATED) == 0);
    i_lastImageNumber = -1;
    i_spriteindex = r.S32();
    i_imageindex = r.F32();
    i_imagespeed = r.F32();
    i_imagescalex = r.F32();
    i_imagescaley = r.F32();
    i_imageangle = r.F32();
    i_imagealpha = r.F32();
    i_imageblend = r.U32();
    i_maskindex = r.S32();
    for (float* f : {&i_depth, &i_x, &i_y, &i_xstart, &i_ystart, &i_xprevious, &i_yprevious, &i_direction, &i_speed,
                     &i_friction, &i_gravitydir, &i_gravity, &i_hspeed, &i_vspeed})
        *f = r.F32();
    i_bbox.left = r.F32();
    i_bbox.right = r.F32();
    i_bbox.top = r.F32();
    i_bbox.bottom = r.F32();
    SetBit(m_Instflags, INSTANCE_FLAG_PERSISTENT, r.Bool());
    SetBit(m_Instflags, INSTANCE_FLAG_VISIBLE, r.Bool());
    for (int32_t& alarm : timer) alarm = r.S32();
    // With a zero marker, a path record the instance already has is left untouched.
    if (r.Bool()) {
        CPathAndTimeline* p = PathRecord();
        p->i_pathindex = r.S32();
        p->i_pathposition = r.F32();
        p->i_pathpositionprevious = r.F32();
        p->i_pathspeed = r.F32();
        p->i_pathscale = r.F32();
        p->i_pathorientation = r.F32();
        p->i_pathend = r.S32();
        p->i_pathxstart = r.F32();
        p->i_pathystart = r.F32();
        p->i_timelineindex = r.S32();
        p->i_timelineprevposition = r.F32();
        p->i_timelineposition = r.F32();
        p->i_timelinespeed = r.F32();
        SetPathPosition(p->i_pathposition);
        SetPathPositionPrevious(p->i_pathpositionprevious);
    }
    m_nLayerID = r.S32();
    const int32_t n = r.Count(kMinVariableBytes);
    for (int32_t i = 0; i < n && r.ok; ++i) {
        const int32_t slot = r.S32();
        // Stops before an unread slot number could pick a variable to overwrite.
        if (!r.ok) break;
        RValue* cell = InternalGetZZVar(slot);
        // Releases the old value first, since the saved one is read straight into the same cell.
        FREE_RValue(cell);
        // A value that fails to read leaves the buffer at an unknown place, so clearing ok also
        // ends the loop.
        if (!cell->DeSerialise(buffer)) r.ok = false;
    }
    return r.ok;
}
