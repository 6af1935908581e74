// The video built-ins: thin calls of the video front, and video_draw's bridge
// that copies each frame through a byte buffer into a surface.
#include "platform/video_builtins.h"

#include "core/array.h"
#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/ref_names.h"
#include "graphics/device.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "io/load_save.h"
#include "platform/video_playback.h"
#include "texture/surfaces.h"
#include "vm/working_directory.h"

#include <string>

namespace {

// The working directory of the run is where a video is looked for third.
const bool s_workingDirectoryInstalled = [] {
    // The path is read each time the hook is called, not captured here, so a working directory set
    // later in the run is still seen. The bool exists to have this assignment run during static
    // initialisation.
    g_pfnVideoWorkingDirectory = [] { return static_cast<const char*>(g_pWorkingDirectory); };
    return true;
}();

void SetReal(RValue& r, double d) {
    FREE_RValue(&r);
    RValue_SetReal(r, d);
}

// [status, frame surface, second surface]: the surfaces as surface references.
void SetDrawResult(RValue& result, double status, int32_t surface, int32_t second) {
    // Releases what the result held before, since callers have already stored a 0 in it. A surface
    // id of -1 means no surface, but still goes out as a reference. Index 2 is stored first, so
    // the array has its full extent from the first store on.
    FREE_RValue(&result);
    result.pRefArray = ARRAY_RefAlloc();
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    RValue cells[3] = {};
    RValue_SetReal(cells[0], status);
    const int32_t ids[2] = {surface, second};
    for (int i = 0; i < 2; ++i) {
        cells[i + 1].v64 = MakeRef(REFID_SURFACE, ids[i]);
        cells[i + 1].flags = 0;
        cells[i + 1].kind = VALUE_REF;
    }
    for (int i = 2; i >= 0; --i) SET_RValue_Array(&result, &cells[i], nullptr, i);
}

// Truncates toward zero, so the unset mark -1 stays -1 and fails the callers' >= 0 tests.
int32_t BridgeId(double value) { return static_cast<int32_t>(value); }

// The buffer the bridge made: a script may free it and take its slot for a
// buffer of its own, which the bridge then neither writes nor frees.
IBuffer* s_bridgeBuffer = nullptr;

IBuffer* BridgeBuffer() {
    // Looks the slot up anew on every call and compares pointers, because the id alone proves
    // nothing once a script has freed the buffer. Null tells callers to neither write nor free.
    if (VideoPlayer_buffer < 0 || s_bridgeBuffer == nullptr) return nullptr;
    IBuffer* b = GetIBuffer(BridgeId(VideoPlayer_buffer));
    return b == s_bridgeBuffer ? b : nullptr;
}

void FreeBridge() {
    // Works on a bridge that is whole, half gone or never made: each part is freed only if it is
    // still there. The buffer has to go before s_bridgeBuffer is cleared, as BridgeBuffer()
    // answers null from then on.
    if (VideoPlayer_surface >= 0 && GR_Surface_Exists(BridgeId(VideoPlayer_surface)))
        GR_Surface_Free(BridgeId(VideoPlayer_surface), false);
    if (BridgeBuffer() != nullptr) FreeIBuffer(BridgeId(VideoPlayer_buffer));
    s_bridgeBuffer = nullptr;
    VideoPlayer_surface = VideoPlayer_buffer = VideoPlayer_w = VideoPlayer_h = -1;
}

// A fixed buffer of width x height pixels of 4 bytes, alignment 1.
void NewBridgeBuffer(int32_t width, int32_t height) {
    // A 1920 x 1080 frame takes 8294400 bytes. The product is formed in 32 bits, so width * height
    // must stay below 536870912.
    VideoPlayer_buffer = CreateBuffer(width * height * 4, eBuffer_Format_Fixed, 1);
    s_bridgeBuffer = GetIBuffer(BridgeId(VideoPlayer_buffer));
}

// The bridge is whole: its surface exists and its buffer holds a frame of its size.
bool BridgeIsWhole() {
    if (VideoPlayer_surface < 0 || !GR_Surface_Exists(BridgeId(VideoPlayer_surface))) return false;
    const IBuffer* b = BridgeBuffer();
    // The first factor is widened before multiplying, so the size check itself is done in 64 bits.
    // A larger buffer passes too.
    return b != nullptr && b->m_pData != nullptr && VideoPlayer_w >= 1 && VideoPlayer_h >= 1 &&
           static_cast<int64_t>(b->m_Size) >= static_cast<int64_t>(VideoPlayer_w) * VideoPlayer_h * 4;
}

}  // namespace

void F_video_open(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    FixedArgs<1> a(args, argc);
    const std::string path = ZZGetString(a.get(), 0);
    if (LoadSave::BundleFileExists(path.c_str())) {
        char full[1024];
        // 0 means the full path was written. On any other answer the script's own path is passed
        // on below, as for a file that is not in the bundle.
        if (LoadSave::_GetBundleFileName(full, sizeof(full), path.c_str()) == 0) {
            ZZVideoOpen(full);
            return;
        }
    }
    rel_csol->Output("Unable to find file in bundle, passing to video open as-is\n");
    ZZVideoOpen(path.c_str());
}

void F_video_close(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    // The bridge is not released here; the next video_draw does that when ZZVideoReady() answers
    // nonzero.
    ZZVideoClose();
}

void F_video_draw(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    if (ZZVideoGetStatus() == 3) {
        // Paused: the surface keeps the last frame.
        const int32_t surface = VideoPlayer_surface >= 0 && GR_Surface_Exists(BridgeId(VideoPlayer_surface))
                                    ? BridgeId(VideoPlayer_surface)
                                    : -1;
        // Neither the bridge nor its pixels are touched while paused; a surface the script has
        // freed is reported as -1 and not made anew.
        SetDrawResult(result, ZZVideoReady(), surface, -1);
        return;
    }
    const int32_t r = ZZVideoReady();
    // Only 0 goes on to draw a frame. Any other value ends the bridge and reaches the script as
    // the status, so surface ids from earlier calls are no longer valid.
    if (r != 0) {
        FreeBridge();
        SetDrawResult(result, r, -1, -1);
        return;
    }
    if (!BridgeIsWhole()) {
        // A bridge that a script freed in part is made anew.
        FreeBridge();
        // A 1 x 1 placeholder: the size is replaced below as soon as the video reports one, and
        // while it reports 0 x 0 the bridge stays whole at 4 bytes.
        VideoPlayer_surface = GR_Surface_Create(1, 1, -1, eTextureFormat_A8R8G8B8);
        NewBridgeBuffer(1, 1);
        VideoPlayer_w = VideoPlayer_h = 1;
    }
    const int32_t w = ZZVideoW(), h = ZZVideoH();
    if (w > 0 && h > 0 && (w != VideoPlayer_w || h != VideoPlayer_h)) {
        VideoPlayer_w = w;
        VideoPlayer_h = h;
        // The surface is known to exist at this point, but the buffer is still checked for
        // ownership. Both are replaced together so that their sizes keep matching.
        GR_Surface_Free(BridgeId(VideoPlayer_surface), false);
        if (BridgeBuffer() != nullptr) FreeIBuffer(BridgeId(VideoPlayer_buffer));
        const bool depth = g_createsurfacedepthbuffers;
        // Turned off just for this one surface, which needs no depth buffer for copied pixels,
        // then put back so that other surfaces follow the previous setting.
        g_createsurfacedepthbuffers = false;
        VideoPlayer_surface = GR_Surface_Create(w, h, -1, eTextureFormat_A8R8G8B8);
        g_createsurfacedepthbuffers = depth;
        NewBridgeBuffer(w, h);
    }
    // Fetched only now, since the resize above may have replaced the buffer.
    IBuffer* buffer = BridgeBuffer();
    const int32_t surface = BridgeId(VideoPlayer_surface);
    // A nonzero answer means a frame was written, and only then is the buffer copied to the
    // surface from offset 0.
    if (buffer != nullptr && ZZVideoDraw(buffer->m_pData, BridgeId(VideoPlayer_w), BridgeId(VideoPlayer_h)) != 0) {
        buffer->SetSurface(surface, 0);
        SetDrawResult(result, r, surface, -1);
        return;
    }
    // No frame came: the script gets -1 for all three cells, but the bridge is kept for the next
    // call.
    SetDrawResult(result, -1, -1, -1);
}

void F_video_setVolume(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    FixedArgs<1> a(args, argc);
    // Passed on as read, with no clamping at this level.
    ZZVideoSetVolume(ZZGetReal(a.get(), 0));
}

void F_video_pause(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    ZZVideoPause();
}

void F_video_resume(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    ZZVideoResume();
}

void F_video_enable_loop(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    FixedArgs<1> a(args, argc);
    ZZVideoEnableLoop(ZZGetReal(a.get(), 0));
}

void F_video_seek_to(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    FixedArgs<1> a(args, argc);
    ZZVideoSeekTo(ZZGetReal(a.get(), 0));
}

void F_video_get_duration(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    // SetReal frees before it stores, so replacing the 0 set above is sound; the getters below
    // work the same way.
    SetReal(result, ZZVideoGetDuration());
}

void F_video_get_position(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    SetReal(result, ZZVideoGetPosition());
}

void F_video_get_status(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    SetReal(result, ZZVideoGetStatus());
}

void F_video_get_format(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    SetReal(result, ZZVideoGetFormat());
}

void F_video_is_looping(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    SetReal(result, ZZVideoIsLooping());
}

void F_video_get_volume(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    SetReal(result, ZZVideoGetVolume());
}
