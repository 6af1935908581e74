// The surface and surface-drawing built-ins.
#pragma once

#include "core/value.h"

// A forward declaration is enough here because the signatures below take instances only by
// pointer. Code that reads a CInstance's members needs its full definition.
class CInstance;

// Registers the surface family (called by the graphics registration).
void InitSurfaceFunctions();

// Stamps out one signature for the whole list, so a single function pointer type fits each entry.
// The functions return void and hand a value back through result, while args is a bare pointer
// whose length travels separately in argc. The macro is undefined after the list to keep it out of
// including files. Changing the parameters here means changing each definition to match.
#define VQ_SURFACE_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
VQ_SURFACE_BUILTIN(F_SurfaceCreate);
VQ_SURFACE_BUILTIN(F_SurfaceCreateExt);
VQ_SURFACE_BUILTIN(F_SurfaceFormatIsSupported);
VQ_SURFACE_BUILTIN(F_SurfaceGetFormat);
VQ_SURFACE_BUILTIN(F_SurfaceResize);
VQ_SURFACE_BUILTIN(F_SurfaceFree);
VQ_SURFACE_BUILTIN(F_SurfaceExists);
VQ_SURFACE_BUILTIN(F_SurfaceGetWidth);
VQ_SURFACE_BUILTIN(F_SurfaceGetHeight);
VQ_SURFACE_BUILTIN(F_SurfaceGetTexture);
VQ_SURFACE_BUILTIN(F_SurfaceGetTextureDepth);
VQ_SURFACE_BUILTIN(F_SurfaceSetTarget);
VQ_SURFACE_BUILTIN(F_SurfaceSetTargetExt);
VQ_SURFACE_BUILTIN(F_SurfaceGetTarget);
VQ_SURFACE_BUILTIN(F_SurfaceGetTargetExt);
VQ_SURFACE_BUILTIN(F_SurfaceGetTargetDepth);
VQ_SURFACE_BUILTIN(F_SurfaceResetTarget);
VQ_SURFACE_BUILTIN(F_SurfaceDepthDisable);
VQ_SURFACE_BUILTIN(F_SurfaceGetDepthDisable);
VQ_SURFACE_BUILTIN(F_SurfaceHasDepth);
VQ_SURFACE_BUILTIN(F_DrawSurface);
VQ_SURFACE_BUILTIN(F_DrawSurfaceExt);
VQ_SURFACE_BUILTIN(F_DrawSurfaceStretched);
VQ_SURFACE_BUILTIN(F_DrawSurfaceStretchedExt);
VQ_SURFACE_BUILTIN(F_DrawSurfacePart);
VQ_SURFACE_BUILTIN(F_DrawSurfacePartExt);
VQ_SURFACE_BUILTIN(F_DrawSurfaceGeneral);
VQ_SURFACE_BUILTIN(F_DrawSurfaceTiled);
VQ_SURFACE_BUILTIN(F_DrawSurfaceTiledExt);
VQ_SURFACE_BUILTIN(F_SurfaceSave);
VQ_SURFACE_BUILTIN(F_SurfaceSavePart);
VQ_SURFACE_BUILTIN(F_SurfaceGetPixel);
VQ_SURFACE_BUILTIN(F_SurfaceGetPixelExt);
VQ_SURFACE_BUILTIN(F_SurfaceCopy);
VQ_SURFACE_BUILTIN(F_SurfaceCopyPart);
VQ_SURFACE_BUILTIN(F_ShaderEnableCornerId);
#undef VQ_SURFACE_BUILTIN
