// The publisher's app list that the application delegate keeps in the user
// defaults at every launch: configuration data, one bundle identifier per app,
// in the form of the game's own identifier.
#include "extension/app_delegate.h"

const char* const kDelegateBundles[kDelegateBundleCount] = {
    "com.velqor.skyharbor",      "com.velqor.tinyorchard",   "com.velqor.pixelferry",     "com.velqor.moonquarry",
    "com.velqor.brickmeadow",    "com.velqor.lanternreef",   "com.velqor.copperdrift",    "com.velqor.fogvalley",
    "com.velqor.pebblerun",      "com.velqor.glasslantern",  "com.velqor.snowcrest",      "com.velqor.tidepool",
    "com.velqor.emberpath",      "com.velqor.wooltown",      "com.velqor.stormkite",      "com.velqor.honeycart",
    "com.velqor.mossbridge",     "com.velqor.rivetworks",    "com.velqor.starpantry",     "com.velqor.duneglider",
    "com.velqor.cloverlane",     "com.velqor.ironorchard",   "com.velqor.mintharbor",     "com.velqor.quillquest",
    "com.velqor.ripplefarm",     "com.velqor.ashgarden",     "com.velqor.bluefinch",      "com.velqor.cedarclock",
    "com.velqor.dapplefox",      "com.velqor.echomine",      "com.velqor.fernfall",       "com.velqor.gildedgull",
    "com.velqor.hollowhill",     "com.velqor.inkwell",       "com.velqor.jadejunction",   "com.velqor.kelpkingdom",
    "com.velqor.lilypad",        "com.velqor.marbleminer",   "com.velqor.nectarnest",     "com.velqor.opalocean",
    "com.velqor.puddlepost",     "com.velqor.quartzquay",    "com.velqor.rustrail",       "com.velqor.saltshore",
    "com.velqor.thistletower",   "com.velqor.umberupland",   "com.velqor.velvetvale",     "com.velqor.willowwharf",
    "com.velqor.yarrowyard",     "com.velqor.zephyrzoo",
};
