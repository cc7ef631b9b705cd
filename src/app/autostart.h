#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvalith {

// What switching the start at login on or off came to.
struct AutostartResult {
  enum class Outcome {
    done,
    keptOtherEntry,  // the entry there starts something else (edited by hand): left as it is
    failed,
  };
  Outcome outcome = Outcome::done;
  std::string description;  // empty when done

  bool ok() const { return outcome == Outcome::done; }
};

// The host's XDG autostart entry: while the file exists (and says neither Hidden=true nor
// X-GNOME-Autostart-enabled=false) the desktop starts the program it names at login. The file is
// the truth: nothing is cached, every question reads it again. One thread at a time.
class Autostart {
 public:
  // `entry`: the autostart file; `program`: the executable that an entry of ours starts.
  Autostart(std::filesystem::path entry, std::filesystem::path program);

  // The entry of this user for the running host.
  static Autostart forThisHost();
  // $XDG_CONFIG_HOME/autostart/orvalith-host.desktop, else ~/.config/autostart/...
  static std::filesystem::path defaultEntryPath();
  // The installed host when this process is it, else the running executable (a build tree's).
  static std::filesystem::path hostProgram();

  const std::filesystem::path& entryPath() const { return entry_; }
  const std::filesystem::path& program() const { return program_; }
  // The Exec value of an entry of ours: `program`, quoted and escaped as desktop entries need.
  std::string execValue() const;

  // Whether the desktop starts something at login through the entry.
  bool enabled() const;
  // The Exec value of the entry there now (unescaped as the file holds it); none without an
  // entry or an Exec.
  std::optional<std::string> currentExec() const;

  // Writes our entry atomically, over an entry of ours (same Exec) or none. An entry whose Exec
  // differs was edited by hand: it is kept as it is (`keptOtherEntry`), never overwritten.
  AutostartResult enable();
  // Removes the entry; without one there is nothing to do.
  AutostartResult disable();
  AutostartResult setEnabled(bool on) { return on ? enable() : disable(); }

 private:
  std::filesystem::path entry_;
  std::filesystem::path program_;
};

}  // namespace orvalith
