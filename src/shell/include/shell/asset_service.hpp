// Answers the web view's requests for the app origin from the asset table:
// path normalisation, the fallbacks that make the converter page the start
// document, and the content type. Free of any toolkit, so it is tested as is.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/asset_table.hpp"

namespace glimbra::shell {

inline constexpr std::string_view kStartDocument = "home.html";

struct AssetResponse {
  std::string body;
  std::string content_type;
  // Status 200, Access-Control-Allow-Origin: kAppOrigin, no Content-Security-Policy.
};

// The name a request asks for: cut at "?" or "#", one trailing "/" dropped,
// percent-decoded, read as UTF-8 with U+FFFD for invalid sequences, the start
// document for an empty path. `url` is the full address or a bare path.
std::string requested_asset_name(std::string_view url);

// "/" + the name's segments (split at "/" and "\"), empty and "." segments left out.
std::string asset_key(std::string_view name);

// Content type from the requested name and the body.
std::string asset_content_type(std::string_view name, std::string_view body);

// Any content type recognised from the first bytes, or nothing.
std::optional<std::string_view> sniff_content_type(std::string_view body);

using LogLine = std::function<void(std::string_view line)>;

// The answer for one request, or nothing (the request gets no answer).
// `log` receives the fallback line, without a line break.
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view url, const LogLine& log);

}  // namespace glimbra::shell
