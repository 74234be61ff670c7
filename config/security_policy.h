// The content-security policy of every page, and how the delivered header is formed.
#pragma once

#include <string>
#include <string_view>

namespace mv::config {

// The configured policy text. The development server's sources are not part of it: release
// builds never load pages from a development server.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost "
    "https://asset.localhost; "
    "img-src 'self' asset: http://asset.localhost https://asset.localhost blob: data:; "
    "media-src 'self' asset: http://asset.localhost https://asset.localhost blob:";

// The asset host sources of the configured text; replaced at run time by the origin of the
// loopback asset endpoint that actually serves granted files.
inline constexpr std::string_view kAssetHostSources =
    "http://asset.localhost https://asset.localhost";

// The policy delivered with an HTML page: the script hash sources of the table and the page's
// own hash sources appended to script-src, and the asset sources set to `asset_origin` (left as
// configured when empty).
std::string delivered_policy(std::string_view page_key, std::string_view asset_origin);

}  // namespace mv::config
