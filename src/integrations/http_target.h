// Where an outgoing request really connects, and its time limit. Production uses the address
// and limit as given; test builds may send the connection to a loopback server and shorten
// the limit, leaving the address that was checked (and its host) unchanged.
#pragma once

#include <string>

#include "core/http_client.h"
#include "platform/test_settings.h"

namespace mv::integrations {

// Fills the request's URL (and, under the test hooks, the loopback target with the original
// Host header) for `url`.
void aim_request(http::Request& request, const std::string& url);

// The time limit in milliseconds; under the test hooks an environment variable may shorten it.
using platform::time_limit_ms;

// "404 Not Found": the code and its standard reason phrase (the code alone when it has none).
std::string status_with_reason(long status);

}  // namespace mv::integrations
