// Shared set-up of the layer tests: a game image holding layer lists, published
// as the loaded game data, a room to build into, and instances in the id table.
#pragma once

#include "game_writer.h"
#include "instance/instance.h"
#include "layer_writer.h"
#include "room/layers.h"
#include "room/room.h"
#include "core/device_log.h"
#include "core/game_data.h"
#include "vm/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Collects the console lines written while it lives.
class ErrorCapture {
public:
    ErrorCapture() {
        Lines().clear();
        m_previous = SetDeviceLogHook([](const char* line) { Lines() += line; });
    }
    ~ErrorCapture() { SetDeviceLogHook(m_previous); }
    std::string Text() const { return Lines(); }

private:
    static std::string& Lines() {
        static std::string lines;
        return lines;
    }
    DeviceLogHook m_previous;
};

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override { CLayerManager::Init(); }
    void TearDown() override {
        // A script error raised by a test leaves no stop request for the next game.
        Error_ResetState();
        CLayerManager::CleanRoomLayers(room.get());
        // UI layers that the tests moved out go back to the pool.
        while (CLayer* l = g_TransitioningUILayers.m_pFirst) {
            g_TransitioningUILayers.Unlink(l);
            while (CLayerElementBase* e = l->m_elements.m_pFirst) {
                l->m_elements.Unlink(e);
                CLayerManager::FreeElement(e);
            }
            CLayerManager::FreeLayer(l);
        }
        for (CInstance* inst : instances) delete inst;
        g_pWADBaseAddress = nullptr;
        g_pWADEndAddress = nullptr;
        g_nWADFileLength = 0;
    }

    // Builds an image whose LAYR chunk holds each list; returns the lists' offsets.
    std::vector<uint32_t> Publish(const std::vector<std::vector<vqgame::LayerSpec>>& lists) {
        vqgame::GameWriter w;
        w.AddChunk("LAYR", [&](vqgame::Blob& b, const std::function<void(const std::string&)>& intern) {
            for (size_t i = 0; i < lists.size(); ++i) {
                b.Label("test:list" + std::to_string(i));
                vqgame::WriteRoomLayers(b, lists[i], intern);
            }
        });
        image = w.Build();
        Publish(image.bytes);
        std::vector<uint32_t> out;
        for (size_t i = 0; i < lists.size(); ++i) out.push_back(image.At("test:list" + std::to_string(i)));
        return out;
    }
    void Publish(std::vector<uint8_t>& bytes) {
        g_pWADBaseAddress = bytes.data();
        g_nWADFileLength = bytes.size();
        g_pWADEndAddress = bytes.data() + bytes.size();
    }

    CInstance* MakeInstance(int32_t id, float depth) {
        auto* inst = new CInstance(0.0f, 0.0f, id, -1, false);
        inst->i_depth = depth;
        CInstance::ms_ID2Instance.Insert(inst);
        instances.push_back(inst);
        return inst;
    }

    std::vector<CLayer*> Layers() const {
        std::vector<CLayer*> out;
        for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext) out.push_back(l);
        return out;
    }
    static std::vector<CLayerElementBase*> Elements(const CLayer* layer) {
        std::vector<CLayerElementBase*> out;
        for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext) out.push_back(e);
        return out;
    }

    vqgame::Image image;
    std::unique_ptr<CRoom> room = std::make_unique<CRoom>();
    std::vector<CInstance*> instances;
};
