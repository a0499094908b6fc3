// What Windows itself reads from the module's resources: the version information Explorer and
// hosts show, and the two icon groups. Read through Windows' own functions (Wine's here).
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <windows.h>

#include <string>
#include <vector>

namespace
{
// NOLVAR_VST3_BUNDLE is fixed at compile time, so both tests need the bundle to exist there
// already.
juce::File moduleFile()
{
    return juce::File (NOLVAR_VST3_BUNDLE).getChildFile ("Contents/x86_64-win/Nolvar.vst3");
}

std::wstring versionString (const std::vector<char>& info, const wchar_t* name)
{
    // The block name is the language, 0409 for US English, then the code page in hex: 04E4 is
    // 1252. Strings stored under another pair are not found.
    const std::wstring path = std::wstring (L"\\StringFileInfo\\040904E4\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (! VerQueryValueW (info.data(), path.c_str(), (void**) &value, &length) || value == nullptr)
        return L"(missing)";
    // The pointer leads into info itself, so the text is copied out before the caller's buffer can
    // go.
    return std::wstring (value);
}
} // namespace

TEST (WindowsResources, TheModuleCarriesItsVersionInformation)
{
    const auto name = moduleFile().getFullPathName();
    // The wide characters belong to name, which therefore has to outlive both calls that take
    // path.
    const auto path = name.toWideCharPointer();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW (path, &ignored);
    ASSERT_GT (size, 0u) << "no version resource in " << moduleFile().getFullPathName();
    std::vector<char> info (size);
    ASSERT_TRUE (GetFileVersionInfoW (path, 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE (VerQueryValueW (info.data(), L"\\", (void**) &fixed, &length));
    // The high 16 bits hold the first number and the low 16 the second, so 0x00000001 reads as
    // 0.1; dwFileVersionLS holds the last two alike.
    EXPECT_EQ (fixed->dwFileVersionMS, 0x00000001u) << "file version 0.1";
    EXPECT_EQ (fixed->dwFileVersionLS, 0x00000000u) << "file version .0.0";

    EXPECT_EQ (versionString (info, L"CompanyName"), L"Quillmoor");
    EXPECT_EQ (versionString (info, L"FileDescription"), L"Nolvar");
    EXPECT_EQ (versionString (info, L"FileVersion"), L"0.1.0");
    EXPECT_EQ (versionString (info, L"ProductName"), L"Nolvar");
    EXPECT_EQ (versionString (info, L"ProductVersion"), L"0.1.0");
}

TEST (WindowsResources, TheModuleHasTwoIconGroupsOfFourSizesAndAManifest)
{
    // Mapped as data, the module runs no code of its own and needs none of its imports, yet its
    // resources can be found.
    const auto module = LoadLibraryExW (moduleFile().getFullPathName().toWideCharPointer(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE (module, nullptr);

    for (const wchar_t* name : { L"IDI_ICON1", L"IDI_ICON2" })
    {
        const auto group = FindResourceW (module, name, MAKEINTRESOURCEW (14)); // RT_GROUP_ICON
        ASSERT_NE (group, nullptr) << juce::String (name);
        // A group directory: reserved, type, count, then one entry per image.
        const auto* directory = static_cast<const WORD*> (LockResource (LoadResource (module, group)));
        ASSERT_NE (directory, nullptr);
        EXPECT_EQ (directory[2], 4) << juce::String (name);
    }
    // Type 24 is RT_MANIFEST, and id 2 is the one Windows uses for a DLL's manifest; a program's
    // has id 1.
    EXPECT_NE (FindResourceW (module, MAKEINTRESOURCEW (2), MAKEINTRESOURCEW (24)), nullptr) << "manifest";
    FreeLibrary (module);
}
