// The buffer built-ins as scripts reach them: handles and their reuse, the
// errors they report, offsets and sizes beyond the 32-bit range, the in-use
// rule, and asynchronous saves and loads alone and in groups.
#include "async_pump.h"
#include "builtin_calls.h"
#include "io/buffer_table.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kFixed = 0, kGrow = 1, kWrap = 2, kU8 = 1, kU32 = 5;

class BufferBuiltins : public BuiltinTest {
protected:
    // A buffer of the format holding the bytes.
    Arg Make(double format, const std::string& bytes, double size = -1) {
        // A negative size means as many bytes as the text has; an explicit size with an empty text
        // gives a buffer of zeros.
        Arg b = Call("buffer_create", {size < 0 ? static_cast<double>(bytes.size()) : size, format, 1});
        // Each write moves the position, so a buffer made from text is left with its position at
        // the end. Tests that read without seeking first depend on this.
        for (unsigned char c : bytes) Call("buffer_write", {b, kU8, static_cast<double>(c)});
        return b;
    }
    std::string Contents(const Arg& b) {
        IBuffer* buf = GetIBuffer(static_cast<int>(Num(b)));
        // Takes the whole buffer, wherever the position stands. A handle without a buffer gives a
        // marker text, so a comparison fails instead of dereferencing null.
        return buf != nullptr ? std::string(reinterpret_cast<char*>(buf->m_pData), static_cast<size_t>(buf->m_Size))
                              : "<gone>";
    }
};

TEST_F(BufferBuiltins, HandlesAreReusedAndTheTableGrows) {
    Arg a = Call("buffer_create", {8, kFixed, 1});
    EXPECT_EQ(RefTypeOf(a.v.v64), static_cast<uint32_t>(REFID_BUFFER));
    Call("buffer_delete", {a});
    Arg b = Call("buffer_create", {8, kFixed, 1});
    // The freed slot is handed out again at once, so an old copy of the deleted handle now names
    // the new buffer.
    EXPECT_EQ(Num(b), Num(a));
    std::vector<Arg> many;
    // Together with b this makes 34 live buffers, and the table is expected to stand at 64 slots.
    // The size of b is read next to show that entries survive the growth.
    for (int i = 0; i < 33; ++i) many.push_back(Call("buffer_create", {1, kGrow, 1}));
    EXPECT_EQ(g_BufferCount, 64);
    EXPECT_EQ(Num(Call("buffer_get_size", {b})), 8);
    Call("buffer_delete", {b});
    EXPECT_FALSE(Num(Call("buffer_exists", {b})));
    // A text in place of a handle answers false without reporting an error, as the check of the
    // error list confirms.
    EXPECT_FALSE(Num(Call("buffer_exists", {"text"})));
    EXPECT_TRUE(Errors().empty()) << LastError();
    Arg fast = Call("buffer_create", {4, 3, 512});
    // Format 3 takes an alignment of 1 whatever was asked for, here 512.
    EXPECT_EQ(Num(Call("buffer_get_alignment", {fast})), 1);
    EXPECT_EQ(Num(Call("buffer_get_type", {fast})), 3);
}

TEST_F(BufferBuiltins, ReportedErrors) {
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* message;
    };
    // Both bytes have been written, so the position stands at 2 and the buffer_read row fails
    // without any seek.
    Arg fixed = Make(kFixed, "ab");
    Arg other = Make(kFixed, "cd");
    const Case cases[] = {
        {"buffer_create", {-1, kFixed, 1}, "buffer_create: Illegal size -1"},
        {"buffer_create", {8, kFixed, 0}, "buffer_create: Illegal alignment size 0"},
        {"buffer_create", {8, kFixed, 1025}, "buffer_create: Illegal alignment size 1025"},
        {"buffer_create", {8, 9, 1}, "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, "
                                     "buffer_fast, buffer_vbuffer"},
        {"buffer_read", {fixed, kU8}, "Attempting to read from outside the buffer, returning 0"},
        {"buffer_set_used_size", {fixed, -1}, "Illegal size passed to buffer_set_used_size -1"},
        {"buffer_copy", {fixed, 0, 2, fixed, 0}, "Source and Destination buffers can't be the same"},
        {"buffer_copy", {6000, 0, 2, other, 0}, "Illegal Source Buffer Index 6000"},
        {"buffer_copy_stride", {fixed, 0, -1, 1, 1, other, 0, 1}, "Size cannot be a negative number"},
        {"buffer_copy_stride", {fixed, 0, 1, 1, -1, other, 0, 1}, "Count cannot be a negative number"},
        {"buffer_tell", {20}, "Illegal Buffer Index 20"},
        {"buffer_compress", {20, 0, -1}, "Error in buffer_compress(): Illegal Buffer Index"},
        {"buffer_get_surface", {fixed, 0, 0}, "surface does not exist 0"},
        {"buffer_create_from_vertex_buffer", {0, kFixed, 1},
         "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist."},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so a message left by the row before cannot satisfy the check.
        Errors().clear();
        Call(c.name, c.args);
        EXPECT_EQ(LastError(), c.message) << c.name;
    }
    EXPECT_EQ(Num(Call("buffer_read", {fixed, kU8})), 0);
    // Offset 2 is one past the last byte. A peek there gives undefined, where a read past the end
    // gives 0.
    EXPECT_EQ(KindOf(Call("buffer_peek", {fixed, 2, kU8}).v), VALUE_UNDEFINED);
    Call("buffer_set_used_size", {fixed, 1});  // never lowered
    EXPECT_EQ(Num(Call("buffer_get_used_size", {fixed})), 2);
}

TEST_F(BufferBuiltins, OffsetsAndSizesBeyondThirtyTwoBits) {
    const double wrapsToOne = 4294967297.0;  // 2^32 + 1: its low 32 bits are 1
    struct Case {
        const char* name;
        std::vector<double> args;  // after the buffer
        std::string contents;
    };
    // An offset cut to 32 bits would become 1 and change the b, so unchanged contents show that it
    // was refused. A huge count, in contrast, is held to the end of the buffer: filling from
    // offset 1 writes three bytes. The value 1e300 does not fit in 64 bits either.
    const Case cases[] = {
        {"buffer_poke", {wrapsToOne, kU8, 9}, "abcd"},
        {"buffer_poke", {-wrapsToOne, kU8, 9}, "abcd"},
        {"buffer_fill", {wrapsToOne, kU8, 9, 1}, "abcd"},
        {"buffer_fill", {1, kU8, 9, wrapsToOne}, std::string("a\x09\x09\x09", 4)},
        {"buffer_fill", {1e300, kU8, 9, -1}, "abcd"},
        {"buffer_set_used_size", {wrapsToOne}, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Arg b = Make(kFixed, "abcd");
        std::vector<Arg> args{b};
        for (double d : c.args) args.emplace_back(d);
        Call(c.name, args);
        EXPECT_EQ(Contents(b), c.contents);
        // No row may raise the used size above the four bytes the buffer has.
        EXPECT_EQ(Num(Call("buffer_get_used_size", {b})), 4);
        Call("buffer_delete", {b});
    }
    Arg src = Make(kFixed, "wxyz");
    Arg dst = Make(kFixed, "abcd");
    Call("buffer_copy", {src, 0, wrapsToOne, dst, 0});  // a huge size is cut at the end, not wrapped to 1
    EXPECT_EQ(Contents(dst), "wxyz");
    // A destination offset past the end writes nothing; cut to 1 it would have given "wwxz".
    Call("buffer_copy", {src, 0, 2, dst, wrapsToOne});
    EXPECT_EQ(Contents(dst), "wxyz");
    Arg grow = Make(kGrow, "");
    Call("buffer_copy", {src, 0, 4, grow, 3e9});  // would need a buffer past the 32-bit range
    EXPECT_EQ(Num(Call("buffer_get_size", {grow})), 0);
    // Takes two pieces of two bytes and places them three apart from offset 1: "wx" at 1 and 2,
    // "yz" at 4 and 5. The bytes skipped at 0 and 3 are zero, and the size becomes 6.
    Call("buffer_copy_stride", {src, 0, 2, 2, 2, grow, 1, 3});
    EXPECT_EQ(Contents(grow), std::string("\0wx\0yz", 6));  // grown to exactly the last byte
    // A negative size is refused and the buffer keeps its 6 bytes.
    Call("buffer_resize", {grow, -5});
    EXPECT_EQ(Num(Call("buffer_get_size", {grow})), 6);
    Arg wrap = Make(kWrap, "abcd");
    // Relative seeks wrap modulo the size: the offset kept at -2^31, not cut to -1.
    EXPECT_EQ(Num(Call("buffer_seek", {wrap, 1, -wrapsToOne})), 0);
    // The position is held at 2^31 - 1; cut to its low 32 bits it would be 1, and the write would
    // replace the b instead of the d.
    Call("buffer_seek", {wrap, 0, wrapsToOne});
    EXPECT_EQ(Num(Call("buffer_write", {wrap, kU8, 'z'})), 0);  // from far past the end, at once
    EXPECT_EQ(Num(Call("buffer_tell", {wrap})), 4);  // written at (2^31 - 1) mod 4 = 3
    EXPECT_EQ(Contents(wrap), "abcz");
}

TEST_F(BufferBuiltins, CompressBase64AndDigestsThroughHandles) {
    Arg b = Make(kGrow, "hello hello hello hello");
    // A size of -1 stands for everything from the offset to the end, for the digests below as
    // well.
    Arg packed = Call("buffer_compress", {b, 0, -1});
    ASSERT_GE(Num(packed), 0);
    Arg unpacked = Call("buffer_decompress", {packed});
    ASSERT_GE(Num(unpacked), 0);
    EXPECT_EQ(Contents(unpacked), "hello hello hello hello");
    EXPECT_EQ(Num(Call("buffer_get_type", {unpacked})), kGrow);
    // The source is plain text rather than compressed data, so no buffer is made and the result is
    // -1.
    Arg bad = Call("buffer_decompress", {b});
    EXPECT_EQ(Num(bad), -1);
    Arg text = Call("buffer_base64_encode", {b, 0, 5});
    EXPECT_EQ(Text(text), "aGVsbG8=");
    Arg decoded = Call("buffer_base64_decode", {text});
    EXPECT_EQ(Contents(decoded), "hello");
    EXPECT_EQ(Num(Call("buffer_base64_decode", {""})), -1);
    EXPECT_EQ(Text(Call("buffer_md5", {decoded, 0, -1})), "5d41402abc4b2a76b9719d911017c592");
    EXPECT_EQ(Text(Call("buffer_sha1", {decoded, 0, -1})), "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");
}

TEST_F(BufferBuiltins, SaveAndLoadForms) {
    Arg b = Make(kGrow, "0123456789");
    Call("buffer_save", {b, "all.bin"});
    // From offset 4 just 6 of the 100 bytes asked for exist, and the file gets those 6 without
    // padding.
    Call("buffer_save_ext", {b, "part.bin", 4, 100});
    EXPECT_EQ(GetSave("all.bin"), "0123456789");
    EXPECT_EQ(GetSave("part.bin"), "456789");
    Arg loaded = Call("buffer_load", {"part.bin"});
    EXPECT_EQ(Contents(loaded), "456789");
    EXPECT_EQ(Num(Call("buffer_load", {"missing.bin"})), -1);
    EXPECT_TRUE(ConsoleCapture::Has("ERROR!!! :: Failed to open file: missing.bin for buffer_load()"));
    Arg fixed = Make(kFixed, "", 4);
    // Loads at offset 2 of a four-byte buffer, so two bytes of the file fit. A fixed buffer does
    // not grow, and the bytes before the offset keep their zeros.
    Call("buffer_load_ext", {fixed, "all.bin", 2});
    EXPECT_EQ(Contents(fixed), std::string("\0\0" "01", 4));
    // Five bytes are asked for from file offset 8, but the file ends after two. They go to offset
    // 0, and the "01" of the load before stays.
    Call("buffer_load_partial", {fixed, "all.bin", 8, 5, 0});
    EXPECT_EQ(Contents(fixed), std::string("89" "01", 4));
    Call("buffer_save", {b, "../../outside.bin"});
    EXPECT_TRUE(FilesOutsideAreas().empty());
}

TEST_F(BufferBuiltins, AsyncSaveAndLoad) {
    Arg b = Make(kGrow, "0123456789");
    const double id = Num(Call("buffer_save_async", {b, "a.dat", 4, 100}));
    ASSERT_GE(id, 0);
    Call("buffer_poke", {b, 5, kU8, 'X'});  // after the call: not in the file
    auto events = PumpAsync();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 72);
    EXPECT_EQ(events[0].numbers.at("id"), id);
    // Saves and loads report success as 1 and a failed load as 0, unlike extraction, where 0 means
    // success.
    EXPECT_EQ(events[0].numbers.at("status"), 1);
    // A save made outside any group lands in the folder "default".
    EXPECT_EQ(GetSave("default/a.dat"), "456789");

    PutSave("ten.bin", "abcdefghij");
    Arg four = Make(kFixed, "", 4);
    // The buffer counts as in use from this call until its event has been pumped, because the load
    // still has to write into its memory.
    const double load = Num(Call("buffer_load_async", {four, "ten.bin", 0, -1}));
    Errors().clear();
    Call("buffer_delete", {four});
    EXPECT_EQ(LastError(), "Cannot delete buffer, it's in use by 1 others");
    Call("buffer_resize", {four, 64});
    EXPECT_EQ(Num(Call("buffer_get_size", {four})), 4);  // held memory is not moved
    events = PumpAsync();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].numbers.at("id"), load);
    // The file has ten bytes and the fixed buffer takes the first four.
    EXPECT_EQ(Contents(four), "abcd");
    Arg missing = Make(kFixed, "keep");
    Call("buffer_load_async", {missing, "none.bin", 0, -1});
    events = PumpAsync();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].numbers.at("status"), 0);
    // A load that fails leaves the old contents alone.
    EXPECT_EQ(Contents(missing), "keep");
    Errors().clear();
    Call("buffer_delete", {four});
    // Deleting works again after the events, for the failed load too, so both outcomes gave up
    // their hold.
    Call("buffer_delete", {missing});
    EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(BufferBuiltins, AsyncGroups) {
    Errors().clear();
    Call("buffer_async_group_begin", {"bad name"});
    EXPECT_EQ(LastError(), "Group name should not contain whitespace or slash characters.");
    Call("buffer_async_group_begin", {"saves"});
    Call("buffer_async_group_begin", {"again"});
    EXPECT_EQ(LastError(), "only one buffer group at a time");
    // Ending an empty group fails but leaves it open: the saves that follow still join it and end
    // up under "saves".
    EXPECT_EQ(Num(Call("buffer_async_group_end")), -1);
    EXPECT_EQ(LastError(), "no content in group to save");
    Arg a = Make(kGrow, "A");
    Arg b = Make(kGrow, "B");
    // Inside a group -1 is no failure. The request is just collected, and the id for all of them
    // comes from the call that ends the group.
    EXPECT_EQ(Num(Call("buffer_save_async", {a, "a.dat", 0, -1})), -1);
    EXPECT_EQ(Num(Call("buffer_save_async", {b, "b.dat", 0, -1})), -1);
    // The refused load does not spoil the group; the two saves collected before it are still
    // carried out.
    Call("buffer_load_async", {a, "x.dat", 0, -1});
    EXPECT_EQ(LastError(), "mixing async save and loads in the same group");
    const double id = Num(Call("buffer_async_group_end"));
    ASSERT_GE(id, 0);
    auto events = PumpAsync();
    // Two files, but a single event for the group as a whole.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].numbers.at("id"), id);
    EXPECT_EQ(GetSave("saves/a.dat"), "A");
    EXPECT_EQ(GetSave("saves/b.dat"), "B");
    Call("buffer_async_group_end");
    EXPECT_EQ(LastError(), "no matching buffer_group_begin");

    // A group that mixes bundle and save-area loads is refused, and its buffers
    // are not left held.
    PutBundle("in_bundle.dat", "x");
    Call("buffer_async_group_begin", {"mixed"});
    Call("buffer_load_async", {a, "in_bundle.dat", 0, -1});
    // This name is not in the bundle, so it counts as a save-area load. The mix is reported when
    // the group ends, by which time both buffers have been collected.
    Call("buffer_load_async", {b, "other.dat", 0, -1});
    EXPECT_EQ(Num(Call("buffer_async_group_end")), -1);
    EXPECT_EQ(LastError(), "Do not mix buffer loads from bundle and savedata in one group.");
    Errors().clear();
    // Deleting would report the buffer as in use if the refused group still held it.
    Call("buffer_delete", {a});
    Call("buffer_delete", {b});
    EXPECT_TRUE(Errors().empty()) << LastError();
    EXPECT_EQ(Num(Call("buffer_async_group_option", {"slottitle", "t"})), 1);
    EXPECT_EQ(Num(Call("buffer_async_group_option", {"savepadindex", 2})), 0);
    // An unknown option is looked for in the console output, not in the script errors.
    Call("buffer_async_group_option", {"nonsense", 1});
    EXPECT_TRUE(ConsoleCapture::Has("unknown option nonsense passed to F_BUFFER_Async_Group_Option"));
}

}  // namespace
