#pragma once

// The floors: the least code that makes the plug-in's server calls, records
// and post through the same stand-ins, written apart from the plug-in. One
// configuration-server handle per operation, no lock, no contract guard, no
// flags beyond what picks the call: what the plug-in adds on top (its
// contract's lock, its handle per question, its guards, its own code) is the
// difference, which instructions.sh breaks into those parts.

#include <memory>

#include <boost/function.hpp>

#include "vorn/iface/ao/IActiveObject.h"
#include "vorn/quorl/morv/ISwdlServer.h"
#include "vorn/quorl/zel/IBootAndUDServer.h"

namespace zel_bench {

class FloorClient {
public:
    FloorClient();

    int evaluateState(int transition);
    void executeAction(const boost::function<void()>& onDone);

private:
    std::shared_ptr<vorn::iface::ao::IActiveObject> mActiveObject;
    std::shared_ptr<vorn::quorl::zel::IBootAndUDServer> mBootAndUDServer;
    std::shared_ptr<vorn::quorl::morv::ISwdlServer> mSwdlServer;
};

/// A trace record by hand: the level test, a bare snprintf into a stack
/// buffer and the two library calls.
void floorTrace(const char* function, const char* format, const char* argument);

/// The parts of the plug-in's cost that its contract and the stand-ins set,
/// one each: a configuration-server handle taken and dropped, the recursive
/// lock taken and released, a contract guard.
void partHandle();
void partLock();
void partGuard();

}  // namespace zel_bench
