// Guards the anonymous fingerprint: which source is hashed, that the salt goes in front, and that the
// digest is SHA-256 over UTF-8 written as lower-case hex. Expected digests were computed outside the
// program with `printf '%s' '<salt><identifier>' | sha256sum`.
#include "MachineId.h"

#include <gtest/gtest.h>

namespace
{
// Written out here rather than taken from the build's macro, so that the test can tell when the
// build uses another salt.
const char* const kDefaultSalt = "QXTRv7|";

struct FingerprintCase
{
    const char* name;
    const char* firstFile; // nullptr: the file does not exist
    const char* secondFile;
    const char* hostName;
    const char* logonName;
    const char* expectedDigest;
    // When set, a folder is made under the first file's name and `firstFile` is ignored.
    bool firstIsFolder = false;

    // GoogleTest finds this friend by argument-dependent lookup and prints the row's name instead
    // of the struct's raw bytes.
    friend void PrintTo (const FingerprintCase& row, std::ostream* os) { *os << row.name; }
};

// "QXTRv7|0123456789abcdef0123456789abcdef"
const char* const kFirstIdDigest = "935f64c6c65dd4b352f4cfa82851d65471fd16b12bf3ad33113e885996c5b31a";
// "QXTRv7|fedcba9876543210fedcba9876543210"
const char* const kSecondIdDigest = "2d562a6a4d5553f332f7443cf6f3121bf8d743d80e90113688c41e5291ec90e3";
// "QXTRv7|studio-pc|ana"
const char* const kNamesDigest = "d2a12f362f9ebad2462a37ab04fa682daf0d84486fa7c380b609d64b5bd0b87f";

// The first candidate that still has text once white space is trimmed supplies the identifier;
// when none has, host and logon name joined by a bar take its place. The line break in the first
// row is therefore not hashed, and with both names empty the hashed text is the salt followed by a
// single bar.
const FingerprintCase kFingerprintCases[] = {
    { "FirstFileWithLineBreakIsHashedAndSecondIgnored", "0123456789abcdef0123456789abcdef\n",
      "fedcba9876543210fedcba9876543210\n", "studio-pc", "ana", kFirstIdDigest },
    { "EmptyFirstFileFallsToSecond", "", "fedcba9876543210fedcba9876543210\n", "studio-pc", "ana", kSecondIdDigest },
    { "WhiteSpaceOnlyFirstFileFallsToSecond", " \t\r\n", "  fedcba9876543210fedcba9876543210\t\r\n", "studio-pc", "ana",
      kSecondIdDigest },
    { "MissingFirstFileFallsToSecond", nullptr, "fedcba9876543210fedcba9876543210", "studio-pc", "ana",
      kSecondIdDigest },
    { "FolderInPlaceOfFirstFileFallsToSecond", nullptr, "fedcba9876543210fedcba9876543210\n", "studio-pc", "ana",
      kSecondIdDigest, true },
    { "NeitherFileGivesHostBarLogon", nullptr, nullptr, "studio-pc", "ana", kNamesDigest },
    { "EmptyFilesGiveHostBarLogon", "\n", " ", "studio-pc", "ana", kNamesDigest },
    { "EmptyNamesGiveTheBarAlone", nullptr, nullptr, "", "",
      "970340d01efe1ea3c8b6ba111bfe9562f0c6fb15fdf16af94f5788ed061c0e5b" },
    // "QXTRv7|gästrechner|jürgen" as UTF-8
    { "NonAsciiNamesAreHashedAsUtf8", nullptr, nullptr, "g\xc3\xa4strechner", "j\xc3\xbcrgen",
      "958b12b8b46112e58d9e4b659ae7dc6216929eb1ff0f96a3df1525b91f46d90c" },
};

class MachineIdSources : public ::testing::TestWithParam<FingerprintCase>
{
protected:
    // Supplies an unused path, which the fixture makes into a folder, so rows cannot see each
    // other's files.
    juce::TemporaryFile scratch;
    // Must stay below `scratch`, since members are initialised in the order of declaration.
    juce::File folder = scratch.getFile();

    // A fatal failure here keeps the test body from running without its folder.
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    // Returns the path even when nothing is created there, which is how a row stands for a missing
    // file. Text is written as UTF-8 without a byte order mark and with its line breaks unchanged,
    // so the code under test reads exactly the row's bytes.
    juce::File candidate (const char* fileName, const char* content, bool asFolder = false)
    {
        const auto file = folder.getChildFile (fileName);
        if (asFolder)
            EXPECT_TRUE (file.createDirectory());
        else if (content != nullptr)
            EXPECT_TRUE (file.replaceWithText (juce::String::fromUTF8 (content), false, false, nullptr));
        return file;
    }
};

bool isLowerCaseHexDigest (const juce::String& text)
{
    // The length has to be checked as well, because `containsOnly` also accepts an empty string.
    // SHA-256 gives 32 bytes, hence 64 digits.
    return text.length() == 64 && text.containsOnly ("0123456789abcdef");
}
} // namespace

TEST_P (MachineIdSources, HashTheRightIdentifierBehindTheSalt)
{
    // The salt comes from the build, and another one would change every digest, so the rows are
    // skipped rather than failed.
    if (juce::String (GRIDTRUTH_FINGERPRINT_SALT) != kDefaultSalt)
        GTEST_SKIP() << "the expected digests are for the default salt";

    const auto& row = GetParam();
    const juce::Array<juce::File> candidates { candidate ("machine-id", row.firstFile, row.firstIsFolder),
                                               candidate ("dbus-machine-id", row.secondFile) };

    EXPECT_EQ (MachineId::fingerprintFrom (candidates, juce::String::fromUTF8 (row.hostName),
                                           juce::String::fromUTF8 (row.logonName)),
               juce::String (row.expectedDigest));
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P (Rows, MachineIdSources, ::testing::ValuesIn (kFingerprintCases),
                          [] (const ::testing::TestParamInfo<FingerprintCase>& row)
                          { return std::string (row.param.name); });

// The value depends on the machine and the salt, so only its form and its repeatability are
// checked; this also holds in builds where the rows above are skipped.
TEST (MachineId, GetIsStableAndAlwaysALowerCaseHexDigest)
{
    const auto first = MachineId::get();
    EXPECT_TRUE (isLowerCaseHexDigest (first)) << first;
    EXPECT_EQ (first, MachineId::get());
}
