/*
 * Turns Ogg Vorbis and PCM WAV data into interleaved samples in a DecodingBuffer. Opening finds
 * the format and length and ends in Open or Failed; file readers get there through the OnLoad and
 * OnError callbacks. Read then fills the buffer until it is full, which leaves the state Open, or
 * until the data ends, which sets Ended. Position, length and loop points are counted in frames,
 * and a loop wrap inside one Read is marked by an extra waypoint. A seek or a loop change can turn
 * Ended back into Open through CheckState.
 */
#include "audio/stream_readers.h"

#include "audio/zzal_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Whole-sound decoding refuses sounds whose decoded size would pass this.
constexpr int64_t kMaxWholeDecodeBytes = int64_t{512} << 20;

// Casting NaN or a value outside the int64_t range is undefined in C++, so those cases are handled
// before the cast. The limit 9.2e18 lies just under 2^63, about 9.223e18.
int64_t Trunc(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// Adapts the zzal file calls to the C function pointers that libvorbisfile expects. Through
// close_func, ov_clear closes the file, so once ov_open_callbacks has succeeded nothing else may
// close it.
const ov_callbacks& FileCallbacks() {
    static const ov_callbacks callbacks = [] {
        ov_callbacks c{};
        c.read_func = [](void* p, size_t size, size_t count, void* file) -> size_t {
            return zzal::fread(p, size, count, file);
        };
        c.seek_func = [](void* file, ogg_int64_t offset, int origin) -> int {
            return zzal::fseek(file, offset, origin);
        };
        c.close_func = [](void* file) -> int { return zzal::fclose(file); };
        c.tell_func = [](void* file) -> long { return static_cast<long>(zzal::ftell(file)); };
        return c;
    }();
    return callbacks;
}

// The fields are filled by position, so the order has to stay read, seek, close, tell.
const ov_callbacks& MemoryCallbacks() {
    static const ov_callbacks callbacks = {VorbisMemoryStream::VorbisRead, VorbisMemoryStream::VorbisSeek,
                                           VorbisMemoryStream::VorbisClose, VorbisMemoryStream::VorbisTell};
    return callbacks;
}

}  // namespace

// Looks the format up by channel count (row) and sample size (column): 2 channels of 2-byte
// samples give 0x1103. A combination without an entry, such as 3 channels, leaves format at -1 and
// is logged.
void DecodingBuffer::SetAttributes(int32_t rate, int32_t channels, int32_t bytesPerSample) {
    sampleRate = rate;
    struct Row {
        int32_t channels;
        int32_t formats[4];
    };
    static const Row kRows[] = {
        {1, {0x1100, 0x1101, 0x10010, 0x10012}}, {2, {0x1102, 0x1103, 0x10011, 0x10013}},
        {4, {0x1204, 0x1205, 0x1206, -1}},       {6, {0x120A, 0x120B, 0x120C, -1}},
        {7, {0x120D, 0x120E, 0x120F, -1}},       {8, {0x1210, 0x1211, 0x1212, -1}},
    };
    int column = bytesPerSample == 1 ? 0 : bytesPerSample == 2 ? 1 : bytesPerSample == 4 ? 2 : bytesPerSample == 8 ? 3 : -1;
    format = -1;
    for (const Row& r : kRows)
        if (r.channels == channels && column >= 0) format = r.formats[column];
    if (format == -1) zzal::log::_prelog(2, "Error: Failed to set buffer format\n");
}

// ---- the common base ----

CompressedAudioStream::CompressedAudioStream(const uint8_t* data, uint32_t size) : source(data), encodedSize(size) {}

bool CompressedAudioStream::IsOpen() const {
    const int32_t s = GetState();
    return s == StreamState::Open || s == StreamState::Ended;
}

void CompressedAudioStream::SetLoopStart(double seconds) {
    int64_t s = Trunc(metadata.sampleRate * seconds);
    if (s >= length) s = std::max<int64_t>(length, 1) - 1;
    else if (s < 0) s = 0;
    else if (s >= loopEnd) s = std::max<int64_t>(loopEnd, 1) - 1;
    loopStart = s;
    CheckState();
}

// An end of 0 means the end of the stream, as does one past it. A negative end becomes 1, and an
// end at or before the loop start moves to one frame after it: with loopStart 44100 at 44100 Hz,
// 0.5 s (22050) becomes 44101 if the stream is that long.
void CompressedAudioStream::SetLoopEnd(double seconds) {
    int64_t e = Trunc(metadata.sampleRate * seconds);
    if (e == 0 || e > length) e = length;
    else if (e < 0) e = 1;
    else if (loopStart >= e) e = std::min(length, loopStart + 1);
    loopEnd = e;
    CheckState();
}

void CompressedAudioStream::SetLoopState(bool flag) {
    looping = flag;
    CheckState();
}

// Failed and Closed stay as they are; an Ended reader reopens when frames remain before the end,
// or when looping is on and the position lies inside the loop section.
void CompressedAudioStream::CheckState() {
    if (GetState() != StreamState::Ended) return;
    if (position < length || (looping && IsInLoopSection())) SetState(StreamState::Open);
}

// ---- Ogg Vorbis ----

VorbisStream::~VorbisStream() { ReleaseDecoder(); }

void VorbisStream::ReleaseDecoder() {
    if (!hasDecoder) return;
    ov_clear(&decoder);
    hasDecoder = false;
}

void VorbisStream::CloseWithSuccess() {
    ReleaseDecoder();
    SetState(StreamState::Closed);
}

void VorbisStream::CloseWithFailure(const char* text) {
    ReleaseDecoder();
    error = text != nullptr ? text : "";
    // The text is stored before the state. SetState is a release store and GetState an acquire
    // load, so a thread that sees Failed also sees the finished text.
    SetState(StreamState::Failed);
}

const char* VorbisStream::TranslateCode(int code) {
    switch (code) {
    case -1: return "The call returned a 'false' status.\n";
    case -2: return "Reached end of file.\n";
    case -3:
        return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
               "recapture, or a corrupt page)\n";
    case -128: return "A read from media returned an error.\n";
    case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.\n";
    case -130: return "The bitstream makes use of a feature not implemented in this library version.\n";
    case -131: return "Invalid argument value.\n";
    case -132: return "Bitstream/page/packet is not Vorbis data.\n";
    case -133: return "Invalid Vorbis bitstream header.\n";
    case -134: return "Vorbis version mismatch.\n";
    case -135: return "Packet data submitted to vorbis_synthesis is not audio data.\n";
    case -136: return "Invalid packet submitted to vorbis_synthesis.\n";
    case -137:
        return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.\n";
    case -138: return "Bitstream is not seekable.\n";
    default: return "Unknown error code.\n";
    }
}

// Works on a copy of out and writes it back after the last check, so a failure leaves the caller's
// metadata unchanged. With a stream, the frame count also becomes the length and the initial loop
// end. The index -1 asks for the totals of the whole file, and for the info of the current link.
bool VorbisStream::ReadMetadata(OggVorbis_File* vf, AssetMetadata* out, VorbisStream* stream) {
    auto fail = [stream](const char* text) {
        if (stream != nullptr) stream->CloseWithFailure(text);
        else zzal::log::_prelog(2, "%s", text);
        return false;
    };
    vorbis_info* info = ov_info(vf, -1);
    if (info == nullptr) return fail("Failed to retrieve vorbis info\n");
    AssetMetadata m = *out;
    m.sampleRate = static_cast<int32_t>(std::min<long>(info->rate, INT32_MAX));
    if (m.sampleRate < 1) return fail("Sample rate was invalid\n");
    m.channels = info->channels;
    if (m.channels < 1) return fail("Number of channels was invalid\n");
    const ogg_int64_t c = ov_raw_total(vf, -1);
    if (c == OV_EINVAL) return fail("Failed to read the length of the encoded stream\n");
    if (c < 1) return fail("Encoded stream contained no data\n");
    const ogg_int64_t d = ov_pcm_total(vf, -1);
    if (d == OV_EINVAL) return fail("Failed to read the length of the decoded stream\n");
    if (d < 1) return fail("Decoded stream contained no data\n");
    m.duration = static_cast<double>(d) / m.sampleRate;
    *out = m;
    if (stream != nullptr) {
        stream->encodedSize = c;
        stream->length = d;
        stream->loopEnd = d;
    }
    return true;
}

// Fills the buffer with signed 16-bit frames over several ov_read calls, since one call may return
// less than was asked. Example in stereo, 4 bytes a frame: 4096 free bytes are 1024 frames, but
// looping at position 500 with loopEnd 1000 asks for at most 500 frames, 2000 bytes. At the loop
// end the decoder seeks to loopStart and filling goes on from there.
void VorbisStream::Read(DecodingBuffer* buffer) {
    if (!hasDecoder || GetState() != StreamState::Open) return;
    buffer->SetAttributes(metadata.sampleRate, metadata.channels, 2);
    const int64_t frameBytes = 2 * static_cast<int64_t>(metadata.channels);
    // A waypoint ties a frame index in the buffer to the stream position that the following
    // samples come from.
    buffer->PushWaypoint(buffer->GetUsedSize() / frameBytes, position);
    for (;;) {
        const int64_t freeBytes = buffer->GetUnusedSize();
        int64_t n = freeBytes / frameBytes;
        // Up to the loop end, also when the position is still before the loop start.
        if (looping && position < loopEnd) n = std::min(n, loopEnd - position);
        // Whole frames only, and within what one call can take.
        n = std::min<int64_t>(n, (int64_t{1} << 30) / frameBytes) * frameBytes;
        if (n <= 0) return;
        int bitstream = 0;
        const long r = ov_read(&decoder, reinterpret_cast<char*>(buffer->GetWritePtr()), static_cast<int>(n), 0, 2, 1,
                               &bitstream);
        if (r == 0) {
            SetState(StreamState::Ended);
            return;
        }
        if (r < 0) {
            CloseWithFailure(TranslateCode(static_cast<int>(r)));
            return;
        }
        // A later link of a chained stream with another format would not fit the buffer.
        vorbis_info* info = ov_info(&decoder, -1);
        if (info == nullptr || info->channels != metadata.channels || r % frameBytes != 0 || r > n) {
            CloseWithFailure("The stream changed its format while decoding\n");
            return;
        }
        buffer->WroteBytes(r);
        const int64_t oldPosition = position, oldLoopEnd = loopEnd;
        position = ov_pcm_tell(&decoder);
        // Wraps when this read crossed the loop end. A position that already lay past it, for
        // example after a seek, plays on to the end of the stream.
        if (looping && oldPosition < oldLoopEnd && position >= loopEnd) {
            const int code = ov_pcm_seek(&decoder, loopStart);
            if (code != 0) {
                CloseWithFailure(TranslateCode(code));
                return;
            }
            position = ov_pcm_tell(&decoder);
            buffer->PushWaypoint(buffer->GetUsedSize() / frameBytes, position);
        }
    }
}

// CheckState lets a reader that had ended decode again after the move. A seek the decoder refuses,
// such as one to a negative frame, closes the reader as failed.
void VorbisStream::TimeSeek(double seconds) {
    if (!hasDecoder) return;
    const int64_t target = Trunc(metadata.sampleRate * seconds);
    if (target == position) return;
    const int code = ov_pcm_seek(&decoder, target);
    if (code != 0) {
        CloseWithFailure(TranslateCode(code));
        return;
    }
    position = ov_pcm_tell(&decoder);
    CheckState();
}

void VorbisMemoryStream::Open() {
    SetState(StreamState::Opening);
    readOffset = 0;
    const int code = ov_open_callbacks(this, &decoder, nullptr, 0, MemoryCallbacks());
    if (code != 0) {
        CloseWithFailure(TranslateCode(code));
        return;
    }
    hasDecoder = true;
    // Open is set first because ReadMetadata may close the stream as failed, and setting Open
    // afterwards would hide that.
    SetState(StreamState::Open);
    ReadMetadata(&decoder, &metadata, this);
}

// Works like fread and copies at most the bytes that are left. With 100 bytes left, a size of 1
// and a count of 4096 it returns 100, and the next call returns 0, the end of data.
size_t VorbisMemoryStream::VorbisRead(void* destination, size_t size, size_t count, void* stream) {
    auto* s = static_cast<VorbisMemoryStream*>(stream);
    if (size == 0 || s->readOffset >= s->dataSize) return 0;
    const uint64_t wanted = static_cast<uint64_t>(size) * count;
    const uint64_t n = std::min<uint64_t>(wanted, static_cast<uint64_t>(s->dataSize - s->readOffset));
    std::memcpy(destination, static_cast<const uint8_t*>(s->source) + s->readOffset, n);
    s->readOffset += static_cast<int64_t>(n);
    return static_cast<size_t>(n / size);
}

// Origins 0, 1 and 2 are start, current and end, as in fseek. A target outside the data clamps
// readOffset and returns -1: with 1000 bytes, a step of +200 from 900 leaves it at 1000. A target
// equal to dataSize is valid, as libvorbisfile seeks to the end to learn the size.
int VorbisMemoryStream::VorbisSeek(void* stream, ogg_int64_t offset, int origin) {
    auto* s = static_cast<VorbisMemoryStream*>(stream);
    int64_t base;
    if (origin == 0) base = 0;
    else if (origin == 1) base = s->readOffset;
    else if (origin == 2) base = s->dataSize;
    else return -1;
    int64_t target;
    if (__builtin_add_overflow(base, static_cast<int64_t>(offset), &target)) target = offset < 0 ? -1 : INT64_MAX;
    if (target > s->dataSize) {
        s->readOffset = s->dataSize;
        return -1;
    }
    if (target < 0) {
        s->readOffset = 0;
        return -1;
    }
    s->readOffset = target;
    return 0;
}

int VorbisMemoryStream::VorbisClose(void*) { return 0; }

long VorbisMemoryStream::VorbisTell(void* stream) { return static_cast<long>(static_cast<VorbisMemoryStream*>(stream)->readOffset); }

void VorbisMemoryStream::PeekMetadata(const uint8_t* data, uint32_t size, AssetMetadata* out) {
    VorbisMemoryStream reader(data, size);
    reader.Open();
    if (reader.GetState() == StreamState::Open) {
        if (out != nullptr) *out = reader.metadata;
        reader.CloseWithSuccess();
    } else {
        zzal::log::_prelog(2, "%s", reader.GetError().c_str());
    }
}

DecodingBuffer* VorbisMemoryStream::DecodeStream(const uint8_t* data, uint32_t size) {
    VorbisMemoryStream reader(data, size);
    reader.Open();
    if (reader.GetState() != StreamState::Open) {
        zzal::log::_prelog(2, "%s", reader.GetError().c_str());
        return nullptr;
    }
    const int64_t frameBytes = 2 * static_cast<int64_t>(reader.metadata.channels);
    // Compares by division so that the product below cannot overflow: for stereo the limit is
    // 536870912 / 4 = 134217728 frames.
    if (reader.length > kMaxWholeDecodeBytes / frameBytes) {
        zzal::log::_prelog(2, "Decoded stream is too long to decode whole\n");
        reader.CloseWithSuccess();
        return nullptr;
    }
    const int64_t bytes = reader.length * frameBytes;
    void* block = zzal::malloc(static_cast<size_t>(bytes));
    if (block == nullptr) {
        zzal::log::_prelog(2, "Failed to allocate the decoded stream\n");
        reader.CloseWithSuccess();
        return nullptr;
    }
    auto* buffer = new DecodingBuffer(block, bytes, 0xFFFFFFFFu);
    reader.Read(buffer);
    if (reader.GetState() == StreamState::Failed) {
        zzal::log::_prelog(2, "%s", reader.GetError().c_str());
        zzal::free(block);
        delete buffer;
        return nullptr;
    }
    if (buffer->GetUnusedSize() != 0 || reader.position != reader.length)
        zzal::log::_prelog(3, "Warning: Memory stream did not finish where expected\n");
    reader.CloseWithSuccess();
    return buffer;
}

// The result arrives through OnLoad or OnError, which get this reader as a raw pointer, so it has
// to live until one of them has run.
void VorbisFileStream::Open() {
    SetState(StreamState::Opening);
    zzal::fopen(path.c_str(), this, OnLoad, OnError);
}

void* VorbisFileStream::OnLoad(void* file, void* stream) {
    auto* s = static_cast<VorbisFileStream*>(stream);
    const int code = ov_open_callbacks(file, &s->decoder, nullptr, 0, FileCallbacks());
    if (code != 0) {
        // A failed ov_open_callbacks leaves the file to its caller, and source is not set yet, so
        // the file is closed here.
        zzal::fclose(file);
        s->CloseWithFailure(TranslateCode(code));
        return nullptr;
    }
    s->hasDecoder = true;
    s->source = file;
    s->SetState(StreamState::Open);
    ReadMetadata(&s->decoder, &s->metadata, s);
    return nullptr;
}

void* VorbisFileStream::OnError(void* stream) {
    static_cast<VorbisFileStream*>(stream)->CloseWithFailure("Failed to open file stream\n");
    return nullptr;
}

void VorbisFileStream::PeekMetadata(const char* path, AssetMetadata* out) { zzal::fopen(path, out, OnLoadPeek, OnErrorPeek); }

// Fills a copy and hands it to the caller when ReadMetadata succeeds; a null metadata pointer is
// accepted. ov_clear also closes the file.
void* VorbisFileStream::OnLoadPeek(void* file, void* metadata) {
    OggVorbis_File vf{};
    const int code = ov_open_callbacks(file, &vf, nullptr, 0, FileCallbacks());
    if (code != 0) {
        zzal::fclose(file);
        zzal::log::_prelog(2, "Error: Failed to open file stream: %s\n", TranslateCode(code));
        return nullptr;
    }
    AssetMetadata m = metadata != nullptr ? *static_cast<AssetMetadata*>(metadata) : AssetMetadata{};
    if (ReadMetadata(&vf, &m, nullptr) && metadata != nullptr) *static_cast<AssetMetadata*>(metadata) = m;
    ov_clear(&vf);
    return nullptr;
}

void* VorbisFileStream::OnErrorPeek(void*) {
    zzal::log::_prelog(2, "Error: Failed to open file stream\n");
    return nullptr;
}

// ---- WAV files ----

namespace {

bool ReadExact(void* file, void* out, size_t n) { return zzal::fread(out, 1, n, file) == n; }

// WAV numbers are little-endian: the bytes 44 AC 00 00 give 0xAC44, which is 44100. The top byte
// is cast first because shifting it as a signed int could overflow.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

void WavFile::Clear() {
    std::string keep = std::move(error);
    *this = WavFile{};
    error = std::move(keep);
}

// Reads exactly 16 bytes, then accepts PCM whose derived fields agree: 44100 Hz, 2 channels and 16
// bits need a byteRate of 176400 and a blockAlign of 4. An accepted blockAlign is 1, 2 or 4, so
// later divisions by it are valid. The result is error.empty(), so error has to be empty on entry.
bool WavFile::ValidateFmt() {
    uint8_t b[16];
    if (!ReadExact(file, b, 16)) {
        error = "Failed to read 'fmt' subchunk\n";
        return false;
    }
    audioFormat = U16(b);
    channels = U16(b + 2);
    sampleRate = U32(b + 4);
    byteRate = U32(b + 8);
    blockAlign = U16(b + 12);
    bitsPerSample = U16(b + 14);
    static const uint32_t kRates[] = {5512, 11025, 22050, 32000, 44100, 48000};
    if (audioFormat != 1) error = "Invalid 'fmt' subchunk: Format is not uncompressed PCM\n";
    else if (channels != 1 && channels != 2) error = "Invalid 'fmt' subchunk: Number of channels is not supported\n";
    else if (std::find(std::begin(kRates), std::end(kRates), sampleRate) == std::end(kRates))
        error = "Invalid 'fmt' subchunk: Sample rate is not supported\n";
    else if (bitsPerSample != 8 && bitsPerSample != 16) error = "Invalid 'fmt' subchunk: Bit depth is not supported\n";
    else if (byteRate != channels * sampleRate * bitsPerSample / 8u) error = "Invalid 'fmt' subchunk: Byte rate is invalid\n";
    else if (blockAlign != channels * bitsPerSample / 8u) error = "Invalid 'fmt' subchunk: Block align is invalid\n";
    return error.empty();
}

// Checks the 12-byte RIFF header, then walks the chunks until both format and data are found.
// Others are skipped with their padding, so one of 27 bytes moves the file on by 28. The handle is
// not closed here, even on failure; that stays with the caller.
void WavFile::Open(void* openFile) {
    *this = WavFile{};
    file = openFile;
    uint8_t h[12];
    if (!ReadExact(file, h, 12)) error = "Failed to read RIFF header\n";
    else {
        std::memcpy(riffId, h, 4);
        riffSize = U32(h + 4);
        std::memcpy(waveId, h + 8, 4);
        if (std::memcmp(riffId, "RIFF", 4) != 0) error = "File is not of RIFF format\n";
        else if (riffSize < 4) error = "RIFF chunk size is invalid\n";
        else if (std::memcmp(waveId, "WAVE", 4) != 0) error = "File is not of WAV format\n";
    }
    bool fmtSeen = false, dataSeen = false;
    while (error.empty() && !(fmtSeen && dataSeen)) {
        uint8_t c[8];
        // Running out of chunks leaves error empty; the check after the loop then names the chunk
        // that is missing.
        if (!ReadExact(file, c, 8)) break;
        const uint32_t size = U32(c + 4);
        if (std::memcmp(c, "fmt", 3) == 0) {
            // A format chunk shorter than its fields lies about its length.
            if (size < 16) {
                error = "Failed to read 'fmt' subchunk\n";
                break;
            }
            if (!ValidateFmt()) break;
            fmtSeen = true;
            if (size > 16 && zzal::fseek(file, size - 16, 1) != 0) break;
        } else if (std::memcmp(c, "data", 4) == 0) {
            // The samples are read in place, so the format has to be known first.
            if (!fmtSeen) break;
            dataSize = size;
            dataOffset = zzal::ftell(file);
            // The data chunk must lie inside the file.
            if (zzal::fseek(file, 0, 2) != 0 || zzal::ftell(file) - dataOffset < static_cast<int64_t>(dataSize)) {
                error = "Invalid 'data' subchunk: Size runs past the end of the file\n";
                break;
            }
            // The size check moved to the end of the file. Read starts from the current file
            // offset, so it has to be back at the first sample.
            zzal::fseek(file, dataOffset, 0);
            dataSeen = true;
        } else if (zzal::fseek(file, static_cast<int64_t>(size) + (size & 1u), 1) != 0) {
            // Chunks of odd size carry a pad byte.
            break;
        }
    }
    if (error.empty() && !(fmtSeen && dataSeen)) {
        if (!fmtSeen) error = "Failed to find 'fmt' subchunk\n";
        else error = "Failed to find 'data' subchunk\n";
    }
    if (!error.empty()) file = nullptr;
}

WavFileStream::~WavFileStream() { CloseFile(); }

void WavFileStream::CloseFile() {
    if (source != nullptr) zzal::fclose(const_cast<void*>(source));
    source = nullptr;
    wavFile.Clear();
    wavFile.error.clear();
}

void WavFileStream::Open() {
    SetState(StreamState::Opening);
    zzal::fopen(path.c_str(), this, OnLoad, OnError);
}

void* WavFileStream::OnLoad(void* file, void* stream) {
    auto* s = static_cast<WavFileStream*>(stream);
    s->wavFile.Open(file);
    if (!s->wavFile.error.empty()) {
        // CloseWithFailure empties wavFile.error before it reads its argument, so the text is
        // copied first.
        const std::string text = s->wavFile.error;
        zzal::fclose(file);
        s->CloseWithFailure(text.c_str());
        return nullptr;
    }
    const WavFile& w = s->wavFile;
    s->metadata.sampleRate = static_cast<int32_t>(w.sampleRate);
    s->metadata.channels = w.channels;
    s->metadata.duration = static_cast<double>(w.dataSize) / (static_cast<double>(w.sampleRate) * w.blockAlign);
    s->source = file;
    // Counts in frames; the integer division drops a partial last frame, so 10 bytes with a
    // blockAlign of 4 give 2 frames.
    s->encodedSize = s->length = s->loopEnd = w.dataSize / w.blockAlign;
    s->position = 0;
    s->SetState(StreamState::Open);
    return nullptr;
}

void* WavFileStream::OnError(void* stream) {
    static_cast<WavFileStream*>(stream)->CloseWithFailure("Failed to open file stream\n");
    return nullptr;
}

void WavFileStream::CloseWithSuccess() {
    CloseFile();
    SetState(StreamState::Closed);
}

void WavFileStream::CloseWithFailure(const char* text) {
    CloseFile();
    error = text != nullptr ? text : "";
    SetState(StreamState::Failed);
}

// Derives the frame from the real file offset: with dataOffset 44, an offset of 444 and a
// blockAlign of 4 it is frame 100.
void WavFileStream::ReadPositionBack() {
    position = (zzal::ftell(const_cast<void*>(source)) - wavFile.dataOffset) / wavFile.blockAlign;
}

// Reads samples straight from the data chunk, so the file offset has to match position on entry.
// Example with 4 bytes a frame: 200 free bytes are 50 frames; looping at position 980 with loopEnd
// 1000 reads 20 of them, jumps to loopStart, and the next pass reads up to 30 more.
void WavFileStream::Read(DecodingBuffer* buffer) {
    if (source == nullptr || GetState() != StreamState::Open) return;
    void* file = const_cast<void*>(source);
    buffer->SetAttributes(metadata.sampleRate, metadata.channels, wavFile.bitsPerSample / 8);
    const int64_t frameBytes = wavFile.blockAlign;
    buffer->PushWaypoint(buffer->GetUsedSize() / frameBytes, position);
    for (;;) {
        int64_t n = buffer->GetUnusedSize() / frameBytes;
        // A full buffer is tested before the end of data, so filling it with the last frame leaves
        // the state Open, and a later Read with free space sets Ended.
        if (n <= 0) return;
        if (looping && position < loopEnd) n = std::min(n, loopEnd - position);
        // Never past the end of the data chunk.
        n = std::min(n, length - position);
        if (n <= 0) {
            SetState(StreamState::Ended);
            return;
        }
        n *= frameBytes;
        const size_t r = zzal::fread(buffer->GetWritePtr(), 1, static_cast<size_t>(n), file);
        if (static_cast<int64_t>(r) != n) {
            CloseWithFailure("Failed to read from file stream\n");
            return;
        }
        buffer->WroteBytes(n);
        const int64_t oldPosition = position, oldLoopEnd = loopEnd;
        ReadPositionBack();
        if (looping && oldPosition < oldLoopEnd && position >= loopEnd) {
            zzal::fseek(file, loopStart * frameBytes + wavFile.dataOffset, 0);
            ReadPositionBack();
            buffer->PushWaypoint(buffer->GetUsedSize() / frameBytes, position);
        }
    }
}

void WavFileStream::TimeSeek(double seconds) {
    if (source == nullptr) return;
    // A position before the first frame would read the header as samples.
    const int64_t target = std::max<int64_t>(0, std::min(Trunc(metadata.sampleRate * seconds), INT64_MAX / 8 / 65536));
    if (target == position) return;
    // The upper cap on target keeps this product within int64_t, since blockAlign has 16 bits.
    zzal::fseek(const_cast<void*>(source), target * wavFile.blockAlign + wavFile.dataOffset, 0);
    ReadPositionBack();
    CheckState();
}

// The out pointer travels through fopen to the callbacks, so it has to live until one of them has
// run. On failure its contents stay unchanged.
void WavFileStream::PeekMetadata(const char* path, AssetMetadata* out) { zzal::fopen(path, out, OnLoadPeek, OnErrorPeek); }

void* WavFileStream::OnLoadPeek(void* file, void* metadata) {
    WavFile w;
    w.Open(file);
    if (!w.error.empty()) {
        zzal::fclose(file);
        zzal::log::_prelog(2, "Error: Failed to open file stream: %s\n", w.error.c_str());
        return nullptr;
    }
    if (metadata != nullptr) {
        auto* m = static_cast<AssetMetadata*>(metadata);
        m->duration = static_cast<double>(w.dataSize) / (static_cast<double>(w.sampleRate) * w.blockAlign);
        m->sampleRate = static_cast<int32_t>(w.sampleRate);
        m->channels = w.channels;
    }
    zzal::fclose(file);
    return nullptr;
}

void* WavFileStream::OnErrorPeek(void*) {
    zzal::log::_prelog(2, "Error: Failed to open file stream\n");
    return nullptr;
}
