// Every text the window shell writes: to the page, to standard error, or as
// the cause of a failed start. English, like the dispatcher's refusals.
// A text ending in a space or a colon is a prefix for what follows it; a
// pattern holds "{}" where text::fill_placeholders puts a value, in order.
#pragma once

#include <string_view>

namespace glimbra::shell::texts {

inline constexpr std::string_view kRunFailed = "error while running the Glimbra application: ";
inline constexpr std::string_view kInvokeKeyFailed = "failed to generate invoke key";
inline constexpr std::string_view kNoDisplay = "cannot open a display";
inline constexpr std::string_view kDataFolderFailed = "cannot create the data folder ";
inline constexpr std::string_view kWebViewFailed = "cannot create the web view";

inline constexpr std::string_view kAssetFallback = "Asset `{}` not found; fallback to {}.html";
inline constexpr std::string_view kAssetNotFound = "asset not found: ";

inline constexpr std::string_view kJsonError = "JSON error: ";
inline constexpr std::string_view kKeyMissing =
    "IPC message received without the __HOST_INVOKE_KEY__ field; the message was dropped";
inline constexpr std::string_view kKeyMismatch =
    "IPC message received with a __HOST_INVOKE_KEY__ that does not match the run's invoke key; "
    "the message was dropped";
// The window's label, then the document's URL.
inline constexpr std::string_view kNoScope = "no access scope is defined for window `{}` and URL `{}`";
inline constexpr std::string_view kPluginNotFound = "plugin {} not found";
inline constexpr std::string_view kMissingCallback =
    "[Glimbra] Couldn't find callback id {} in window. This happens when the page is reloaded while a "
    "native operation is still running.";

inline constexpr std::string_view kScopeRefused = "path not allowed on the configured scope: ";
inline constexpr std::string_view kOsError = " (os error {})";
inline constexpr std::string_view kOsErrorPath = ", path ";

inline constexpr std::string_view kUnknownModule = "unknown built-in module: ";
inline constexpr std::string_view kBadModuleRequest = "invalid request for built-in module ";
inline constexpr std::string_view kUnknownWindow = "window not found: ";

}  // namespace glimbra::shell::texts
