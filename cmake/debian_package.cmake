# The Debian package of what `cmake --install` installs (scripts/package.sh builds it): CPack's DEB
# generator, with the libraries' packages found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvalith-host)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Orvalith Host developers")
set(CPACK_PACKAGE_CONTACT "${ORVALITH_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stream desktop windows to a VR headset on the local network")
# Debian shows the description as it is: lines kept short here.
set(CPACK_PACKAGE_DESCRIPTION [=[
Orvalith Host streams single windows of a Linux desktop (X11, sway, or
the windows shared through the desktop portal on GNOME and KDE) to a VR
headset on the local network: low-latency H.264 video, Opus system audio,
and mouse, keyboard and scroll input from the headset.

It runs with a window and a tray icon, or headless as a systemd user
service. A device on the network streams only once the user approves it.
The package also holds orvalith-client, the reference client.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by Qt at run time, which dpkg-shlibdeps cannot see: the SVG icon engine and the platform
# plugins (xcb, wayland, offscreen).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, qt6-qpa-plugins")
# The symbolic icons of the views; the portal that GNOME and KDE share windows through; a sound
# server to capture from.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "adwaita-icon-theme, xdg-desktop-portal, pipewire-pulse | pulseaudio")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
