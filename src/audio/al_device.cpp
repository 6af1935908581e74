// Devices: layouts and the panning table, the output-unit device, the silent
// device, and the device entry points.
#include "audio/al_device.h"

#include "audio/capture.h"
#include "audio/engine_links.h"

#include <cmath>
#include <cstring>
#include <exception>

namespace {

// Derives the speaker order and panning table from a device format, and drives the mixer from one
// of two clocks: the output unit's render callback or the silent device's thread. Opening runs
// construct, panning and start in that order, because the format must be settled before the table
// is built and the table before blocks are mixed. An error pending after any step discards the
// output-unit device in favour of the silent one. Both clocks mix a block and then advance the
// sources by the same number of frames. The output-unit device records each completed stage as a
// bit, so one teardown routine serves a partly built device too.
struct Layout {
    int32_t channels;
    int32_t panned;  // panned speakers (LFE follows them when the layout has one)
    int32_t speakers[8];
    // Angle of the speaker at the same index, 0 ahead and negative to the left. The values must
    // ascend, since initPanning searches for the neighbouring pair around a direction.
    float degrees[8];
    bool lfe;
    // Output slots as the output-unit device writes them; baseOrder serves the other devices. In
    // the eight-channel layout slots 4 and 5 are the side pair here and the back pair there.
    int32_t unitOrder[8];
    int32_t baseOrder[8];
};

constexpr float kPi = 3.14159265358979f;

const Layout kMono = {1, 1, {FrontCenter}, {0}, false, {FrontCenter}, {FrontCenter}};
// With the speakers at -90 and 90 degrees, a direction straight ahead falls midway and gives each
// about 0.707.
const Layout kStereo = {2, 2, {FrontLeft, FrontRight}, {-90, 90}, false, {FrontLeft, FrontRight}, {FrontLeft, FrontRight}};
const Layout kQuad = {4, 4, {BackLeft, FrontLeft, FrontRight, BackRight}, {-135, -45, 45, 135}, false,
                      {FrontLeft, FrontRight, BackLeft, BackRight}, {FrontLeft, FrontRight, BackLeft, BackRight}};
const Layout k51 = {6, 5, {BackLeft, FrontLeft, FrontCenter, FrontRight, BackRight}, {-110, -30, 0, 30, 110}, true,
                    {FrontLeft, FrontRight, FrontCenter, LFE, BackLeft, BackRight},
                    {FrontLeft, FrontRight, FrontCenter, LFE, BackLeft, BackRight}};
const Layout k61 = {7, 6, {SideLeft, FrontLeft, FrontCenter, FrontRight, SideRight, BackCenter},
                    {-90, -30, 0, 30, 90, 180}, true,
                    {FrontLeft, FrontRight, FrontCenter, LFE, SideLeft, SideRight, BackCenter},
                    {FrontLeft, FrontRight, FrontCenter, LFE, BackCenter, SideLeft, SideRight}};
const Layout k71 = {8, 7, {BackLeft, SideLeft, FrontLeft, FrontCenter, FrontRight, SideRight, BackRight},
                    {-150, -90, -30, 0, 30, 90, 150}, true,
                    {FrontLeft, FrontRight, FrontCenter, LFE, SideLeft, SideRight, BackLeft, BackRight},
                    {FrontLeft, FrontRight, FrontCenter, LFE, BackLeft, BackRight, SideLeft, SideRight}};

// Codes listed together share a layout because only the channel count matters here; an unlisted
// code gets the stereo layout, so there is a layout for every input.
const Layout& LayoutOf(int32_t format) {
    switch (format) {
    case 0x1100: case 0x1101: case 0x10010: return kMono;
    case 0x1204: case 0x1205: case 0x1206: return kQuad;
    case 0x120A: case 0x120B: case 0x120C: return k51;
    case 0x120D: case 0x120E: case 0x120F: return k61;
    case 0x1210: case 0x1211: case 0x1212: return k71;
    default: return kStereo;
    }
}

void WriteOrder(ALCdevice_struct* d, const int32_t* order, int32_t count) {
    // The unused tail is cleared to 0, which is also FrontLeft, so only the first numChannels
    // entries carry meaning.
    for (int32_t i = 0; i < 9; ++i) d->channelOrder[i] = i < count ? order[i] : 0;
}

// Turns a table row into an angle from -pi up to pi, with 128 rows per quadrant. Rows are spaced
// by a ratio, not by equal angles: row 64 gives atan(64/64), 45 degrees, while row 32 gives
// atan(32/96), about 18.4. Row 256 is -180 degrees and row 448 is -45.
float RowDirection(int32_t p) {
    auto at = [](int32_t num, int32_t den) {
        const float q = static_cast<float>(num) / static_cast<float>(den);
        return static_cast<float>(std::atan(static_cast<double>(q)));
    };
    // Within a quadrant the denominator runs from 128 down to 1, so it does not reach zero.
    if (p < 128) return at(p, 128 - p);
    if (p < 256) return kPi / 2 + at(p - 128, 256 - p);
    if (p < 384) return at(p - 256, 384 - p) - kPi;
    return at(p - 384, 512 - p) - kPi / 2;
}

}  // namespace

void ALCdevice_struct::ReorderChannels() {
    const Layout& l = LayoutOf(format);
    // Mono and stereo are left alone because initPanning has already written the same order for
    // them.
    if (l.channels > 2) WriteOrder(this, l.baseOrder, l.channels);
}

// Fills each row with constant-power gains: the two speakers around the direction get the cosine
// and sine of one angle, so their squares add up to 1. Columns are speaker ids, not output slots;
// channelOrder makes the link between them.
void ALCdevice_struct::initPanning() {
    const Layout& l = LayoutOf(format);
    numChannels = l.channels;
    int32_t order[9] = {};
    for (int32_t i = 0; i < l.panned; ++i) order[i] = l.speakers[i];
    // The LFE takes a slot after the panned speakers but has no angle, so its column stays zero
    // for every direction.
    if (l.lfe) order[l.panned] = LFE;
    WriteOrder(this, order, l.panned + (l.lfe ? 1 : 0));
    // Each row below writes at most two columns, so the rest must be zeroed first, also when the
    // table is rebuilt.
    std::memset(panningTable, 0, sizeof panningTable);
    float angles[8];
    for (int32_t i = 0; i < l.panned; ++i) angles[i] = l.degrees[i] * kPi / 180.0f;
    for (int32_t p = 0; p < 512; ++p) {
        float* row = panningTable[p];
        if (l.channels == 1) {
            row[FrontCenter] = 1.0f;
            continue;
        }
        float theta = RowDirection(p);
        const int32_t last = l.panned - 1;
        bool placed = false;
        for (int32_t s = 0; s < last; ++s) {
            if (angles[s] <= theta && theta < angles[s + 1]) {
                // Quad, straight ahead: 0 lies halfway from -45 to 45, alpha is 45 degrees and
                // both front speakers get about 0.707. Exactly at -45 alpha is 0 and FrontLeft
                // alone plays.
                const float alpha = (kPi / 2) * (theta - angles[s]) / (angles[s + 1] - angles[s]);
                row[l.speakers[s]] = std::cos(alpha);
                row[l.speakers[s + 1]] = std::sin(alpha);
                placed = true;
                break;
            }
        }
        if (!placed) {
            // The gap between the last and first speakers crosses the -180 seam, so smaller angles
            // move up a full turn. Quad at -180 becomes 180, which is 45 into the 90-degree gap
            // after 135, and both back speakers get about 0.707.
            if (theta < angles[0]) theta += 2 * kPi;
            const float alpha = (kPi / 2) * (theta - angles[last]) / (2 * kPi + angles[0] - angles[last]);
            row[l.speakers[last]] = std::cos(alpha);
            row[l.speakers[0]] = std::sin(alpha);
        }
    }
    // Comes last because it replaces the slot order written above. The table is unaffected, being
    // indexed by speaker.
    ReorderChannels();
}

// A one-time catch-up before the first block of a device that was not the initial one. The flag is
// cleared even when the step is below 1 and nothing moves.
void ALCdevice_struct::Resync(int32_t frames) {
    if (!resyncPending) return;
    const int32_t n = DeviceListener::GetContextSyncStep(frames, frequency);
    if (n >= 1) aluAdvanceSource(this, n);
    resyncPending = false;
}

// ---- the output-unit device ----

ALCdevice_coreaudio::ALCdevice_coreaudio() {
    // Set before the unit exists, so the render callback cannot run ahead of it.
    resyncPending = !DeviceListener::DeviceIsInitial();
    if (!InitOutput()) {
        // Undoes whichever stages succeeded and clears their bits, so the destructor's own Deinit
        // then finds nothing to do.
        Deinit();
        g_ALError = AL_INVALID_OPERATION;
    }
}

ALCdevice_coreaudio::~ALCdevice_coreaudio() { Deinit(); }

void ALCdevice_coreaudio::ReorderChannels() {
    const Layout& l = LayoutOf(format);
    WriteOrder(this, l.unitOrder, l.channels);
}

// Each stage that needs undoing sets its bit as soon as it succeeds. On failure the method just
// returns false and leaves the cleanup to the constructor.
bool ALCdevice_coreaudio::InitOutput() {
    const OutputComponent* component = OutputComponentFindNext();
    if (component == nullptr) {
        zzal::log::_prelog(2, "Error: Failed to find audio output component\n");
        return false;
    }
    int status = OutputComponentInstanceNew(component, &outputUnit);
    if (status != 0 || outputUnit == nullptr) {
        zzal::log::_prelog(2, "Error: Failed to create audio output unit [%d]\n", status);
        outputUnit = nullptr;
        return false;
    }
    unitState |= UNIT_CREATED;
    // The unit keeps this pointer for its callbacks, so the device must not go away before the
    // unit is disposed.
    if ((status = outputUnit->SetRenderCallback(RenderCallback, this)) != 0) {
        zzal::log::_prelog(2, "Error: Failed to set callback for audio output unit [%d]\n", status);
        return false;
    }
    if ((status = outputUnit->Initialize()) != 0) {
        zzal::log::_prelog(2, "Error: Failed to initialise audio output unit [%d]\n", status);
        return false;
    }
    unitState |= UNIT_INITIALISED;
    if ((status = outputUnit->GetStreamFormat(&streamFormat)) != 0) {
        zzal::log::_prelog(2, "Error: Failed to retrieve format from audio output unit [%d]\n", status);
        return false;
    }
    int32_t layoutFormat;
    // Each choice has to be a format with four-byte float samples, because the stream set up below
    // is packed float and the mixer copies its output unchanged for that width.
    switch (streamFormat.channelsPerFrame) {
    case 1: layoutFormat = 0x10010; break;
    case 2: layoutFormat = 0x10011; break;
    case 4: layoutFormat = 0x1206; break;
    case 6: layoutFormat = 0x120C; break;
    case 7: layoutFormat = 0x120F; break;
    case 8: layoutFormat = 0x1212; break;
    default:
        zzal::log::_prelog(3, "Warning: Audio output channel count (%d) is unsupported - defaulting to stereo\n",
                           static_cast<int>(streamFormat.channelsPerFrame));
        layoutFormat = 0x10011;
        break;
    }
    // Taken from the chosen layout, not from the unit, so the stereo fallback is really requested:
    // a unit reporting 3 channels is asked for 2, at 8 bytes per frame.
    const uint32_t channels = static_cast<uint32_t>(channelsFromFormat(layoutFormat));
    streamFormat.channelsPerFrame = channels;
    streamFormat.formatId = kOutputFormatLinearPCM;
    streamFormat.formatFlags = kOutputFormatFlagsFloatPacked;
    streamFormat.framesPerPacket = 1;
    streamFormat.bytesPerFrame = streamFormat.bytesPerPacket = 4 * channels;
    streamFormat.bitsPerChannel = 32;
    if ((status = outputUnit->SetStreamFormat(streamFormat)) != 0) {
        zzal::log::_prelog(2, "Error: Failed to set format for audio output unit [%d]\n", status);
        return false;
    }
    format = layoutFormat;
    numChannels = static_cast<int32_t>(channels);
    const double rate = streamFormat.sampleRate;
    // The range is tested before the cast because converting an out-of-range double to an unsigned
    // integer is undefined. NaN and rates below 1 also end at 48000.
    frequency = rate >= 1.0 && rate < 4294967296.0 ? static_cast<uint32_t>(rate) : 48000;
    return true;
}

// Undoes the stages in reverse: stop, uninitialise, dispose. Bits are cleared even if a call
// fails, so a repeated call does not touch the unit again.
void ALCdevice_coreaudio::Deinit() {
    int status;
    if ((unitState & UNIT_STARTED) != 0) {
        if ((status = outputUnit->Stop()) != 0)
            zzal::log::_prelog(2, "Error: Failed to stop audio output unit [%d]\n", status);
        unitState &= ~UNIT_STARTED;
    }
    if ((unitState & UNIT_INITIALISED) != 0) {
        if ((status = outputUnit->Uninitialize()) != 0)
            zzal::log::_prelog(2, "Error: Failed to deinitialise audio output unit [%d]\n", status);
        unitState &= ~UNIT_INITIALISED;
    }
    if ((unitState & UNIT_CREATED) != 0) {
        if ((status = OutputComponentInstanceDispose(outputUnit)) != 0)
            zzal::log::_prelog(2, "Error: Failed to dispose audio output unit [%d]\n", status);
        outputUnit = nullptr;
        unitState &= ~UNIT_CREATED;
    }
}

void ALCdevice_coreaudio::startPlayback() {
    if ((unitState & UNIT_STARTED) != 0) {
        zzal::log::_prelog(3, "Warning: Audio output start request rejected - device is already active\n");
        return;
    }
    if ((unitState & (UNIT_CREATED | UNIT_INITIALISED)) != (UNIT_CREATED | UNIT_INITIALISED)) {
        zzal::log::_prelog(3, "Warning: Audio output start request rejected - device has not been initialised\n");
        return;
    }
    // The started bit is set only on success, so a failed start can be tried again.
    const int status = outputUnit->Start();
    if (status != 0) zzal::log::_prelog(2, "Error: Failed to start audio output unit [%d]\n", status);
    else unitState |= UNIT_STARTED;
}

void ALCdevice_coreaudio::stopPlayback() {
    if ((unitState & UNIT_STARTED) == 0) {
        zzal::log::_prelog(3, "Warning: Audio output stop request rejected - device is already inactive\n");
        return;
    }
    if ((unitState & (UNIT_CREATED | UNIT_INITIALISED)) != (UNIT_CREATED | UNIT_INITIALISED)) {
        zzal::log::_prelog(3, "Warning: Audio output stop request rejected - device has not been initialised\n");
        return;
    }
    // A failed stop keeps the started bit, so Deinit will make another attempt.
    const int status = outputUnit->Stop();
    if (status != 0) zzal::log::_prelog(2, "Error: Failed to stop audio output unit [%d]\n", status);
    else unitState &= ~UNIT_STARTED;
}

int ALCdevice_coreaudio::RenderCallback(void* reference, uint32_t*, const OutputTimeStamp*, uint32_t, uint32_t frames,
                                        OutputBufferList* list) {
    auto* device = static_cast<ALCdevice_coreaudio*>(reference);
    // The mixer counts frames in a signed 32-bit integer, so larger requests are refused before
    // the casts.
    if (device == nullptr || list == nullptr || frames > 0x7FFFFFFFu) return 0;
    // Nothing may unwind into the platform's audio thread.
    try {
        device->Resync(static_cast<int32_t>(frames));
        // Computed in 64 bits so that a large frame count cannot wrap and pass the size check; 512
        // stereo frames need 4096 bytes.
        const uint64_t needed = static_cast<uint64_t>(frames) * static_cast<uint32_t>(device->numChannels) * 4;
        // The stream is interleaved, so the first buffer holds all channels. Going on to a second
        // would mix and advance the sources twice for one block.
        for (uint32_t i = 0; i < list->count && i < 1; ++i) {
            OutputBuffer& b = list->buffers[i];
            // A buffer smaller than the block is left as it is rather than overrun.
            if (b.data == nullptr || b.byteSize < needed) continue;
            aluMixData(device, b.data, static_cast<int32_t>(frames), true);
            aluAdvanceSource(device, static_cast<int32_t>(frames));
        }
    } catch (const std::exception& e) {
        zzal::log::_prelog(2, "Error: audio render failed: %s\n", e.what());
    } catch (...) {
        zzal::log::_prelog(2, "Error: audio render failed\n");
    }
    return 0;
}

// ---- the silent device ----

ALCdevice_null::~ALCdevice_null() {
    // The thread writes into mixBuffer, so it has to end before the buffer is freed.
    mixThread.join();
    if (mixBuffer != nullptr) zzal::free(mixBuffer);
}

void ALCdevice_null::startPlayback() {
    // A second start while the thread is held does nothing, so two threads never advance the same
    // sources.
    if (mixThread.joinable()) return;
    mixThread.start(&ALCdevice_null::ThreadFunc, this);
}

void ALCdevice_null::stopPlayback() { mixThread.join(); }

void ALCdevice_null::ThreadFunc(void* argument) {
    auto* device = static_cast<ALCdevice_null*>(argument);
    try {
        // Allocated once and kept over a stop and restart. The default format and block size need
        // 2 * 2 * 1600 = 6400 bytes.
        if (device->mixBuffer == nullptr) {
            const size_t bytes = static_cast<size_t>(bytesFromFormat(device->format)) *
                                 static_cast<size_t>(channelsFromFormat(device->format)) * device->updateSize;
            device->mixBuffer = static_cast<uint8_t*>(zzal::malloc(bytes));
        }
        int64_t t0 = zzal_SteadyNowNs();
        // Block length cut to whole microseconds, then given in nanoseconds: 1600 frames at 48000
        // make 33333000.
        const int64_t period =
            static_cast<int64_t>(static_cast<double>(device->updateSize) / device->frequency * 1e6) * 1000;
        while (!device->mixThread.stop_requested()) {
            // Frames owed since t0. After 40 ms at 48000 that is 1920, enough for one block of
            // 1600.
            int64_t due = static_cast<int64_t>(static_cast<double>(zzal_SteadyNowNs() - t0) / 1e9 * device->frequency);
            if (due < device->updateSize) {
                zzal::thread::sleep(1);
                continue;
            }
            // Makes up for a late wake-up: after 110 ms, 5280 frames are owed, so three blocks run
            // and 480 remain.
            while (due >= device->updateSize) {
                aluMixData(device, device->mixBuffer, static_cast<int32_t>(device->updateSize), true);
                aluAdvanceSource(device, static_cast<int32_t>(device->updateSize));
                due -= device->updateSize;
                // t0 moves by one block instead of jumping to the present, so the unused remainder
                // counts toward the next block.
                t0 += period;
            }
        }
    } catch (const std::exception& e) {
        zzal::log::_prelog(2, "Error: silent audio device stopped: %s\n", e.what());
    } catch (...) {
        zzal::log::_prelog(2, "Error: silent audio device stopped\n");
    }
}

// ---- entry points ----

ALCdevice_struct* zzalcOpenDevice() {
    // Drops an error left by earlier calls, which would otherwise be blamed on the new device.
    zzalGetError();
    ALCdevice_struct* device = new ALCdevice_coreaudio();
    bool ok = true;
    // Runs a call only while no error has shown up, then polls the error code, since the device
    // methods return nothing. After the first failure the remaining steps are skipped.
    auto step = [&](auto&& call) {
        if (!ok) return;
        call();
        if (zzalGetError() != 0) ok = false;
    };
    // The constructor leaves its failure pending; the first check sees it.
    step([&] { device->openPlayback("null"); });
    step([&] { device->initPanning(); });
    step([&] { device->resetPlayback(); });
    step([&] { device->startPlayback(); });
    if (ok) return device;
    // The virtual destructor releases whatever part of the output unit was made before the silent
    // device takes over.
    delete device;
    zzal::log::_prelog(3, "Warning: Could not initialize audio output device. Falling back to dummy device.\n");
    zzal::log::_prelog(3, "Note: No audio will be heard.\n");
    device = new ALCdevice_null();
    device->openPlayback("null");
    device->initPanning();
    device->resetPlayback();
    device->startPlayback();
    return device;
}

int zzalcCloseDevice(ALCdevice_struct* device) {
    if (device == nullptr) return 0;
    // Playback stops while the object is still whole, because the callback or thread works on it.
    device->stopPlayback();
    device->closePlayback();
    delete device;
    return 1;
}

int zzalcCaptureCloseDevice(ALCdevice_struct* device) {
    if (device == nullptr) return 0;
    device->stopRecording();
    device->unusedOperation2();
    return 1;
}

int zzalcCaptureStart(ALCdevice_struct* device) {
    if (device == nullptr) return 0;
    device->startRecording();
    // startRecording returns nothing, so success is read from the device's state afterwards.
    return device->isRecording() ? 1 : 0;
}

void zzalcCaptureSamples(ALCdevice_struct* device, void* buffer, int32_t samples) {
    if (device != nullptr && buffer != nullptr && samples > 0) device->getRecordingData(buffer, samples);
}

void zzalcGetIntegerv(ALCdevice_struct* device, int32_t param, int32_t size, int32_t* values) {
    if (param != 0x312) {
        zzal::log::_prelog(1, "ZZOpenAl zzalcGetIntegerv currently does not support parameter %d\n", param);
        return;
    }
    // Without room or a device the output is left unwritten, so callers should set it beforehand.
    if (size >= 1 && values != nullptr && device != nullptr) values[0] = device->getRecordingDataLen();
}

const char* zzalcGetString(ALCdevice_struct* device, int32_t param) {
    if (param == 0x1005) return device != nullptr ? "ZZOpenAL Device" : nullptr;
    // This query answers with a name only when no device is passed.
    if (param == 0x310) {
        if (device != nullptr) {
            zzal::log::_prelog(1, "ZZOpenAl zzalcGetString currently does not support getting the name of a device\n");
            return nullptr;
        }
        return ALCdevice_capture_coreaudio::GetDeviceString();
    }
    return nullptr;
}
