#include "sdk/util/MyBase64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "sdk/util/PercentCodec.h"

namespace kelo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1: not in the alphabet, -2: skipped white space, -3: padding.
constexpr std::array<int8_t, 256> makeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  for (unsigned char ws : {'\t', '\n', '\v', '\f', '\r', ' '}) t[ws] = -2;
  t['='] = -3;
  return t;
}
constexpr std::array<int8_t, 256> kTable = makeTable();

// Keeps the well-formed UTF-8 sequences of the text and drops the bytes that
// cannot be read as UTF-8.
std::string dropInvalidUTF8(const std::string& text) {
  if (isValidUTF8(text)) return text;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t best = 0;
    for (size_t len = 1; len <= 4 && i + len <= text.size(); ++len) {
      if (isValidUTF8(std::string_view(text).substr(i, len))) {
        best = len;
        break;
      }
    }
    if (best == 0) {
      ++i;
    } else {
      out.append(text, i, best);
      i += best;
    }
  }
  return out;
}

}  // namespace

std::string MyBase64::encode(const std::string& bytes) {
  // OpenSSL's block encoder writes this very form (padded, no line breaks) at
  // several times the speed of a character-at-a-time loop. It takes an int
  // length, so long inputs go in runs of whole three-byte groups.
  constexpr std::size_t kRun = std::size_t{3} << 20;
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');  // + the NUL it writes
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kRun) {
    const std::size_t n = std::min(kRun, bytes.size() - at);
    written += static_cast<std::size_t>(EVP_EncodeBlock(o + written, in + at, static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

std::optional<std::string> MyBase64::decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quad = 0;
  int count = 0;    // symbols in the current group of four
  int padding = 0;  // "=" seen; only "=" and white space may follow
  for (char ch : text) {
    int v = kTable[static_cast<unsigned char>(ch)];
    if (v == -2) continue;
    if (v == -1) return std::nullopt;
    if (v == -3) {
      // Padding completes a group that holds two or three symbols.
      if (count < 2) return std::nullopt;
      ++padding;
      ++count;
      if (padding > 2) return std::nullopt;
      if (count == 4) {
        if (padding == 2) {  // two symbols: 12 bits, one byte
          out.push_back(static_cast<char>((quad >> 4) & 0xFF));
        } else {  // three symbols: 18 bits, two bytes
          out.push_back(static_cast<char>((quad >> 10) & 0xFF));
          out.push_back(static_cast<char>((quad >> 2) & 0xFF));
        }
        quad = 0;
        count = 0;
      }
      continue;
    }
    if (padding > 0) return std::nullopt;  // data after the padding
    quad = (quad << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>((quad >> 16) & 0xFF));
      out.push_back(static_cast<char>((quad >> 8) & 0xFF));
      out.push_back(static_cast<char>(quad & 0xFF));
      quad = 0;
      count = 0;
    }
  }
  if (count != 0) return std::nullopt;  // missing padding or a truncated group
  return out;
}

std::string MyBase64::encodeBase64String(const std::string& text) { return encode(dropInvalidUTF8(text)); }

std::optional<std::string> MyBase64::decodeBase64String(const std::string& text) { return decodeBase64Data(text); }

std::string MyBase64::encodeBase64Data(const std::string& bytes) { return encode(bytes); }

std::optional<std::string> MyBase64::decodeBase64Data(const std::string& bytes) {
  auto decoded = decode(bytes);
  if (!decoded || !isValidUTF8(*decoded)) return std::nullopt;
  return decoded;
}

}  // namespace kelo
