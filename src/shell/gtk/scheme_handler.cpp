/*
 * Serves the app scheme inside a WebKit context. register_app_scheme installs on_app_request with
 * the asset table as its data and marks the scheme secure and CORS-enabled. Each request must be
 * of the app origin and found by serve_asset. It is then finished with a 200 response built by
 * asset_response; otherwise it gets a GIO not-found error.
 */
#include "gtk/scheme_handler.hpp"

#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "gtk/gobject_ptr.hpp"
#include "shell/app_origin.hpp"
#include "shell/asset_service.hpp"
#include "shell/shell_texts.hpp"

namespace glimbra::shell::gtk {

namespace {

void finish_not_found(WebKitURISchemeRequest* request, const std::string& uri) {
  // The name goes in as an argument to "%s%s", so a percent sign in the requested URI is never
  // read as a format conversion.
  GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s%s", std::string(texts::kAssetNotFound).c_str(),
                              requested_asset_name(uri).c_str()));
  // The GErrorPtr frees the error once this call returns.
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Status 200 with the asset's body (none for HEAD, as the length says) and
// its content type, twice: page script sees only the header map, not the
// response's own content type.
GObjectPtr<WebKitURISchemeResponse> asset_response(const AssetResponse& asset, bool head) {
  const gsize length = head ? 0 : asset.body.size();
  // g_bytes_new copies the body, so the asset's buffer need not outlive the response.
  GBytesPtr bytes(g_bytes_new(asset.body.data(), length));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset.content_type.c_str());
  SoupHeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(headers.get(), "Content-Type", asset.content_type.c_str());
  // Lets page script of the app origin read the response under CORS.
  soup_message_headers_append(headers.get(), "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  // The caller passes this to the finish call with get(), and the returned pointer drops its
  // reference after that statement.
  return response;
}

// Every path ends in exactly one finish call: a request left open would hang
// the page's load.
void on_app_request(WebKitURISchemeRequest* request, gpointer assets) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_origin(uri)) return finish_not_found(request, uri);
  // An empty result means no asset matched; serve_asset's log lines go to stderr.
  const std::optional<AssetResponse> asset = serve_asset(*static_cast<const AssetTable*>(assets), uri,
                                                         [](std::string_view line) { std::cerr << line << std::endl; });
  if (!asset) return finish_not_found(request, uri);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A null method counts as not HEAD, so the body is sent; only an exact "HEAD" sends none.
  const bool head = method != nullptr && std::strcmp(method, "HEAD") == 0;
  webkit_uri_scheme_request_finish_with_response(request, asset_response(*asset, head).get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetTable& assets) {
  const std::string scheme(kAppScheme);
  // The data is a gpointer, so const is cast away; the handler reads the table only through a
  // const pointer. With no destroy notify, the context never frees the table.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_app_request, const_cast<AssetTable*>(&assets),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace glimbra::shell::gtk
