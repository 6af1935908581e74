/*
 * Fills a script map with the driver's identification strings and its texture size limit.
 */
#include "graphics/device.h"

#include "io/ds_map.h"

void AddGraphicsInfo(CDS_Map* map) {
    if (map == nullptr) return;
    const GLenum names[] = {GL_VERSION, GL_VENDOR, GL_RENDERER, GL_EXTENSIONS, GL_SHADING_LANGUAGE_VERSION};
    const char* keys[] = {"GL_VERSION", "GL_VENDOR", "GL_RENDERER", "GL_EXTENSIONS", "GL_SHADING_LANGUAGE_VERSION"};
    for (int i = 0; i < 5; ++i) {
        // An unloaded entry point or a null string from the driver is stored as an empty string.
        const GLubyte* text = g_GL.GetString != nullptr ? g_GL.GetString(names[i]) : nullptr;
        map->Add(keys[i], 0.0, text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    GLint size = 0;
    if (g_GL.GetIntegerv != nullptr) g_GL.GetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    // When the query is absent or leaves 0, 1024 is reported.
    map->Add("GL_MAX_TEXTURE_SIZE", size > 0 ? static_cast<double>(size) : 1024.0, nullptr);
}
