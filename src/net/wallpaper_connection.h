// The live-wallpaper companion connection: a local TCP connection over which
// length-prefixed JSON messages travel both ways. Started only with the
// "-wallpaper" switch; it pings the companion every 10 s, reconnecting when
// needed, and dispatches what the companion sends.
#pragma once

#include <cstdint>
#include <string>

class zzSocket;

namespace Wallpaper {

class NetworkManager {
public:
    NetworkManager();
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    void InitSocket();
    int32_t Send(const void* bytes, int32_t length);
    void Process();
    void HandleMessage(const char* text);

    zzSocket* m_pSocket = nullptr;
    int32_t m_bufferSize = 65536;
    int64_t m_lastAttempt = 0;
    std::string m_host = "127.0.0.1";
    int32_t m_port = 38183;
    int64_t m_interval = 10000000;
};

extern NetworkManager* manager;
NetworkManager* GetNetworkManager();
// Creates the manager once and connects it.
void StartNetworkManager();
// The per-step service, when the manager exists.
void ProcessNetworkManager();

// The configuration store's message handlers. The store is never filled on
// this platform (the wallpaper mode is unsupported), so each does nothing.
void WallpaperUpdateConfig(const char* valueJson);
void WallpaperUpdateSubscriptionData(const char* valueJson);
void WallpaperResetConfig();
void WallpaperSendCurrentConfig();
void WallpaperSendCurrentConfigDefinition();
void WallpaperSendCurrentSubscriptions();

}  // namespace Wallpaper
