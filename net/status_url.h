// The controller's URL scheme: every request is a GET of its status document, with the
// password and one optional command in the query.
#pragma once

#include <string>
#include <string_view>

namespace net {

// Composes the controller's status URL: "http://" address ":" port
// "/current_state.xml?pw=" password "&" parameter. The password is percent-encoded as a query
// value (every byte but A-Z a-z 0-9 - . _ ~ becomes %XX), so that no password can add a
// command, break the request line or inject a header.
std::string composeStatusUrl(std::string_view address, std::string_view port,
                             std::string_view password, std::string_view parameter);

}  // namespace net
