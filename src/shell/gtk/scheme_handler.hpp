// The app origin inside a web context: every request a web view of that
// context makes for kAppScheme is answered from the asset table.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/asset_table.hpp"

namespace glimbra::shell::gtk {

// Loop thread, before any view of `context` loads a page. Registers the scheme
// as secure and CORS-enabled (see app_origin.hpp for why not as local). WebKit
// calls the handler on the loop thread; `assets` must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AssetTable& assets);

}  // namespace glimbra::shell::gtk
