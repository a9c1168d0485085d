// Constant data packed into the executable at build time (tools/pack_assets.cpp).
#pragma once

#include <string_view>

namespace glimbra::shell::embedded {

// The page scripts of scripts/, installed at document start in the top-level document.
extern const std::string_view kIpcScript;
extern const std::string_view kPostMessageScript;
extern const std::string_view kBridgeScript;  // holds __HOST_INVOKE_KEY_VALUE__ for the key
extern const std::string_view kInvokeScript;
extern const std::string_view kDragRegionScript;
extern const std::string_view kPageLoadScript;

// icons/32x32.rgba: the default window icon, 32 x 32 RGBA, 4,096 bytes.
extern const std::string_view kWindowIconRgba;

}  // namespace glimbra::shell::embedded
