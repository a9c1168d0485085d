/*
 * Works out the shell's local data folder and the pages' language from values the caller passes
 * in.
 */
#include "shell/app_context.hpp"

#include <algorithm>

namespace glimbra::shell {

std::optional<std::filesystem::path> local_data_folder(const char* xdg_data_home, const char* home,
                                                       std::string_view identifier) {
  std::filesystem::path base;
  // Only an absolute path counts; otherwise home's .local/share is used, and with neither there is
  // no folder.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    base = xdg_data_home;
  } else if (home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / std::string(identifier);
}

std::optional<std::string> web_language(std::span<const char* const> locale_names) {
  for (const char* name : locale_names) {
    if (name == nullptr) break;
    std::string language(name);
    // "de_DE.UTF-8@euro" becomes "de_DE" here and "de-DE" below; C and POSIX name no language and
    // are skipped.
    language.erase(std::min(language.find_first_of(".@"), language.size()));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    for (char& c : language) {
      if (c == '_') c = '-';
    }
    return language;
  }
  return std::nullopt;
}

}  // namespace glimbra::shell
