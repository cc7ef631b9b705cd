#pragma once

#include <QIcon>

namespace orvalith {

// What an icon stands for in the views, one value per meaning.
enum class Symbol {
  host,  // the program itself, at the head of the panel and the sidebar
  window,
  openWindow,
  refresh,
  warning,
  capture,
  inputControl,
  granted,
  denied,
  computer,
  gpu,
  encoder,
  headset,
  streaming,
  performance,
  link,
  network,
  security,
  dashboard,
  video,
  audio,
  audioCodec,
  microphone,
  input,
  controllers,
  tracking,
  preset,
  bitrate,
  quality,
  settings,
  logs,
  clear,
  copy,
  about,
  help,
  website,
  community,
};

// The icon for `symbol`: its freedesktop theme icon, else a Qt standard icon.
QIcon symbolIcon(Symbol symbol);

}  // namespace orvalith
