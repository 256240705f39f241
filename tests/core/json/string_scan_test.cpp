// The block scans of a string's plain stretch against the byte-at-a-time one, and the reader's
// answers for strings whose interesting bytes fall on and around the block edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json_cursor.hpp"
#include "core/json/json_value.hpp"
#include "core/json/string_scan.hpp"

namespace orvel::core {
namespace {

using json_detail::plain_run_end_simple;

struct Scan {
  const char* name;
  std::size_t (*run_end)(const char*, std::size_t, std::size_t);
};

std::vector<Scan> block_scans() {
  std::vector<Scan> scans = {{"words", json_detail::plain_run_end_words},
                             {"dispatch", json_detail::plain_run_end}};
#if defined(__SSE2__)
  scans.push_back({"sse2", json_detail::plain_run_end_sse2});
#endif
  return scans;
}

// Every byte value at every place of stretches around the 8, 16 and 32 byte blocks, from
// several starting offsets, and with the end of input cutting in before and after it.
TEST(JsonStringScan, BlockScansStopWhereTheSimpleOneDoes) {
  for (const Scan& scan : block_scans()) {
    for (int value = 0; value < 256; ++value) {
      for (std::size_t place = 0; place < 70; ++place) {
        std::string text(80, 'a');
        text[place] = static_cast<char>(value);
        for (std::size_t start = 0; start < 4 && start <= place; ++start) {
          for (std::size_t end : {place, place + 1, std::size_t{72}, text.size()}) {
            if (end < start) continue;
            ASSERT_EQ(scan.run_end(text.data(), start, end),
                      plain_run_end_simple(text.data(), start, end))
                << scan.name << ": byte " << value << " at " << place << ", from " << start
                << " to " << end;
          }
        }
      }
    }
  }
}

// Stretches mixing the neighbours of the bytes that stop a scan: 0x1F and 0x20, '!' and '#'
// beside '"', '[' and ']' beside '\\', 0x7F and 0x80, and 0xFF.
TEST(JsonStringScan, NeighbouringBytesAgreeInEveryMix) {
  const std::string bytes = "\x1F\x20!\"#[\\]\x7F\x80\xFF";
  std::vector<std::string> texts;
  for (std::size_t length : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64}) {
    for (char stop : bytes) {
      std::string plain(length, ' ');
      texts.push_back(plain + stop + plain);
      std::string mixed;
      for (std::size_t k = 0; k < length; ++k) mixed += bytes[(k * 7 + length) % bytes.size()];
      texts.push_back(mixed);
    }
  }
  for (const Scan& scan : block_scans()) {
    for (const std::string& text : texts) {
      for (std::size_t start = 0; start <= text.size(); ++start) {
        ASSERT_EQ(scan.run_end(text.data(), start, text.size()),
                  plain_run_end_simple(text.data(), start, text.size()))
            << scan.name << " from " << start << " over " << testing::PrintToString(text);
      }
    }
  }
}

std::string read_one(const std::string& text) {
  auto value = parse_json_document(text);
  if (!value) return value.error().message;
  return value->get<std::string>();
}

TEST(JsonStringScan, LongStringsReadAsShortOnesDo) {
  const std::string a31(31, 'a');
  const std::string a40(40, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // the string read, or the error
  };
  const std::vector<Case> cases = {
      {"plain, past several blocks", "\"" + a40 + a40 + "\"", a40 + a40},
      {"quote right after a block", "\"" + a31 + "\"", a31},
      {"escape on a block edge", "\"" + a31 + "\\n" + a40 + "\"", a31 + "\n" + a40},
      {"escapes back to back", "\"" + a31 + "\\\"\\\\\\/" + a31 + "\"", a31 + "\"\\/" + a31},
      {"unicode escape across a block edge", "\"" + a31 + "\\u00e9" + a31 + "\"",
       a31 + "\xC3\xA9" + a31},
      {"multibyte across a block edge", "\"" + a31 + "\xE2\x80\x94" + a40 + "\"",
       a31 + "\xE2\x80\x94" + a40},
      {"four-byte sequence after a block", "\"" + a40 + "\xF0\x9F\x98\x80\"",
       a40 + "\xF0\x9F\x98\x80"},
      {"DEL is plain", "\"" + a40 + "\x7F" + a40 + "\"", a40 + "\x7F" + a40},
      {"control byte deep in a string", "\"" + a40 + "\x01" + a40 + "\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 42"},
      {"tab after a block", "\"" + a31 + "\t\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 33"},
      {"invalid byte deep in a string", "\"" + a40 + "\xFF" + a40 + "\"",
       "invalid unicode code point at line 1 column 42"},
      {"truncated sequence at the end", "\"" + a40 + "\xE2\x82",
       "invalid unicode code point at line 1 column 42"},
      {"unclosed long string", "\"" + a40 + a40, "EOF while parsing a string at line 1 column 82"},
      {"backslash as the last byte", "\"" + a40 + "\\",
       "EOF while parsing a string at line 1 column 43"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_one(c.text), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace orvel::core
