// Glimbra's entry point: the packaged configuration as constants, the shell
// created with its invoke key, the command dispatcher as its handler, and the
// run. Reads no file, option or environment variable of its own.
#include <iostream>

#include "commands/dispatcher.hpp"
#include "shell/app_context.hpp"
#include "shell/app_origin.hpp"
#include "shell/embedded.hpp"
#include "shell/shell_texts.hpp"
#include "shell/window_shell.hpp"

namespace glimbra {
namespace {

using shell::TitleBarStyle;
using shell::WindowSettings;

// The one window: a fixed 420 by 780, undecorated and transparent, centred, focused and accepting
// dropped files; resizing is off while maximizing stays allowed.
constexpr WindowSettings kMainWindow{
    .label = "main",
    .url = shell::kAppStartUrl,
    .user_agent = std::nullopt,
    .file_drop_enabled = true,
    .center = true,
    .position = std::nullopt,
    .width = 420.0,
    .height = 780.0,
    .min_size = std::nullopt,
    .max_size = std::nullopt,
    .resizable = false,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .title = "Glimbra",
    .fullscreen = false,
    .focus = true,
    .transparent = true,
    .maximized = false,
    .visible = true,
    .decorations = false,
    .always_on_top = false,
    .content_protected = false,
    .skip_taskbar = false,
    .theme = std::nullopt,
    .title_bar_style = TitleBarStyle::Visible,
    .hidden_title = false,
    .accept_first_mouse = false,
    .tabbing_identifier = std::nullopt,
    .additional_browser_args = std::nullopt,
};

// kConfig.windows refers to this one-element array.
constexpr WindowSettings kWindows[] = {kMainWindow};

constexpr std::string_view kBundleIcons[] = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                             "icons/icon.icns", "icons/icon.ico"};

// Both a built front-end folder and a development URL are given; which one is used is left to the
// shell.
constexpr shell::PackagedConfig kConfig{
    .product_name = "Glimbra",
    .version = "1.0.0",
    .identifier = "br.com.glimbra",
    .windows = kWindows,
    .bundle_icons = kBundleIcons,
    .content_security_policy = std::nullopt,
    .front_end_folder = "../out",
    .development_url = "http://localhost:3000",
};

constexpr shell::PackageInfo kPackage{
    .name = "Glimbra",
    .version = {1, 0, 0},
    .authors = "you",
    .description = "Converte pastas de imagens para PNG, JPEG ou WebP.",
};

}  // namespace
}  // namespace glimbra

int main() {
  using namespace glimbra;
  std::unique_ptr<shell::WindowShell> window_shell = shell::WindowShell::create();
  // A shell that cannot be created is reported as the invoke-key failure and ends the program with
  // 101 before any handler is set.
  if (!window_shell) {
    std::cerr << shell::texts::kInvokeKeyFailed << std::endl;
    return 101;
  }
  // Each call from a page goes to the dispatcher by value; the handler returns nothing, so any
  // answer travels through the call's own responder.
  window_shell->set_command_handler([](protocol::CommandCall call) { commands::dispatch_command(std::move(call)); });

  const std::string_view icon = shell::embedded::kWindowIconRgba;
  // The default icon views the embedded RGBA bytes in place, as a square kIconSide samples on each
  // side.
  const shell::AppContext context{
      .config = kConfig,
      .assets = shell::embedded_assets(),
      .default_icon = {{reinterpret_cast<const std::uint8_t*>(icon.data()), icon.size()}, shell::kIconSide,
                       shell::kIconSide},
      .package = kPackage,
  };
  // run gives back a failure text when it fails and nothing after a normal end; this failure
  // shares exit code 101 with the one above.
  if (auto failure = window_shell->run(context)) {
    std::cerr << shell::texts::kRunFailed << *failure << std::endl;
    return 101;
  }
  return 0;
}
