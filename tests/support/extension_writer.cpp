/*
 * Lays out extension packages as nested lists of files, functions and options, with option values
 * encoded as base64. AddExtensions queues the work, and WriteExtensions does it once
 * GameWriter::Build supplies the blob and the intern callback. Offsets are written before their
 * targets and resolved through labels built from the slot number.
 */
#include "extension_writer.h"

#include "record_lists.h"

namespace vqgame {

// Takes three bytes at a time as a 24-bit number and emits it in four 6-bit digits, then pads a
// remainder of one or two bytes with '='. "M" gives "TQ==", "Ma" gives "TWE=" and empty text gives
// empty text.
std::string Base64(const std::string& text) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const uint32_t v = (static_cast<uint8_t>(text[i]) << 16) | (static_cast<uint8_t>(text[i + 1]) << 8) |
                           static_cast<uint8_t>(text[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    const size_t rest = text.size() - i;
    if (rest > 0) {
        uint32_t v = static_cast<uint8_t>(text[i]) << 16;
        if (rest == 2) v |= static_cast<uint8_t>(text[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

void WriteExtensions(Blob& out, const std::function<void(const std::string&)>& intern,
                     const std::vector<std::optional<ExtensionPackageSpec>>& packages) {
    out.Label("extn:chunk");
    WriteSlotTable(out, "extn:p", packages);
    for (size_t i = 0; i < packages.size(); ++i) {
        // An empty slot gets no record, but i still counts it, so the labels keep the slot
        // numbers.
        if (!packages[i]) continue;
        const ExtensionPackageSpec& p = *packages[i];
        const std::string label = "extn:p" + std::to_string(i);
        out.Label(label);
        InternedText(out, p.folder, intern);
        InternedText(out, p.name, intern);
        InternedText(out, p.version, intern);
        InternedText(out, p.className, intern);
        // Both lists lie further on, so their offsets wait for the "f" and "o" labels set below.
        out.Abs(label + "f");
        out.Abs(label + "o");
        out.Label(label + "f");
        WriteRecordList(out, label + "f", p.files, [&](const ExtensionFileSpec& f, const std::string& fl) {
            InternedText(out, f.fileName, intern);
            // The final name precedes the init name here, the reverse of the order in
            // ExtensionFileSpec.
            InternedText(out, f.finalName, intern);
            InternedText(out, f.initName, intern);
            out.U32(static_cast<uint32_t>(f.kind));
            WriteRecordList(out, fl + "n", f.functions, [&](const ExtensionFunctionSpec& fn, const std::string&) {
                InternedText(out, fn.name, intern);
                out.U32(static_cast<uint32_t>(fn.id));
                out.U32(static_cast<uint32_t>(fn.kind));
                out.U32(static_cast<uint32_t>(fn.returnType));
                InternedText(out, fn.externalName, intern);
                out.U32(static_cast<uint32_t>(fn.argTypes.size()));
                for (int32_t t : fn.argTypes) out.U32(static_cast<uint32_t>(t));
            });
        });
        out.Label(label + "o");
        WriteRecordList(out, label + "o", p.options, [&](const ExtensionOptionSpec& o, const std::string&) {
            InternedText(out, o.name, intern);
            InternedText(out, Base64(o.value), intern);
            out.U32(static_cast<uint32_t>(o.kind));
        });
    }
}

void AddExtensions(GameWriter& writer, const std::vector<std::optional<ExtensionPackageSpec>>& packages) {
    // Copies packages, since the writer runs only during Build.
    writer.AddChunk("EXTN", [packages](Blob& out, const std::function<void(const std::string&)>& intern) {
        WriteExtensions(out, intern, packages);
    });
}

}  // namespace vqgame
