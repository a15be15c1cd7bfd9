#pragma once

#include <QByteArray>
#include <cstdint>

// Reversible byte-wise scrambling with a 16-bit key. It keeps a stored
// password from casual reading and nothing more.
QByteArray Scramble(const QByteArray& text, std::uint16_t key);
QByteArray Unscramble(const QByteArray& text, std::uint16_t key);
