/*
 * Builds the status request's URL in one string, escaping the password on the way.
 */
#include "net/status_url.h"

#include "net/percent_encoding.h"

namespace net {

std::string composeStatusUrl(std::string_view address, std::string_view port,
                             std::string_view password, std::string_view parameter) {
    std::string url;
    // The fixed text takes 31 bytes, and an escaped password byte grows to three at most.
    url.reserve(40 + address.size() + port.size() + 3 * password.size() + parameter.size());
    url.append("http://").append(address).append(":").append(port);
    url.append("/current_state.xml?pw=");
    appendQueryValueEncoded(url, password);
    url.append("&").append(parameter);
    return url;
}

}  // namespace net
