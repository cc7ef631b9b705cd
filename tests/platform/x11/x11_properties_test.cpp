/*
 * Tests the helpers that read values out of xcb_get_property replies: text from 8-bit properties,
 * cardinals from 32-bit ones, the process id, and the class part of WM_CLASS. ReplyBytes builds
 * the reply buffer in the layout xcb returns, so each helper runs without an X server.
 */
#include "platform/x11/x11_properties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace orvalith::x11 {
namespace {

using namespace std::string_literals;

constexpr xcb_atom_t kUtf8 = 400;  // any atom other than None will do

// A property reply laid out as xcb hands it over: the fixed part, then the value.
class ReplyBytes {
 public:
  // Sizes the buffer in whole 32-bit words, rounding the header plus value up. value_len counts
  // items of format bits, so two cardinals in 8 bytes at format 32 give 2; format 0, the missing
  // case, gives 0.
  ReplyBytes(xcb_atom_t type, std::uint8_t format, const void* value, std::size_t bytes)
      : words_((sizeof(xcb_get_property_reply_t) + bytes + 3) / 4) {
    xcb_get_property_reply_t header{};
    // Response type 1 marks a reply rather than an event or an error.
    header.response_type = 1;
    header.format = format;
    header.type = type;
    header.value_len = format == 0 ? 0 : static_cast<std::uint32_t>(bytes / (format / 8));
    std::memcpy(words_.data(), &header, sizeof(header));
    if (bytes > 0) {
      std::memcpy(reinterpret_cast<char*>(words_.data()) + sizeof(header), value, bytes);
    }
  }
  static ReplyBytes text(const std::string& value, xcb_atom_t type = XCB_ATOM_STRING) {
    return ReplyBytes(type, 8, value.data(), value.size());
  }
  static ReplyBytes cardinals(const std::vector<std::uint32_t>& values) {
    return ReplyBytes(XCB_ATOM_CARDINAL, 32, values.data(), values.size() * 4);
  }
  // What the server answers for a property the window does not have.
  static ReplyBytes missing() { return ReplyBytes(XCB_NONE, 0, nullptr, 0); }

  const xcb_get_property_reply_t* get() const {
    return reinterpret_cast<const xcb_get_property_reply_t*>(words_.data());
  }

 private:
  std::vector<std::uint32_t> words_;  // keeps the fixed part's fields aligned
};

TEST(X11PropertiesTest, TextIsReadOnlyFromEightBitProperties) {
  struct Case {
    const char* name;
    ReplyBytes reply;
    std::optional<std::string> expected;
  };
  // Text comes back byte for byte whatever the type atom, with no re-encoding, and an embedded nul
  // or an empty value survives. A 32-bit property or a missing one gives nullopt.
  const Case cases[] = {
      {"latin-1 kept as stored", ReplyBytes::text("caf\xe9"), "caf\xe9"s},
      {"utf-8", ReplyBytes::text("caf\xc3\xa9", kUtf8), "caf\xc3\xa9"s},
      {"embedded nul", ReplyBytes::text("a\0b"s), "a\0b"s},
      {"empty value", ReplyBytes::text(""), ""s},
      {"32-bit property", ReplyBytes::cardinals({1, 2}), std::nullopt},
      {"missing", ReplyBytes::missing(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(propertyText(c.reply.get()), c.expected);
  }
  EXPECT_FALSE(propertyText(nullptr).has_value());
}

TEST(X11PropertiesTest, CardinalsAreReadOnlyFromThirtyTwoBitProperties) {
  // Only format 32 yields words, so eight text bytes give none even though they would fill two
  // words.
  EXPECT_EQ(propertyCardinals(ReplyBytes::cardinals({7, 0, 0xFFFFFFFF}).get()),
            (std::vector<std::uint32_t>{7, 0, 0xFFFFFFFF}));
  EXPECT_TRUE(propertyCardinals(ReplyBytes::cardinals({}).get()).empty());
  EXPECT_TRUE(propertyCardinals(ReplyBytes::text("abcdefgh").get()).empty());
  EXPECT_TRUE(propertyCardinals(ReplyBytes::missing().get()).empty());
  EXPECT_TRUE(propertyCardinals(nullptr).empty());

  // The process id is the first cardinal, and 0 when there is none or no reply.
  EXPECT_EQ(windowProcessId(ReplyBytes::cardinals({4242}).get()), 4242);
  EXPECT_EQ(windowProcessId(ReplyBytes::cardinals({}).get()), 0);
  EXPECT_EQ(windowProcessId(ReplyBytes::missing().get()), 0);
  EXPECT_EQ(windowProcessId(nullptr), 0);
}

TEST(X11PropertiesTest, ClassNameIsTheSecondPartOfWmClass) {
  struct Case {
    const char* name;
    std::string wmClass;
    std::string expected;
  };
  // WM_CLASS holds the instance and the class as nul-separated strings. The class is what follows
  // the first nul, with or without its own trailing nul, and it is empty when no nul is present.
  const Case cases[] = {
      {"instance and class", "gedit\0Gedit\0"s, "Gedit"},
      {"class without its nul", "gedit\0Gedit"s, "Gedit"},
      {"empty class", "gedit\0\0"s, ""},
      {"instance only", "gedit"s, ""},
      {"nothing", ""s, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windowClassName(ReplyBytes::text(c.wmClass).get()), c.expected);
  }
  EXPECT_EQ(windowClassName(ReplyBytes::missing().get()), "");
  EXPECT_EQ(windowClassName(nullptr), "");
}

}  // namespace
}  // namespace orvalith::x11
