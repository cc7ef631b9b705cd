#include "app/autostart.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "support/atomic_file.h"
#include "support/config_directory.h"

namespace orvalith {

namespace {

constexpr std::string_view kEntryName = "orvalith-host.desktop";

// The value of `key` in the [Desktop Entry] group of the file; none when the file or the key is
// missing.
std::optional<std::string> entryValue(const std::filesystem::path& file, std::string_view key) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  bool inMainGroup = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with('[')) {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup || line.starts_with('#')) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string_view name(line.data(), equals);
    while (name.ends_with(' ')) name.remove_suffix(1);
    if (name != key) continue;
    std::string_view value(line);
    value.remove_prefix(equals + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    return std::string(value);
  }
  return std::nullopt;
}

// An Exec argument as the desktop entry specification wants it: quoted when it holds a reserved
// character (inside quotes `"`, `` ` ``, `$` and `\` take a backslash), `%` doubled; then, as in
// every string value, each backslash doubled.
std::string execArgument(const std::string& argument) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  const bool quote = argument.find_first_of(kReserved) != std::string::npos;
  if (quote) quoted += '"';
  for (const char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (quote) quoted += '"';
  std::string escaped;
  for (const char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// A string value: backslashes doubled, line breaks escaped.
std::string stringValue(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

Autostart::Autostart(std::filesystem::path entry, std::filesystem::path program)
    : entry_(std::move(entry)), program_(std::move(program)) {}

Autostart Autostart::forThisHost() { return Autostart(defaultEntryPath(), hostProgram()); }

std::filesystem::path Autostart::defaultEntryPath() {
  return userConfigDirectory() / "autostart" / kEntryName;
}

std::filesystem::path Autostart::hostProgram() {
  const std::filesystem::path installed = ORVALITH_INSTALLED_HOST;
  std::error_code error;
  std::string running = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error || running.empty()) return installed;
  // A package upgrade replaced the binary under the running host: the new one is at the same path.
  constexpr std::string_view kReplaced = " (deleted)";
  if (running.ends_with(kReplaced)) running.resize(running.size() - kReplaced.size());
  if (running == installed.string() || std::filesystem::equivalent(running, installed, error)) {
    return installed;
  }
  return running;
}

std::string Autostart::execValue() const { return execArgument(program_.string()); }

bool Autostart::enabled() const {
  std::error_code error;
  if (!std::filesystem::exists(entry_, error)) return false;
  // The ways desktops switch an entry off without removing it.
  if (entryValue(entry_, "Hidden") == "true") return false;
  return entryValue(entry_, "X-GNOME-Autostart-enabled") != "false";
}

std::optional<std::string> Autostart::currentExec() const { return entryValue(entry_, "Exec"); }

AutostartResult Autostart::enable() {
  std::error_code error;
  if (std::filesystem::exists(entry_, error)) {
    const std::optional<std::string> exec = currentExec();
    if (exec != execValue()) {
      return {AutostartResult::Outcome::keptOtherEntry,
              "The login entry " + entry_.string() + " starts \"" + exec.value_or("") +
                  "\", not this host; it is left as it is"};
    }
  }
  // A line break in the path would end the Exec line and let the rest of the path start a
  // command of its own at login.
  const std::string path = program_.string();
  if (std::any_of(path.begin(), path.end(),
                  [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
    return {AutostartResult::Outcome::failed,
            "Cannot start this host at login: its path holds a control character"};
  }
  const std::string contents =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Orvalith Host\n"
      "Comment=Stream desktop windows to a VR headset on the local network\n"
      "Icon=orvalith-host\n"
      "Exec=" +
      execValue() +
      "\n"
      // Once the program is gone (a build tree removed), the desktop skips the entry quietly.
      "TryExec=" +
      stringValue(program_.string()) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  std::string failure;
  if (!writeFileAtomically(entry_, contents, 0644, failure)) {
    return {AutostartResult::Outcome::failed,
            "Cannot write the login entry " + entry_.string() + ": " + failure};
  }
  return {};
}

AutostartResult Autostart::disable() {
  std::error_code error;
  std::filesystem::remove(entry_, error);
  if (error) {
    return {AutostartResult::Outcome::failed,
            "Cannot remove the login entry " + entry_.string() + ": " + error.message()};
  }
  return {};
}

}  // namespace orvalith
