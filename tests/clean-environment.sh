# Sourced by the test wrappers: clears the variables by which our programs, and the libraries under them, decide
# what they do, whatever the user running the tests has exported, so that each test starts from the same environment
# and sets itself what it needs. Cleared: the programs' own settings (NIMBO_*), the key store's folders (CAPI_*),
# the software token's folder and trace, OpenSSL's configuration and where it loads engines and providers from, Qt's
# choice of platform, style, theme, scaling and logging (QT_*, but where Qt's plugins lie), and the user's display,
# desktop session (by which Qt picks a desktop's theme and joins its session manager) and session bus.
for name in $(awk 'BEGIN { for (name in ENVIRON) print name }'); do
  case $name in
    QT_PLUGIN_PATH | QT_QPA_PLATFORM_PLUGIN_PATH) ;;
    NIMBO_* | CAPI_* | QT_* | SOFTTOKEN_DIR | SOFTTOKEN_TRACE | OPENSSL_CONF | OPENSSL_ENGINES | OPENSSL_MODULES | \
      DISPLAY | WAYLAND_DISPLAY | XDG_CURRENT_DESKTOP | XDG_SESSION_TYPE | DESKTOP_SESSION | KDE_FULL_SESSION | \
      GNOME_DESKTOP_SESSION_ID | SESSION_MANAGER | DBUS_SESSION_BUS_ADDRESS)
      unset "$name"
      ;;
  esac
done
