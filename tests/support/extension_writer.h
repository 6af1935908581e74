// The native extension chunk ("EXTN") of the test-data builder: package slots,
// each package's files with their functions, and its options (values as base64).
//
//   vqgame::ExtensionPackageSpec p{"pkg", "1.0", "folder", "MyClass"};
//   p.files.push_back({"pkg.ext", "", "", 0, {{"pkg_call", "Call", 1, 2, 2, {2}}}});
//   vqgame::AddExtensions(w, {p});
#pragma once

#include "game_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vqgame {

struct ExtensionFunctionSpec {
    std::optional<std::string> name;
    std::optional<std::string> externalName;
    int32_t id = 0;
    int32_t kind = 12;
    int32_t returnType = 2;
    std::vector<int32_t> argTypes;
};

struct ExtensionFileSpec {
    std::optional<std::string> fileName;
    std::optional<std::string> initName;
    std::optional<std::string> finalName;
    int32_t kind = 0;
    std::vector<ExtensionFunctionSpec> functions;
};

struct ExtensionOptionSpec {
    std::string name;
    std::string value;  // plain text: written as base64
    int32_t kind = 2;
};

struct ExtensionPackageSpec {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> folder;
    std::optional<std::string> className;
    std::vector<ExtensionFileSpec> files;
    std::vector<ExtensionOptionSpec> options;
};

std::string Base64(const std::string& text);

// Labels: "extn:chunk" the payload, "extn:pN" package N. An empty slot is nullopt.
void WriteExtensions(Blob& out, const std::function<void(const std::string&)>& intern,
                     const std::vector<std::optional<ExtensionPackageSpec>>& packages);
void AddExtensions(GameWriter& writer, const std::vector<std::optional<ExtensionPackageSpec>>& packages);

}  // namespace vqgame
