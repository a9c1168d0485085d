// What the program hands the window shell: the packaged configuration, the
// asset table, the default window icon and the package information. All
// constant data, defined in src/main.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/asset_table.hpp"

namespace glimbra::shell {

struct Size {
  double width;
  double height;
};

struct Position {
  double x;
  double y;
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };

struct WindowSettings {
  std::string_view label;
  std::string_view url;  // inside the app: the root of the app origin
  std::optional<std::string_view> user_agent;
  bool file_drop_enabled;
  bool center;
  std::optional<Position> position;
  double width;
  double height;
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  bool resizable;
  bool maximizable;
  bool minimizable;
  bool closable;
  std::string_view title;
  bool fullscreen;
  bool focus;
  bool transparent;
  bool maximized;
  bool visible;
  bool decorations;
  bool always_on_top;
  bool content_protected;
  bool skip_taskbar;
  std::optional<Theme> theme;
  // Settings for other systems; no effect here.
  TitleBarStyle title_bar_style;
  bool hidden_title;
  bool accept_first_mouse;
  std::optional<std::string_view> tabbing_identifier;
  std::optional<std::string_view> additional_browser_args;
};

struct PackagedConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::span<const WindowSettings> windows;
  std::span<const std::string_view> bundle_icons;
  std::optional<std::string_view> content_security_policy;
  std::string_view front_end_folder;
  std::string_view development_url;
};

struct SemanticVersion {
  std::uint64_t major;
  std::uint64_t minor;
  std::uint64_t patch;
};

struct PackageInfo {
  std::string_view name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
};

inline constexpr int kIconSide = 32;
inline constexpr std::size_t kIconBytes = kIconSide * kIconSide * 4;

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // 32 x 32, 8-bit RGBA, rows top to bottom
  int width;
  int height;
};

struct AppContext {
  const PackagedConfig& config;
  const AssetTable& assets;
  WindowIcon default_icon;
  PackageInfo package;
};

// The web view's data folder: $XDG_DATA_HOME (when absolute), else
// $HOME/.local/share, joined with the identifier; nothing when neither is known.
std::optional<std::filesystem::path> local_data_folder(const char* xdg_data_home, const char* home,
                                                       std::string_view identifier);

// The web view's language ("pt-BR") from the locale names the C library
// reports ("pt_BR.UTF-8", …, "C"); nothing for the C and POSIX locales.
std::optional<std::string> web_language(std::span<const char* const> locale_names);

}  // namespace glimbra::shell
