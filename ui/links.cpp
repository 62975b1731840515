#include "ui/links.h"

#include <array>
#include <utility>

#include "core/settings/urls.h"
#include "ui/ids.h"

namespace kestrune::ui {
namespace {

constexpr std::array<std::pair<int, std::string_view>, 6> kLinkIds = {{
    {kLinkRegistration, "registration"},
    {kLinkCommunity, "community"},
    {kLinkAccount, "account"},
    {kLinkTelegram, "telegram"},
    {kLinkSupport, "support"},
    {kLinkDiscordSupport, "discord_support"},
}};

// Only A–Z are lowered in text; prefix is compared as is, so it must already be lowercase.
bool hasPrefixNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i])
      return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> LinkKey(int id) {
  for (const auto& [linkId, key] : kLinkIds) {
    if (linkId == id)
      return key;
  }
  return std::nullopt;
}

bool OpenableLink(std::string_view url) {
  if (!hasPrefixNoCase(url, "http://") && !hasPrefixNoCase(url, "https://"))
    return false;
  // Control characters, spaces and quotes never belong in an address and
  // could split the shell's command line.
  for (unsigned char c : url) {
    // c is unsigned, so bytes above 0x7F, such as UTF-8 sequences, pass this test.
    if (c <= 0x20 || c == 0x7F || c == '"')
      return false;
  }
  return HTTPURL(url).has_value();
}

}  // namespace kestrune::ui
