// SPDX-License-Identifier: MIT
// The version resource of the DLLs, as a support desk reads it from the file's
// properties: the version of torvex.h, in the fixed part and in the texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wine_fixture.h"

namespace torvex::e2e {
namespace {

struct VersionInfo {
    VS_FIXEDFILEINFO fixed{};
    std::string file_version, product_version, original_name, legal_copyright;
};

// Empty text on success, otherwise what went wrong.
std::string read_version_info(const std::string& path, VersionInfo& out) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return "no version resource in " + path;
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return "unreadable";
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", &value, &length) || length < sizeof out.fixed)
        return "no fixed part";
    out.fixed = *static_cast<VS_FIXEDFILEINFO*>(value);
    auto text = [&](const char* name) {
        std::string key = std::string("\\StringFileInfo\\041604E4\\") + name;
        if (!VerQueryValueA(block.data(), key.c_str(), &value, &length) || length == 0)
            return std::string();
        return std::string(static_cast<const char*>(value));
    };
    out.file_version = text("FileVersion");
    out.product_version = text("ProductVersion");
    out.original_name = text("OriginalFilename");
    out.legal_copyright = text("LegalCopyright");
    return "";
}

std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const DWORD kVersionHigh = (TORVEX_VERSION_MAJOR << 16) | TORVEX_VERSION_MINOR;
const DWORD kVersionLow = TORVEX_VERSION_PATCH << 16;
// The holder LICENSE names.
const std::string kCopyright = "Copyright (c) 2026 the torvex developers";

TEST(WineVersionTest, TorvexDllCarriesTheHeadersVersion) {
    VersionInfo v;
    ASSERT_EQ(read_version_info(dll_path(), v), "");
    EXPECT_EQ(v.fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(v.fixed.dwFileVersionMS, kVersionHigh);
    EXPECT_EQ(v.fixed.dwFileVersionLS, kVersionLow);
    EXPECT_EQ(v.fixed.dwProductVersionMS, kVersionHigh);
    EXPECT_EQ(v.fixed.dwProductVersionLS, kVersionLow);
    EXPECT_EQ(v.fixed.dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(v.file_version, TORVEX_VERSION_STRING);
    EXPECT_EQ(v.product_version, TORVEX_VERSION_STRING);
    EXPECT_EQ(v.original_name, "torvex.dll");
    EXPECT_EQ(v.legal_copyright, kCopyright);
}

// zlib.dll has zlib's own file version and torvex's product version.
TEST(WineVersionTest, ZlibDllNamesTheProductItShipsWith) {
    const std::string zlib = folder_of(dll_path()) + "zlib.dll";
    if (!file_exists(zlib)) GTEST_SKIP() << "no zlib.dll beside torvex.dll";
    VersionInfo v;
    ASSERT_EQ(read_version_info(zlib, v), "");
    EXPECT_EQ(v.fixed.dwProductVersionMS, kVersionHigh);
    EXPECT_EQ(v.product_version, TORVEX_VERSION_STRING);
    EXPECT_EQ(v.original_name, "zlib.dll");
    EXPECT_NE(v.file_version, "");
    // torvex's entry points and zlib itself: both holders.
    EXPECT_EQ(v.legal_copyright.rfind(kCopyright + "; ", 0), 0u) << v.legal_copyright;
    EXPECT_NE(v.legal_copyright.find("Jean-loup Gailly and Mark Adler"), std::string::npos);
}

// The simulator ships in the same zip and tells the same version.
TEST(WineVersionTest, TorvexSimExeCarriesTheHeadersVersion) {
    const std::string sim = folder_of(dll_path()) + "torvex-sim.exe";
    if (!file_exists(sim)) GTEST_SKIP() << "no torvex-sim.exe beside torvex.dll";
    VersionInfo v;
    ASSERT_EQ(read_version_info(sim, v), "");
    EXPECT_EQ(v.fixed.dwFileVersionMS, kVersionHigh);
    EXPECT_EQ(v.fixed.dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(v.product_version, TORVEX_VERSION_STRING);
    EXPECT_EQ(v.original_name, "torvex-sim.exe");
}

}  // namespace
}  // namespace torvex::e2e
