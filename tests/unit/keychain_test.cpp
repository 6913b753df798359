// The keychain store: item attributes, archive round trips, replacement, and
// the reading of anything that is not one of its archives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keychain.h"
#include "platform/log.h"
#include "sdk/info/CHKeychain.h"
#include "tests/support/FileStores.h"
#include "tests/support/StoresFixture.h"

namespace kelo {
namespace {

using testing::StoresFixture;

// Independent framing helpers for hand-made archives.
void u32(std::string& out, std::uint32_t v) {
  // Most significant byte first, so 2 goes out as 00 00 00 02. The shift runs on an unsigned value
  // and the mask keeps one byte, so lengths with the top bit set come out right too.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
// The length counts bytes, not characters: text("a") is 00 00 00 01 61. It comes from the string
// itself, so a case that needs a wrong length has to spell out the four bytes by hand.
std::string text(const std::string& s) {
  std::string out;
  u32(out, static_cast<std::uint32_t>(s.size()));
  return out + s;
}
// Thirteen bytes: eight of magic, one of version, four of entry count. The count is written as
// given and not checked against what follows, which lets a case claim entries that are not there.
std::string header(std::uint32_t count, unsigned char version = 1) {
  std::string out = "KELOARCH";
  out.push_back(static_cast<char>(version));
  u32(out, count);
  return out;
}
// Appends the CRC-32 (IEEE 802.3, computed bit by bit here) so that only the
// structure is at fault.
std::string sealed(std::string body) {
  // The register starts at all ones and is inverted at the end. The input covers the whole body,
  // magic and version included, and the checksum is appended only after the loop has read the last
  // byte.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : body) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in just when a one is shifted out, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  u32(body, ~crc);
  return body;
}

TEST(KeychainQuery, NamesTheGenericPasswordItemOfTheName) {
  auto query = CHKeychain::getKeychainQuery("appinfo");
  platform::KeychainAttributes expected{
      {platform::kSecClass, platform::kSecClassGenericPassword},
      {platform::kSecAttrService, "appinfo"},
      {platform::kSecAttrAccount, "appinfo"},
      {platform::kSecAttrAccessible, platform::kSecAttrAccessibleAfterFirstUnlock},
  };
  EXPECT_EQ(query, expected);
}

TEST(KeyedArchive, WellFormedArchiveReadsBackWithAnIndependentChecksum) {
  // The literal names b before a, but the expected bytes have a first: entries are written in key
  // order. The bytes are built by the helpers above, so a mistake made alike in archive() and
  // unarchive() would still show.
  KeychainDictionary d{{"b", "2"}, {"a", "1"}};
  std::string expected = sealed(header(2) + text("a") + text("1") + text("b") + text("2"));
  EXPECT_EQ(KeyedArchive::archive(d), expected);
  auto read = KeyedArchive::unarchive(expected);
  ASSERT_TRUE(read) << read.reason();
  EXPECT_EQ(*read, d);
}

// name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores. reason is a fragment of the expected message, not the whole of it.
struct Malformed {
  const char* name;
  std::string data;
  const char* reason;
};

class KeyedArchiveRejects : public ::testing::TestWithParam<Malformed> {};

TEST_P(KeyedArchiveRejects, WithAReason) {
  auto read = KeyedArchive::unarchive(GetParam().data);
  EXPECT_FALSE(read.isOk());
  EXPECT_NE(read.reason().find(GetParam().reason), std::string::npos) << read.reason();
}

// 44 bytes: 13 of header, 4 + 7 for the key, 4 + 12 for the value and 4 of checksum.
std::string validOne() { return KeyedArchive::archive({{"appinfo", "{\"data\":\"x\"}"}}); }

// Cases built with sealed() carry a right checksum, so the refusal has to come from the structure
// and the reason tells which check it was. key_longer_than_data claims 0x7FFFFFFF bytes where
// eight follow; value_length_missing leaves three bytes where a length takes four; in key_not_utf8
// C3 opens a two-byte sequence that 28 cannot continue. Cutting or adding a byte shifts which four
// bytes are taken as the checksum, hence "checksum" there.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyedArchiveRejects,
    ::testing::Values(
        Malformed{"empty", "", "not a keyed archive"},
        Malformed{"plain_text", "{\"appinfo\":\"x\"}", "not a keyed archive"},
        Malformed{"binary_plist", std::string("bplist00\xd1\x01\x02", 11), "not a keyed archive"},
        Malformed{"magic_prefix_only", "KELOAR", "not a keyed archive"},
        Malformed{"magic_only", "KELOARCH", "truncated"},
        Malformed{"newer_version", sealed(header(0, 2)), "unsupported archive version 2"},
        Malformed{"header_without_checksum", header(0), "truncated"},
        Malformed{"last_byte_cut", validOne().substr(0, validOne().size() - 1), "checksum"},
        Malformed{"bit_flipped",
                  [] {
                    std::string s = validOne();
                    // Offset 20 is the i of "appinfo": 13 bytes of header and 4 of key length put
                    // the key at 17. The flip makes it an h, still valid UTF-8 in a sound
                    // structure, so the checksum alone can notice.
                    s[20] ^= 0x01;
                    return s;
                  }(),
                  "checksum"},
        Malformed{"byte_appended", validOne() + "x", "checksum"},
        Malformed{"count_beyond_data", sealed(header(0xFFFFFFFFu) + text("a") + text("b")), "entry count"},
        Malformed{"key_longer_than_data", sealed(header(1) + std::string("\x7F\xFF\xFF\xFF", 4) + "abcdefgh"), "truncated"},
        Malformed{"value_length_missing", sealed(header(1) + text("a") + "xyz"), "truncated"},
        Malformed{"key_not_utf8", sealed(header(1) + text("\xC3\x28") + text("v")), "key is not UTF-8"},
        Malformed{"value_not_utf8", sealed(header(1) + text("k") + text("\xFF")), "value is not UTF-8"},
        Malformed{"repeated_key", sealed(header(2) + text("k") + text("1") + text("k") + text("2")), "repeated"},
        Malformed{"keys_out_of_order", sealed(header(2) + text("b") + text("1") + text("a") + text("2")), "order"},
        Malformed{"bytes_after_entries", sealed(header(1) + text("k") + text("v") + "zz"), "after the last entry"}),
    [](const auto& info) { return std::string(info.param.name); });

class KeychainStore : public StoresFixture {};

TEST_F(KeychainStore, SavedDictionariesReadBackUnchanged) {
  const std::vector<KeychainDictionary> cases{
      {},
      {{"appinfo", ""}},
      {{"appinfo", "{\"data\":\"{\\\"loginCount\\\":\\\"3\\\"}\"}"}},
      {{"名字", "游戏玩家 ✓"}, {"b", std::string("with\0nul", 8)}},
      {{"big", std::string(200000, 'z')}},
  };
  // The cases share one item name, so from the second round on the save also replaces what was
  // there. The empty dictionary has to come back as an empty dictionary, not as nothing, and the
  // NUL inside a value must not end it.
  for (const auto& d : cases) {
    test::fileStores().save("item", d);
    EXPECT_EQ(test::fileStores().load("item"), d);
  }
}

TEST_F(KeychainStore, SaveReplacesAndDeleteRemoves) {
  EXPECT_FALSE(test::fileStores().load("global").has_value());
  test::fileStores().save("global", {{"global", "first"}});
  test::fileStores().save("global", {{"global", "second"}});
  test::fileStores().save("other", {{"other", "kept"}});
  EXPECT_EQ(test::fileStores().load("global"), (KeychainDictionary{{"global", "second"}}));

  test::fileStores().deleteItem("global");
  EXPECT_FALSE(test::fileStores().load("global").has_value());
  EXPECT_EQ(test::fileStores().load("other"), (KeychainDictionary{{"other", "kept"}}));
  test::fileStores().deleteItem("never-written");  // no item: nothing happens
}

TEST_F(KeychainStore, ItemThatIsNotAnArchiveReadsAsNothingAndLogsOnlyItsName) {
  const std::string secret = "tok-3f9a1c2b";
  // The cut at 30 bytes falls inside the value: 13 of header, 11 of key and 4 of length leave the
  // first two bytes of the token.
  const std::vector<std::string> items{
      secret,                                                      // a raw token
      "{\"appinfo\":\"" + secret + "\"}",                          // JSON
      KeyedArchive::archive({{"appinfo", secret}}).substr(0, 30),  // a cut archive
  };
  for (const auto& data : items) {
    // add() takes the raw bytes and goes round the archiving that save() does. The second and
    // third rounds add under the same query with no delete between, and must succeed as well.
    ASSERT_EQ(test::fileStores().keychain().add(CHKeychain::getKeychainQuery("appinfo"), data),
              platform::KeychainStatus::Success);
    // Made after the add and anew in every round, so the single line counted below comes from this
    // load.
    platform::LogCapture log;
    EXPECT_FALSE(test::fileStores().load("appinfo").has_value());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Unarchive of appinfo failed: ", 0), 0u) << log.lines()[0];
    EXPECT_EQ(log.lines()[0].find(secret), std::string::npos);
    EXPECT_EQ(log.lines()[0].find("tok-"), std::string::npos);
  }
  // A missing item is not a failure worth a line.
  platform::LogCapture log;
  EXPECT_FALSE(test::fileStores().load("global").has_value());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(KeychainStore, NameWithLineBreaksStaysOnOneLogLine) {
  // The text after the newline reads like a log line for another item. The break must be logged as
  // the four characters \x0A, which keeps both halves on the one line.
  std::string name = "evil\nUnarchive of appinfo failed: forged";
  ASSERT_EQ(test::fileStores().keychain().add(CHKeychain::getKeychainQuery(name), "junk"), platform::KeychainStatus::Success);
  platform::LogCapture log;
  EXPECT_FALSE(test::fileStores().load(name).has_value());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].find('\n'), std::string::npos);
  EXPECT_EQ(log.lines()[0].rfind("Unarchive of evil\\x0AUnarchive", 0), 0u) << log.lines()[0];
}

}  // namespace
}  // namespace kelo
