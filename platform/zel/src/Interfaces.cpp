// Key functions of the server interfaces: their vtables and typeinfo are
// emitted here, once, and shared by every library that uses them.

#include "vorn/quorl/zel/IBootAndUDServer.h"
#include "vorn/quorl/zel/IConfigServer.h"
#include "vorn/quorl/zel/ITransitionActionClient.h"
#include "vorn/quorl/zel/ITransitionActionServer.h"

namespace vorn::quorl::zel {

ITransitionActionClient::~ITransitionActionClient() = default;
ITransitionActionServer::~ITransitionActionServer() = default;
IConfigServer::~IConfigServer() = default;
IBootAndUDServer::~IBootAndUDServer() = default;

}  // namespace vorn::quorl::zel
