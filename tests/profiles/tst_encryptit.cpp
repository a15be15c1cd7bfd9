#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "profiles/EncryptIt.h"

namespace {

QByteArray Bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(static_cast<char>(v));
  return out;
}

// Worked by hand from the register rule: s starts at the key, each output
// byte is input XOR high(s), then s = ((s + out) * 96485 + 5608) mod 65536.
// "abc", key 7354 (0x1CBA): 'a' ^ 0x1C = 0x7D; s = 7479 * 96485 + 5608
// = 0x001B (mod 2^16) so 'b' passes unchanged; s = 125 * 96485 + 5608
// = 0x1DB9, 'c' ^ 0x1D = 0x7E.
TEST(EncryptIt, MatchesHandComputedVectors) {
  struct Case {
    QByteArray plain;
    std::uint16_t key;
    QByteArray scrambled;
  };
  const Case cases[] = {
      {QByteArrayLiteral("abc"), 7354, Bytes({0x7D, 0x62, 0x7E})},
      {QByteArrayLiteral("A"), 7354, Bytes({0x5D})},
      // key 0: the first byte passes; s = 0 * 96485 + 5608 = 0x15E8
      {Bytes({0x00, 0xFF}), 0, Bytes({0x00, 0xFF ^ 0x15})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Scramble(c.plain, c.key).toHex(), c.scrambled.toHex()) << c.plain.toHex().constData();
    EXPECT_EQ(Unscramble(c.scrambled, c.key), c.plain);
  }
}

TEST(EncryptIt, EmptyStaysEmpty) {
  EXPECT_TRUE(Scramble({}, 7354).isEmpty());
  EXPECT_TRUE(Unscramble({}, 7354).isEmpty());
}

TEST(EncryptIt, RoundTripsRandomBytesForAnyKey) {
  QRandomGenerator rng(4711);
  bool sawZeroOut = false;
  for (int round = 0; round < 500; ++round) {
    const auto key = static_cast<std::uint16_t>(rng.bounded(65536));
    QByteArray plain(static_cast<qsizetype>(rng.bounded(64)), '\0');
    for (auto& b : plain) b = static_cast<char>(rng.bounded(256));  // 0 and >127 included
    const QByteArray scrambled = Scramble(plain, key);
    ASSERT_EQ(scrambled.size(), plain.size());
    ASSERT_EQ(Unscramble(scrambled, key), plain) << "key " << key;
    sawZeroOut = sawZeroOut || scrambled.contains('\0');
  }
  // Storage must cope with it: a scrambled password can hold a zero byte.
  EXPECT_TRUE(sawZeroOut);
}

// The change reaches every later byte through the register. Only the
// register's high byte shows, so in general a later byte can match by chance
// (about 1 in 256); for this input none does.
TEST(EncryptIt, OneChangedByteChangesItAndEveryLaterByte) {
  const QByteArray plain = QByteArrayLiteral("password-of-some-length");
  const QByteArray before = Scramble(plain, 7354);
  for (qsizetype at : {qsizetype{0}, qsizetype{5}, plain.size() - 1}) {
    QByteArray changed = plain;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    const QByteArray after = Scramble(changed, 7354);
    EXPECT_EQ(after.left(at), before.left(at));
    for (qsizetype i = at; i < plain.size(); ++i)
      EXPECT_NE(after[i], before[i]) << "position " << i << " after a change at " << at;
  }
}

TEST(EncryptIt, DoesNotChangeItsInput) {
  const QByteArray plain = QByteArrayLiteral("keep");
  const QByteArray copy = plain;
  (void)Scramble(plain, 1);
  (void)Unscramble(plain, 1);
  EXPECT_EQ(plain, copy);
}

}  // namespace
