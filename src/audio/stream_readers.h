// Readers that turn encoded sound data into interleaved PCM, one decoding buffer
// at a time: Ogg Vorbis from memory or from a file, and uncompressed PCM from a
// RIFF/WAVE file. They keep the play position and the loop section and decide
// when a reader that has reached its end must decode again.
#pragma once

#include "audio/engine_links.h"

#include <vorbis/vorbisfile.h>

#include <atomic>
#include <cstdint>
#include <string>

struct AssetMetadata {
    double duration = -1.0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
};

// The states of a reader.
struct StreamState {
    enum : int32_t { Closed = 0, Opening = 1, Open = 2, Ended = 3, Failed = 4 };
};

class CompressedAudioStream {
public:

    CompressedAudioStream() = default;
    CompressedAudioStream(const uint8_t* data, uint32_t size);
    virtual ~CompressedAudioStream() = default;
    CompressedAudioStream(const CompressedAudioStream&) = delete;
    CompressedAudioStream& operator=(const CompressedAudioStream&) = delete;

    virtual void Open() = 0;
    virtual void CloseWithSuccess() = 0;
    virtual void CloseWithFailure(const char* text) = 0;
    virtual void Read(DecodingBuffer* buffer) = 0;
    virtual void TimeSeek(double seconds) = 0;

    int32_t GetState() const { return state.load(std::memory_order_acquire); }
    const std::string& GetError() const { return error; }
    bool IsOpen() const;
    bool IsInLoopSection() const { return loopStart <= position && position < loopEnd; }
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
    void SetLoopState(bool flag);
    void CheckState();

    const AssetMetadata& GetMetadata() const { return metadata; }
    int64_t GetLength() const { return length; }
    int64_t GetPosition() const { return position; }
    int64_t GetLoopStart() const { return loopStart; }
    int64_t GetLoopEnd() const { return loopEnd; }
    bool GetLooping() const { return looping; }

protected:
    void SetState(int32_t s) { state.store(s, std::memory_order_release); }

    const void* source = nullptr;
    int64_t encodedSize = 0;
    int64_t length = 0;
    int64_t readOffset = 0;
    int64_t position = 0;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
    bool looping = false;
    AssetMetadata metadata;
    std::atomic<int32_t> state{StreamState::Closed};
    std::string error;
};

class VorbisStream : public CompressedAudioStream {
public:
    using CompressedAudioStream::CompressedAudioStream;
    ~VorbisStream() override;

    void CloseWithSuccess() override;
    void CloseWithFailure(const char* text) override;
    void Read(DecodingBuffer* buffer) override;
    void TimeSeek(double seconds) override;

    static const char* TranslateCode(int code);
    // Fills the metadata from an open decoder; with a stream, its failures close
    // it and the stream takes the length, else they are logged.
    static bool ReadMetadata(OggVorbis_File* decoder, AssetMetadata* out, VorbisStream* stream);

protected:
    void ReleaseDecoder();

    OggVorbis_File decoder{};
    bool hasDecoder = false;
};

class VorbisMemoryStream : public VorbisStream {
public:
    VorbisMemoryStream(const uint8_t* data, uint32_t size) : VorbisStream(data, size), dataSize(size) {}

    void Open() override;

    static size_t VorbisRead(void* destination, size_t size, size_t count, void* stream);
    static int VorbisSeek(void* stream, ogg_int64_t offset, int origin);
    static int VorbisClose(void* stream);
    static long VorbisTell(void* stream);

    // Opens a temporary reader to read the format; leaves out untouched on failure.
    static void PeekMetadata(const uint8_t* data, uint32_t size, AssetMetadata* out);
    // Decodes the whole sound into one buffer that owns its block (zzal::free), or null.
    static DecodingBuffer* DecodeStream(const uint8_t* data, uint32_t size);

private:
    // Reads stop at the bytes given, whatever length the decoder reports for the stream.
    int64_t dataSize;
};

class VorbisFileStream : public VorbisStream {
public:
    explicit VorbisFileStream(const char* filePath) : path(filePath != nullptr ? filePath : "") {}

    void Open() override;
    static void* OnLoad(void* file, void* stream);
    static void* OnError(void* stream);

    static void PeekMetadata(const char* path, AssetMetadata* out);
    static void* OnLoadPeek(void* file, void* metadata);
    static void* OnErrorPeek(void* metadata);

private:
    std::string path;
};

// The RIFF header and format chunk of a WAV file, read from the file.
struct WavFile {
    char riffId[4] = {};
    uint32_t riffSize = 0;
    char waveId[4] = {};
    uint16_t audioFormat = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint32_t dataSize = 0;
    int64_t dataOffset = 0;
    void* file = nullptr;
    std::string error;

    // Parses the header; leaves error empty on success and the file at the first data byte.
    void Open(void* openFile);
    bool ValidateFmt();
    void Clear();
};

class WavFileStream : public CompressedAudioStream {
public:
    explicit WavFileStream(const char* filePath) : path(filePath != nullptr ? filePath : "") {}
    ~WavFileStream() override;

    void Open() override;
    void CloseWithSuccess() override;
    void CloseWithFailure(const char* text) override;
    void Read(DecodingBuffer* buffer) override;
    void TimeSeek(double seconds) override;

    static void* OnLoad(void* file, void* stream);
    static void* OnError(void* stream);
    static void PeekMetadata(const char* path, AssetMetadata* out);
    static void* OnLoadPeek(void* file, void* metadata);
    static void* OnErrorPeek(void* metadata);

private:
    void ReadPositionBack();
    void CloseFile();

    std::string path;
    WavFile wavFile;
};
