/*
 * Forms the policy for one page from the configured text, swapping the asset sources first and
 * adding the script hashes last.
 */
#include "config/security_policy.h"

#include "config/embedded_pages.h"

namespace mv::config {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // can't loop forever.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string delivered_policy(std::string_view page_key, std::string_view asset_origin) {
  std::string policy(kContentSecurityPolicy);
  if (!asset_origin.empty()) replace_all(policy, kAssetHostSources, asset_origin);

  std::string hashes;
  for (const char* source : script_hash_sources()) hashes.append(" ").append(source);
  for (const auto& page : page_hash_sources()) {
    if (page_key != page.page) continue;
    for (const char* source : page.hashes) hashes.append(" ").append(source);
  }
  constexpr std::string_view kScriptSrc = "script-src 'self'";
  auto at = policy.find(kScriptSrc);
  // Each hash brings its own leading space, giving "script-src 'self' 'sha256-...'; style-src
  // ...".
  if (at != std::string::npos) policy.insert(at + kScriptSrc.size(), hashes);
  return policy;
}

}  // namespace mv::config
