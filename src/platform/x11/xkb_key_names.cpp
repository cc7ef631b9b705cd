#include "platform/x11/xkb_key_names.h"

// xcb's XKB header names a field `explicit`, which C++ reserves.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <cstring>

#include "platform/x11/x11_connection.h"

namespace orvalith::x11 {
namespace {

// A key name is four characters, NUL-padded when shorter ("UP", "ESC").
std::string nameOf(const char (&name)[4]) { return std::string(name, strnlen(name, 4)); }

}  // namespace

std::optional<std::uint8_t> XkbKeyNames::watch(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xkb_id);
  if (!extension || !extension->present) return std::nullopt;
  Reply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
      connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
      nullptr));
  if (!use || !use->supported) return std::nullopt;
  // An XKB client hears of a new keyboard only through XKB's own events, not MappingNotify.
  constexpr std::uint16_t kChanges =
      XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  constexpr std::uint16_t kAllParts = 0xFF;
  xcb_xkb_select_events(connection, XCB_XKB_ID_USE_CORE_KBD, kChanges, 0, kChanges, kAllParts,
                        kAllParts, nullptr);
  return extension->first_event;
}

std::optional<XkbKeyNames> XkbKeyNames::read(xcb_connection_t* connection) {
  const std::uint32_t which = XCB_XKB_NAME_DETAIL_KEY_NAMES | XCB_XKB_NAME_DETAIL_KEY_ALIASES;
  Reply<xcb_xkb_get_names_reply_t> reply(xcb_xkb_get_names_reply(
      connection, xcb_xkb_get_names(connection, XCB_XKB_ID_USE_CORE_KBD, which), nullptr));
  if (!reply) return std::nullopt;

  xcb_xkb_get_names_value_list_t list{};
  xcb_xkb_get_names_value_list_unpack(xcb_xkb_get_names_value_list(reply.get()), reply->nTypes,
                                      reply->indicators, reply->virtualMods, reply->groupNames,
                                      reply->nKeys, reply->nKeyAliases, reply->nRadioGroups,
                                      reply->which, &list);
  XkbKeyNames names;
  const xcb_xkb_key_name_t* keys = xcb_xkb_get_names_value_list_key_names(&list);
  const int keyCount = xcb_xkb_get_names_value_list_key_names_length(reply.get(), &list);
  for (int i = 0; i < keyCount; ++i) {
    const std::string name = nameOf(keys[i].name);
    // The first keycode with a name keeps it; later duplicates are spare keys of odd keyboards.
    if (!name.empty())
      names.keycodes_.emplace(name, static_cast<xcb_keycode_t>(reply->firstKey + i));
  }
  const xcb_xkb_key_alias_t* aliases = xcb_xkb_get_names_value_list_key_aliases(&list);
  const int aliasCount = xcb_xkb_get_names_value_list_key_aliases_length(reply.get(), &list);
  for (int i = 0; i < aliasCount; ++i) {
    const auto real = names.keycodes_.find(nameOf(aliases[i].real));
    if (real != names.keycodes_.end()) {
      names.keycodes_.emplace(nameOf(aliases[i].alias), real->second);
    }
  }
  return names;
}

xcb_keycode_t XkbKeyNames::keycodeOf(KeyName name) const {
  const auto found = keycodes_.find(std::string(name));
  return found == keycodes_.end() ? 0 : found->second;
}

}  // namespace orvalith::x11
