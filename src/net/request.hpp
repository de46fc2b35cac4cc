#pragma once
// A request to one of velm's services, with this run's limits and trusted
// certificate authorities: the registry, the Vorn service and the online
// check all start from here.
#include <string>

#include "http/http.hpp"

namespace velm::net {

http::Request ServiceRequest(std::string method, std::string url, http::Redirects redirects);

}  // namespace velm::net
