/*
 * Builds the page's initialization script: the bridge script receives the run's key, then six
 * embedded scripts are joined in a fixed order, each followed by a newline.
 */
#include "shell/page_scripts.hpp"

#include <nlohmann/json.hpp>

#include "shell/embedded.hpp"

namespace glimbra::shell {

std::string initialization_script(std::string_view invoke_key) {
  std::string bridge(embedded::kBridgeScript);
  constexpr std::string_view kPlaceholder = "__HOST_INVOKE_KEY_VALUE__";
  if (const auto at = bridge.find(kPlaceholder); at != std::string::npos) {
    // The key is written as a quoted, escaped JSON string, so it lands as a string literal; only
    // the first placeholder is replaced.
    bridge.replace(at, kPlaceholder.size(), nlohmann::json(std::string(invoke_key)).dump());
  }
  std::string script;
  for (std::string_view part : {embedded::kIpcScript, embedded::kPostMessageScript, std::string_view(bridge),
                                embedded::kInvokeScript, embedded::kDragRegionScript, embedded::kPageLoadScript}) {
    script.append(part);
    script.push_back('\n');
  }
  return script;
}

}  // namespace glimbra::shell
