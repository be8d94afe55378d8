/*
 * Checks the sync key's recovery phrase and key file against fixed expectations. A counting key
 * with a precomputed phrase pins the encoding, while random keys from MakeKey check only the round
 * trip through PhraseOf and KeyFromPhrase. The phrase tests cover the leniencies a reader is
 * granted and the exact message for each kind of bad phrase. The key file tests set
 * XDG_CONFIG_HOME and HOME per case to check KeyFilePath, then write into a temporary directory
 * and inspect modes with lstat to check that WriteKeyFile keeps the file and its directories
 * private and that ReadKeyFile refuses anything not privately the user's.
 */
#include "sealed/key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/env.h"
#include "support/files.h"

namespace vesk {
namespace {

using test::ReadFile;
using test::ScopedEnv;
using test::TempDir;
using test::WriteFile;

// The key 00 01 02 ... 1f and its phrase, worked out apart from this code:
// base32 of the key and the first three bytes of its check hash, in
// Crockford's digits.
SyncKey CountingKey() {
  // Byte i holds i, so the key and its phrase are the same on every run and on every machine.
  SyncKey key;
  for (size_t i = 0; i < key.bytes.size(); ++i)
    key.bytes[i] = static_cast<uint8_t>(i);
  return key;
}
// Fourteen groups of four characters; the length and check tests below build their broken phrases
// from this one.
constexpr char kCountingPhrase[] =
    "000G-40R4-0M30-E209-185G-R38E-1W81-24GK-2GAH-C5RR-34D1-P70X-3RFQ-3QSR";

// Keeps only the permission bits, the mask dropping the file type; lstat describes a link itself
// rather than the file it points to.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PhraseTest, IsTheKeyInGroupsOfFourAndReadsBack) {
  EXPECT_EQ(PhraseOf(CountingKey()), kCountingPhrase);
  auto made = MakeKey();
  ASSERT_TRUE(made.has_value());
  auto again = MakeKey();
  ASSERT_TRUE(again.has_value());
  // Two fresh draws of 32 random bytes are not expected to repeat, so equal keys here would mean
  // MakeKey is not drawing new bytes.
  EXPECT_NE(made->bytes, again->bytes);
  // The random key checks the round trip on bytes the counting key does not cover; only the
  // counting key's phrase is known beforehand.
  for (const SyncKey& key : {CountingKey(), *made}) {
    auto read = KeyFromPhrase(PhraseOf(key));
    ASSERT_TRUE(read.has_value()) << read.error().Message();
    EXPECT_EQ(read->bytes, key.bytes);
  }
}

TEST(PhraseTest, ReadsAPhraseAsAPersonMightTypeIt) {
  // Each spelling must name the counting key: separators and whitespace are ignored and case is
  // folded, so the check still matches.
  const std::string typed[] = {
      // Lower case, spaces for dashes, and a line end.
      "000g 40r4 0m30 e209 185g r38e 1w81 24gk 2gah c5rr 34d1 p70x 3rfq 3qsr\n",
      // No separators at all, and a tab.
      "000G40R40M30E209185GR38E1W8124GK2GAHC5RR34D1P70X3RFQ\t3QSR",
      // O for 0, I and L for 1, either case.
      "OoOG-40R4-0M30-E209-l85G-R38E-IW81-24GK-2GAH-C5RR-34D1-P70X-3RFQ-3QSR",
  };
  for (const std::string& phrase : typed) {
    auto key = KeyFromPhrase(phrase);
    ASSERT_TRUE(key.has_value()) << phrase << ": " << key.error().Message();
    EXPECT_EQ(key->bytes, CountingKey().bytes) << phrase;
  }
}

TEST(PhraseTest, TellsATypoFromAWellFormedPhrase) {
  const std::string good = kCountingPhrase;
  struct Case {
    const char* what;
    std::string phrase;
    const char* error;
  };
  // Each copy of the good phrase gets one kind of mistake. Indices 0 to 3 hold 000G and index 4
  // the dash, so index 6 is the second character of the second group.
  std::string changed = good, swapped = good, dropped = good, extra = good;
  changed[6] = 'N';                   // 40R4 -> 4NR4
  std::swap(swapped[5], swapped[6]);  // 40 -> 04
  // Removing index 3, the G, leaves 55 counted characters, and the error names the length rather
  // than the check.
  dropped.erase(3, 1);
  // The dash is not counted, so the added 7 makes 57.
  extra += "-7";
  // The U case keeps 56 characters, so its error comes from the alphabet alone; the other case
  // replaces two characters with two bytes outside ASCII, and the error names only the first of
  // them, 0xc3. Separators alone leave nothing to read and are reported as empty, not as short.
  const Case cases[] = {
      {"a character changed", changed,
       "the recovery phrase does not check out: a character is mistyped or "
       "two are swapped"},
      {"two characters swapped", swapped,
       "the recovery phrase does not check out: a character is mistyped or "
       "two are swapped"},
      {"a character left out", dropped,
       "the recovery phrase has 55 characters; a phrase has 56, not counting "
       "dashes and spaces"},
      {"a character too many", extra,
       "the recovery phrase has 57 characters; a phrase has 56, not counting "
       "dashes and spaces"},
      {"a U", "U" + good.substr(1),
       "the recovery phrase holds \"U\", which no phrase holds: a phrase has "
       "digits and the letters A to Z but U"},
      {"a byte outside ASCII", "\xc3\xa9" + good.substr(2),
       "the recovery phrase holds the byte 0xc3, which no phrase holds: a "
       "phrase has digits and the letters A to Z but U"},
      {"nothing but dashes", " - -\n", "the recovery phrase is empty"},
  };
  for (const Case& c : cases) {
    auto key = KeyFromPhrase(c.phrase);
    ASSERT_FALSE(key.has_value()) << c.what;
    EXPECT_EQ(key.error().Message(), c.error) << c.what;
  }
}

TEST(KeyFileTest, PathFollowsXdgConfigHomeOrHome) {
  struct Case {
    const char* xdg;  // null: unset
    const char* home;
    const char* path;  // null: an error
  };
  // A trailing slash on XDG_CONFIG_HOME adds no second slash; an empty or relative value falls
  // back to HOME; an absolute one serves even with HOME unset; only with both unset is there an
  // error.
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/vesk/sync-key"},
      {"/cfg/", "/home/u", "/cfg/vesk/sync-key"},
      {nullptr, "/home/u", "/home/u/.config/vesk/sync-key"},
      {"", "/home/u", "/home/u/.config/vesk/sync-key"},
      {"relative/cfg", "/home/u", "/home/u/.config/vesk/sync-key"},
      {"/cfg", nullptr, "/cfg/vesk/sync-key"},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto path = KeyFilePath();
    // Labels each failure with the two values, (unset) standing for null.
    const std::string what = std::string(c.xdg ? c.xdg : "(unset)") + " " +
                             (c.home ? c.home : "(unset)");
    if (c.path == nullptr) {
      ASSERT_FALSE(path.has_value()) << what;
      EXPECT_EQ(path.error().Message(),
                "unable to find home directory: $HOME is not defined");
    } else {
      ASSERT_TRUE(path.has_value()) << what;
      EXPECT_EQ(*path, c.path) << what;
    }
  }
}

TEST(KeyFileTest, IsWrittenPrivateAndReadBack) {
  TempDir home;
  const std::string config = home.Path() + "/config";
  const std::string path = config + "/vesk/sync-key";
  const SyncKey key = CountingKey();

  // Neither config nor config/vesk exists yet, so this also checks that WriteKeyFile creates each
  // missing parent with mode 0700.
  ASSERT_TRUE(WriteKeyFile(path, key).has_value());
  EXPECT_EQ(ModeOf(config), 0700u);
  EXPECT_EQ(ModeOf(config + "/vesk"), 0700u);
  EXPECT_EQ(ModeOf(path), 0600u);
  // The file holds the phrase followed by a newline, not the raw key bytes.
  EXPECT_EQ(ReadFile(path), std::string(kCountingPhrase) + "\n");
  auto read = ReadKeyFile(path);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(read->bytes, key.bytes);

  // A file that others could read, and a directory others could enter, are
  // made private again when the key is written anew.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(chmod((config + "/vesk").c_str(), 0755), 0);
  auto other = MakeKey();
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(WriteKeyFile(path, *other).has_value());
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(config + "/vesk"), 0700u);
  read = ReadKeyFile(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->bytes, other->bytes);
}

TEST(KeyFileTest, RefusesAFileThatIsNotPrivatelyTheUsers) {
  TempDir dir;
  const std::string path = dir.Path() + "/sync-key";
  const std::string phrase = std::string(kCountingPhrase) + "\n";
  struct Case {
    const char* what;
    void (*make)(const std::string& path, const std::string& phrase);
    std::string error;  // after the path
  };
  const Case cases[] = {
      {"readable by others",
       [](const std::string& p, const std::string& text) {
         WriteFile(p, text);
         chmod(p.c_str(), 0644);
       },
       ": others may read or change it (mode 0644); only its owner may "
       "(chmod 600)"},
      {"writable by the group",
       [](const std::string& p, const std::string& text) {
         WriteFile(p, text);
         chmod(p.c_str(), 0620);
       },
       ": others may read or change it (mode 0620); only its owner may "
       "(chmod 600)"},
      {"a link to a private file",
       [](const std::string& p, const std::string& text) {
         WriteFile(p + ".real", text);
         chmod((p + ".real").c_str(), 0600);
         // The target is private and holds a good phrase, so only the link itself can cause the
         // refusal.
         symlink((p + ".real").c_str(), p.c_str());
       },
       ": too many levels of symbolic links"},
      {"a directory",
       [](const std::string& p, const std::string&) { mkdir(p.c_str(), 0700); },
       ": not a regular file"},
      {"holding a mistyped phrase",
       [](const std::string& p, const std::string& text) {
         // Changing the first character to 1 keeps 56 valid characters, so the file is refused for
         // its check, not its form.
         WriteFile(p, "1" + text.substr(1));
         chmod(p.c_str(), 0600);
       },
       ": the recovery phrase does not check out: a character is mistyped or "
       "two are swapped"},
      {"missing", [](const std::string&, const std::string&) {},
       ": no such file or directory"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty directory, so a file or link left by the previous case cannot
    // affect it.
    std::filesystem::remove_all(dir.Path());
    std::filesystem::create_directory(dir.Path());
    c.make(path, phrase);
    auto key = ReadKeyFile(path);
    ASSERT_FALSE(key.has_value()) << c.what;
    // Only the ending is compared: the message names the path and then the reason, and any text
    // before the path is not fixed here.
    EXPECT_TRUE(key.error().Message().ends_with(path + c.error))
        << c.what << ": " << key.error().Message();
  }

  // Another user's file, however private, is not this user's key.
  if (geteuid() == 0) {
    WriteFile(path, phrase);
    chmod(path.c_str(), 0600);
    // The file goes to another uid and gid while keeping mode 0600, so ownership alone must cause
    // the refusal.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    auto key = ReadKeyFile(path);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().Message(), path + ": belongs to another user");
  }
}

}  // namespace
}  // namespace vesk
