#include "mcp/admission.h"

namespace tavrin::mcp {

bool arrived_on_loopback(const boost::asio::ip::address& local) {
  if (local.is_v4()) return local.to_v4().is_loopback();
  const auto v6 = local.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

}  // namespace tavrin::mcp
