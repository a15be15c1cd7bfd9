/*
 * XORs each byte with the high byte of a 16-bit register that starts at the key and then advances
 * on the scrambled byte.
 */
#include "profiles/EncryptIt.h"

namespace {

// Both directions advance the register with the scrambled byte; that is what
// makes Unscramble the exact inverse of Scramble.
constexpr std::uint16_t Advance(std::uint16_t s, std::uint8_t scrambled) {
  const auto sum = static_cast<std::uint16_t>(s + scrambled);
  // The casts keep every step modulo 65536.
  const auto product = static_cast<std::uint16_t>(sum * 96485u);
  return static_cast<std::uint16_t>(product + 5608u);
}

constexpr std::uint8_t HighByte(std::uint16_t s) { return static_cast<std::uint8_t>(s >> 8); }

}  // namespace

QByteArray Scramble(const QByteArray& text, std::uint16_t key) {
  // The output is as long as the input, so empty input gives empty output.
  QByteArray result(text.size(), Qt::Uninitialized);
  std::uint16_t s = key;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // With key 0x1234, 'A' (0x41) becomes 0x41 ^ 0x12 = 0x53.
    const auto c = static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[i]) ^ HighByte(s));
    result[i] = static_cast<char>(c);
    s = Advance(s, c);
  }
  return result;
}

QByteArray Unscramble(const QByteArray& text, std::uint16_t key) {
  QByteArray result(text.size(), Qt::Uninitialized);
  std::uint16_t s = key;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    result[i] = static_cast<char>(c ^ HighByte(s));
    // The input byte here is the scrambled one, so the register runs through the same values as in
    // Scramble.
    s = Advance(s, c);
  }
  return result;
}
