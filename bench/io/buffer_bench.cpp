// Buffers, archives and CSV beside an outside reference in the same run:
// 1M typed writes and reads against memcpy of the same bytes, compression and
// decompression against raw zlib, zip extraction against a bare libzip read
// loop, and CSV reading against an fread and memchr line scan.
#include "core/memory_manager.h"
#include "io/buffer.h"
#include "io/csv_reader.h"
#include "io/load_save.h"
#include "io/unzip.h"

#include <benchmark/benchmark.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 1 << 20 is 1,048,576 values in each pass. The typed and memcpy benchmarks share this count, so
// their byte totals match for the same element width.
constexpr int kValues = 1 << 20;

// A save area of the run's own, removed at exit.
const std::string& SaveArea() {
    // The initializer runs once, on the first call; later calls return the same path. The
    // environment is set here, so SaveArea() has to run before LoadSave is used, which is why
    // Archive() and WriteCsv() call it first.
    static const std::string root = [] {
        // mkdtemp overwrites the trailing X characters in place, so this must be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/vq_io_bench_XXXXXX";
        std::string r = mkdtemp(templ);
        std::filesystem::create_directories(r + "/Velqor");
        setenv("XDG_DATA_HOME", r.c_str(), 1);
        setenv("VELQOR_BUNDLE", r.c_str(), 1);
        return r;
    }();
    // Declared after root on purpose: function statics are destroyed in reverse order, so this
    // destructor still finds root alive when it removes the tree.
    static const struct Cleanup {
        ~Cleanup() { std::filesystem::remove_all(root); }
    } cleanup;
    return root;
}

void BM_BufferWriteRead_1M(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    // Sized for exactly kValues elements of the type; for eBuffer_F64 that is 1,048,576 * 8 =
    // 8,388,608 bytes.
    IBuffer b(kValues * IBuffer::SizeOf(type), eBuffer_Format_Fixed, IBuffer::SizeOf(type));
    RValue v{};
    v.kind = VALUE_REAL;
    RValue r{};
    r.kind = VALUE_UNDEFINED;
    for (auto _ : state) {
        // Rewinds so that each iteration fills the same range; the buffer has room for one pass
        // only.
        b.Seek(eBuffer_Start, 0);
        for (int i = 0; i < kValues; ++i) {
            v.val = i;
            b.Write(type, &v);
        }
        // Writing leaves the position at the end, so it goes back to the start before the values
        // are read.
        b.Seek(eBuffer_Start, 0);
        for (int i = 0; i < kValues; ++i) b.Read(type, &r);
        benchmark::DoNotOptimize(r.val);
    }
    // The factor 2 counts the write pass and the read pass; the 64-bit operands keep the product
    // from overflowing int.
    state.SetBytesProcessed(state.iterations() * 2 * int64_t{kValues} * IBuffer::SizeOf(type));
}
BENCHMARK(BM_BufferWriteRead_1M)->Arg(eBuffer_U8)->Arg(eBuffer_U32)->Arg(eBuffer_F64)->Unit(benchmark::kMillisecond);

void BM_Memcpy_SameBytes(benchmark::State& state) {
    // The argument is a width in bytes: 1, 4 and 8 stand beside eBuffer_U8, eBuffer_U32 and
    // eBuffer_F64 above. The first copy plays the write pass and the second the read pass.
    const size_t n = static_cast<size_t>(kValues) * static_cast<size_t>(state.range(0));
    std::vector<uint8_t> a(n, 1), b(n), c(n);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        std::memcpy(c.data(), b.data(), n);
        benchmark::DoNotOptimize(c.data());
    }
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(n));
}
BENCHMARK(BM_Memcpy_SameBytes)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// Four megabytes of text-like bytes that compress a few times over.
std::vector<uint8_t> Sample() {
    std::vector<uint8_t> out;
    // A fixed seed makes each call return identical bytes, so all the benchmarks built on this
    // sample work on the same input.
    uint32_t x = 12345;
    while (out.size() < (4u << 20)) {
        x = x * 1103515245u + 12345u;
        const char* words[] = {"velqor ", "buffer ", "archive ", "row,", "cell,", "\n"};
        // The word is picked from the upper half of x, because the low bits of such a generator
        // repeat quickly. The first x is 3554416254; shifted right by 16 it is 54236, and modulo 6
        // that gives 2, "archive ". Whole words are appended, so the result may pass 4 MB by up to
        // 7 bytes.
        for (const char* c = words[(x >> 16) % 6]; *c != 0; ++c) out.push_back(static_cast<uint8_t>(*c));
    }
    return out;
}

void BM_BufferCompress(benchmark::State& state) {
    const std::vector<uint8_t> s = Sample();
    IBuffer b(static_cast<int>(s.size()), eBuffer_Format_Fixed, 1);
    b.WriteArray(eBuffer_U8, s.data(), static_cast<int>(s.size()));
    for (auto _ : state) {
        int n = 0;
        uint8_t* out = b.Compress(0, -1, &n);
        benchmark::DoNotOptimize(out);
        // The caller owns the block that Compress returns and gives it back to MemoryManager; this
        // release is part of the timed work.
        MemoryManager::Free(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_BufferCompress)->Unit(benchmark::kMillisecond);

void BM_ZlibCompress(benchmark::State& state) {
    const std::vector<uint8_t> s = Sample();
    std::vector<uint8_t> out(compressBound(s.size()));
    for (auto _ : state) {
        // compress reads n as the capacity and overwrites it with the packed size, so it is reset
        // to the full bound on each iteration.
        uLongf n = out.size();
        compress(out.data(), &n, s.data(), s.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond);

void BM_BufferDecompress(benchmark::State& state) {
    const std::vector<uint8_t> s = Sample();
    std::vector<uint8_t> packed(compressBound(s.size()));
    uLongf n = packed.size();
    compress(packed.data(), &n, s.data(), s.size());
    // Uses n, the actual packed length, rather than packed.size(), which is still the worst-case
    // bound.
    IBuffer b(static_cast<int>(n), eBuffer_Format_Fixed, 1);
    b.WriteArray(eBuffer_U8, packed.data(), static_cast<int>(n));
    for (auto _ : state) {
        int out = 0;
        uint8_t* block = b.Decompress(&out);
        benchmark::DoNotOptimize(block);
        MemoryManager::Free(block);
    }
    // Counts unpacked bytes, not packed ones, so the rate compares directly with the zlib loop and
    // with the compression figures.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_BufferDecompress)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& state) {
    const std::vector<uint8_t> s = Sample();
    std::vector<uint8_t> packed(compressBound(s.size()));
    uLongf n = packed.size();
    compress(packed.data(), &n, s.data(), s.size());
    std::vector<uint8_t> out(s.size());
    for (auto _ : state) {
        // The capacity goes in and the unpacked length comes out, hence the reset for each call.
        uLongf m = out.size();
        uncompress(out.data(), &m, packed.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

// An archive of 64 entries of 16 KB each, written to the save area once.
const std::string& Archive() {
    static const std::string bytes = [] {
        const std::vector<uint8_t> s = Sample();
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
        zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
        // zip_close drops the archive's reference to the target. This extra one keeps the finished
        // bytes readable afterwards, and zip_source_free below releases it.
        zip_source_keep(target);
        for (int i = 0; i < 64; ++i) {
            // The last argument, 0, leaves ownership with s, and libzip reads the data only in
            // zip_close, so s must outlive that call. Entry 63 ends at 64 * 16384 = 1,048,576,
            // well inside the sample.
            zip_source_t* src = zip_source_buffer(archive, s.data() + i * 16384, 16384, 0);
            zip_file_add(archive, ("dir/entry" + std::to_string(i) + ".txt").c_str(), src, 0);
        }
        zip_close(archive);
        zip_stat_t st;
        zip_source_stat(target, &st);
        std::string out(st.size, '\0');
        zip_source_open(target);
        zip_source_read(target, out.data(), st.size);
        zip_source_close(target);
        zip_source_free(target);
        zip_error_fini(&error);
        SaveArea();
        LoadSave::WriteFile("bench.zip", out.data(), out.size());
        return out;
    }();
    return bytes;
}

void BM_CommandUnzip(benchmark::State& state) {
    // Called for its side effect, the bench.zip file; doing it before the loop keeps the building
    // out of the timing.
    Archive();
    const std::string dest = SaveArea() + "/Velqor/unpacked";
    for (auto _ : state) benchmark::DoNotOptimize(Command_Unzip("bench.zip", dest.c_str(), 0, 0, nullptr));
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_CommandUnzip)->Unit(benchmark::kMillisecond);

// Reads the archive file and every entry, and writes each entry out with stdio.
void BM_LibzipReadLoop(benchmark::State& state) {
    Archive();
    const std::string path = SaveArea() + "/Velqor/bench.zip";
    const std::string dest = SaveArea() + "/Velqor/raw";
    // Entry names start with "dir/" and fopen does not create directories, so the folder has to
    // exist before the loop.
    std::filesystem::create_directories(dest + "/dir");
    std::vector<char> bytes;
    for (auto _ : state) {
        int err = 0;
        zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
        const zip_int64_t n = zip_get_num_entries(z, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            zip_stat_t st;
            zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
            bytes.resize(st.size);
            zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
            zip_fread(f, bytes.data(), st.size);
            zip_fclose(f);
            // st.name points into the open archive, so it is used before zip_close.
            FILE* out = std::fopen((dest + "/" + st.name).c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
        zip_close(z);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_LibzipReadLoop)->Unit(benchmark::kMillisecond);

// A CSV file of 50,000 rows of 8 fields, written once.
void WriteCsv() {
    static const bool done = [] {
        SaveArea();
        std::string text;
        for (int r = 0; r < 50000; ++r) {
            for (int c = 0; c < 8; ++c) {
                // Column 3 holds a comma inside quotes, so a reader must honour quoting to find 8
                // fields. Other cells are numbered across the file: row 1 starts with cell8.
                text += c == 3 ? "\"quoted, field\"" : "cell" + std::to_string(r * 8 + c);
                text += c == 7 ? "\r\n" : ",";
            }
        }
        LoadSave::WriteFile("bench.csv", text.data(), text.size());
        return true;
    }();
    (void)done;
}

void BM_LoadCSV(benchmark::State& state) {
    WriteCsv();
    for (auto _ : state) {
        // A fresh table per iteration, so its construction and destruction are timed along with
        // the parse.
        CsvTable t;
        LoadCSV("bench.csv", &t);
        benchmark::DoNotOptimize(t.height);
    }
    state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_LoadCSV)->Unit(benchmark::kMillisecond);

void BM_FreadMemchrLines(benchmark::State& state) {
    WriteCsv();
    const std::string path = SaveArea() + "/Velqor/bench.csv";
    std::vector<char> data;
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        data.resize(static_cast<size_t>(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        const size_t got = std::fread(data.data(), 1, data.size(), f);
        std::fclose(f);
        size_t lines = 0;
        const char* p = data.data();
        const char* end = p + got;
        // Each pass jumps just past the next newline. Every row ends in "\r\n" and no quoted field
        // contains a newline, so the count equals the 50,000 rows and p finishes exactly at end.
        while (p < end) {
            const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
            if (nl == nullptr) break;
            p = static_cast<const char*>(nl) + 1;
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_FreadMemchrLines)->Unit(benchmark::kMillisecond);

}  // namespace
