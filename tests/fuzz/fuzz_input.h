#pragma once
// Splits a fuzz input into the values a target needs, the way libFuzzer's
// FuzzedDataProvider does (which GCC builds do not have): numbers from the
// front, the rest as texts. Running out of bytes gives zeros and empty texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gat::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : m_data(reinterpret_cast<const char*>(data)), m_size(data == nullptr ? 0 : size) {}

  std::size_t Remaining() const { return m_size - m_pos; }

  std::uint8_t Byte() { return m_pos < m_size ? static_cast<std::uint8_t>(m_data[m_pos++]) : 0; }
  std::uint16_t Word() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  std::uint32_t Number() {
    const std::uint32_t low = Word();
    return low | (static_cast<std::uint32_t>(Word()) << 16);
  }

  // Up to `max` bytes, ending early at a NUL byte (which is consumed).
  std::string_view Text(std::size_t max = SIZE_MAX) {
    const std::size_t start = m_pos;
    while (m_pos < m_size && m_pos - start < max && m_data[m_pos] != 0) ++m_pos;
    const std::string_view text(m_data + start, m_pos - start);
    if (m_pos < m_size && m_data[m_pos] == 0) ++m_pos;
    return text;
  }
  // The next n bytes (fewer at the end).
  std::string_view Bytes(std::size_t n) {
    if (n > m_size - m_pos) n = m_size - m_pos;
    const std::string_view bytes(m_data + m_pos, n);
    m_pos += n;
    return bytes;
  }
  // What is left.
  std::string_view Rest() {
    const std::string_view rest(m_data + m_pos, m_size - m_pos);
    m_pos = m_size;
    return rest;
  }

 private:
  const char* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

// Bytes as UTF-16 code units, two bytes each (little-endian), unvalidated.
inline std::u16string Units(std::string_view bytes) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return out;
}

}  // namespace gat::fuzz
