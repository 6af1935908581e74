// The desktop services through SDL: URL opening (SDL starts the desktop's
// opener directly, with the address as one argument, no shell), the clipboard
// and the preferred locales.
#include "platform/device_services.h"
#include "platform/dialogs.h"

#include <SDL.h>

namespace {

class SdlDeviceServices final : public DeviceServices {
public:
    bool OpenURL(const char* url) override { return SDL_OpenURL(url) == 0; }
    bool ClipboardHasText() override { return SDL_HasClipboardText() == SDL_TRUE; }
    bool ClipboardGetText(std::string* text) override {
        if (SDL_HasClipboardText() != SDL_TRUE) return false;
        char* raw = SDL_GetClipboardText();
        if (raw == nullptr) return false;
        const bool any = raw[0] != '\0';
        if (any) *text = raw;
        SDL_free(raw);
        return any;
    }
    void ClipboardSetText(const char* text) override { SDL_SetClipboardText(text); }
    std::string PreferredLanguage() override {
        std::string language;
        if (SDL_Locale* locales = SDL_GetPreferredLocales()) {
            if (locales[0].language != nullptr) language = locales[0].language;
            SDL_free(locales);
        }
        return language;
    }
    std::string CountryCode() override {
        std::string country;
        if (SDL_Locale* locales = SDL_GetPreferredLocales()) {
            for (SDL_Locale* l = locales; l->language != nullptr; ++l) {
                if (l->country != nullptr && l->country[0] != '\0') {
                    country = l->country;
                    break;
                }
            }
            SDL_free(locales);
        }
        return country;
    }
};

}  // namespace

DeviceServices* MakeSdlDeviceServices() {
    static SdlDeviceServices services;
    return &services;
}

// The blocking message box: one "OK" button, which both Return and Escape press.
void ShowMessageBoxSDL(const char* text) {
    const SDL_MessageBoxButtonData ok = {
        SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"};
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_INFORMATION;
    box.title = MessageBoxCaption();
    box.message = text;
    box.numbuttons = 1;
    box.buttons = &ok;
    int pressed = -1;
    SDL_ShowMessageBox(&box, &pressed);
}
