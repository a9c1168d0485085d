// The one origin from which the embedded interface is served. WebKitGTK cannot
// intercept https, so the origin is a custom scheme, registered as secure and
// CORS-enabled but not as local: a local scheme makes history.pushState throw,
// and the framework's route changes depend on it. Everything that names the
// origin (the scheme handler, Access-Control-Allow-Origin, the start address,
// the bridge's origin check) takes it from here.
#pragma once

#include <string>
#include <string_view>

namespace glimbra::shell {

inline constexpr std::string_view kAppScheme = "glimbra";
inline constexpr std::string_view kAppHost = "app.localhost";
inline constexpr std::string_view kAppOrigin = "glimbra://app.localhost";
inline constexpr std::string_view kAppStartUrl = "glimbra://app.localhost/";

static_assert(kAppOrigin.substr(0, kAppScheme.size()) == kAppScheme);
static_assert(kAppOrigin.substr(kAppScheme.size(), 3) == "://");
static_assert(kAppOrigin.substr(kAppScheme.size() + 3) == kAppHost);
static_assert(kAppHost.ends_with(".localhost") && kAppHost.find('.') == kAppHost.size() - 10);

// Scheme, host and port of an address, lower-cased, as "scheme://host[:port]";
// empty when the address has no authority (about:blank, data:, ...).
std::string origin_of(std::string_view url);

// True when `url` lies on the app origin (same scheme, host and port).
bool is_app_origin(std::string_view url);

}  // namespace glimbra::shell
