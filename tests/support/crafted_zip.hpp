#pragma once
// Zip archives written byte by byte, so that a test can make the headers say what it likes: a
// declared size smaller than the stream, a wrong CRC, a bomb of zeros. Only what libzip needs to
// read them: local headers, the central directory and its end record, no zip64.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::testing {

struct CraftedMember {
  std::string name;
  std::string data;          // the bytes as stored (already deflated when `method` is 8)
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t crc = 0;
  std::uint32_t declared_size = 0;  // the uncompressed size both headers give
  std::uint32_t mode = 0100644;     // Unix type and permission bits
  bool unix_maker = true;           // false: made on MS-DOS, so no mode bits are recorded
};

inline std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A raw deflate stream (no zlib header) of `count` copies of `byte`, made a block at a time so
// that a gigabyte never sits in memory; `crc` receives the CRC of the uncompressed bytes.
inline std::string deflate_repeated(char byte, std::uint64_t count, std::uint32_t& crc) {
  z_stream z{};
  if (::deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_RLE) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  const std::string block(1 << 20, byte);
  std::string out;
  std::string chunk(1 << 16, '\0');
  uLong sum = ::crc32(0, nullptr, 0);
  std::uint64_t left = count;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    sum = ::crc32(sum, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(take));
    left -= take;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    z.avail_in = static_cast<uInt>(take);
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = static_cast<uInt>(chunk.size());
      ::deflate(&z, flush);
      out.append(chunk.data(), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  ::deflateEnd(&z);
  crc = static_cast<std::uint32_t>(sum);
  return out;
}

inline std::string deflated(std::string_view bytes) {
  z_stream z{};
  if (::deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(::deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  ::deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  ::deflateEnd(&z);
  return out;
}

// A member whose headers tell the truth.
inline CraftedMember honest_member(std::string name, std::string_view content, bool deflate) {
  CraftedMember member;
  member.name = std::move(name);
  member.method = deflate ? 8 : 0;
  member.data = deflate ? deflated(content) : std::string(content);
  member.crc = crc_of(content);
  member.declared_size = static_cast<std::uint32_t>(content.size());
  return member;
}

inline std::string crafted_zip(const std::vector<CraftedMember>& members) {
  std::string out;
  auto u16 = [](std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  auto u32 = [&](std::string& s, std::uint32_t v) {
    u16(s, v & 0xffff);
    u16(s, v >> 16);
  };
  std::string central;
  for (const CraftedMember& m : members) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto stored = static_cast<std::uint32_t>(m.data.size());
    const auto name_length = static_cast<std::uint32_t>(m.name.size());
    u32(out, 0x04034b50);
    u16(out, 20);  // version needed
    u16(out, 0);   // flags: no data descriptor, so these headers are the only word on sizes
    u16(out, m.method);
    u16(out, 0);     // time
    u16(out, 0x21);  // 1980-01-01
    u32(out, m.crc);
    u32(out, stored);
    u32(out, m.declared_size);
    u16(out, name_length);
    u16(out, 0);
    out += m.name;
    out += m.data;

    u32(central, 0x02014b50);
    u16(central, m.unix_maker ? (3u << 8) | 20 : 20);  // made by Unix: the mode bits count
    u16(central, 20);
    u16(central, 0);
    u16(central, m.method);
    u16(central, 0);
    u16(central, 0x21);
    u32(central, m.crc);
    u32(central, stored);
    u32(central, m.declared_size);
    u16(central, name_length);
    u16(central, 0);  // extra
    u16(central, 0);  // comment
    u16(central, 0);  // disk
    u16(central, 0);  // internal attributes
    u32(central, m.unix_maker ? m.mode << 16 : 0);
    u32(central, offset);
    central += m.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, static_cast<std::uint32_t>(members.size()));
  u16(out, static_cast<std::uint32_t>(members.size()));
  u32(out, static_cast<std::uint32_t>(central.size()));
  u32(out, central_offset);
  u16(out, 0);
  return out;
}

}  // namespace orvel::testing
